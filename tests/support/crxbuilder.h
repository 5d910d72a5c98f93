#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

// Signed extension packages for tests: keys made by the openssl command, CRX3 and CRX2 files
// signed with them, and the pieces of a CRX3 header for packages that lie about themselves.
namespace orv::test {

// A signing key made for one test run with the openssl command. Not copyable: the private key
// lives in its own temporary folder.
class CrxKey
{
public:
    enum class Kind { Rsa, Ecdsa };

    CrxKey() = default;
    CrxKey(const CrxKey &) = delete;
    CrxKey &operator=(const CrxKey &) = delete;

    // Makes a 2048-bit RSA key or a P-256 key; false (with the reason in error()) when the
    // openssl command is missing or fails.
    bool create(Kind kind);
    bool isValid() const { return !m_publicKey.isEmpty(); }
    // Whether the openssl command was found.
    bool hasOpenssl() const { return !m_openssl.isEmpty(); }
    Kind kind() const { return m_kind; }
    QString error() const { return m_error; }

    // The DER SubjectPublicKeyInfo, as a package header carries it.
    QByteArray publicKey() const { return m_publicKey; }
    // The 16 bytes of crx_id and the 32-letter extension id that the key names.
    QByteArray crxId() const;
    QString extensionId() const;

    // A SHA-256 signature of message: PKCS#1 v1.5 for RSA, DER ECDSA for P-256. Empty when
    // openssl fails.
    QByteArray sign(const QByteArray &message);
    // A SHA-1 signature (RSA PKCS#1 v1.5), as CRX2 packages carry it.
    QByteArray signSha1(const QByteArray &message);

private:
    QByteArray signWith(const QString &digest, const QByteArray &message);
    QByteArray run(const QStringList &arguments);

    QTemporaryDir m_dir;
    QString m_openssl;
    QString m_error;
    QByteArray m_publicKey;
    Kind m_kind = Kind::Rsa;
};

// A package file and the extension id it proves.
struct CrxPackage
{
    QByteArray bytes;
    QString id;
};

// A CRX3 file of the ZIP archive, signed by key and naming key's id in its signed header. Empty
// bytes when signing fails.
CrxPackage makeCrx3(const QByteArray &zip, CrxKey &key);
// A CRX2 file of the ZIP archive: key and RSA-SHA1 signature in the header.
CrxPackage makeCrx2(const QByteArray &zip, CrxKey &key);

// A ZIP archive of the files (name, content), written by the project's ZIP writer.
QByteArray zipArchive(const QList<QPair<QString, QByteArray>> &files);

// A key made once per test process and shared by the tests that only need some signed
// package; false when openssl could not make it.
CrxKey &sharedCrxKey();

// The pieces of a CRX3 file, for tests that build headers by hand.
namespace crx {

inline constexpr quint32 rsaProofField = 2; // CrxFileHeader.sha256_with_rsa
inline constexpr quint32 ecdsaProofField = 3; // CrxFileHeader.sha256_with_ecdsa
inline constexpr quint32 signedHeaderField = 10000; // CrxFileHeader.signed_header_data

QByteArray varint(quint64 value);
// A length-delimited protocol-buffer field.
QByteArray bytesField(quint32 number, const QByteArray &value);
// An AsymmetricKeyProof message (public_key = 1, signature = 2).
QByteArray proof(const QByteArray &publicKey, const QByteArray &signature);
// A SignedData message (crx_id = 1).
QByteArray signedData(const QByteArray &crxId);
// What the proofs sign: "CRX3 SignedData\0", the length of the signed header data (32-bit
// little-endian), the signed header data and the archive.
QByteArray signedMessage(const QByteArray &signedHeaderData, const QByteArray &archive);
// "Cr24", version 3, the header's length and the header, then the archive.
QByteArray file(const QByteArray &header, const QByteArray &archive);
// The first 16 bytes of the key's SHA-256, and the same as 32 letters a-p.
QByteArray crxIdOf(const QByteArray &publicKey);
QString extensionIdOf(const QByteArray &publicKey);

} // namespace crx

} // namespace orv::test
