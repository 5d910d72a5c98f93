#pragma once

#include "extensions/extensionmanifest.h"

#include <QByteArray>
#include <QString>

// Extension packages up to the unpacked folder the web engine installs from. No state; failures
// come back as German text through the optional error pointer.
namespace orv::core {

// The 32-letter id in a bare id, a Web Store link or a query value; empty when there is none.
QString extractExtensionId(const QString &text);

// The ZIP payload of a CRX2 or CRX3 package whose signatures prove its extension id: it must be
// signed by the key the id is derived from (crxverifier.h). expectedId is the id asked for (the
// Web Store id the user typed, a component's id): the proven id must be that one, and a plain
// ZIP, which proves nothing, is refused. Without an expected id (a file the user picked) any
// proven id will do and a ZIP comes back unchanged.
// provenKey, when given, receives the DER public key that proved the id (empty for a ZIP).
QByteArray crxToZip(const QByteArray &package, const QString &expectedId, QString *error = nullptr,
    QByteArray *provenKey = nullptr);

// Unpacks the extension in package (CRX or ZIP, checked as crxToZip does) into targetDir. Names
// that would leave the folder, links and archives larger than 512 MiB reject the whole package.
// Files already written stay on failure: the caller deletes targetDir. The manifest of a signed
// package gets the proven key as its "key" (unless it names one itself), as browsers do when
// they unpack a package: the web engine derives an unpacked extension's id from that key, so
// the extension keeps the id its package proved instead of one made from the folder's path.
[[nodiscard]] bool unpackExtension(const QByteArray &package, const QString &targetDir,
    const QString &expectedId, QString *error = nullptr);

// A missing or broken manifest gives empty fields and manifestVersion 0.
ExtensionManifest readExtensionManifest(const QString &extensionDir);

// Resolves a "__MSG_key__" placeholder from the extension's _locales; anything else, or a key
// no locale knows, comes back unchanged.
QString localizeManifestString(
    const QString &value, const QString &extensionDir, const QString &defaultLocale);

// The process's private folder for unpacking packages, created owner-only. Empty when it cannot
// be created or is not a real folder of this user (someone else's folder or a link in its place).
QString extensionStagingDir();

} // namespace orv::core
