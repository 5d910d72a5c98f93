#include "support/opensslsigner.h"

namespace orv::test {

bool OpensslSigner::create()
{
    if (!m_key.create(CrxKey::Kind::Ecdsa))
        return false;
    // The SubjectPublicKeyInfo ends with the uncompressed point: 0x04, X, Y.
    const QByteArray spki = m_key.publicKey();
    if (spki.size() <= 65 || spki.at(spki.size() - 65) != '\x04') {
        m_error = QStringLiteral("openssl made no P-256 key");
        return false;
    }
    m_publicKey = spki.right(64);
    return true;
}

} // namespace orv::test
