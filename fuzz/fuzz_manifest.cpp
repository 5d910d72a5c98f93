// The manifest and locale reader on arbitrary files. The input is split at the first NUL byte
// into manifest.json and a German messages.json; both are written into a scratch extension
// folder and read back as the browser reads an installed extension. What it reads is what the
// file says: a file that is no JSON object gives an empty manifest, and a manifest written
// from what was read reads back the same.
#include "extensions/extensionpackage.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

using namespace orv::core;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

bool isEmpty(const ExtensionManifest &manifest)
{
    return manifest.name.isEmpty() && manifest.version.isEmpty() && manifest.description.isEmpty()
        && manifest.manifestVersion == 0 && manifest.popup.isEmpty()
        && manifest.optionsPage.isEmpty() && manifest.icon.isEmpty()
        && manifest.permissions.isEmpty();
}

bool same(const ExtensionManifest &a, const ExtensionManifest &b)
{
    return a.name == b.name && a.version == b.version && a.description == b.description
        && a.manifestVersion == b.manifestVersion && a.popup == b.popup
        && a.optionsPage == b.optionsPage && a.icon == b.icon && a.permissions == b.permissions;
}

// Texts that survive a trip through UTF-8 unchanged (no lone surrogates).
bool writable(const ExtensionManifest &manifest)
{
    QStringList texts {manifest.name, manifest.version, manifest.description, manifest.popup,
        manifest.optionsPage, manifest.icon};
    texts += manifest.permissions;
    for (const QString &text : std::as_const(texts)) {
        if (!text.isValidUtf16())
            return false;
    }
    return true;
}

QByteArray manifestFileOf(const ExtensionManifest &manifest)
{
    QJsonObject json {
        {QStringLiteral("name"), manifest.name},
        {QStringLiteral("version"), manifest.version},
        {QStringLiteral("description"), manifest.description},
        {QStringLiteral("manifest_version"), manifest.manifestVersion},
        {QStringLiteral("action"), QJsonObject {{QStringLiteral("default_popup"), manifest.popup}}},
        {QStringLiteral("options_ui"),
            QJsonObject {{QStringLiteral("page"), manifest.optionsPage}}},
        {QStringLiteral("permissions"), QJsonArray::fromStringList(manifest.permissions)},
    };
    if (!manifest.icon.isEmpty())
        json.insert(QStringLiteral("icons"), QJsonObject {{QStringLiteral("128"), manifest.icon}});
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // In memory where the system offers it: the reader works on files, and disk writes would
    // make the runs crawl.
    static QTemporaryDir scratch(QDir(QStringLiteral("/dev/shm")).exists()
            ? QStringLiteral("/dev/shm/fuzz_manifest-XXXXXX")
            : QDir::tempPath() + QStringLiteral("/fuzz_manifest-XXXXXX"));
    static const QString folder = scratch.path();
    static const bool prepared = QDir(folder).mkpath(QStringLiteral("_locales/de"));
    if (!prepared)
        std::abort();

    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\0');
    writeFile(folder + QStringLiteral("/manifest.json"), split < 0 ? input : input.left(split));
    writeFile(folder + QStringLiteral("/_locales/de/messages.json"),
        split < 0 ? QByteArray() : input.mid(split + 1));

    const ExtensionManifest manifest = readExtensionManifest(folder);
    QByteArray manifestFile = split < 0 ? input : input.left(split);
    if (manifestFile.startsWith("\xEF\xBB\xBF"))
        manifestFile.remove(0, 3);
    if (QJsonDocument::fromJson(manifestFile).object().isEmpty() && !isEmpty(manifest))
        __builtin_trap();

    // Written again without locales: the texts are already localised, and a text that still
    // looks like a placeholder finds no locale that knows it.
    static const QString again = folder + QStringLiteral("/wieder");
    static const bool madeAgain = QDir(again).mkpath(QStringLiteral("."));
    if (!madeAgain)
        std::abort();
    if (writable(manifest)) {
        writeFile(again + QStringLiteral("/manifest.json"), manifestFileOf(manifest));
        if (!same(readExtensionManifest(again), manifest))
            __builtin_trap();
    }
    localizeManifestString(QString::fromUtf8(input.left(64)), folder, QStringLiteral("de"));
    return 0;
}
