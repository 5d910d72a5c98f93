/*
 * Builds the settings dialog: a navigation column with one checkable button per entry of the page
 * table, and a scroll area holding a single page widget that showPage throws away and rebuilds on
 * every switch or refresh. Each page builder reads the current values from the engine's user data,
 * the shields store, the extension service or the app settings, and connects its controls so that
 * they write changes back immediately. The user data reaches the disk when the dialog finishes.
 * Signals from the extension service rebuild the extensions page or update its status label, and
 * while m_busy is set, closing, the navigation and the page itself are disabled.
 */
#include "ui/settingsdialog.h"

#include "app/appsettings.h"
#include "app/paths.h"
#include "engine/addressresolver.h"
#include "engine/browserengine.h"
#include "extensions/extensionservice.h"
#include "shields/shieldsstore.h"
#include "ui/dialogs.h"
#include "ui/theme.h"
#include "ui/toggleswitch.h"
#include "userdata/searchengineinfo.h"
#include "userdata/userdata.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace orv::app {

namespace {

// One navigation entry: name is the key that showPage matches and that the button stores as its
// "page" property, icon is the themed icon name, and text is the UTF-8 button label.
struct PageEntry
{
    const char *name;
    const char *icon;
    const char *text;
};

// The order here is the order of the navigation buttons; a name that showPage does not match falls
// through to the profile page.
constexpr PageEntry pages[] = {
    {"allgemein", "settings", "Allgemein"},
    {"schilde", "shield", "Schutzschild"},
    {"filter", "filter", "Filterlisten"},
    {"seiten", "list", "Seiten-Ausnahmen"},
    {"erweiterungen", "puzzle", "Erweiterungen"},
    {"daten", "eye", "Datenschutz"},
    {"profil", "key", "Profil"},
};

// The combo is filled before its current index is set and is returned unconnected, so setting the
// initial value triggers no handler; adding it to the layout gives it a parent.
QComboBox *addCombo(QVBoxLayout *layout, const QStringList &items, int current, int maxWidth)
{
    auto *combo = new QComboBox;
    combo->addItems(items);
    combo->setCurrentIndex(current);
    combo->setMaximumWidth(maxWidth);
    layout->addWidget(combo);
    return combo;
}

} // namespace

SettingsDialog::SettingsDialog(
    BrowserEngine *engine, core::AppSettings &appSettings, const QString &page, QWidget *parent)
    : QDialog(parent)
    , m_engine(engine)
    , m_appSettings(appSettings)
{
    setWindowTitle(QStringLiteral("Einstellungen"));
    setWindowIcon(Theme::instance().appIconOrDefault());
    resize(820, 580);

    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(18, 18, 18, 18);
    root->setSpacing(16);

    auto *nav = new QVBoxLayout;
    nav->setSpacing(2);
    const QColor accent = Theme::instance().accent;
    // Each button stores its page name, so showPage can check exactly the button of the page on
    // display.
    for (const PageEntry &entry : pages) {
        auto *button =
            new QPushButton(Theme::instance().themedIcon(QString::fromLatin1(entry.icon), accent),
                QStringLiteral("  ") + QString::fromUtf8(entry.text), this);
        button->setObjectName(QStringLiteral("Nav"));
        button->setCheckable(true);
        // Without auto-default, pressing Enter in a line edit does not activate the nearest push
        // button of the dialog.
        button->setAutoDefault(false);
        button->setProperty("page", QString::fromLatin1(entry.name));
        button->setMinimumWidth(170);
        const QString name = QString::fromLatin1(entry.name);
        connect(button, &QPushButton::clicked, this, [this, name] { showPage(name); });
        nav->addWidget(button);
        m_navButtons.append(button);
    }
    nav->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Schließen"), this);
    close->setObjectName(QStringLiteral("Primary"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    nav->addWidget(close);
    m_closeButton = close;
    root->addLayout(nav);

    auto *right = new QVBoxLayout;
    right->setSpacing(6);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_pageHost = new QWidget;
    auto *hostLayout = new QVBoxLayout(m_pageHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    m_scroll->setWidget(m_pageHost);
    right->addWidget(m_scroll, 1);
    // The busy line of a long step: what runs, and an endless bar that keeps moving.
    m_busyLine = new QWidget(this);
    auto *busyLayout = new QHBoxLayout(m_busyLine);
    busyLayout->setContentsMargins(0, 4, 8, 0);
    m_busyLabel = new QLabel(m_busyLine);
    m_busyLabel->setObjectName(QStringLiteral("Accent"));
    busyLayout->addWidget(m_busyLabel);
    auto *bar = new QProgressBar(m_busyLine);
    // A range of 0 to 0 makes the bar indeterminate.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    busyLayout->addWidget(bar, 1);
    m_busyLine->hide();
    right->addWidget(m_busyLine);
    root->addLayout(right, 1);

    // Runs for accept and reject alike, Close included, so the edits made on any page are saved
    // once.
    connect(this, &QDialog::finished, this, [this] {
        // Browser settings reach the disk now (history too when it changed).
        m_engine->userData()->save();
    });
    if (ExtensionService *service = m_engine->extensions()) {
        // The rebuild is posted instead of run inside the signal, and only when the extensions
        // page is the one on display.
        connect(service, &ExtensionService::changed, this, [this] {
            if (m_currentPage == QLatin1String("erweiterungen"))
                QTimer::singleShot(0, this, [this] { showPage(QStringLiteral("erweiterungen")); });
        });
        // Messages are shown only while the extensions page and its status label exist; the label
        // is unpolished and polished again so that style rules keyed on the "error" property take
        // effect.
        connect(service, &ExtensionService::message, this, [this](const QString &text, bool error) {
            if (m_currentPage != QLatin1String("erweiterungen") || !m_extensionStatus)
                return;
            m_extensionStatus->setText(text);
            m_extensionStatus->setProperty("error", error);
            m_extensionStatus->style()->unpolish(m_extensionStatus);
            m_extensionStatus->style()->polish(m_extensionStatus);
        });
    }

    // An empty page name opens the general page.
    showPage(page.isEmpty() ? QStringLiteral("allgemein") : page);
}

SettingsDialog::~SettingsDialog() = default;

// While busy, Escape and the window's close button are both ignored, since both reach reject.
void SettingsDialog::reject()
{
    // Leaving while the profile is being saved or re-encrypted would hide the outcome.
    if (m_busy)
        return;
    QDialog::reject();
}

void SettingsDialog::showPage(const QString &name)
{
    // Captured before m_currentPage and the page widget change, so a rebuild of the same page can
    // restore its scroll position.
    const bool samePage = name == m_currentPage;
    const int scrolled = m_scroll->verticalScrollBar()->value();
    m_currentPage = name;
    // The navigation and Close buttons follow the busy flag on every page build.
    for (QAbstractButton *button : std::as_const(m_navButtons)) {
        button->setChecked(button->property("page").toString() == name);
        button->setEnabled(!m_busy);
    }
    m_closeButton->setEnabled(!m_busy);

    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(6);
    if (name == QLatin1String("allgemein"))
        general(layout);
    else if (name == QLatin1String("schilde"))
        shieldDefaults(layout);
    else if (name == QLatin1String("filter"))
        filterPage(layout);
    else if (name == QLatin1String("seiten"))
        sitesPage(layout);
    else if (name == QLatin1String("erweiterungen"))
        extensionsPage(layout);
    else if (name == QLatin1String("daten"))
        privacyPage(layout);
    else
        profilePage(layout);
    layout->addStretch(1);
    page->setEnabled(!m_busy);

    QLayout *hostLayout = m_pageHost->layout();
    // The old page is hidden now and deleted by the event loop, so the host holds one page at a
    // time.
    while (QLayoutItem *item = hostLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    hostLayout->addWidget(page);
    page->show();

    // A page rebuilt in place (a finished download, a save) stays where the user had scrolled.
    if (samePage && scrolled > 0) {
        // Restoring is deferred and first flushes up to three rounds of posted layout requests, so
        // the scroll bar's range covers the new page before the value is set; a position of 0
        // needs no restoring.
        QTimer::singleShot(0, page, [this, scrolled] {
            // The new page's height reaches the scroll bar through layout requests.
            for (int round = 0; round < 3; ++round)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            m_scroll->verticalScrollBar()->setValue(scrolled);
        });
    }
    // The verdict on own rules just applied shows where the user is looking: next to the button
    // they pressed, scrolled into view.
    if (std::exchange(m_revealOwnRulesReport, false)) {
        // std::exchange resets the flag as it reads it, so the reveal happens on the first page
        // build after the flag was set and on no later one.
        for (QLabel *label : page->findChildren<QLabel *>()) {
            if (!label->property("ownRulesReport").toBool())
                continue;
            // Each label carrying the "ownRulesReport" property is scrolled into view with 24
            // pixels of vertical margin once the layouts have settled.
            QTimer::singleShot(0, label, [this, label] {
                for (int round = 0; round < 3; ++round)
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                m_scroll->ensureWidgetVisible(label, 0, 24);
            });
        }
    }
}

// The initial state is set before the handler is connected, so building a page writes no values
// back; from then on every toggle calls the handler.
QCheckBox *SettingsDialog::addCheck(
    QVBoxLayout *layout, const QString &text, bool checked, std::function<void(bool)> handler)
{
    auto *box = new QCheckBox(text);
    box->setChecked(checked);
    connect(box, &QCheckBox::toggled, this, std::move(handler));
    layout->addWidget(box);
    return box;
}

// --- Page "allgemein" -------------------------------------------------------------------------

void SettingsDialog::general(QVBoxLayout *layout)
{
    core::UserData *data = m_engine->userData();
    layout->addWidget(wrapLabel(QStringLiteral("Allgemein"), "Heading"));

    layout->addWidget(wrapLabel(QStringLiteral("Suchmaschine"), "Label"));
    auto *engines = new QComboBox;
    engines->setMaximumWidth(280);
    // If the stored engine id matches no entry, the first engine stays selected.
    int current = 0;
    const QList<core::SearchEngineInfo> &list = core::searchEngines();
    for (qsizetype i = 0; i < list.size(); ++i) {
        engines->addItem(list.at(i).name, list.at(i).id);
        if (list.at(i).id == data->searchEngine)
            current = int(i);
    }
    engines->setCurrentIndex(current);
    // Stores the chosen engine's id from the item data; index -1, which a combo reports when it
    // has no current item, is ignored.
    connect(engines, &QComboBox::currentIndexChanged, this, [data, engines](int index) {
        if (index >= 0)
            data->searchEngine = engines->itemData(index).toString();
    });
    layout->addWidget(engines);

    layout->addWidget(
        wrapLabel(QStringLiteral("Startseite (leer = Veilport-Startseite)"), "Label"));
    // The internal start page is shown as an empty field, matching the label's rule that empty
    // means the start page.
    auto *home =
        new QLineEdit(data->homePage == QLatin1String("orv://start") ? QString() : data->homePage);
    // Written when editing ends: blank text stores the start page, and anything else is passed
    // through resolveAddress with the search engine selected at that moment.
    connect(home, &QLineEdit::editingFinished, this, [data, home] {
        const QString text = home->text().trimmed();
        data->homePage = text.isEmpty()
            ? QStringLiteral("orv://start")
            : core::resolveAddress(text, core::searchEngineById(data->searchEngine));
    });
    layout->addWidget(home);
    layout->addSpacing(6);

    addCheck(layout, QStringLiteral("Beim Start die Tabs der letzten Sitzung wiederherstellen"),
        data->restoreTabs, [data](bool on) { data->restoreTabs = on; });
    addCheck(layout, QStringLiteral("Lesezeichenleiste anzeigen"), data->showBookmarksBar,
        [data](bool on) { data->showBookmarksBar = on; });
    addCheck(layout,
        QStringLiteral("Fensterrahmen des Systems statt der Veilport-Titelleiste (nach Neustart)"),
        m_appSettings.systemFrame, [this](bool on) {
            // Unlike the user-data options, this one is saved to the app settings at once.
            m_appSettings.systemFrame = on;
            m_appSettings.save();
        });

    layout->addWidget(
        wrapLabel(QStringLiteral("Downloads speichern in (leer = Downloads-Ordner)"), "Label"));
    auto *row = new QHBoxLayout;
    auto *folder = new QLineEdit(data->downloadFolder);
    // The placeholder shows the folder that is used while the field is empty.
    folder->setPlaceholderText(core::downloadDir());
    connect(folder, &QLineEdit::editingFinished, this,
        [data, folder] { data->downloadFolder = folder->text().trimmed(); });
    row->addWidget(folder, 1);
    auto *choose = new QPushButton(QStringLiteral("Wählen …"));
    choose->setAutoDefault(false);
    // The dialog starts in the typed folder or in the downloads folder, and cancelling returns an
    // empty path that changes nothing; the path is also written to the data directly, because
    // setText does not emit editingFinished.
    connect(choose, &QPushButton::clicked, this, [this, data, folder] {
        const QString start = folder->text().isEmpty() ? core::downloadDir() : folder->text();
        const QString chosen = QFileDialog::getExistingDirectory(
            this, QStringLiteral("Download-Ordner"), start, QFileDialog::ShowDirsOnly);
        if (chosen.isEmpty())
            return;
        folder->setText(chosen);
        data->downloadFolder = chosen;
    });
    row->addWidget(choose);
    layout->addLayout(row);

    addCheck(layout, QStringLiteral("Bei jedem Download fragen, wo gespeichert werden soll"),
        data->askWhereToSave, [data](bool on) { data->askWhereToSave = on; });
}

// --- Page "schilde" ---------------------------------------------------------------------------

void SettingsDialog::setDefault(const std::function<void(core::SiteShields &)> &change)
{
    // Reads the whole defaults, changes one field and writes them all back, so each control
    // updates only its own setting.
    core::SiteShields shields = m_engine->shields().defaults();
    change(shields);
    m_engine->shields().setDefaults(shields);
}

void SettingsDialog::shieldDefaults(QVBoxLayout *layout)
{
    const core::SiteShields d = m_engine->shields().defaults();
    layout->addWidget(
        wrapLabel(QStringLiteral("Schutzschild – Standard für alle Seiten"), "Heading"));
    layout->addWidget(wrapLabel(QStringLiteral("Gilt für jede Seite, für die du im Schild-Fenster "
                                               "(Symbol rechts neben der Adresszeile) nichts "
                                               "Eigenes eingestellt hast."),
        "Hint"));

    layout->addWidget(wrapLabel(QStringLiteral("Tracker & Werbung"), "Label"));
    // The combo index is the enum value, so the item order has to stay that of TrackerLevel; the
    // same holds for the cookie combo and CookiePolicy.
    QComboBox *trackers = addCombo(layout,
        {QStringLiteral("Aus"), QStringLiteral("Standard – Drittanbieter blockieren"),
            QStringLiteral("Aggressiv – auch die Seite selbst")},
        int(d.trackers), 320);
    connect(trackers, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            setDefault([index](core::SiteShields &s) { s.trackers = core::TrackerLevel(index); });
    });

    layout->addWidget(wrapLabel(QStringLiteral("Cookies"), "Label"));
    QComboBox *cookies = addCombo(layout,
        {QStringLiteral("Drittanbieter-Cookies blockieren"),
            QStringLiteral("Alle Cookies blockieren"), QStringLiteral("Alle erlauben")},
        int(d.cookies), 320);
    connect(cookies, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            setDefault([index](core::SiteShields &s) { s.cookies = core::CookiePolicy(index); });
    });
    layout->addSpacing(6);

    addCheck(layout, QStringLiteral("Verbindungen automatisch auf HTTPS umstellen"), d.httpsUpgrade,
        [this](bool on) { setDefault([on](core::SiteShields &s) { s.httpsUpgrade = on; }); });
    addCheck(layout,
        QStringLiteral("Fingerprinting erschweren (Canvas, WebGL, Audio, Hardware-Angaben)"),
        d.fingerprinting,
        [this](bool on) { setDefault([on](core::SiteShields &s) { s.fingerprinting = on; }); });
    addCheck(layout,
        QStringLiteral("Tracking-Parameter (utm_*, fbclid, gclid …) aus Links entfernen"),
        d.cleanUrls,
        [this](bool on) { setDefault([on](core::SiteShields &s) { s.cleanUrls = on; }); });
    addCheck(layout,
        QStringLiteral("Skripte überall blockieren (viele Seiten funktionieren dann nicht)"),
        d.blockScripts,
        [this](bool on) { setDefault([on](core::SiteShields &s) { s.blockScripts = on; }); });

    layout->addWidget(wrapLabel(QStringLiteral("Weitere Signale"), "Label"));
    core::UserData *data = m_engine->userData();
    addCheck(layout, QStringLiteral("„Global Privacy Control“ und „Do Not Track“ senden"),
        data->sendGpc, [data](bool on) { data->sendGpc = on; });
}

// --- Page "seiten" ----------------------------------------------------------------------------

QString SettingsDialog::siteSummary(const core::SiteShields &shields)
{
    // A disabled shield is summarised by that alone; otherwise the tracker and cookie levels
    // always appear, followed only by the switches that depart from HTTPS upgrade on,
    // fingerprinting on and scripts allowed: standard trackers, blocked third-party cookies and no
    // HTTPS upgrade give "Tracker: Standard · Cookies: Drittanbieter blockiert · kein
    // HTTPS-Upgrade".
    if (!shields.enabled)
        return QStringLiteral("Schutzschild AUS");
    QStringList parts;
    switch (shields.trackers) {
    case core::TrackerLevel::Off:
        parts << QStringLiteral("Tracker: aus");
        break;
    case core::TrackerLevel::Aggressive:
        parts << QStringLiteral("Tracker: aggressiv");
        break;
    // Any level other than Off and Aggressive is summarised as standard, just as the cookie switch
    // below treats any other policy as third-party blocking.
    default:
        parts << QStringLiteral("Tracker: Standard");
    }
    switch (shields.cookies) {
    case core::CookiePolicy::BlockAll:
        parts << QStringLiteral("Cookies: alle blockiert");
        break;
    case core::CookiePolicy::AllowAll:
        parts << QStringLiteral("Cookies: alle erlaubt");
        break;
    default:
        parts << QStringLiteral("Cookies: Drittanbieter blockiert");
    }
    if (!shields.httpsUpgrade)
        parts << QStringLiteral("kein HTTPS-Upgrade");
    if (!shields.fingerprinting)
        parts << QStringLiteral("Fingerprinting erlaubt");
    if (shields.blockScripts)
        parts << QStringLiteral("Skripte blockiert");
    return parts.join(QStringLiteral(" · "));
}

void SettingsDialog::sitesPage(QVBoxLayout *layout)
{
    layout->addWidget(
        wrapLabel(QStringLiteral("Seiten mit eigenen Schild-Einstellungen"), "Heading"));
    // The page lists a copy of the sites taken when it is built.
    const std::vector<core::SiteEntry> sites = m_engine->shields().sites();
    if (sites.empty()) {
        layout->addWidget(wrapLabel(QStringLiteral("Noch keine. Über das Schild-Symbol neben der "
                                                   "Adresszeile lässt sich der Schutz je Seite "
                                                   "ein- und ausschalten oder anpassen."),
            "Hint"));
        return;
    }
    for (const core::SiteEntry &site : sites) {
        auto *row = new QHBoxLayout;
        auto *block = new QVBoxLayout;
        block->setSpacing(2);
        auto *key = new QLabel(site.site);
        key->setStyleSheet(QStringLiteral("font-weight: 600;"));
        block->addWidget(key);
        // Sites whose shield is off get the warning style.
        block->addWidget(
            wrapLabel(siteSummary(site.shields), site.shields.enabled ? "Mute" : "Warn"));
        row->addLayout(block, 1);
        auto *reset = new QPushButton(QStringLiteral("Zurücksetzen"));
        reset->setAutoDefault(false);
        const QString host = site.site;
        // After a reset the same page is rebuilt, which keeps the scroll position and lists the
        // store's sites afresh.
        connect(reset, &QPushButton::clicked, this, [this, host] {
            m_engine->shields().resetSite(host);
            showPage(QStringLiteral("seiten"));
        });
        row->addWidget(reset, 0, Qt::AlignTop);
        layout->addLayout(row);
        layout->addSpacing(4);
    }
}

// --- Page "erweiterungen" ---------------------------------------------------------------------

void SettingsDialog::extensionsPage(QVBoxLayout *layout)
{
    // The status pointer is cleared first, so messages that arrive during this rebuild, or when
    // the service is missing, find no label.
    m_extensionStatus.clear();
    layout->addWidget(wrapLabel(QStringLiteral("Erweiterungen"), "Heading"));
    ExtensionService *service = m_engine->extensions();
    // Without the service or its extension manager, only a notice is shown and nothing else is
    // built.
    if (!service || !service->hasExtensionManager()) {
        layout->addWidget(wrapLabel(
            QStringLiteral("Diese Qt-WebEngine-Version kann keine Erweiterungen laden."), "Hint"));
        return;
    }
    layout->addWidget(wrapLabel(
        QStringLiteral("Chrome-Erweiterungen (Manifest V3) aus dem Chrome Web Store, als "
                       ".crx/.zip-Datei oder als entpackter Ordner. Sie laufen in allen normalen "
                       "Tabs dieses Profils und werden mit dem Profil verschlüsselt gespeichert – "
                       "nicht in privaten Tabs. Erweiterungen sehen je nach Berechtigung die "
                       "Seiten, die du besuchst: nur vertrauenswürdige installieren."),
        "Hint"));

    layout->addWidget(
        wrapLabel(QStringLiteral("Link aus dem Chrome Web Store oder Erweiterungs-ID"), "Label"));
    auto *storeRow = new QHBoxLayout;
    auto *link = new QLineEdit;
    link->setPlaceholderText(QStringLiteral("https://chromewebstore.google.com/detail/…"));
    storeRow->addWidget(link, 1);
    auto *install = new QPushButton(QStringLiteral("Installieren"));
    install->setObjectName(QStringLiteral("Primary"));
    install->setAutoDefault(false);
    // Shared by the button and the Enter key; blank input is ignored.
    const auto installTyped = [service, link] {
        const QString text = link->text().trimmed();
        if (!text.isEmpty())
            service->installFromWebStore(text);
    };
    connect(install, &QPushButton::clicked, this, installTyped);
    connect(link, &QLineEdit::returnPressed, this, installTyped);
    storeRow->addWidget(install);
    layout->addLayout(storeRow);

    auto *fileRow = new QHBoxLayout;
    auto *fromFile = new QPushButton(QStringLiteral("Aus Datei (.crx, .zip) …"));
    fromFile->setAutoDefault(false);
    // A cancelled file dialog returns an empty path and installs nothing; the folder picker below
    // works the same way.
    connect(fromFile, &QPushButton::clicked, this, [this, service] {
        const QString path =
            QFileDialog::getOpenFileName(this, QStringLiteral("Erweiterung installieren"),
                QDir::homePath(), QStringLiteral("Erweiterungen (*.crx *.zip)"));
        if (!path.isEmpty())
            service->installFromFile(path);
    });
    auto *fromFolder = new QPushButton(QStringLiteral("Entpackten Ordner laden …"));
    fromFolder->setAutoDefault(false);
    connect(fromFolder, &QPushButton::clicked, this, [this, service] {
        const QString path =
            QFileDialog::getExistingDirectory(this, QStringLiteral("Ordner mit manifest.json"),
                QDir::homePath(), QFileDialog::ShowDirsOnly);
        if (!path.isEmpty())
            service->installFromFolder(path);
    });
    fileRow->addWidget(fromFile);
    fileRow->addWidget(fromFolder);
    fileRow->addStretch(1);
    layout->addLayout(fileRow);

    // A rebuild during an install shows the busy text; later service messages replace it through
    // the constructor's handler.
    QLabel *status =
        wrapLabel(service->isBusy() ? QStringLiteral("Installation läuft …") : QString(), "Mute");
    m_extensionStatus = status;
    layout->addWidget(status);
    layout->addSpacing(6);

    const QList<compat::ExtensionInfo> installed = service->extensions();
    layout->addWidget(
        wrapLabel(installed.isEmpty() ? QStringLiteral("Noch keine Erweiterungen installiert.")
                                      : QStringLiteral("Installiert (%1)").arg(installed.size()),
            "Label"));
    const QColor accent = Theme::instance().accent;
    for (const compat::ExtensionInfo &extension : installed) {
        auto *card = new QFrame;
        card->setObjectName(QStringLiteral("DownloadCard"));
        auto *cardLayout = new QHBoxLayout(card);
        cardLayout->setContentsMargins(12, 10, 12, 10);

        auto *icon = new QLabel;
        icon->setFixedSize(32, 32);
        const QIcon own = service->extensionIcon(extension);
        // Extensions without an icon of their own get the themed puzzle icon, drawn at 28 pixels
        // inside the 32-pixel label.
        icon->setPixmap(own.isNull()
                ? Theme::instance().themedIcon(QStringLiteral("puzzle"), accent).pixmap(28, 28)
                : own.pixmap(32, 32));
        cardLayout->addWidget(icon, 0, Qt::AlignTop);

        auto *block = new QVBoxLayout;
        block->setSpacing(2);
        const QString version = service->extensionVersion(extension);
        // The version is appended after a dot only when the service reports one.
        block->addWidget(wrapLabel(
            extension.name() + (version.isEmpty() ? QString() : QStringLiteral("  ·  ") + version),
            "Label"));
        if (!extension.description().isEmpty())
            block->addWidget(wrapLabel(extension.description(), "Hint"));
        if (!extension.error().isEmpty())
            block->addWidget(wrapLabel(QStringLiteral("Fehler: ") + extension.error(), "Error"));
        const QStringList permissions = service->extensionPermissions(extension);
        if (!permissions.isEmpty()) {
            block->addWidget(wrapLabel(
                QStringLiteral("Berechtigungen: ") + permissions.join(QStringLiteral(", ")),
                "Mute"));
        }
        auto *buttons = new QHBoxLayout;
        const QUrl options = service->extensionOptionsUrl(extension);
        if (options.isValid()) {
            auto *optionsButton = new QPushButton(QStringLiteral("Optionen"));
            optionsButton->setAutoDefault(false);
            // Asks the engine to open the options page in a tab, then closes the dialog with
            // accept, which also saves the user data.
            connect(optionsButton, &QPushButton::clicked, this, [this, options] {
                Q_EMIT m_engine->openTabRequested(
                    QString::fromUtf8(options.toEncoded(QUrl::FullyEncoded)));
                accept();
            });
            buttons->addWidget(optionsButton);
        }
        auto *remove = new QPushButton(QStringLiteral("Entfernen"));
        remove->setAutoDefault(false);
        // Removes only after the user confirms with Yes; the captured copy of the info names the
        // extension.
        connect(remove, &QPushButton::clicked, this, [this, service, extension] {
            if (showMessage(this, QStringLiteral("Erweiterung entfernen"),
                    QStringLiteral("„%1“ entfernen?").arg(extension.name()), MessageButtons::YesNo,
                    MessageKind::Question))
                service->remove(extension);
        });
        buttons->addWidget(remove);
        buttons->addStretch(1);
        block->addLayout(buttons);
        cardLayout->addLayout(block, 1);

        auto *toggle = new ToggleSwitch;
        // Set before the toggle is connected, so only a user's change reaches setEnabled.
        toggle->setChecked(extension.isEnabled());
        toggle->setToolTip(
            extension.isEnabled() ? QStringLiteral("Ausschalten") : QStringLiteral("Einschalten"));
        connect(toggle, &ToggleSwitch::toggled, this,
            [service, extension](bool on) { service->setEnabled(extension, on); });
        cardLayout->addWidget(toggle, 0, Qt::AlignTop);
        layout->addWidget(card);
    }
}

} // namespace orv::app
