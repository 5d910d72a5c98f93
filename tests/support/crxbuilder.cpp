/*
 * Builds signed extension packages for tests. CrxKey shells out to the openssl command to make a
 * key in its own temporary folder, export the DER public key and sign messages through files in
 * that folder. makeCrx3 and makeCrx2 join those signatures with a ZIP from zipArchive into CRX3 or
 * CRX2 bytes. The crx helpers write the protocol-buffer fields of a CRX3 header. A key must be
 * created before any signing, or signing returns empty bytes.
 */
#include "support/crxbuilder.h"

#include "profile/zipwriter.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

namespace orv::test {

namespace {

// Four bytes, least significant first: 2 becomes 02 00 00 00.
QByteArray le32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

} // namespace

// The kind is stored even on failure, and a failure leaves the reason in m_error.
bool CrxKey::create(Kind kind)
{
    m_kind = kind;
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
    const QStringList options = kind == Kind::Rsa
        ? QStringList {QStringLiteral("-algorithm"), QStringLiteral("RSA"),
            QStringLiteral("-pkeyopt"), QStringLiteral("rsa_keygen_bits:2048")}
        : QStringList {QStringLiteral("-algorithm"), QStringLiteral("EC"),
            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256")};
    // Failures of genpkey are not checked here: without key.pem the following pkey call fails as
    // well, so the single empty-key test below catches both.
    run(QStringList {QStringLiteral("genpkey")} + options
        + QStringList {QStringLiteral("-out"), keyFile});
    m_publicKey = run({QStringLiteral("pkey"), QStringLiteral("-in"), keyFile,
        QStringLiteral("-pubout"), QStringLiteral("-outform"), QStringLiteral("DER")});
    if (m_publicKey.isEmpty()) {
        // m_error already holds openssl's standard error from the failed run.
        m_error = QStringLiteral("openssl made no key: ") + m_error;
        return false;
    }
    return true;
}

QByteArray CrxKey::crxId() const
{
    return crx::crxIdOf(m_publicKey);
}

QString CrxKey::extensionId() const
{
    return crx::extensionIdOf(m_publicKey);
}

QByteArray CrxKey::sign(const QByteArray &message)
{
    return signWith(QStringLiteral("-sha256"), message);
}

QByteArray CrxKey::signSha1(const QByteArray &message)
{
    return signWith(QStringLiteral("-sha1"), message);
}

// Every call overwrites the same "message" file. openssl writes the raw signature to standard
// output, which run returns.
QByteArray CrxKey::signWith(const QString &digest, const QByteArray &message)
{
    if (!isValid())
        return {};
    const QString messageFile = m_dir.filePath(QStringLiteral("message"));
    QFile out(messageFile);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || out.write(message) != message.size())
        return {};
    out.close();
    return run({QStringLiteral("dgst"), digest, QStringLiteral("-sign"),
        m_dir.filePath(QStringLiteral("key.pem")), messageFile});
}

// Waits at most 60 seconds. A timeout, crash or nonzero exit returns empty bytes and keeps the
// standard error text as the reason.
QByteArray CrxKey::run(const QStringList &arguments)
{
    QProcess process;
    process.start(m_openssl, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        m_error = QString::fromLocal8Bit(process.readAllStandardError());
        return {};
    }
    return process.readAllStandardOutput();
}

// The signature covers the signed header, which holds the key's crx_id, and the archive. The
// header then puts the proof, tagged by key kind, before the signed header data.
CrxPackage makeCrx3(const QByteArray &zip, CrxKey &key)
{
    const QByteArray signedHeader = crx::signedData(key.crxId());
    const QByteArray signature = key.sign(crx::signedMessage(signedHeader, zip));
    if (signature.isEmpty())
        return {};
    const quint32 proofField =
        key.kind() == CrxKey::Kind::Rsa ? crx::rsaProofField : crx::ecdsaProofField;
    const QByteArray header = crx::bytesField(proofField, crx::proof(key.publicKey(), signature))
        + crx::bytesField(crx::signedHeaderField, signedHeader);
    return {crx::file(header, zip), key.extensionId()};
}

// Layout: "Cr24", version 2, key length, signature length, key, signature, archive, with the
// lengths as 32-bit little-endian values.
CrxPackage makeCrx2(const QByteArray &zip, CrxKey &key)
{
    const QByteArray signature = key.signSha1(zip);
    if (signature.isEmpty())
        return {};
    return {"Cr24" + le32(2) + le32(quint32(key.publicKey().size()))
            + le32(quint32(signature.size())) + key.publicKey() + signature + zip,
        key.extensionId()};
}

// Each entry gets the current UTC time. Any failed write returns an empty array instead of a
// partial archive.
QByteArray zipArchive(const QList<QPair<QString, QByteArray>> &files)
{
    QBuffer zip;
    zip.open(QIODevice::WriteOnly);
    core::ZipWriter writer(&zip);
    for (const auto &[name, data] : files) {
        QBuffer source;
        source.setData(data);
        source.open(QIODevice::ReadOnly);
        if (!writer.addFile(name, &source, QDateTime::currentDateTimeUtc()))
            return {};
    }
    if (!writer.finish())
        return {};
    return zip.data();
}

// The key is made on the first call and kept for the whole process. If creation fails, the next
// call tries again.
CrxKey &sharedCrxKey()
{
    static CrxKey key;
    if (!key.isValid())
        key.create(CrxKey::Kind::Rsa);
    return key;
}

namespace crx {

// Seven bits per byte, lowest first, with the high bit set while more follow: 300 gives 0xAC, then
// 0x02.
QByteArray varint(quint64 value)
{
    QByteArray out;
    do {
        char byte = char(value & 0x7F);
        value >>= 7;
        if (value)
            byte = char(byte | 0x80);
        out.append(byte);
    } while (value);
    return out;
}

QByteArray bytesField(quint32 number, const QByteArray &value)
{
    // The tag is the field number shifted left by three, ORed with wire type 2; field 1 gives the
    // single byte 0x0A.
    return varint((quint64(number) << 3) | 2) + varint(quint64(value.size())) + value;
}

QByteArray proof(const QByteArray &publicKey, const QByteArray &signature)
{
    return bytesField(1, publicKey) + bytesField(2, signature);
}

QByteArray signedData(const QByteArray &crxId)
{
    return bytesField(1, crxId);
}

QByteArray signedMessage(const QByteArray &signedHeaderData, const QByteArray &archive)
{
    return QByteArray("CRX3 SignedData\0", 16) + le32(quint32(signedHeaderData.size()))
        + signedHeaderData + archive;
}

QByteArray file(const QByteArray &header, const QByteArray &archive)
{
    return "Cr24" + le32(3) + le32(quint32(header.size())) + header + archive;
}

QByteArray crxIdOf(const QByteArray &publicKey)
{
    return QCryptographicHash::hash(publicKey, QCryptographicHash::Sha256).left(16);
}

// Two letters per byte, high nibble first, with 0 mapped to 'a' and 15 to 'p': byte 0x3F gives
// "dp".
QString extensionIdOf(const QByteArray &publicKey)
{
    QString id;
    for (const char byte : crxIdOf(publicKey)) {
        id.append(QLatin1Char(char('a' + ((uchar(byte) >> 4) & 0xF))));
        id.append(QLatin1Char(char('a' + (uchar(byte) & 0xF))));
    }
    return id;
}

} // namespace crx

} // namespace orv::test
