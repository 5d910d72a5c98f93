#pragma once

#include "update/updateoffer.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

// The browser's own updates: the signed update list from the maker's server (or the company's
// channel), the update dialog with the package download and its checks, the hand-over to the
// desktop's package installer, and the about dialog. Operations only; no instances.
namespace orv::app {

class UpdateService
{
public:
    using OfferCallback =
        std::function<void(const std::optional<core::UpdateOffer> &offer, const QString &error)>;
    // Starts a program detached; false when it is not installed or did not start.
    using Launcher = std::function<bool(const QString &program, const QStringList &arguments)>;
    // Shows a folder in the desktop's file manager.
    using FolderOpener = std::function<void(const QString &folder)>;

    UpdateService() = delete;

    // Once after start: at most every six hours, 8 seconds later, silent on errors; skipped
    // versions are not offered.
    static void checkOnStartup(QWidget *parent);
    // On request: every outcome is shown, skipped versions are offered too.
    static void checkInteractive(QWidget *parent);
    static void showAboutDialog(QWidget *parent, bool sandboxActive);

    // Downloads the list and its signature; the list is parsed only when the signature holds
    // and it is not older ("built_at") than the last list taken from the same address, whose
    // time the state file "update.json" keeps.
    // done gets the offer (or none) and an empty error, or no offer and the error text.
    static void fetchUpdateOffer(OfferCallback done);

    // Checks the downloaded package against the offer (SHA-256 and size), stores it in the
    // private update folder (updateDir) and hands it to a package installer. On success
    // *installed is true and the text is the message for the user; otherwise the text belongs in
    // the dialog's status line and no package is left behind.
    static QString installPackage(
        const core::UpdateOffer &offer, const QByteArray &body, bool *installed);
    // The two halves of installPackage. storePackage checks the body and writes it to the
    // private update folder: the package's path, or empty with the status text in *error.
    static QString storePackage(
        const core::UpdateOffer &offer, const QByteArray &body, QString *error);
    // Reads the stored package once more and hands it to an installer only when its bytes still
    // match the offer; a changed package is deleted and refused.
    static QString handOverPackage(
        const core::UpdateOffer &offer, const QString &path, bool *installed);

    // Whether the start-up check is due, given the last completed one (invalid: never).
    static bool startupCheckDue(const QDateTime &lastCheck, const QDateTime &now);

    // Tests only: the key the list must be signed with instead of the built-in one (empty:
    // the built-in key), and the desktop calls (null: the real ones).
    static void setUpdateKeyForTesting(const QByteArray &publicKey);
    static void setDesktopForTesting(Launcher launcher, FolderOpener opener);
};

} // namespace orv::app
