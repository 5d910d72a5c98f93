#pragma once

#include "support/crxbuilder.h"

#include <QByteArray>
#include <QString>

namespace orv::test {

// A P-256 key pair made for one test run with the openssl command, and signatures with it
// ("openssl dgst -sha256 -sign"), for checking our own verification against OpenSSL's.
class OpensslSigner
{
public:
    // Finds the openssl command and makes the key pair; false (with the reason in error())
    // when either fails.
    bool create();
    bool available() const { return m_key.hasOpenssl(); }
    QString error() const { return m_error.isEmpty() ? m_key.error() : m_error; }

    // X then Y of the public key (64 bytes).
    QByteArray publicKey() const { return m_publicKey; }
    // The DER signature of message; empty when openssl fails.
    QByteArray sign(const QByteArray &message) { return m_key.sign(message); }

private:
    CrxKey m_key;
    QString m_error;
    QByteArray m_publicKey;
};

} // namespace orv::test
