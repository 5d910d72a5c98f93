/*
 * Runs the update flow. fetchUpdateOffer downloads the list and its ".sig", verifies the signature
 * with the key held in seams(), refuses lists older than the last accepted one through
 * acceptListTime, and lets parseUpdateList decide on an offer. checkOnStartup and checkInteractive
 * show that offer in UpdateDialog. Its download goes to installPackage: storePackage checks the
 * bytes and writes them to the update folder, and handOverPackage checks them again before
 * starting an installer or opening the folder. The last check, the skipped version and the last
 * list time live in update.json in the data folder; every write reads the file and merges into it.
 */
#include "update/updateservice.h"

#include "app/isotime.h"
#include "app/paths.h"
#include "ui/dialogs.h"
#include "ui/theme.h"
#include "update/companyedition.h"
#include "update/updatenetwork.h"
#include "update/updatesignature.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

namespace orv::app {

namespace {

// The maker's update server; the list and its signature live below "/download/".
constexpr char kUpdateServer[] = "https://updates.tessmark.de";
// The list and its signature each get 20 seconds without data, the package 120 seconds.
constexpr int kListTimeoutMs = 20000;
constexpr int kPackageTimeoutMs = 120000;
// At most this many bytes of the signature reply are read and passed to verification.
constexpr qint64 kSignatureMaxBytes = 4096;
constexpr qint64 kStartupIntervalSeconds = 21600; // six hours
// Startup checks begin this long after checkOnStartup returns, not at once.
constexpr int kStartupDelayMs = 8000;

const QString kBadSignature =
    QStringLiteral("Die Update-Liste ist nicht gültig signiert – Update abgelehnt.");
const QString kBadChecksum =
    QStringLiteral("Die Prüfsumme stimmt nicht – das Paket wurde verworfen.");
const QString kNotSaved = QStringLiteral("Paket konnte nicht gespeichert werden.");
const QString kChangedOnDisk = QStringLiteral(
    "Das Paket wurde nach dem Laden verändert – die Installation wurde abgebrochen.");
const QString kReplayed =
    QStringLiteral("Die Update-Liste ist älter als die zuletzt angenommene – Update abgelehnt.");

// Process-wide test hooks: the key signatures are checked against, and replacements for starting
// an installer and opening a folder. Empty hooks fall back to the real desktop.
struct Seams
{
    QByteArray publicKey;
    UpdateService::Launcher launcher;
    UpdateService::FolderOpener opener;
};

Seams &seams()
{
    static Seams state;
    return state;
}

QString compiledVersion()
{
    return QStringLiteral(ORV_VERSION);
}

QString stateFilePath()
{
    return core::dataDir() + QStringLiteral("/update.json");
}

QJsonObject readState()
{
    // Bytes that do not form a JSON object give an empty object, so every key then reads as
    // absent.
    return QJsonDocument::fromJson(core::readFile(stateFilePath())).object();
}

void writeStateValues(const QJsonObject &values)
{
    // Only the given keys are overwritten, so values written by other steps survive. A failed
    // write only logs a warning; callers go on as if it had succeeded.
    QJsonObject state = readState();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        state.insert(it.key(), it.value());
    if (!core::writeFileAtomic(
            stateFilePath(), QJsonDocument(state).toJson(QJsonDocument::Indented)))
        qWarning("Update-Status konnte nicht gespeichert werden.");
}

void writeStateValue(const QString &key, const QString &value)
{
    writeStateValues(QJsonObject {{key, value}});
}

// A signed list is taken only when it is not older than the last one taken from the same
// address, so an old list cannot be played back in place of the current one. Records the list's
// time when it is newer.
bool acceptListTime(const QByteArray &list, const QUrl &listUrl)
{
    const QJsonObject state = readState();
    const QString source = listUrl.toString();
    // The stored time counts only for the same address. After switching between the default and a
    // company feed, the first list is judged as if no time were known.
    const QDateTime last = state.value(QLatin1String("LastListSource")).toString() == source
        ? core::parseIsoUtc(state.value(QLatin1String("LastListBuiltUtc")).toString())
        : QDateTime();
    const QDateTime builtAt = core::updateListBuiltAt(list);
    if (!core::isUpdateListCurrent(builtAt, last))
        return false;
    // Only a strictly newer valid time is recorded; an equal or missing time leaves the file as it
    // is.
    if (builtAt.isValid() && (!last.isValid() || builtAt > last))
        writeStateValues({{QStringLiteral("LastListSource"), source},
            {QStringLiteral("LastListBuiltUtc"), core::toIsoUtc(builtAt)}});
    return true;
}

// The package's file name from its address; never a path of its own.
QString packageFileName(const QString &url)
{
    const QString name = QUrl(url).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')))
        return QStringLiteral("veilport.deb");
    return name;
}

// The package's bytes are those the signed list names.
bool matchesOffer(const core::UpdateOffer &offer, const QByteArray &body)
{
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    // Compares the lower-case hex SHA-256 and, when the list gave a positive size, the exact byte
    // count as well.
    return digest == offer.sha256.toLower() && (offer.size <= 0 || body.size() == offer.size);
}

bool launch(const QString &program, const QStringList &arguments)
{
    // A test launcher, when set, decides success alone and no real program is searched.
    if (seams().launcher)
        return seams().launcher(program, arguments);
    const QString path = QStandardPaths::findExecutable(program);
    // The program is looked up on PATH first. Not found and failed to start both give false, so
    // the caller can try the next installer.
    return !path.isEmpty() && QProcess::startDetached(path, arguments);
}

void openFolder(const QString &folder)
{
    if (seams().opener)
        seams().opener(folder);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

QLabel *iconLabel(const QString &name, int size, const QColor &colour)
{
    auto *label = new QLabel;
    label->setPixmap(Theme::instance().renderIcon(name, size, colour));
    label->setFixedSize(size, size);
    return label;
}

// The offer, its download and the hand-over, for one exec().
class UpdateDialog : public QDialog
{
public:
    UpdateDialog(const core::UpdateOffer &offer, QWidget *parent)
        : QDialog(parent)
        , m_offer(offer)
    {
        QVBoxLayout *layout = dialogFrame(this, QStringLiteral("Update verfügbar"), 22);
        auto *top = new QHBoxLayout;
        top->setSpacing(14);
        top->addWidget(
            iconLabel(QStringLiteral("update"), 34, Theme::instance().accent), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->addWidget(wrapLabel(
            QStringLiteral("Veilport %1 ist verfügbar").arg(offer.label), "Heading", this));
        // Whole MiB, rounded down: 52428800 bytes shows " · Download: 50 MB". Without a size from
        // the list nothing is added.
        const QString size = offer.size > 0
            ? QStringLiteral(" · Download: %1 MB").arg(offer.size / 1048576)
            : QString();
        texts->addWidget(wrapLabel(QStringLiteral("Installiert: %1%2")
                                       .arg(core::currentVersionText(compiledVersion()), size),
            "Hint", this));
        top->addLayout(texts, 1);
        layout->addLayout(top);

        m_progress = new QProgressBar(this);
        m_progress->setRange(0, 100);
        m_progress->hide();
        layout->addWidget(m_progress);
        m_status = wrapLabel(QString(), "Mute", this);
        m_status->hide();
        layout->addWidget(m_status);

        auto *buttons = new QHBoxLayout;
        m_skip = new QPushButton(QStringLiteral("Diese Version überspringen"), this);
        auto *later = new QPushButton(QStringLiteral("Später"), this);
        m_install = new QPushButton(QStringLiteral("Jetzt installieren"), this);
        m_install->setObjectName(QStringLiteral("Primary"));
        m_install->setDefault(true);
        buttons->addWidget(m_skip);
        buttons->addStretch(1);
        buttons->addWidget(later);
        buttons->addWidget(m_install);
        layout->addLayout(buttons);

        connect(m_skip, &QPushButton::clicked, this, [this] {
            // Stores the key that checkOnStartup compares against, so startup checks stay silent
            // for this exact version and commit; manual checks still show it.
            writeStateValue(QStringLiteral("SkippedKey"), m_offer.skipKey());
            reject();
        });
        connect(later, &QPushButton::clicked, this, &QDialog::reject);
        connect(m_install, &QPushButton::clicked, this, [this] { startDownload(); });
        // However the dialog closes, a running download is aborted, so its reply cannot call back
        // into a closed dialog.
        connect(this, &QDialog::finished, this, [this] { abortDownload(); });
    }

    ~UpdateDialog() override { abortDownload(); }

    QString finalMessage() const { return m_message; }

private:
    void startDownload()
    {
        m_install->setEnabled(false);
        m_skip->setEnabled(false);
        m_progress->setValue(0);
        m_progress->show();
        setStatus(QStringLiteral("Lade %1 …").arg(packageFileName(m_offer.url)));
        m_reply = updateNetwork().get(updateRequest(QUrl(m_offer.url), kPackageTimeoutMs));
        // Reset for a retry after an earlier oversize abort; set before any signal of the new
        // reply can arrive.
        m_tooLarge = false;
        connect(
            m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
                // More than the list announced cannot be the package: stop early.
                if (m_offer.size > 0 && received > m_offer.size && m_reply) {
                    // The flag makes downloadFinished report the checksum message instead of the
                    // network error that the abort produces.
                    m_tooLarge = true;
                    m_reply->abort();
                    return;
                }
                // Total is -1 or 0 while unknown; the bar then keeps its last value.
                if (total > 0)
                    m_progress->setValue(int(received * 100 / total));
            });
        connect(m_reply, &QNetworkReply::finished, this, [this] { downloadFinished(); });
    }

    void downloadFinished()
    {
        // Taking and clearing m_reply first means a repeated signal, or a later abortDownload,
        // finds nothing to handle.
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        if (!reply)
            return;
        // Deletion waits for the event loop, so readAll below still works on the reply.
        reply->deleteLater();
        if (m_tooLarge) {
            failed(kBadChecksum);
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            failed(QStringLiteral("Download fehlgeschlagen: ") + reply->errorString());
            return;
        }
        bool installed = false;
        // The body is verified, stored, verified again and handed over there. Only an installed
        // result closes the dialog; otherwise the text becomes the status line.
        const QString text = UpdateService::installPackage(m_offer, reply->readAll(), &installed);
        if (!installed) {
            failed(text);
            return;
        }
        m_message = text;
        accept();
    }

    void failed(const QString &status)
    {
        setStatus(status);
        m_progress->hide();
        // Install is enabled again for a retry; skip stays disabled once a download has begun.
        m_install->setEnabled(true);
    }

    void setStatus(const QString &text)
    {
        m_status->setText(text);
        m_status->show();
    }

    void abortDownload()
    {
        // Disconnecting before abort keeps the finished signal that abort emits away from
        // downloadFinished, so no failure is shown for a deliberate stop.
        if (QNetworkReply *reply = m_reply) {
            m_reply = nullptr;
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
        }
    }

    core::UpdateOffer m_offer;
    QProgressBar *m_progress;
    QLabel *m_status;
    QPushButton *m_skip;
    QPushButton *m_install;
    // Nulls itself if the reply is deleted elsewhere, so the guards on m_reply never touch a freed
    // object.
    QPointer<QNetworkReply> m_reply;
    bool m_tooLarge = false;
    QString m_message;
};

void showUpdateDialog(const core::UpdateOffer &offer, QWidget *parent)
{
    QString message;
    {
        // The dialog is destroyed at the end of this block, before the success message opens, so
        // the two never show at once.
        UpdateDialog dialog(offer, parent);
        if (dialog.exec() != QDialog::Accepted)
            return;
        message = dialog.finalMessage();
    }
    showMessage(parent, QStringLiteral("Update"), message, MessageButtons::Ok, MessageKind::Info);
}

} // namespace

void UpdateService::fetchUpdateOffer(OfferCallback done)
{
    // A company edition uses its own feed address; otherwise the list below "/download/" on the
    // default server.
    const QUrl listUrl(companyActive()
            ? companyUpdateUrl()
            : QString::fromLatin1(kUpdateServer) + QStringLiteral("/download/latest.json"));
    QNetworkReply *listReply = updateNetwork().get(updateRequest(listUrl, kListTimeoutMs));
    // The reply is the context object, so the lambda is dropped together with the reply.
    QObject::connect(listReply, &QNetworkReply::finished, listReply, [listReply, listUrl, done] {
        listReply->deleteLater();
        if (listReply->error() != QNetworkReply::NoError) {
            done(std::nullopt, listReply->errorString());
            return;
        }
        const QByteArray list = listReply->readAll();
        QUrl signatureUrl = listUrl;
        // ".sig" is appended to the list's path; scheme, host and query stay the same.
        signatureUrl.setPath(listUrl.path() + QStringLiteral(".sig"));
        QNetworkReply *signatureReply =
            updateNetwork().get(updateRequest(signatureUrl, kListTimeoutMs));
        QObject::connect(signatureReply, &QNetworkReply::finished, signatureReply,
            [signatureReply, list, listUrl, done] {
                signatureReply->deleteLater();
                const QByteArray signature = signatureReply->read(kSignatureMaxBytes);
                // A failed signature download counts as a bad signature. The list is parsed only
                // after both the signature and the time check pass.
                if (signatureReply->error() != QNetworkReply::NoError
                    || !core::verifyUpdateSignature(list, signature, seams().publicKey)) {
                    done(std::nullopt, kBadSignature);
                    return;
                }
                if (!acceptListTime(list, listUrl)) {
                    done(std::nullopt, kReplayed);
                    return;
                }
                // An empty error with no offer means the list is valid but offers nothing newer.
                done(core::parseUpdateList(list, compiledVersion()), QString());
            });
    });
}

bool UpdateService::startupCheckDue(const QDateTime &lastCheck, const QDateTime &now)
{
    if (!lastCheck.isValid())
        return true;
    // Example: last check 10:00, now 15:00 gives 18000 seconds, below 21600, so not due; at 16:00
    // it is due.
    const qint64 since = lastCheck.secsTo(now);
    // A last check in the future (a clock set back) does not block checks for good.
    return since < 0 || since >= kStartupIntervalSeconds;
}

void UpdateService::checkOnStartup(QWidget *parent)
{
    const QDateTime lastCheck =
        core::parseIsoUtc(readState().value(QLatin1String("LastCheck")).toString());
    if (!startupCheckDue(lastCheck, QDateTime::currentDateTimeUtc()))
        return;
    // The timer uses parent as context, so it is dropped with the window; the QPointer lets the
    // later callback notice a window that closed during the network request.
    const QPointer<QWidget> window = parent;
    QTimer::singleShot(kStartupDelayMs, Qt::CoarseTimer, parent, [window] {
        // LastCheck is written for every outcome, failures included, so a failing server is also
        // asked at most every six hours from startup.
        fetchUpdateOffer([window](const std::optional<core::UpdateOffer> &offer, const QString &) {
            writeStateValue(
                QStringLiteral("LastCheck"), core::toIsoUtc(QDateTime::currentDateTimeUtc()));
            if (!offer || !window)
                return;
            // A version skipped from the dialog stays silent here, but only for the same version
            // and commit.
            if (offer->skipKey() == readState().value(QLatin1String("SkippedKey")).toString())
                return;
            showUpdateDialog(*offer, window);
        });
    });
}

void UpdateService::checkInteractive(QWidget *parent)
{
    const QPointer<QWidget> window = parent;
    fetchUpdateOffer([window, hadParent = parent != nullptr](
                         const std::optional<core::UpdateOffer> &offer, const QString &error) {
        // A given parent that has since been destroyed drops the result silently; with no parent
        // at all, messages open without one.
        if (hadParent && !window)
            return;
        if (!error.isEmpty()) {
            showMessage(window, QStringLiteral("Update"),
                QStringLiteral("Die Update-Prüfung ist fehlgeschlagen:\n") + error,
                MessageButtons::Ok, MessageKind::Warning);
        } else if (offer) {
            showUpdateDialog(*offer, window);
        } else {
            showMessage(window, QStringLiteral("Update"),
                QStringLiteral("Veilport ist aktuell (%1).")
                    .arg(core::currentVersionText(compiledVersion())),
                MessageButtons::Ok, MessageKind::Info);
        }
    });
}

QString UpdateService::installPackage(
    const core::UpdateOffer &offer, const QByteArray &body, bool *installed)
{
    *installed = false;
    QString error;
    // An empty path means the checksum or the save failed, and error holds the message.
    const QString path = storePackage(offer, body, &error);
    if (path.isEmpty())
        return error;
    return handOverPackage(offer, path, installed);
}

QString UpdateService::storePackage(
    const core::UpdateOffer &offer, const QByteArray &body, QString *error)
{
    if (!matchesOffer(offer, body)) {
        *error = kBadChecksum;
        return {};
    }
    // Not the download folder: there anybody who may write to it could swap the package before
    // the installer reads it, and it would stay readable there. The update folder is the
    // user's alone.
    const QString folder = core::updateDir();
    if (folder.isEmpty()) {
        *error = kNotSaved;
        return {};
    }
    // Packages of earlier updates are of no use any more.
    const QDir dir(folder);
    // Every file in the update folder is removed, hidden ones included, before the new package is
    // written.
    for (const QString &old : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(dir.filePath(old));

    const QString target = dir.filePath(packageFileName(offer.url));
    QFile file(target);
    // A new file only: nothing that already stands at the name (a link) is written through.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        || file.write(body) != body.size() || !file.flush()) {
        // A partly written or wrongly protected file is removed so no half package stays behind.
        file.close();
        QFile::remove(target);
        *error = kNotSaved;
        return {};
    }
    file.close();
    return target;
}

QString UpdateService::handOverPackage(
    const core::UpdateOffer &offer, const QString &path, bool *installed)
{
    *installed = false;
    // What the installer reads is what was checked: the bytes once more, right before.
    const QFileInfo info(path);
    // A link, anything that is not a regular file, or bytes that no longer match removes the file
    // and stops before any installer sees it.
    if (info.isSymLink() || !info.isFile() || !matchesOffer(offer, core::readFile(path))) {
        QFile::remove(path);
        return kChangedOnDisk;
    }

    QString message;
    bool started = false;
    // Installers are tried in this order and the first one that starts is used. The first takes
    // the file after a flag, the others as their only argument.
    for (const QString &installer : {QStringLiteral("gnome-software"),
             QStringLiteral("plasma-discover"), QStringLiteral("gdebi-gtk")}) {
        const QStringList arguments = installer == QLatin1String("gnome-software")
            ? QStringList {QStringLiteral("--local-filename"), path}
            : QStringList {path};
        if (launch(installer, arguments)) {
            started = true;
            break;
        }
    }
    if (started) {
        message = QStringLiteral("Die neue Version wurde nach %1 geladen und die "
                                 "Paketinstallation geöffnet.\n\nNach der Installation Veilport "
                                 "neu starten.")
                      .arg(path);
    } else {
        // When no installer starts, the folder is opened and the message gives a terminal command.
        // The result still counts as installed, since the checked package is in place.
        openFolder(info.absolutePath());
        message = QStringLiteral("Die neue Version wurde nach %1 geladen.\n\nInstallation per "
                                 "Doppelklick im Dateimanager oder im Terminal:\nsudo apt "
                                 "install \"%1\"\n\nDanach Veilport neu starten.")
                      .arg(path);
    }
    *installed = true;
    return message;
}

void UpdateService::showAboutDialog(QWidget *parent, bool sandboxActive)
{
    Theme &theme = Theme::instance();
    QDialog dialog(parent);
    QVBoxLayout *layout = dialogFrame(&dialog, QStringLiteral("Über Veilport"), 24);

    auto *icon = new QLabel(&dialog);
    // Shows the company icon when the theme has one, otherwise the default.
    icon->setPixmap(theme.appIconOrDefault().pixmap(64, 64));
    icon->setFixedSize(64, 64);
    layout->addWidget(icon);
    auto *logo = new QLabel(QStringLiteral("<span style='color:%1;font-weight:700'>ORV</span>"
                                           "<span style='font-weight:300'>ANE</span>")
                                .arg(theme.accent.name()),
        &dialog);
    logo->setStyleSheet(QStringLiteral("font-size: 26px;"));
    layout->addWidget(logo);
    layout->addWidget(wrapLabel(QStringLiteral("Browser mit Schutzschild für Linux · Version ")
            + core::currentVersionText(compiledVersion()),
        "Hint", &dialog));
    // The company line appears only when a company theme names a company.
    if (const QString company = companyName(); !company.isEmpty())
        layout->addWidget(
            wrapLabel(QStringLiteral("Firmen-Edition: ") + company, "Accent", &dialog));
    layout->addWidget(wrapLabel(
        QStringLiteral("Engine: Qt WebEngine %1 (Chromium %2, Sicherheitsstand %3) · ohne "
                       "Google-Dienste und Telemetrie\nChromium-Sandbox: %4")
            .arg(QString::fromLatin1(qWebEngineVersion()),
                QString::fromLatin1(qWebEngineChromiumVersion()),
                QString::fromLatin1(qWebEngineChromiumSecurityPatchVersion()),
                sandboxActive ? QStringLiteral("aktiv")
                              : QStringLiteral("aus (das System erlaubt keine "
                                               "Benutzer-Namensräume – siehe LIESMICH)")),
        "Mute", &dialog));
    layout->addWidget(wrapLabel(
        QStringLiteral("© Tessmark. Alle Rechte vorbehalten. Veilport enthält Qt (LGPL 3), "
                       "Chromium über Qt WebEngine (BSD-Lizenz und weitere freie Lizenzen) und "
                       "die Public Suffix List (Mozilla Public License 2.0). Die zur Laufzeit "
                       "geladenen Filterlisten stehen unter den Lizenzen ihrer Herausgeber, "
                       "die die Filtereinstellungen nennen."),
        "Mute", &dialog));

    auto *buttons = new QHBoxLayout;
    auto *check = new QPushButton(QStringLiteral("Nach Updates suchen"), &dialog);
    auto *close = new QPushButton(QStringLiteral("Schließen"), &dialog);
    close->setObjectName(QStringLiteral("Primary"));
    close->setDefault(true);
    buttons->addWidget(check);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // The about dialog is the parent, so a result that arrives after it has closed is dropped.
    QObject::connect(
        check, &QPushButton::clicked, &dialog, [&dialog] { checkInteractive(&dialog); });
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    dialog.exec();
}

void UpdateService::setUpdateKeyForTesting(const QByteArray &publicKey)
{
    // Replaces the key used by fetchUpdateOffer for every later signature check.
    seams().publicKey = publicKey;
}

void UpdateService::setDesktopForTesting(Launcher launcher, FolderOpener opener)
{
    seams().launcher = std::move(launcher);
    seams().opener = std::move(opener);
}

} // namespace orv::app
