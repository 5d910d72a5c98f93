#include "support/opensslsigner.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace orv::test {

bool OpensslSigner::create()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: ") + m_dir.errorString();
        return false;
    }
    m_openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (m_openssl.isEmpty()) {
        m_error = QStringLiteral("the openssl command is not installed");
        return false;
    }
    const QString keyFile = m_dir.filePath(QStringLiteral("key.pem"));
    run({QStringLiteral("ecparam"), QStringLiteral("-name"), QStringLiteral("prime256v1"),
        QStringLiteral("-genkey"), QStringLiteral("-noout"), QStringLiteral("-out"), keyFile});
    const QByteArray spki = run({QStringLiteral("ec"), QStringLiteral("-in"), keyFile,
        QStringLiteral("-pubout"), QStringLiteral("-outform"), QStringLiteral("DER")});
    // The SubjectPublicKeyInfo ends with the uncompressed point: 0x04, X, Y.
    if (spki.size() <= 65 || spki.at(spki.size() - 65) != '\x04') {
        m_error = QStringLiteral("openssl made no P-256 key: ") + m_error;
        return false;
    }
    m_publicKey = spki.right(64);
    return true;
}

QByteArray OpensslSigner::sign(const QByteArray &message)
{
    const QString messageFile = m_dir.filePath(QStringLiteral("message"));
    QFile out(messageFile);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || out.write(message) != message.size())
        return {};
    out.close();
    return run({QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-sign"),
        m_dir.filePath(QStringLiteral("key.pem")), messageFile});
}

QByteArray OpensslSigner::run(const QStringList &arguments)
{
    QProcess process;
    process.start(m_openssl, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        m_error = QString::fromLocal8Bit(process.readAllStandardError());
        return {};
    }
    return process.readAllStandardOutput();
}

} // namespace orv::test
