// The settings pages that start work beyond the dialog: filter lists and own rules, privacy
// with protected media, and the profile's saving and protection.

#include "ui/settingsdialog.h"

#include "app/appsettings.h"
#include "app/chromiumswitches.h"
#include "app/paths.h"
#include "engine/browserengine.h"
#include "filter/filterengine.h"
#include "filter/filterlistcatalogue.h"
#include "filter/filterliststore.h"
#include "filter/ownrulecheck.h"
#include "profile/profilekey.h"
#include "profile/profilesession.h"
#include "ui/cleardatadialog.h"
#include "ui/dialogs.h"
#include "userdata/userdata.h"
#include "widevine/widevineinstaller.h"
#include "widevine/widevinelibrary.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>

namespace orv::app {

namespace {

// One German locale for the whole file, built on first use and then reused, so counts get German
// digit grouping whatever the system locale is.
const QLocale &german()
{
    static const QLocale locale(QLocale::German, QLocale::Germany);
    return locale;
}

// The status part of a list's line on the filter page.
QString listStatus(
    const core::FilterListState &state, const std::optional<QPair<qint64, qint64>> &download)
{
    // A running download comes first, so a list being fetched shows its progress even when its
    // stored state still holds an old error or update time.
    if (download) {
        const auto [received, total] = *download;
        // With a known total the share is computed in whole numbers, multiplying before dividing:
        // 300 of 1200 bytes gives 300 * 100 / 1200 = 25 %. A total of zero or less falls through
        // to the byte count.
        if (total > 0)
            return QStringLiteral("wird geladen … %1 %").arg(received * 100 / total);
        // Without a total the received bytes are shown in whole kilobytes, rounded down: 1536
        // bytes shows 1 kB.
        if (received > 0)
            return QStringLiteral("wird geladen … %1 kB").arg(german().toString(received / 1024));
        return QStringLiteral("wird geladen …");
    }
    // A stored error is shown only when no download is running, and it wins over a valid update
    // time.
    if (!state.error.isEmpty())
        return QStringLiteral("Fehler beim Laden: ") + state.error;
    // A valid update time means the list has been loaded. The rule count gets German grouping, and
    // the time is converted from UTC to local time.
    if (state.updatedUtc.isValid()) {
        return QStringLiteral("%1 Regeln · aktualisiert %2")
            .arg(german().toString(state.rules),
                state.updatedUtc.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    }
    // A list that was never loaded reads as waiting for the next sync when it is enabled, and as
    // off otherwise.
    return state.enabled ? QStringLiteral("wird beim nächsten Abgleich geladen")
                         : QStringLiteral("aus");
}

// Used when the page is built, on a checkbox toggle and on each progress signal, so the status
// line keeps one format in all three places.
QString listLine(const core::FilterListInfo &info, const QString &status)
{
    return info.description + QStringLiteral("  ·  ") + status + QStringLiteral("  ·  Lizenz: ")
        + info.licence;
}

// The report under the own-rules editor for the lines the parser does not understand.
QString rejectionReport(const QList<core::RejectedRuleLine> &rejected)
{
    // At most eight rejected lines are quoted and the rest only counted. With 11 rejected lines
    // the report quotes eight and then says "… und 3 weitere Zeilen."
    constexpr int shown = 8;
    QStringList lines;
    for (qsizetype i = 0; i < rejected.size() && i < shown; ++i) {
        lines << QStringLiteral("Zeile %1 wird nicht verstanden und bleibt ohne Wirkung: %2")
                     .arg(rejected.at(i).number)
                     .arg(rejected.at(i).text);
    }
    if (rejected.size() > shown)
        lines << QStringLiteral("… und %1 weitere Zeilen.").arg(rejected.size() - shown);
    // The closing sentence is always added. applyOwnRules calls this only when at least one line
    // was rejected.
    lines << QStringLiteral("Die übrigen Regeln sind übernommen.");
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// --- Page "filter" ----------------------------------------------------------------------------

void SettingsDialog::refreshFilterPageLater()
{
    // The flag merges several triggers in one loop pass, such as several downloads finishing and a
    // filter reload, into a single rebuild.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    // The zero-delay timer runs the rebuild outside the slot that asked for it. Those slots have
    // the page or its update button as context, and the rebuild replaces both. The timer is tied
    // to the dialog, so it is dropped if the dialog goes away first.
    QTimer::singleShot(0, this, [this] {
        // The flag is cleared before the rebuild, so a trigger that arrives during showPage can
        // queue one more.
        m_refreshQueued = false;
        // If the user has moved to another page, nothing is rebuilt. The filter page is built
        // fresh anyway when it is shown again.
        if (m_currentPage == QLatin1String("filter"))
            showPage(QStringLiteral("filter"));
    });
}

void SettingsDialog::filterPage(QVBoxLayout *layout)
{
    core::FilterListStore *store = m_engine->filterLists();
    layout->addWidget(wrapLabel(QStringLiteral("Filterlisten"), "Heading"));
    // The counts come from the filter engine currently in use. A null engine shows zero for both.
    const std::shared_ptr<const core::FilterEngine> active = m_engine->shields().filterEngine();
    layout->addWidget(wrapLabel(
        QStringLiteral("Aktiv: %1 Netzwerkregeln und %2 Ausblenderegeln. Die Listen werden "
                       "täglich direkt von den Projekten geladen (uBlock Origin, EasyList …) – "
                       "Veilport nutzt ihre Filter, nicht die Erweiterung selbst.")
            .arg(german().toString(active ? active->networkRuleCount() : 0),
                german().toString(active ? active->cosmeticRuleCount() : 0)),
        "Hint"));

    // The widget that holds this layout is the context of the download connections below, so they
    // end together with it.
    auto *page = layout->parentWidget();
    // Each catalogue entry gets one bold checkbox and one status line, in catalogue order.
    for (const core::FilterListInfo &info : core::filterListCatalogue()) {
        const core::FilterListState state = store->state(info.id);
        auto *box = new QCheckBox(info.title);
        box->setChecked(state.enabled);
        box->setStyleSheet(QStringLiteral("font-weight: 600;"));
        layout->addWidget(box);
        const auto download = m_engine->listDownload(info.id);
        // The error style is used only for a stored error with no download running, the same
        // precedence listStatus uses.
        QLabel *status = wrapLabel(listLine(info, listStatus(state, download)),
            !download && !state.error.isEmpty() ? "Error" : "Mute");
        status->setContentsMargins(26, 0, 0, 4);
        // The listId property lets the progress handler find this label among the page's children
        // without keeping pointers to it.
        status->setProperty("listId", info.id);
        layout->addWidget(status);

        const QString id = info.id;
        // info and id are captured by value because the loop variable does not outlive the loop.
        connect(box, &QCheckBox::toggled, this, [this, store, id, info, status](bool on) {
            // The store is changed first, so the list update and the filter rebuild that follow
            // see the new enabled state.
            store->setEnabled(id, on);
            m_engine->updateFilterLists(false);
            m_engine->rebuildFilters();
            // A list switched on is being fetched now: say so right away.
            status->setObjectName(QStringLiteral("Mute"));
            status->setText(
                listLine(info, listStatus(store->state(id), m_engine->listDownload(id))));
            status->style()->unpolish(status);
            status->style()->polish(status);
        });
    }
    // Progress moves the one status line; a finished download rebuilds the page.
    connect(m_engine, &BrowserEngine::listDownloadProgress, page,
        [page, store](const QString &id, qint64 received, qint64 total) {
            // Every label on the page is scanned, and only the one whose listId matches is
            // changed. An id missing from the catalogue leaves the label as it is.
            for (QLabel *label : page->findChildren<QLabel *>()) {
                if (label->property("listId").toString() != id)
                    continue;
                const auto &catalogue = core::filterListCatalogue();
                const auto info = std::find_if(catalogue.begin(), catalogue.end(),
                    [&id](const core::FilterListInfo &entry) { return entry.id == id; });
                if (info != catalogue.end())
                    label->setText(listLine(*info,
                        listStatus(store->state(id), QPair<qint64, qint64>(received, total))));
            }
        });
    // A finished download rebuilds the whole page, so rule counts, errors and update times are
    // read fresh.
    connect(
        m_engine, &BrowserEngine::listDownloadFinished, page, [this] { refreshFilterPageLater(); });

    layout->addSpacing(8);
    // While any list download is pending, the button starts disabled with the loading caption, so
    // reopening the page during an update does not offer a second start.
    const bool loading = m_engine->pendingListDownloads() > 0;
    auto *update = new QPushButton(
        loading ? QStringLiteral("Lade Listen …") : QStringLiteral("Jetzt aktualisieren"));
    update->setMaximumWidth(220);
    update->setAutoDefault(false);
    update->setEnabled(!loading);
    // After a click the button stays disabled. Only the rebuild that follows filtersReloaded
    // brings back an enabled button.
    connect(update, &QPushButton::clicked, this, [this, update] {
        update->setEnabled(false);
        update->setText(QStringLiteral("Lade Listen …"));
        m_engine->updateFilterLists(true);
    });
    // The update button is the context, so this connection ends when the button is destroyed.
    connect(
        m_engine, &BrowserEngine::filtersReloaded, update, [this] { refreshFilterPageLater(); });
    layout->addWidget(update);

    layout->addWidget(wrapLabel(QStringLiteral("Eigene Regeln (Adblock-/uBlock-Format, z. B. "
                                               "||werbung.example.com^ oder "
                                               "example.com##.banner)"),
        "Label"));
    auto *rules = new QPlainTextEdit;
    rules->setObjectName(QStringLiteral("Rules"));
    rules->setMinimumHeight(130);
    rules->setLineWrapMode(QPlainTextEdit::NoWrap);
    // An unapplied draft is preferred over the file, so text typed but not applied survives the
    // rebuilds that downloads and reloads trigger.
    rules->setPlainText(m_ownRulesDraft.value_or(core::loadOwnRules(store->ownRulesDir())));
    // This is connected after setPlainText, so filling the editor does not count as a draft, while
    // any later edit does.
    connect(rules, &QPlainTextEdit::textChanged, this,
        [this, rules] { m_ownRulesDraft = rules->toPlainText(); });
    layout->addWidget(rules);
    auto *apply = new QPushButton(QStringLiteral("Eigene Regeln übernehmen"));
    apply->setMaximumWidth(240);
    apply->setAutoDefault(false);
    connect(
        apply, &QPushButton::clicked, this, [this, rules] { applyOwnRules(rules->toPlainText()); });
    layout->addWidget(apply);
    // The report appears only when it is non-empty. The ownRulesReport property marks the label
    // that the next build scrolls into view when m_revealOwnRulesReport is set.
    if (!m_ownRulesReport.isEmpty()) {
        QLabel *report = wrapLabel(m_ownRulesReport, "Error");
        report->setProperty("ownRulesReport", true);
        layout->addWidget(report);
    }
}

void SettingsDialog::applyOwnRules(const QString &text)
{
    const QString dir = m_engine->filterLists()->ownRulesDir();
    // Text equal to the saved file changes nothing: no save, no filter rebuild, and the earlier
    // report stays.
    if (text == core::loadOwnRules(dir))
        return;
    // On a failed save the draft is kept, so the rebuilt editor still holds the typed text.
    if (!core::saveOwnRules(dir, text)) {
        // The typed text stays in the editor (as a draft) for another attempt.
        m_ownRulesReport = QStringLiteral("Die eigenen Regeln konnten nicht gespeichert werden.");
        m_revealOwnRulesReport = true;
        showPage(QStringLiteral("filter"));
        return;
    }
    // After a successful save the draft is dropped, and the rebuilt editor loads the file, which
    // now holds the same text.
    m_ownRulesDraft.reset();
    // The rejected lines are taken from the saved text. An empty result clears any earlier report.
    const QList<core::RejectedRuleLine> rejected = core::rejectedRuleLines(text);
    m_ownRulesReport = rejected.isEmpty() ? QString() : rejectionReport(rejected);
    m_revealOwnRulesReport = true;
    // The filters are rebuilt before the page, so the page's rule counts can reflect the new
    // rules.
    m_engine->rebuildFilters();
    showPage(QStringLiteral("filter"));
}

// --- Page "daten" -----------------------------------------------------------------------------

int SettingsDialog::autoSaveIndex(int minutes)
{
    // Maps a stored interval to one of the four combo entries. Below 1 means on exit only, up to 5
    // the 5-minute entry, up to 10 the 10-minute entry, and anything larger the 30-minute entry.
    // For example 7 gives index 2 and 60 gives index 3.
    if (minutes < 1)
        return 0;
    if (minutes <= 5)
        return 1;
    if (minutes <= 10)
        return 2;
    return 3;
}

void SettingsDialog::privacyPage(QVBoxLayout *layout)
{
    core::UserData *data = m_engine->userData();
    layout->addWidget(wrapLabel(QStringLiteral("Datenschutz"), "Heading"));
    layout->addWidget(wrapLabel(
        QStringLiteral("Veilport nutzt Chromium ohne Google-Dienste: keine Synchronisierung, kein "
                       "Safe-Browsing-Abgleich, keine Nutzungsstatistik, keine Übersetzungs-, "
                       "Vorschlags- oder Push-Dienste, keine Hintergrundverbindungen. Die "
                       "Suchmaschine wählst du selbst. Zwischengespeicherte Seiten bleiben nur im "
                       "Arbeitsspeicher."),
        "Hint"));
    // Only the UserData member is written here. Nothing is saved at this point.
    addCheck(layout, QStringLiteral("Verlauf beim Beenden löschen"), data->clearHistoryOnExit,
        [data](bool on) { data->clearHistoryOnExit = on; });
    layout->addSpacing(6);
    auto *clear = new QPushButton(QStringLiteral("Browserdaten jetzt löschen …"));
    clear->setMaximumWidth(260);
    clear->setAutoDefault(false);
    connect(clear, &QPushButton::clicked, this, [this] {
        // The modal dialog lives on the stack. Data is cleared only when it is accepted, with the
        // three choices it returns.
        ClearDataDialog dialog(this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        m_engine->clearBrowsingData(dialog.history(), dialog.cookies(), dialog.cache());
        showMessage(this, QStringLiteral("Browserdaten"), QStringLiteral("Gelöscht."),
            MessageButtons::Ok, MessageKind::Info);
    });
    layout->addWidget(clear);

    layout->addWidget(
        wrapLabel(QStringLiteral("Profil zwischendurch sichern (Absturzschutz)"), "Label"));
    auto *interval = new QComboBox;
    interval->addItems({QStringLiteral("nur beim Beenden"), QStringLiteral("alle 5 Minuten"),
        QStringLiteral("alle 10 Minuten"), QStringLiteral("alle 30 Minuten")});
    // The index is set before the change handler is connected, so building the page writes nothing
    // back.
    interval->setCurrentIndex(autoSaveIndex(data->autoSaveMinutes));
    interval->setMaximumWidth(240);
    // The index is clamped into autoSaveChoices, so -1 (no selection) stores the first choice. A
    // stored 7 shown as index 2 is stored as that entry's value only after the user changes the
    // selection.
    connect(interval, &QComboBox::currentIndexChanged, this, [data](int index) {
        const auto &choices = core::UserData::autoSaveChoices;
        data->autoSaveMinutes = choices[size_t(std::clamp(index, 0, int(choices.size()) - 1))];
    });
    layout->addWidget(interval);
    layout->addWidget(wrapLabel(QStringLiteral("Wirkt nach dem nächsten Start."), "Mute"));

    layout->addSpacing(10);
    layout->addWidget(wrapLabel(
        QStringLiteral("Kopiergeschützte Inhalte (Netflix, Prime Video, Disney+ …)"), "Heading"));
    layout->addWidget(wrapLabel(
        QStringLiteral("Streaming-Dienste verschlüsseln ihre Videos mit Widevine. Das Modul stammt "
                       "von Google und wird nicht mit Veilport ausgeliefert: Veilport lädt es auf "
                       "Wunsch direkt bei Google und installiert es nur mit gültiger Signatur von "
                       "Google. Auf Streaming-Seiten bleibt der Fingerprinting-Schutz "
                       "standardmäßig aus, damit die Player nicht gestört werden."),
        "Hint"));
    // The check saves the app settings at once. Switching on clears drmDeclined, while switching
    // off leaves drmDeclined as it was.
    addCheck(layout, QStringLiteral("Kopiergeschützte Inhalte abspielen (Widevine)"),
        m_appSettings.drm, [this](bool on) {
            m_appSettings.drm = on;
            if (on)
                m_appSettings.drmDeclined = false;
            m_appSettings.save();
        });

    // An empty version means nothing is installed. It decides the status text, the load button's
    // caption and whether Remove starts enabled.
    const QString version = core::installedWidevineVersion();
    QString statusText;
    if (version.isEmpty())
        statusText = QStringLiteral("Widevine ist nicht installiert.");
    else if (core::widevineActive())
        statusText = QStringLiteral("Widevine %1 ist installiert und aktiv.").arg(version);
    else
        statusText =
            QStringLiteral("Widevine %1 ist installiert – aktiv nach einem Neustart von Veilport.")
                .arg(version);
    QLabel *status = wrapLabel(statusText, "Mute");
    layout->addWidget(status);

    auto *row = new QHBoxLayout;
    auto *load = new QPushButton(version.isEmpty() ? QStringLiteral("Widevine laden")
                                                   : QStringLiteral("Auf Aktualisierung prüfen"));
    load->setAutoDefault(false);
    auto *remove = new QPushButton(QStringLiteral("Entfernen"));
    remove->setAutoDefault(false);
    remove->setEnabled(!version.isEmpty());
    // The installer lives with the button: leaving the page ends a download under way.
    auto *installer = new WidevineInstaller(load);
    // Using the installer as context means the click handler stops with the installer.
    connect(load, &QPushButton::clicked, installer, [load, status, installer] {
        load->setEnabled(false);
        status->setText(QStringLiteral("Frage den Update-Dienst von Google …"));
        installer->start();
    });
    connect(
        installer, &WidevineInstaller::progress, status, [status](qint64 received, qint64 total) {
            // Progress is shown only when the total is known. Otherwise the previous text stays.
            if (total > 0)
                status->setText(QStringLiteral("Lade Widevine … %1 %").arg(received * 100 / total));
        });
    connect(installer, &WidevineInstaller::finished, status,
        [load, remove, status](bool ok, const QString &message) {
            load->setEnabled(true);
            // Remove is enabled from the version actually installed after the run, whatever ok
            // reports.
            remove->setEnabled(!core::installedWidevineVersion().isEmpty());
            QString text = message;
            // A successful install that is not active yet gets the restart note added.
            if (ok && !core::widevineActive())
                text += QStringLiteral(" Aktiv nach einem Neustart von Veilport.");
            status->setText(text);
        });
    // The load button keeps its caption until the page is rebuilt.
    connect(remove, &QPushButton::clicked, status, [remove, status] {
        WidevineInstaller::removeWidevine();
        remove->setEnabled(false);
        status->setText(
            QStringLiteral("Widevine entfernt (wirkt nach einem Neustart von Veilport)."));
    });
    row->addWidget(load);
    row->addWidget(remove);
    row->addStretch(1);
    layout->addLayout(row);
}

// --- Page "profil" ----------------------------------------------------------------------------

void SettingsDialog::profilePage(QVBoxLayout *layout)
{
    ProfileSession *session = m_engine->session();
    const core::ProfileInfo info = session->info();
    // The protection kind decides the hint text, whether the key location line is shown, and the
    // caption of the protect button.
    const bool account = info.protection == core::ProfileProtection::LinuxAccount;
    layout->addWidget(wrapLabel(QStringLiteral("Profil „%1“").arg(info.name), "Heading"));
    layout->addWidget(wrapLabel(account
            ? QStringLiteral("Verschlüsselt mit AES-256-GCM. Der Schlüssel liegt im Schlüsselbund "
                             "deines Linux-Kontos (bzw. geschützt im Benutzerordner) – kein "
                             "Passwort nötig, aber nur unter diesem Benutzer.")
            : QStringLiteral("Verschlüsselt mit AES-256-GCM, Schlüssel aus deinem Passwort "
                             "(PBKDF2-SHA256, 600 000 Runden). Das Profil lässt sich auf jedem PC "
                             "öffnen – auch mit Veilport unter Windows."),
        "Hint"));

    // The container path is built from the profiles folder, the profile id and a fixed file name.
    // The working folder follows it.
    QString where = QStringLiteral("Gespeichert in: ") + core::profilesDir() + QLatin1Char('/')
        + info.id + QStringLiteral("/daten.orvane")
        + QStringLiteral("\nWährend Veilport läuft, liegt das Profil entschlüsselt hier (wird "
                         "beim Beenden gelöscht): ")
        + session->workdir();
    // Said as the file system of the folder has it, not as the folder's place suggests.
    if (core::onMemoryFileSystem(session->workdir()))
        where += QStringLiteral(" – im Arbeitsspeicher, nicht auf der Platte");
    else
        where += QStringLiteral(" – auf der Platte, nicht im Arbeitsspeicher");
    // The key location is shown only for account-protected profiles.
    if (account)
        where += QStringLiteral("\nSchlüssel: ") + core::keyLocationText(info);
    const QDateTime saved = session->lastSaved();
    // The last save time is shown only when one is known, as a time without a date.
    if (saved.isValid())
        where += QStringLiteral("\nZuletzt gesichert: ")
            + saved.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
    layout->addWidget(wrapLabel(where, "Mute"));

    layout->addSpacing(8);
    auto *row = new QHBoxLayout;
    auto *save = new QPushButton(QStringLiteral("Jetzt sichern"));
    save->setAutoDefault(false);
    connect(save, &QPushButton::clicked, this, [this] { saveNow(); });
    auto *protect = new QPushButton(account ? QStringLiteral("Mit Passwort schützen (portabel) …")
                                            : QStringLiteral("Passwort ändern …"));
    protect->setAutoDefault(false);
    connect(protect, &QPushButton::clicked, this, [this] { changeProtection(); });
    row->addWidget(save);
    row->addWidget(protect);
    row->addStretch(1);
    layout->addLayout(row);
}

void SettingsDialog::runBusy(
    const QString &text, QFuture<void> work, std::function<void(const QString &)> done)
{
    // The busy state and busy line are set before the page is rebuilt, so the rebuilt page
    // reflects the running step.
    m_busy = true;
    m_busyLabel->setText(text);
    m_busyLine->show();
    showPage(m_currentPage);
    // The watcher is a child of the dialog. It is deleted with deleteLater because it is the
    // sender of the signal being handled. Reading its future afterwards still works because the
    // deletion waits for the event loop.
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, done = std::move(done)] {
        watcher->deleteLater();
        // The failure text is empty on success, and done receives it as is.
        const QString failure = saveFailure(watcher->future());
        // The busy state is cleared before done runs, so the page that done rebuilds is no longer
        // in the busy state and a new step can start.
        m_busy = false;
        m_busyLine->hide();
        done(failure);
    });
    // The future is set only after connecting, so work that has already finished still delivers
    // finished.
    watcher->setFuture(work);
}

void SettingsDialog::saveNow()
{
    // Clicks are ignored while a long step runs.
    if (m_busy)
        return;
    runBusy(
        QStringLiteral("Sichere Profil …"), m_engine->autoSave(), [this](const QString &failure) {
            if (!failure.isEmpty()) {
                showMessage(this, QStringLiteral("Profil"),
                    QStringLiteral("Sichern fehlgeschlagen: ") + failure, MessageButtons::Ok,
                    MessageKind::Error);
            }
            // The page is rebuilt after any message, so it shows the new last-saved time.
            showPage(QStringLiteral("profil"));
        });
}

void SettingsDialog::changeProtection()
{
    if (m_busy)
        return;
    // One accepted flag serves both prompts. Cancelling either prompt ends without a change.
    bool accepted = false;
    const QString password = askText(this, QStringLiteral("Neues Passwort"),
        QStringLiteral("Neues Passwort (mindestens 8 Zeichen)"), QString(), &accepted, true);
    if (!accepted)
        return;
    // The size counts UTF-16 code units, not characters as seen on screen.
    if (password.size() < 8) {
        showMessage(this, QStringLiteral("Passwort"),
            QStringLiteral("Das Passwort braucht mindestens 8 Zeichen."), MessageButtons::Ok,
            MessageKind::Warning);
        return;
    }
    // The repeat prompt is asked only after the length check has passed.
    const QString repeated = askText(this, QStringLiteral("Neues Passwort"),
        QStringLiteral("Passwort wiederholen"), QString(), &accepted, true);
    if (!accepted)
        return;
    if (repeated != password) {
        showMessage(this, QStringLiteral("Passwort"),
            QStringLiteral("Die Passwörter stimmen nicht überein."), MessageButtons::Ok,
            MessageKind::Warning);
        return;
    }

    // The stores reach the working folder first, so the re-encrypted container holds them.
    m_engine->saveCookies();
    m_engine->userData()->save();
    // The session pointer and a copy of the password go into the job on the global thread pool.
    ProfileSession *session = m_engine->session();
    // The key derivation and the re-encryption take seconds: on the pool, never on this thread.
    runBusy(QStringLiteral("Verschlüssele Profil neu …"),
        QtConcurrent::run(QThreadPool::globalInstance(),
            [session, password] { session->changePassword(password); }),
        [this](const QString &failure) {
            // The message comes first and then the rebuild, so the page shows the state after
            // re-encryption.
            if (failure.isEmpty()) {
                showMessage(this, QStringLiteral("Passwort"),
                    QStringLiteral("Das Profil ist jetzt mit dem neuen Passwort verschlüsselt."),
                    MessageButtons::Ok, MessageKind::Info);
            } else {
                showMessage(this, QStringLiteral("Passwort"),
                    QStringLiteral("Fehlgeschlagen: ") + failure, MessageButtons::Ok,
                    MessageKind::Error);
            }
            showPage(QStringLiteral("profil"));
        });
}

} // namespace orv::app
