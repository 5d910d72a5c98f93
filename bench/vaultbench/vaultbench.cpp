// Speed and memory of the encrypted profile container next to Info-ZIP on the same folder.
//
//   vaultbench [--size-mb N] [--keep DIR]   generate a profile-like folder of about N MB
//                                           (default 200), time writeVault/openVault against
//                                           "zip -1 -r -q" and "unzip -q"
//   vaultbench pack DIR PASSWORD FILE       pack a folder into a container
//   vaultbench unpack FILE PASSWORD DIR     unpack a container into a folder
//
// The last line of the timing run is one JSON object.
#include "profile/vault.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

using namespace orv::core;

namespace {

// args is folder, password, container after main drops "pack". A fresh header gives the key
// derivation its parameters, and both are passed to writeVault. Only VaultError is caught here.
int pack(const QStringList &args)
{
    try {
        const VaultHeader header = newVaultHeader(vaultDefaultIterations);
        QByteArray key = deriveVaultKey(args.at(1), header);
        writeVault(args.at(0), args.at(2), key, header);
        return 0;
    } catch (const VaultError &e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 1;
}

// The header must be read from the container first because the key is derived from it. Both error
// types print and return 1.
int unpack(const QStringList &args)
{
    try {
        const VaultHeader header = readVaultHeader(args.at(0));
        const QByteArray key = deriveVaultKey(args.at(1), header);
        openVault(args.at(0), key, args.at(2));
        return 0;
    } catch (const VaultError &e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (const VaultAuthenticationError &e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 1;
}

// On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MB. It is the peak over the whole
// process, generation included.
double peakRssMb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Fills a block with one of three kinds of content: random (incompressible), text-like
// (compresses about 3:1 at level 1) or runs of repeated bytes (compresses very well).
void fillBlock(QByteArray &block, int kind, QRandomGenerator &random)
{
    static const QByteArray words[] = {"profil ", "lesezeichen ", "verlauf ", "https://",
        "example.org/", "{\"Name\":", "\"Url\":", "1718000000, ", "cookie=", "session ", "\n",
        "true, "};
    char *p = block.data();
    const qsizetype size = block.size();
    if (kind == 0) {
        // Fills size/4 32-bit words; a 64 KiB block is filled completely.
        random.fillRange(reinterpret_cast<quint32 *>(p), size / 4);
        return;
    }
    if (kind == 1) {
        qsizetype at = 0;
        while (at < size) {
            const quint32 r = random.generate();
            // One draw in four writes 8 hex digits taken from bits 4 to 28 of r. The other draws
            // copy a word chosen by r modulo the word count, clipped at the block end.
            if (r % 4 == 0) {
                // a short random token (ids, hashes)
                for (int i = 0; i < 8 && at < size; ++i)
                    p[at++] = "0123456789abcdef"[(r >> (4 + i * 3)) & 15];
            } else {
                const QByteArray &w = words[r % std::size(words)];
                for (qsizetype i = 0; i < w.size() && at < size; ++i)
                    p[at++] = w.at(i);
            }
        }
        return;
    }
    // Runs of one byte, each 16 to 255 long (16 + bounded(240)), give highly compressible data.
    qsizetype at = 0;
    while (at < size) {
        const char c = char(random.generate());
        const qsizetype run = 16 + random.bounded(240);
        for (qsizetype i = 0; i < run && at < size; ++i)
            p[at++] = c;
    }
}

// Gives 0 when the file cannot be opened; otherwise the sum of the chunk sizes passed to write.
// One content kind is drawn per file, and each block is refilled before writing, e.g. 100 KiB is
// written as 64 plus 36.
qint64 writeFile(const QString &path, qint64 size, QRandomGenerator &random)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 0;
    QByteArray block(64 * 1024, Qt::Uninitialized);
    qint64 written = 0;
    const int kind = int(random.bounded(3));
    while (written < size) {
        const qint64 n = qMin<qint64>(block.size(), size - written);
        fillBlock(block, kind, random);
        file.write(block.constData(), n);
        written += n;
    }
    return written;
}

// About 3 000 small files of 1-64 KB in nested folders plus a few large files of 10-40 MB,
// scaled to targetMb.
qint64 generate(const QString &root, qint64 targetMb)
{
    // The fixed seed keeps the generated folder the same across runs for a given size.
    QRandomGenerator random(20240501);
    const qint64 target = targetMb * 1024 * 1024;
    qint64 total = 0;
    // Each small file is 1024 to 65535 bytes, spread over 40 db folders by i % 40 and named with
    // six zero-padded digits. They average about 95 MB in all, so a target below that gets no
    // large files and a larger total.
    const int smallFiles = 3000;
    for (int i = 0; i < smallFiles; ++i) {
        const QString dir =
            root + QStringLiteral("/qtwebengine/Default/IndexedDB/db%1/leveldb").arg(i % 40);
        QDir().mkpath(dir);
        total += writeFile(dir + QStringLiteral("/%1.ldb").arg(i, 6, 10, QLatin1Char('0')),
            1024 + random.bounded(63 * 1024), random);
    }
    // The veilport folder is left empty; the large files go under qtwebengine/Default.
    QDir().mkpath(root + QStringLiteral("/veilport"));
    int n = 0;
    while (total < target) {
        // Each large file is 10 to 40 MiB, capped at what is left, so the total ends on the
        // target.
        const qint64 size =
            qMin<qint64>(target - total, (10 + random.bounded(31)) * qint64(1024 * 1024));
        total += writeFile(
            root + QStringLiteral("/qtwebengine/Default/gross%1.bin").arg(n++), size, random);
    }
    return total;
}

double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// Tool output goes straight to this process. The time includes process start, there is no timeout,
// and failure gives -1.
double runTool(const QString &program, const QStringList &args, const QString &workdir)
{
    QProcess process;
    process.setWorkingDirectory(workdir);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return -1;
    return seconds(timer);
}

void dropFile(const QString &path)
{
    QFile::remove(path);
}

// With keep set, the files are made under that folder and the source stays afterwards; otherwise
// everything lives in the temporary folder.
int benchmark(qint64 sizeMb, const QString &keep)
{
    QTemporaryDir temp;
    const QString base = keep.isEmpty() ? temp.path() : keep;
    const QString source = base + QStringLiteral("/quelle");
    // Clears any earlier source, needed when --keep reuses a folder, so generate starts empty.
    QDir(source).removeRecursively();
    std::fprintf(stderr, "generating about %lld MB in %s\n", static_cast<long long>(sizeMb),
        qPrintable(source));
    const qint64 bytes = generate(source, sizeMb);
    const double mb = double(bytes) / (1024.0 * 1024.0);
    // Write the generated folder back before timing, so no tool pays for its writeback.
    ::sync();

    // The key is derived before the timer starts, so the save and open times exclude derivation.
    const VaultHeader header = newVaultHeader(vaultDefaultIterations);
    const QByteArray key = deriveVaultKey(QStringLiteral("bench"), header);
    const QString container = base + QStringLiteral("/daten.orvane");

    QElapsedTimer timer;
    timer.start();
    writeVault(source, container, key, header);
    const double saveSeconds = seconds(timer);

    const QString opened = base + QStringLiteral("/geoeffnet");
    // openVault gets a fresh target folder each run.
    QDir(opened).removeRecursively();
    timer.start();
    openVault(container, key, opened);
    const double openSeconds = seconds(timer);
    // Read right after openVault, so the peak covers generation, save and open together.
    const double peak = peakRssMb();
    QDir(opened).removeRecursively();

    double zipSeconds = -1;
    double unzipSeconds = -1;
    const QString zip = QStandardPaths::findExecutable(QStringLiteral("zip"));
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    const QString archive = base + QStringLiteral("/vergleich.zip");
    // The comparison needs both tools. Without them the times stay -1 and the ratios become JSON
    // null.
    if (!zip.isEmpty() && !unzip.isEmpty()) {
        dropFile(archive);
        // zip runs inside source with ".", so the archive holds relative paths.
        zipSeconds = runTool(zip,
            {QStringLiteral("-1"), QStringLiteral("-r"), QStringLiteral("-q"), archive,
                QStringLiteral(".")},
            source);
        const QString unzipped = base + QStringLiteral("/entpackt");
        QDir(unzipped).removeRecursively();
        QDir().mkpath(unzipped);
        unzipSeconds =
            runTool(unzip, {QStringLiteral("-q"), archive, QStringLiteral("-d"), unzipped}, base);
        QDir(unzipped).removeRecursively();
    }

    // Sizes are printed before the files are removed; a missing archive reports 0.
    std::fprintf(stderr,
        "%.1f MB: save %.2f s, open %.2f s, zip -1 %.2f s, unzip %.2f s; container %.1f MB, "
        "zip %.1f MB\n",
        mb, saveSeconds, openSeconds, zipSeconds, unzipSeconds,
        double(QFileInfo(container).size()) / 1048576.0,
        double(QFileInfo(archive).size()) / 1048576.0);
    dropFile(container);
    dropFile(archive);
    if (keep.isEmpty())
        QDir(source).removeRecursively();

    QJsonObject result;
    // MB per second, e.g. 200 MB saved in 2 s gives 100. A ratio above 1 means the container is
    // slower than zip or unzip.
    result.insert(QLatin1String("save_mbps"), mb / saveSeconds);
    result.insert(QLatin1String("open_mbps"), mb / openSeconds);
    result.insert(QLatin1String("save_ratio_zip"),
        zipSeconds > 0 ? QJsonValue(saveSeconds / zipSeconds) : QJsonValue());
    result.insert(QLatin1String("open_ratio_unzip"),
        unzipSeconds > 0 ? QJsonValue(openSeconds / unzipSeconds) : QJsonValue());
    result.insert(QLatin1String("peak_rss_mb"), peak);
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return 0;
}

} // namespace

// pack and unpack need exactly four arguments. Otherwise options are read in pairs: an unknown
// option skips its value, and an odd trailing argument is ignored.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 4 && args.at(0) == QLatin1String("pack"))
        return pack(args.mid(1));
    if (args.size() == 4 && args.at(0) == QLatin1String("unpack"))
        return unpack(args.mid(1));
    qint64 sizeMb = 200;
    QString keep;
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--size-mb"))
            sizeMb = args.at(i + 1).toLongLong();
        else if (args.at(i) == QLatin1String("--keep"))
            keep = args.at(i + 1);
    }
    try {
        // A size that fails to parse gives 0 and is raised to 1 MB.
        return benchmark(qMax<qint64>(sizeMb, 1), keep);
    } catch (const VaultError &e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (const VaultAuthenticationError &e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 1;
}
