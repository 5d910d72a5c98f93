/*
 * Packs a profile folder into one encrypted container file and unpacks it again. writeVault zips
 * the folder's regular files into an EncryptingDevice, which cuts the ZIP stream into chunks
 * sealed with AES-GCM, and the result replaces the target through a temporary file and a rename.
 * openVault reverses this: a ChunkReader authenticates and decrypts every chunk into a temporary
 * ZIP inside the target folder, which is then extracted. Both sides derive each chunk's nonce and
 * associated data from the same header fields and chunk index, so a file only opens with the key,
 * header and chunk order it was written with. deriveVaultKey turns a password into the 32-byte key
 * that both expect.
 */
#include "profile/vault.h"

#include "profile/cryptolibrary.h"
#include "profile/zipreader.h"
#include "profile/zipwriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QLoggingCategory>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

Q_LOGGING_CATEGORY(lcVault, "orv.profile.vault")

namespace orv::core {

namespace {

// Start of every container; parseHeader rejects a file whose first bytes differ.
const QByteArray magic = QByteArrayLiteral("ORVANEP1");
constexpr quint8 formatVersion = 1;
// Bounds that parseHeader enforces on the stored PBKDF2 count, so a crafted header cannot make key
// derivation trivial or endless.
constexpr qint64 minIterations = 10'000;
constexpr qint64 maxIterations = 50'000'000;
// Size of the authentication tag that follows each chunk's ciphertext on disk.
constexpr int tagSize = 16;

// Expects the 12-byte base from the header; bytes 4 to 11 are read as a big-endian counter and
// XORed with the chunk index, so index 3 flips the two lowest bits of the last byte and every
// chunk of one file gets a distinct nonce.
QByteArray chunkNonce(const QByteArray &nonceBase, quint64 index)
{
    QByteArray nonce = nonceBase;
    const quint64 counter = qFromBigEndian<quint64>(nonce.constData() + 4) ^ index;
    qToBigEndian(counter, nonce.data() + 4);
    return nonce;
}

// Binds each chunk to the exact header, its position and whether it ends the stream, so swapping,
// reordering or cutting off chunks fails authentication.
QByteArray chunkAad(const QByteArray &headerBytes, quint64 index, bool final)
{
    QByteArray aad = headerBytes;
    // Assumes headerBytes is exactly vaultHeaderSize long; the 9 extra bytes take the big-endian
    // index and the final flag.
    aad.resize(vaultHeaderSize + 9);
    qToBigEndian(index, aad.data() + vaultHeaderSize);
    aad[vaultHeaderSize + 8] = final ? 1 : 0;
    return aad;
}

// Header layout as vaultHeaderBytes writes it: magic in bytes 0 to 7, version at 8, little-endian
// iteration count at 9 to 12, salt at 13 to 28 and nonce base at 29 to 40.
VaultHeader parseHeader(QIODevice *file)
{
    const QByteArray bytes = file->read(vaultHeaderSize);
    if (bytes.size() < vaultHeaderSize || !bytes.startsWith(magic)
        || quint8(bytes.at(8)) != formatVersion)
        throw VaultError(QStringLiteral("Keine Veilport-Profildatei"));
    const quint32 iterations = qFromLittleEndian<quint32>(bytes.constData() + 9);
    if (iterations < minIterations || iterations > maxIterations)
        throw VaultError(QStringLiteral("Ungültige Profildatei"));
    VaultHeader header;
    header.iterations = qint32(iterations);
    header.salt = bytes.mid(13, 16);
    header.nonceBase = bytes.mid(29, 12);
    return header;
}

// Collects plaintext into 1 MiB chunks and writes each one sealed to the sink. Whatever stays in
// the buffer at the end is sealed by sealFinal() as the final chunk.
class EncryptingDevice : public QIODevice
{
public:
    // Takes the key by value and wipes its own copy on destruction; the sink must already hold the
    // header bytes, since chunks follow them directly.
    EncryptingDevice(QIODevice *sink, const QByteArray &key, const VaultHeader &header,
        const QByteArray &headerBytes)
        : m_sink(sink)
        , m_key(key)
        , m_header(header)
        , m_headerBytes(headerBytes)
    {
        m_buffer.reserve(vaultChunkSize);
    }
    ~EncryptingDevice() override { secureWipe(m_key); }

    // The ZIP writer cannot seek back on this device, it only ever appends.
    bool isSequential() const override { return true; }
    bool failed() const { return m_failed; }

    // Always writes one more chunk flagged final, even with an empty buffer, so a stream whose
    // length is an exact multiple of the chunk size still ends with a final chunk the reader can
    // recognise.
    bool sealFinal()
    {
        if (!m_failed)
            writeChunk(true);
        return !m_failed;
    }

protected:
    // Write-only device.
    qint64 readData(char *, qint64) override { return -1; }

    // Example: 1.5 MiB into an empty buffer takes 1 MiB first, seals it as a non-final chunk, and
    // leaves 0.5 MiB buffered for the next write or for sealFinal.
    qint64 writeData(const char *data, qint64 length) override
    {
        if (m_failed)
            return -1;
        qint64 done = 0;
        while (done < length) {
            const qint64 room = vaultChunkSize - m_buffer.size();
            const qint64 take = qMin(room, length - done);
            m_buffer.append(data + done, take);
            done += take;
            if (m_buffer.size() == vaultChunkSize)
                writeChunk(false);
        }
        return m_failed ? -1 : length;
    }

private:
    // On disk each chunk is a 4-byte little-endian plaintext length, the ciphertext of that
    // length, then the 16-byte tag.
    void writeChunk(bool final)
    {
        if (!aesGcmSeal(m_key, chunkNonce(m_header.nonceBase, m_index), m_buffer.constData(),
                m_buffer.size(), chunkAad(m_headerBytes, m_index, final), m_ciphertext, m_tag)) {
            m_failed = true;
            setErrorString(QStringLiteral("Verschlüsselung fehlgeschlagen"));
        } else {
            char length[4];
            qToLittleEndian(quint32(m_buffer.size()), length);
            if (m_sink->write(length, 4) != 4 || m_sink->write(m_ciphertext) != m_ciphertext.size()
                || m_sink->write(m_tag) != tagSize) {
                m_failed = true;
                setErrorString(m_sink->errorString()); // shows up in the ZIP writer's message
            }
        }
        // The index advances per chunk so the next nonce and AAD differ; the buffer is emptied for
        // the next plaintext.
        ++m_index;
        m_buffer.resize(0);
    }

    QIODevice *m_sink;
    QByteArray m_key;
    VaultHeader m_header;
    QByteArray m_headerBytes;
    QByteArray m_buffer;
    QByteArray m_ciphertext;
    QByteArray m_tag;
    quint64 m_index = 0;
    bool m_failed = false;
};

// Reads, authenticates and returns one chunk at a time.
class ChunkReader
{
public:
    // Rebuilds the header bytes from the parsed fields; they equal what writeVault wrote, so the
    // AAD matches the writer's.
    ChunkReader(QIODevice *source, const QByteArray &key, const VaultHeader &header)
        : m_source(source)
        , m_key(key)
        , m_header(header)
        , m_headerBytes(vaultHeaderBytes(header))
    { }
    ~ChunkReader() { secureWipe(m_key); }

    bool finished() const { return m_finished; }

    // The next chunk's plaintext; empty once the final chunk has been read.
    QByteArray next()
    {
        if (m_finished)
            return {};
        char lengthBytes[4];
        if (m_source->read(lengthBytes, 4) != 4)
            throw VaultAuthenticationError(QStringLiteral("Profildatei ist unvollständig"));
        const quint32 length = qFromLittleEndian<quint32>(lengthBytes);
        // A length above the chunk size can only come from damage or tampering, and is refused
        // before any allocation.
        if (length > quint32(vaultChunkSize))
            throw VaultAuthenticationError(QStringLiteral("Profildatei ist beschädigt"));
        m_ciphertext.resize(length);
        m_tag.resize(tagSize);
        if (m_source->read(m_ciphertext.data(), length) != qint64(length)
            || m_source->read(m_tag.data(), tagSize) != tagSize)
            throw VaultAuthenticationError(QStringLiteral("Profildatei ist unvollständig"));
        const QByteArray nonce = chunkNonce(m_header.nonceBase, m_index);
        QByteArray plaintext;
        // The final flag is not stored, so the non-final AAD is tried first and the final one
        // second; whichever authenticates tells whether this was the last chunk.
        if (!aesGcmOpen(m_key, nonce, m_ciphertext, m_tag, chunkAad(m_headerBytes, m_index, false),
                plaintext)) {
            if (!aesGcmOpen(m_key, nonce, m_ciphertext, m_tag,
                    chunkAad(m_headerBytes, m_index, true), plaintext)) {
                // A first chunk that fails both ways most likely means the key is wrong, which
                // keyOpensVault relies on; later failures mean the file itself was changed.
                throw VaultAuthenticationError(m_index == 0
                        ? QStringLiteral("Passwort falsch")
                        : QStringLiteral("Profildatei ist beschädigt oder manipuliert"));
            }
            m_finished = true;
        }
        ++m_index;
        return plaintext;
    }

private:
    QIODevice *m_source;
    QByteArray m_key;
    VaultHeader m_header;
    QByteArray m_headerBytes;
    QByteArray m_ciphertext;
    QByteArray m_tag;
    quint64 m_index = 0;
    bool m_finished = false;
};

// Closes and deletes a file when the scope ends.
struct RemoveOnExit
{
    // Must be declared after the file it refers to, so it runs while the file still exists and
    // also on every exception path.
    QFile &file;
    ~RemoveOnExit()
    {
        file.close();
        file.remove();
    }
};

// Includes hidden and system files; sorting gives the archive the same entry order for the same
// folder contents.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

// Every public entry point calls this first so a missing crypto library turns into a VaultError
// with its message rather than a failed call later.
void ensureCrypto()
{
    QString message;
    if (!cryptoAvailable(&message))
        throw VaultError(message);
}

// Random salt and nonce base; writeVault replaces the nonce base again on every save.
VaultHeader newVaultHeader(int iterations)
{
    VaultHeader header;
    header.iterations = iterations;
    header.salt = randomBytes(16);
    header.nonceBase = randomBytes(12);
    return header;
}

QByteArray vaultHeaderBytes(const VaultHeader &header)
{
    QByteArray bytes = magic;
    bytes.append(char(formatVersion));
    char iterations[4];
    qToLittleEndian(quint32(header.iterations), iterations);
    bytes.append(iterations, 4);
    // Pads or cuts salt and nonce base to 16 and 12 bytes so the header always has the layout
    // parseHeader reads.
    bytes.append(header.salt.leftJustified(16, '\0', true));
    bytes.append(header.nonceBase.leftJustified(12, '\0', true));
    return bytes;
}

VaultHeader readVaultHeader(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VaultError(QStringLiteral("Profildatei nicht lesbar: ") + file.errorString());
    return parseHeader(&file);
}

// The UTF-8 copy of the password is wiped right after use; a key of any size but 32 bytes is
// refused.
QByteArray deriveVaultKey(const QString &password, const VaultHeader &header)
{
    ensureCrypto();
    QByteArray utf8 = password.toUtf8();
    QByteArray key = pbkdf2Sha256(utf8, header.salt, header.iterations, 32);
    secureWipe(utf8);
    if (key.size() != 32)
        throw VaultError(QStringLiteral("Schlüssel konnte nicht abgeleitet werden"));
    return key;
}

// Only the first chunk is authenticated, which is enough to tell a wrong key without decrypting
// the whole file; a bad header still throws VaultError.
bool keyOpensVault(const QString &path, const QByteArray &key)
{
    ensureCrypto();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const VaultHeader header = parseHeader(&file);
    ChunkReader reader(&file, key, header);
    try {
        QByteArray plaintext = reader.next();
        secureWipe(plaintext);
    } catch (const VaultAuthenticationError &) {
        return false;
    }
    return true;
}

void writeVault(const QString &sourceDir, const QString &target, const QByteArray &key,
    const VaultHeader &header, const VaultFilter &excluded)
{
    ensureCrypto();
    VaultHeader fileHeader = header;
    // A fresh nonce base for each save keeps nonces from repeating across saves that reuse the
    // same key and salt.
    fileHeader.nonceBase = randomBytes(12);
    const QByteArray headerBytes = vaultHeaderBytes(fileHeader);

    // Writes into a sibling file first, so the old container stays intact until the new one is
    // complete and on disk.
    const QString temporary = target + QStringLiteral(".neu");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw VaultError(
            QStringLiteral("Profil konnte nicht gespeichert werden: ") + file.errorString());
    // Only the owner may read or write the container.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QString error;
    if (file.write(headerBytes) != headerBytes.size()) {
        error = QStringLiteral("Verschlüsselung fehlgeschlagen");
    } else {
        EncryptingDevice device(&file, key, fileHeader, headerBytes);
        device.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        ZipWriter zip(&device);
        bool packed = true;
        const QFileInfo sourceInfo(sourceDir);
        if (sourceInfo.isDir()) {
            const QString rootPath = sourceInfo.absoluteFilePath();
            const QDir root(rootPath);
            // When sourceDir is not a folder the archive stays empty but is still sealed and
            // written.
            for (const QString &path : filesBelow(rootPath)) {
                const QString relative = root.relativeFilePath(path);
                // A caller-supplied filter replaces the default list entirely instead of adding to
                // it.
                if (excluded ? excluded(relative) : defaultExcluded(relative))
                    continue;
                const QFileInfo info(path);
                // Links are skipped, and so are pipes, sockets and devices: opening a pipe
                // would block the save until some other process writes to it.
                struct stat status
                { };
                if (info.isSymLink() || ::lstat(QFile::encodeName(path).constData(), &status) != 0
                    || !S_ISREG(status.st_mode))
                    continue;
                QFile source(path);
                // Files that cannot be opened, such as ones vanished since listing, are left out
                // instead of failing the save.
                if (!source.open(QIODevice::ReadOnly))
                    continue;
                if (!zip.addFile(relative, &source, info.lastModified())) {
                    packed = false;
                    break;
                }
            }
        }
        // Order matters: the ZIP directory must reach the device before sealFinal seals what
        // remains as the final chunk.
        if (packed && !zip.finish())
            packed = false;
        if (!packed) {
            error = zip.errorString();
            if (error.isEmpty())
                error = QStringLiteral("Profil konnte nicht gespeichert werden");
        } else if (device.failed() || !device.sealFinal()) {
            error = QStringLiteral("Verschlüsselung fehlgeschlagen");
        }
    } // the device wipes its key here

    if (!error.isEmpty()) {
        file.close();
        file.remove();
        throw VaultError(error);
    }
    // The data must be on disk before the rename, otherwise a crash could leave the target name
    // pointing at an incomplete file.
    if (!file.flush() || ::fsync(file.handle()) != 0) {
        file.close();
        file.remove();
        throw VaultError(QStringLiteral("Profil konnte nicht auf die Platte geschrieben werden"));
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        file.remove();
        throw VaultError(QStringLiteral("Profil konnte nicht auf die Platte geschrieben werden"));
    }
    // rename within the same folder swaps the file in one step, so readers see either the old or
    // the new container.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData())
        != 0) {
        QFile::remove(temporary);
        throw VaultError(QStringLiteral("Profil konnte nicht ersetzt werden"));
    }
    // Makes the rename itself durable; the old or the new container survives a power cut
    // either way, so a failure here changes nothing for the caller.
    const int folder = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(),
        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

void openVault(const QString &path, const QByteArray &key, const QString &targetDir)
{
    ensureCrypto();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VaultError(QStringLiteral("Profildatei nicht lesbar: ") + file.errorString());
    const VaultHeader header = parseHeader(&file);

    // The decrypted ZIP is kept in the target folder itself; the RemoveOnExit below deletes it
    // when the function returns or throws.
    QDir().mkpath(targetDir);
    const QString rootPath = QDir::cleanPath(QFileInfo(targetDir).absoluteFilePath());
    const QString root = rootPath + QLatin1Char('/');

    const QString archivePath = rootPath + QStringLiteral("/.profil.zip.tmp");
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadWrite | QIODevice::Truncate))
        throw VaultError(archive.errorString());
    RemoveOnExit removeArchive {archive};

    {
        ChunkReader reader(&file, key, header);
        while (!reader.finished()) {
            QByteArray plaintext = reader.next();
            if (archive.write(plaintext) != plaintext.size()) {
                secureWipe(plaintext);
                throw VaultError(
                    QStringLiteral("Entpacken fehlgeschlagen: ") + archive.errorString());
            }
        }
    }
    // Rewinds the freshly written archive so the ZIP reader can parse it from the start.
    if (!archive.flush() || !archive.seek(0))
        throw VaultError(QStringLiteral("Entpacken fehlgeschlagen: ") + archive.errorString());

    ZipReader zip(&archive);
    if (!zip.readDirectory())
        throw VaultError(zip.errorString());
    for (const ZipEntry &entry : zip.entries()) {
        // Folder entries are skipped; folders come from mkpath for each file's parent instead.
        if (entry.name.endsWith(QLatin1Char('/')))
            continue;
        QString name = entry.name;
        // Backslash separators are treated as slashes before cleanPath resolves any "..".
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString destination = QDir::cleanPath(root + name);
        // Nothing may land outside the folder, nor on the archive being read.
        if (!destination.startsWith(root, Qt::CaseSensitive) || destination == archivePath) {
            qCDebug(lcVault) << "skipping entry outside the target folder";
            continue;
        }
        QDir().mkpath(QFileInfo(destination).path());
        QFile out(destination);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw VaultError(QStringLiteral("Entpacken fehlgeschlagen: ") + destination);
        if (!zip.extract(entry, &out))
            throw VaultError(zip.errorString());
        if (!out.flush())
            throw VaultError(QStringLiteral("Entpacken fehlgeschlagen: ") + destination);
        // Keeps the modification time stored in the archive instead of the time of extraction.
        out.setFileTime(entry.modified, QFileDevice::FileModificationTime);
        out.close();
    }
}

// Folder entries match at the start of the path or after any slash, case-insensitively:
// "Default/Cache/data" matches "Cache/", while "MyCache/data" does not.
bool defaultExcluded(const QString &relativePath)
{
    static const QStringList folders = {
        QStringLiteral("Cache/"),
        QStringLiteral("Code Cache/"),
        QStringLiteral("GPUCache/"),
        QStringLiteral("DawnCache/"),
        QStringLiteral("DawnGraphiteCache/"),
        QStringLiteral("DawnWebGPUCache/"),
        QStringLiteral("GrShaderCache/"),
        QStringLiteral("ShaderCache/"),
        QStringLiteral("GraphiteDawnCache/"),
        QStringLiteral("Crashpad/"),
        QStringLiteral("Service Worker/CacheStorage/"),
        QStringLiteral("Service Worker/ScriptCache/"),
        QStringLiteral("component_crx_cache/"),
        QStringLiteral("extensions_crx_cache/"),
        QStringLiteral("Safe Browsing/"),
        QStringLiteral("BrowserMetrics/"),
        QStringLiteral("blob_storage/"),
    };
    static const QStringList files = {
        QStringLiteral("LOCK"),
        QStringLiteral("lockfile"),
        QStringLiteral("SingletonLock"),
        QStringLiteral("debug.log"),
        QStringLiteral("chrome_debug.log"),
        QStringLiteral("cef.log"),
    };
    for (const QString &folder : folders) {
        if (relativePath.startsWith(folder, Qt::CaseInsensitive)
            || relativePath.contains(QLatin1Char('/') + folder, Qt::CaseInsensitive))
            return true;
    }
    // File names match the whole path or its last component, so "Default/LOCK" is excluded but
    // "LOCKED" is not.
    for (const QString &name : files) {
        if (relativePath.compare(name, Qt::CaseInsensitive) == 0
            || relativePath.endsWith(QLatin1Char('/') + name, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace orv::core
