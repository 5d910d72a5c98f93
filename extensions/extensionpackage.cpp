/*
 * Turns a downloaded or picked extension package into an unpacked folder and reads the manifest of
 * such a folder. crxToZip checks the CRX magic and version, locates the ZIP payload, hands header
 * and payload to the crxverifier checks and compares the proven id with the expected one.
 * unpackExtension then reads the ZIP directory and picks the extension root. It checks every entry
 * name before any file is written, extracts the files and writes the proven key into
 * manifest.json. readExtensionManifest and localizeManifestString read manifest.json and the
 * _locales message files, and extensionStagingDir supplies the per-process temporary folder that
 * packages are unpacked into.
 */
#include "extensions/extensionpackage.h"

#include "extensions/crxverifier.h"
#include "profile/zipreader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtEndian>

#include <unistd.h>

namespace orv::core {

namespace {

// The limit applies to the sum of the uncompressed sizes declared by all entries.
constexpr quint64 maxUnpackedSize = 0x20000000; // 512 MiB
// Both are compared against the high 16 bits of an entry's external attributes, read as a Unix
// mode.
constexpr quint32 unixTypeMask = 0170000;
constexpr quint32 unixSymlink = 0120000;

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// No bounds check is done here. crxToZip reads only offsets 4, 8 and 12 after making sure the
// package is longer than 15 bytes.
quint32 readLe32(const QByteArray &data, qsizetype offset)
{
    return qFromLittleEndian<quint32>(data.constData() + offset);
}

// A JSON object from a file; a UTF-8 byte order mark in front is allowed.
QJsonObject readJsonObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = file.readAll();
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    // A missing file, invalid JSON or a top level that is not an object all give an empty object,
    // which callers treat as no manifest.
    return QJsonDocument::fromJson(data).object();
}

// A value that is not an array gives an empty list, and items that are not strings are dropped.
QStringList stringsOf(const QJsonValue &value)
{
    QStringList result;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &item : array) {
        if (item.isString())
            result.append(item.toString());
    }
    return result;
}

// The name relative to the extension's root must stay below it once cleaned.
bool isSafeRelativeName(const QString &relative, const QString &root)
{
    // Absolute names, backslashes and NUL characters are refused before any path is built.
    if (relative.startsWith(QLatin1Char('/')) || relative.contains(QLatin1Char('\\'))
        || relative.contains(QChar(0)))
        return false;
    // Any ".." segment is refused outright, even one that would stay inside after cleaning, such
    // as "a/../b".
    if (relative.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return false;
    // The trailing slash keeps a root of "/tmp/x" from matching "/tmp/xy/file".
    return QDir::cleanPath(root + QLatin1Char('/') + relative).startsWith(root + QLatin1Char('/'));
}

// Writes the key (base64 of the DER public key) into the manifest as "key" unless it has one.
// The text is kept as the package wrote it; the member goes in after the opening brace.
bool addManifestKey(const QString &manifestPath, const QByteArray &key)
{
    // If the manifest already has a key, nothing is written. A manifest that does not parse falls
    // through to the text edit below.
    if (readJsonObject(manifestPath).contains(QLatin1String("key")))
        return true;
    QFile file(manifestPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = file.readAll();
    file.close();
    const qsizetype brace = text.indexOf('{');
    if (brace < 0)
        return true; // not a manifest the web engine will take anyway
    // For example, {"name":"A"} becomes {"key":"<base64>","name":"A"}.
    text.insert(brace + 1, "\"key\":\"" + key.toBase64() + "\",");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Success requires every byte to be written. A short write leaves a truncated manifest.
    return file.write(text) == text.size();
}

bool isInside(const QString &path, const QString &root)
{
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

} // namespace

QString extractExtensionId(const QString &text)
{
    // The 32 letters a-p must start the text or follow / = ? or &, and must end it or precede / ?
    // & or #. For example, ".../detail/x/abcdefghijklmnopabcdefghijklmnop?hl=de" yields the 32
    // letters.
    static const QRegularExpression pattern(QStringLiteral("(?:^|[/=?&])([a-p]{32})(?:$|[/?&#])"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    return match.hasMatch() ? match.captured(1) : QString();
}

QByteArray crxToZip(
    const QByteArray &package, const QString &expectedId, QString *error, QByteArray *provenKey)
{
    if (package.startsWith(QByteArrayLiteral("PK\x03\x04"))) {
        // A plain archive proves nothing: only a package the user picked may be one.
        if (!expectedId.isEmpty()) {
            fail(error, QStringLiteral("Unsigniertes ZIP statt eines signierten CRX-Pakets"));
            return {};
        }
        return package;
    }
    // Requiring more than 15 bytes makes the version and both length fields at offsets 4 to 15
    // readable.
    if (!package.startsWith("Cr24") || package.size() <= 15) {
        fail(error, QStringLiteral("Keine CRX- oder ZIP-Datei"));
        return {};
    }
    const quint32 version = readLe32(package, 4);
    // Lengths are unsigned 32-bit values, summed in 64 bits: a huge or "negative" length only
    // points past the end.
    quint64 start = 0;
    if (version == 3) {
        // CRX3 has magic, version and header length in 12 bytes, then the header. A header length
        // of 100 puts the ZIP at offset 112.
        start = 12 + quint64(readLe32(package, 8));
    } else if (version == 2) {
        // CRX2 has a 16-byte prefix, then the key, then the signature. Lengths of 294 and 256 put
        // the ZIP at 566.
        start = 16 + quint64(readLe32(package, 8)) + quint64(readLe32(package, 12));
    } else {
        fail(error, QStringLiteral("Unbekannte CRX-Version %1").arg(version));
        return {};
    }
    // The payload must start inside the package, have at least 4 bytes and begin with "PK". The
    // 4-byte check also covers the read at start + 1.
    if (start > quint64(package.size()) || quint64(package.size()) - start < 4
        || package.at(qsizetype(start)) != 'P' || package.at(qsizetype(start) + 1) != 'K') {
        fail(error, QStringLiteral("Beschädigte CRX-Datei"));
        return {};
    }

    // The header is read only within [0, start), which lies inside the package.
    const QByteArrayView archive = QByteArrayView(package).sliced(qsizetype(start));
    QString message;
    QString id;
    if (version == 3) {
        id = verifyCrx3(
            QByteArrayView(package).sliced(12, qsizetype(start) - 12), archive, &message);
    } else {
        // start was built from this key length and the signature length, so both slices below lie
        // within [16, start).
        const qsizetype keyLength = qsizetype(readLe32(package, 8));
        id = verifyCrx2(package.mid(16, keyLength),
            package.mid(16 + keyLength, qsizetype(start) - 16 - keyLength), archive, &message);
    }
    if (id.isEmpty()) {
        fail(error, message);
        return {};
    }
    if (!expectedId.isEmpty() && id != expectedId) {
        fail(error,
            QStringLiteral("Das CRX-Paket gehört zu einer anderen Erweiterung (%1 statt %2)")
                .arg(id, expectedId));
        return {};
    }
    // verifyCrx3 returns only the id, so the CRX3 header is parsed again to find the key. If
    // several proofs carry the proving key, the last one wins.
    if (provenKey) {
        if (version == 2) {
            *provenKey = package.mid(16, qsizetype(readLe32(package, 8)));
        } else {
            Crx3Header header;
            if (parseCrx3Header(
                    QByteArrayView(package).sliced(12, qsizetype(start) - 12), &header)) {
                for (const CrxProof &proof : header.proofs) {
                    if (extensionIdOfKey(proof.publicKey) == id)
                        *provenKey = proof.publicKey;
                }
            }
        }
    }
    // The payload is returned as its own copy, without the CRX header.
    return archive.toByteArray();
}

bool unpackExtension(
    const QByteArray &package, const QString &targetDir, const QString &expectedId, QString *error)
{
    QString message;
    QByteArray provenKey;
    // provenKey stays empty for a plain ZIP, so its manifest is left untouched.
    QByteArray zip = crxToZip(package, expectedId, &message, &provenKey);
    if (zip.isEmpty())
        return fail(error, message);

    QBuffer buffer(&zip);
    buffer.open(QIODevice::ReadOnly);
    ZipReader reader(&buffer);
    if (!reader.readDirectory())
        return fail(error, QStringLiteral("ZIP nicht lesbar: ") + reader.errorString());
    const QList<ZipEntry> &entries = reader.entries();

    // The root is the archive's top when it holds manifest.json, else the one folder whose
    // manifest.json comes first. Every declared size counts toward the limit, whichever root.
    QString prefix;
    bool found = false;
    bool topLevel = false;
    quint64 total = 0;
    bool tooLarge = false;
    for (const ZipEntry &entry : entries) {
        // The comparison subtracts from the limit so that total plus size cannot overflow. Since
        // total never passes the limit, no underflow occurs. Example: with total at 500 MiB, an
        // entry of 20 MiB sets tooLarge and leaves total unchanged.
        if (entry.uncompressedSize > maxUnpackedSize - total)
            tooLarge = true;
        else
            total += entry.uncompressedSize;
        // Once a top-level manifest is found, later entries are only counted toward the size.
        if (topLevel)
            continue;
        // A top-level manifest wins even when a folder's manifest came earlier, because the prefix
        // is cleared.
        if (entry.name == QLatin1String("manifest.json")) {
            prefix.clear();
            found = topLevel = true;
        } else if (!found && entry.name.endsWith(QLatin1String("/manifest.json"))
            && entry.name.count(QLatin1Char('/')) == 1) {
            prefix = entry.name.left(entry.name.size() - qsizetype(strlen("manifest.json")));
            found = true;
        }
    }
    if (!found)
        return fail(error, QStringLiteral("Im Archiv fehlt manifest.json"));
    if (tooLarge)
        return fail(error, QStringLiteral("Archiv ist zu groß"));

    if (!QDir().mkpath(targetDir))
        return fail(error, QStringLiteral("Ordner nicht anlegbar: ") + targetDir);
    // The canonical path resolves links in targetDir itself, so later prefix checks compare
    // resolved paths.
    const QString root = QFileInfo(QFileInfo(targetDir).absoluteFilePath()).canonicalFilePath();
    if (root.isEmpty())
        return fail(error, QStringLiteral("Ordner nicht anlegbar: ") + targetDir);

    // Every name is checked before the first file is written, so a rejected archive leaves
    // nothing behind. Links would let a later entry write through them: they are refused too.
    QList<std::pair<const ZipEntry *, QString>> files;
    for (const ZipEntry &entry : entries) {
        // Entries outside the chosen root are neither checked nor extracted. With an empty prefix,
        // every entry belongs.
        if (!entry.name.startsWith(prefix))
            continue;
        const QString relative = entry.name.mid(prefix.size());
        // Folder entries are skipped; folders are created from the file paths below.
        if (relative.isEmpty() || relative.endsWith(QLatin1Char('/')))
            continue;
        if (!isSafeRelativeName(relative, root)
            || ((entry.externalAttributes >> 16) & unixTypeMask) == unixSymlink)
            return fail(error, QStringLiteral("Unzulässiger Pfad im Archiv: ") + relative);
        files.append({&entry, relative});
    }

    for (const auto &[entry, relative] : files) {
        const QString path = QDir::cleanPath(root + QLatin1Char('/') + relative);
        const QString parent = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(parent))
            return fail(error, QStringLiteral("Ordner nicht anlegbar"));
        // The target folder may hold links of its own: nothing is written through them.
        if (!isInside(QFileInfo(parent).canonicalFilePath(), root) || QFileInfo(path).isSymLink())
            return fail(error, QStringLiteral("Unzulässiger Pfad im Archiv: ") + relative);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(error, QStringLiteral("Datei nicht schreibbar: ") + relative);
        if (!reader.extract(*entry, &file))
            return fail(error,
                QStringLiteral("Entpacken fehlgeschlagen: ") + relative + QStringLiteral(" (")
                    + reader.errorString() + QLatin1Char(')'));
    }
    // The key is written last, into the manifest that was just extracted.
    if (!provenKey.isEmpty() && !addManifestKey(root + QStringLiteral("/manifest.json"), provenKey))
        return fail(error, QStringLiteral("Datei nicht schreibbar: manifest.json"));
    return true;
}

ExtensionManifest readExtensionManifest(const QString &extensionDir)
{
    ExtensionManifest manifest;
    const QJsonObject json = readJsonObject(extensionDir + QStringLiteral("/manifest.json"));
    // An empty object leaves every field at its default, including manifestVersion 0.
    if (json.isEmpty())
        return manifest;
    const QString locale = json.value(QLatin1String("default_locale")).toString();
    manifest.name =
        localizeManifestString(json.value(QLatin1String("name")).toString(), extensionDir, locale);
    manifest.version = json.value(QLatin1String("version")).toString();
    manifest.description = localizeManifestString(
        json.value(QLatin1String("description")).toString(), extensionDir, locale);
    manifest.manifestVersion = json.value(QLatin1String("manifest_version")).toInt(0);

    // "action" wins whenever it is present, even if it is not an object, which then gives an empty
    // popup.
    const QJsonValue action = json.contains(QLatin1String("action"))
        ? json.value(QLatin1String("action"))
        : json.value(QLatin1String("browser_action"));
    manifest.popup = action.toObject().value(QLatin1String("default_popup")).toString();

    // options_ui.page is preferred, and options_page is used only when it is empty.
    manifest.optionsPage =
        json.value(QLatin1String("options_ui")).toObject().value(QLatin1String("page")).toString();
    if (manifest.optionsPage.isEmpty())
        manifest.optionsPage = json.value(QLatin1String("options_page")).toString();

    const QJsonObject icons = json.value(QLatin1String("icons")).toObject();
    int largest = -1;
    for (auto it = icons.constBegin(); it != icons.constEnd(); ++it) {
        bool ok = false;
        // A key that is not a number counts as size 0. Because only a strictly larger size
        // replaces the icon, the first icon met at a given size is kept. For example,
        // {"16":"a.png","128":"b.png"} gives b.png.
        int size = it.key().toInt(&ok);
        if (!ok)
            size = 0;
        if (size > largest) {
            largest = size;
            manifest.icon = it.value().toString();
        }
    }

    // Lists that are not arrays, and items that are not strings, contribute nothing.
    manifest.permissions = stringsOf(json.value(QLatin1String("permissions")))
        + stringsOf(json.value(QLatin1String("host_permissions")));
    return manifest;
}

QString localizeManifestString(
    const QString &value, const QString &extensionDir, const QString &defaultLocale)
{
    static const QRegularExpression placeholder(QStringLiteral("^__MSG_(.+)__$"));
    const QRegularExpressionMatch match = placeholder.match(value);
    if (!match.hasMatch())
        return value;
    // Keys are compared case-insensitively: "__MSG_AppName__" matches "appname" in messages.json.
    const QString key = match.captured(1).toLower();

    // The locales are searched in this order: de, de_DE, the package's default locale, en, en_US.
    QStringList locales {QStringLiteral("de"), QStringLiteral("de_DE")};
    // The default locale comes from the package: it names a folder below _locales, nothing more.
    if (!defaultLocale.isEmpty() && !defaultLocale.contains(QLatin1Char('/'))
        && !defaultLocale.contains(QLatin1Char('\\')) && defaultLocale != QLatin1String(".."))
        locales.append(defaultLocale);
    locales.append({QStringLiteral("en"), QStringLiteral("en_US")});

    // The first locale whose file holds the key with a string message wins. A match without a
    // string message lets the search go on.
    for (const QString &locale : std::as_const(locales)) {
        const QJsonObject messages = readJsonObject(extensionDir + QStringLiteral("/_locales/")
            + locale + QStringLiteral("/messages.json"));
        for (auto it = messages.constBegin(); it != messages.constEnd(); ++it) {
            if (it.key().toLower() != key)
                continue;
            const QJsonValue message = it.value().toObject().value(QLatin1String("message"));
            if (message.isString())
                return message.toString();
        }
    }
    return value;
}

QString extensionStagingDir()
{
    // The process id in the name gives each running instance its own folder under the shared
    // temporary directory.
    const QString path = QDir::tempPath() + QStringLiteral("/veilport-erweiterungen-")
        + QString::number(QCoreApplication::applicationPid());
    if (!QDir().mkpath(path))
        return {};
    // The temporary folder is shared: a link or another user's folder under this name is not
    // ours to unpack into.
    const QFileInfo info(path);
    // geteuid gives the effective user, so a folder left by another account under the same name is
    // refused.
    if (info.isSymLink() || !info.isDir() || info.ownerId() != uint(geteuid()))
        return {};
    // Permissions are set on every call, including when the folder already existed.
    if (!QFile::setPermissions(
            path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return {};
    return path;
}

} // namespace orv::core
