// Unpacking a profile on arbitrary archives. The input is the decrypted ZIP archive; it is
// sealed here with a fixed key into a container and opened into a scratch folder exactly as a
// profile opens. Whatever the archive holds, nothing may land outside the target folder, and
// what lands inside is a plain file or folder.
//
// The target folder sits a dozen folders deep in the scratch tree, so that an entry climbing
// out with ".." is found in the tree instead of somewhere in the file system.
#include "profile/cryptolibrary.h"
#include "profile/vault.h"
#include "profile/vaulterror.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

using namespace orv::core;

namespace {

struct Scratch
{
    QTemporaryDir root;
    QString container;
    QString target;
    QStringList ancestors; // the folders between root and target, target excluded
    QByteArray key = QByteArray(32, '\x5a');
    VaultHeader header;
};

Scratch &scratch()
{
    static Scratch *s = [] {
        // The container logs every skipped entry; at this rate that is only noise.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        auto *made = new Scratch;
        if (!made->root.isValid())
            __builtin_trap();
        QString folder = made->root.path();
        for (int depth = 0; depth < 12; ++depth) {
            folder += QStringLiteral("/n");
            made->ancestors << folder;
        }
        made->target = folder + QStringLiteral("/ziel");
        made->container = made->root.path() + QStringLiteral("/daten.orvane");
        made->header.iterations = 10'000;
        made->header.salt = QByteArray(16, '\x11');
        made->header.nonceBase = QByteArray(12, '\x22');
        return made;
    }();
    return *s;
}

// The container format of vault.h: header, then chunks of at most 1 MiB, each authenticated
// with its index and whether it is the last one.
QByteArray seal(const Scratch &s, const QByteArray &archive)
{
    const QByteArray headerBytes = vaultHeaderBytes(s.header);
    QByteArray out = headerBytes;
    qint64 offset = 0;
    quint64 index = 0;
    do {
        const qint64 length = std::min<qint64>(vaultChunkSize, archive.size() - offset);
        const bool final = offset + length >= archive.size();
        QByteArray nonce = s.header.nonceBase;
        qToBigEndian(qFromBigEndian<quint64>(nonce.constData() + 4) ^ index, nonce.data() + 4);
        QByteArray aad = headerBytes;
        aad.resize(vaultHeaderSize + 9);
        qToBigEndian(index, aad.data() + vaultHeaderSize);
        aad[vaultHeaderSize + 8] = final ? 1 : 0;
        QByteArray ciphertext;
        QByteArray tag;
        if (!aesGcmSeal(s.key, nonce, archive.constData() + offset, length, aad, ciphertext, tag))
            __builtin_trap();
        char lengthBytes[4];
        qToLittleEndian(quint32(length), lengthBytes);
        out.append(lengthBytes, 4).append(ciphertext).append(tag);
        offset += length;
        ++index;
    } while (offset < archive.size());
    return out;
}

[[noreturn]] void escaped(const QString &path, const char *why)
{
    std::fprintf(stderr, "%s: %s\n", why, qPrintable(path));
    __builtin_trap();
}

void checkTree(const Scratch &s)
{
    const QString inside = s.target + QLatin1Char('/');
    QDirIterator it(s.root.path(),
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            escaped(path, "link");
        if (path == s.container || path == s.target || s.ancestors.contains(path))
            continue;
        if (!path.startsWith(inside))
            escaped(path, "outside the target folder");
        if (!info.isFile() && !info.isDir())
            escaped(path, "neither file nor folder");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Scratch &s = scratch();
    const QByteArray archive(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QFile file(s.container);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(seal(s, archive)) < 0)
            __builtin_trap();
    }
    try {
        openVault(s.container, s.key, s.target);
    } catch (const VaultError &) {
        // A broken archive is refused; what was unpacked before the fault is checked all the same.
    } catch (const VaultAuthenticationError &) {
        __builtin_trap(); // the container sealed above must open
    }
    checkTree(s);
    if (!QDir(s.target).removeRecursively())
        __builtin_trap();
    return 0;
}
