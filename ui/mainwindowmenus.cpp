// The main window's keyboard shortcuts and its menus: the main menu, the tab context menu, the
// menu of the "+" button and the extensions menu.

#include "ui/mainwindow.h"

#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/orvpage.h"
#include "extensions/extensionservice.h"
#include "profile/profilesession.h"
#include "ui/theme.h"
#include "userdata/userdata.h"

#include <QAction>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QToolButton>
#include <QWebEnginePage>

namespace orv::app {

namespace {

// Adds one always-enabled action labelled with the text, or with the text, a tab and the hint,
// which Qt draws as a right-aligned shortcut column; the hint is only shown and binds no key. The
// command is moved into the slot, and because the menu is the connection context, the connection
// ends when the stack-allocated menu is destroyed.
void addMenuEntry(QMenu &menu, const QString &text, std::function<void()> command,
    const QString &hint = QString())
{
    QAction *action = menu.addAction(hint.isEmpty() ? text : text + QLatin1Char('\t') + hint);
    action->setEnabled(true);
    QObject::connect(
        action, &QAction::triggered, &menu, [command = std::move(command)] { command(); });
}

} // namespace

void MainWindow::installShortcuts()
{
    // Creates one window-wide shortcut for each key string, all parented to the window and running
    // the same command, so alternatives such as Ctrl+W and Ctrl+F4 behave identically.
    const auto bind = [this](const QStringList &keys, const std::function<void()> &command) {
        for (const QString &key : keys) {
            auto *shortcut = new QShortcut(QKeySequence(key), this);
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, this, command);
        }
    };
    // Turns an action on a tab into a plain command that hands it to runOnCurrent when the key is
    // pressed, not when the binding is made.
    const auto onCurrent = [this](std::function<void(BrowserTab *)> action) {
        return [this, action = std::move(action)] { runOnCurrent(action); };
    };

    bind({QStringLiteral("Ctrl+Shift+T")}, [this] { reopenClosedTab(); });
    bind({QStringLiteral("Ctrl+T")}, [this] { newTab(); });
    bind({QStringLiteral("Ctrl+Shift+N")}, [this] { newPrivateTab(); });
    bind({QStringLiteral("Ctrl+W"), QStringLiteral("Ctrl+F4")},
        onCurrent([this](BrowserTab *tab) { closeTab(tab); }));
    bind({QStringLiteral("Ctrl+Tab"), QStringLiteral("Ctrl+PgDown")},
        [this] { selectTabRelative(1); });
    bind({QStringLiteral("Ctrl+Shift+Tab"), QStringLiteral("Ctrl+PgUp")},
        [this] { selectTabRelative(-1); });
    // Ctrl+1 to Ctrl+8 select the tab at that position and do nothing when fewer tabs exist, while
    // Ctrl+9 always selects the last tab: with three tabs, Ctrl+5 is ignored and Ctrl+9 picks the
    // third.
    for (int number = 1; number <= 9; ++number) {
        bind({QStringLiteral("Ctrl+%1").arg(number)}, [this, number] {
            // With no tabs there is no last element, so this check has to come before last() is
            // called.
            if (m_tabs.isEmpty())
                return;
            if (number == 9)
                setCurrentTab(m_tabs.last());
            else if (number <= m_tabs.size())
                setCurrentTab(m_tabs.at(number - 1));
        });
    }
    bind({QStringLiteral("Ctrl+L"), QStringLiteral("Alt+D"), QStringLiteral("F6")},
        [this] { focusAddress(); });
    bind({QStringLiteral("Ctrl+F5"), QStringLiteral("Ctrl+Shift+R")},
        onCurrent([](BrowserTab *tab) { tab->reload(true); }));
    bind({QStringLiteral("F5"), QStringLiteral("Ctrl+R")},
        onCurrent([](BrowserTab *tab) { tab->reload(false); }));
    bind({QStringLiteral("Ctrl+F")}, [this] { showFindBar(); });
    bind({QStringLiteral("Ctrl+D")}, [this] { toggleBookmark(); });
    bind({QStringLiteral("Ctrl+H")}, [this] { toggleSide(QStringLiteral("history")); });
    bind({QStringLiteral("Ctrl+J")}, [this] { toggleSide(QStringLiteral("downloads")); });
    bind({QStringLiteral("Ctrl+Shift+O")}, [this] { toggleSide(QStringLiteral("bookmarks")); });
    bind({QStringLiteral("Ctrl+Shift+B")}, [this] { toggleBookmarksBar(); });
    bind({QStringLiteral("Ctrl+Shift+Del")}, [this] { clearBrowsingData(); });
    bind({QStringLiteral("Ctrl++"), QStringLiteral("Ctrl+=")}, [this] { zoomBy(1); });
    bind({QStringLiteral("Ctrl+-")}, [this] { zoomBy(-1); });
    bind({QStringLiteral("Ctrl+0")}, [this] { zoomBy(0); });
    // The tab argument is ignored; printCurrent reads m_currentTab again and checks it for null
    // itself.
    bind({QStringLiteral("Ctrl+P")}, onCurrent([this](BrowserTab *) { printCurrent(); }));
    // Internal pages are skipped; for any other page the current address is prefixed with
    // "view-source:" and opened in a new tab.
    bind({QStringLiteral("Ctrl+U")}, onCurrent([this](BrowserTab *tab) {
        if (!tab->isInternal())
            openTab(QStringLiteral("view-source:") + tab->currentUrl(), true, false, -1);
    }));
    bind({QStringLiteral("F11")}, [this] { setFullscreen(!m_fullscreen); });
    bind({QStringLiteral("F12")}, onCurrent([this](BrowserTab *) { openDevTools(); }));
    bind({QStringLiteral("Alt+Left")},
        onCurrent([](BrowserTab *tab) { tab->page()->triggerAction(QWebEnginePage::Back); }));
    bind({QStringLiteral("Alt+Right")},
        onCurrent([](BrowserTab *tab) { tab->page()->triggerAction(QWebEnginePage::Forward); }));
    bind(
        {QStringLiteral("Alt+Home")}, onCurrent([this](BrowserTab *tab) { tab->load(homeUrl()); }));
    // Quitting: the window saves the profile, then the program ends.
    bind({QStringLiteral("Ctrl+Q")}, [this] { close(); });
}

// Does nothing without a current tab, so the shortcut and the menu can both call it without their
// own check.
void MainWindow::printCurrent()
{
    if (m_currentTab)
        m_currentTab->print();
}

void MainWindow::openDevTools()
{
    if (m_currentTab)
        m_currentTab->openDevTools();
}

// Aligns the menu's right edge with the button's right edge, just below the button: a button 40 by
// 30 and a menu 220 wide give the local point (-180, 30) before it is mapped to screen
// coordinates.
QPoint MainWindow::menuPosition(QWidget *button, QWidget *menu) const
{
    return button->mapToGlobal(
        QPoint(button->width() - menu->sizeHint().width(), button->height()));
}

// Builds the main menu afresh on every call, so the state-dependent labels (closed tabs, bookmarks
// bar, theme, profile name) are current; exec blocks until the menu closes, and the chosen command
// runs inside it.
void MainWindow::showMenu()
{
    QMenu menu(this);
    addMenuEntry(
        menu, QStringLiteral("Neuer Tab"), [this] { newTab(); }, QStringLiteral("Strg+T"));
    addMenuEntry(
        menu, QStringLiteral("Neuer privater Tab"), [this] { newPrivateTab(); },
        QStringLiteral("Strg+Umschalt+N"));
    // Offered only when there is a closed tab to restore.
    if (!m_closedTabs.isEmpty())
        addMenuEntry(
            menu, QStringLiteral("Geschlossenen Tab wieder öffnen"), [this] { reopenClosedTab(); },
            QStringLiteral("Strg+Umschalt+T"));
    menu.addSeparator();
    addMenuEntry(
        menu, QStringLiteral("Verlauf"), [this] { toggleSide(QStringLiteral("history")); },
        QStringLiteral("Strg+H"));
    addMenuEntry(
        menu, QStringLiteral("Lesezeichen"), [this] { toggleSide(QStringLiteral("bookmarks")); },
        QStringLiteral("Strg+Umschalt+O"));
    addMenuEntry(
        menu, QStringLiteral("Downloads"), [this] { toggleSide(QStringLiteral("downloads")); },
        QStringLiteral("Strg+J"));
    // The label follows the stored bookmarks-bar setting at the moment the menu opens.
    addMenuEntry(
        menu,
        m_engine->userData()->showBookmarksBar ? QStringLiteral("Lesezeichenleiste ausblenden")
                                               : QStringLiteral("Lesezeichenleiste anzeigen"),
        [this] { toggleBookmarksBar(); }, QStringLiteral("Strg+Umschalt+B"));
    menu.addSeparator();
    addMenuEntry(
        menu, QStringLiteral("Vergrößern"), [this] { zoomBy(1); }, QStringLiteral("Strg++"));
    addMenuEntry(
        menu, QStringLiteral("Verkleinern"), [this] { zoomBy(-1); }, QStringLiteral("Strg+-"));
    addMenuEntry(
        menu, QStringLiteral("Zoom zurücksetzen"), [this] { zoomBy(0); }, QStringLiteral("Strg+0"));
    addMenuEntry(
        menu, QStringLiteral("Vollbild"), [this] { setFullscreen(!m_fullscreen); },
        QStringLiteral("F11"));
    menu.addSeparator();
    addMenuEntry(
        menu, QStringLiteral("Auf der Seite suchen …"), [this] { showFindBar(); },
        QStringLiteral("Strg+F"));
    addMenuEntry(
        menu, QStringLiteral("Drucken …"),
        [this] { runOnCurrent([this](BrowserTab *) { printCurrent(); }); },
        QStringLiteral("Strg+P"));
    addMenuEntry(menu, QStringLiteral("Als PDF speichern …"), [this] { saveAsPdf(); });
    addMenuEntry(
        menu, QStringLiteral("Entwicklertools"),
        [this] { runOnCurrent([this](BrowserTab *) { openDevTools(); }); }, QStringLiteral("F12"));
    menu.addSeparator();
    addMenuEntry(menu, QStringLiteral("Erweiterungen …"),
        [this] { openSettings(QStringLiteral("erweiterungen")); });
    addMenuEntry(
        menu, QStringLiteral("Browserdaten löschen …"), [this] { clearBrowsingData(); },
        QStringLiteral("Strg+Umschalt+Entf"));
    // The doubled ampersand shows a literal "&", because a single one would mark the next letter
    // as the menu mnemonic.
    addMenuEntry(
        menu, QStringLiteral("Einstellungen && Schutzschild …"), [this] { openSettings(); });
    // The label is picked from Theme's isDark flag when the menu opens; the command always
    // toggles.
    addMenuEntry(menu,
        Theme::instance().isDark ? QStringLiteral("Design: Neon") : QStringLiteral("Design: Dark"),
        [this] { toggleTheme(); });
    menu.addSeparator();
    addMenuEntry(menu,
        QStringLiteral("Profil „%1“ wechseln …").arg(m_engine->session()->info().name),
        [this] { switchProfile(); });
    addMenuEntry(menu, QStringLiteral("Über Veilport"), [this] { showAbout(); });
    menu.exec(menuPosition(m_menuButton, &menu));
}

// Menu for one tab; a tab that is no longer in m_tabs gets no menu. Each command checks the
// guarded pointer again, because the tab can be destroyed while the menu is open.
void MainWindow::showTabMenu(BrowserTab *tab, const QPoint &globalPos)
{
    if (!m_tabs.contains(tab))
        return;
    QPointer<BrowserTab> guarded(tab);
    QMenu menu(this);
    addMenuEntry(menu, QStringLiteral("Neu laden\tF5"), [guarded] {
        if (guarded)
            guarded->reload(false);
    });
    addMenuEntry(menu, QStringLiteral("Duplizieren"), [this, guarded] {
        if (guarded)
            openTab(guarded->currentUrl(), true, guarded->isPrivate(), m_tabs.indexOf(guarded) + 1);
    });
    // The mute label is read when the menu is built; the command flips whatever state the tab has
    // when it is chosen.
    addMenuEntry(menu,
        tab->isMuted() ? QStringLiteral("Ton einschalten") : QStringLiteral("Ton ausschalten"),
        [guarded] {
            if (guarded)
                guarded->setMuted(!guarded->isMuted());
        });
    menu.addSeparator();
    addMenuEntry(menu, QStringLiteral("Tab schließen\tStrg+W"), [this, guarded] {
        if (guarded)
            closeTab(guarded);
    });
    addMenuEntry(menu, QStringLiteral("Andere Tabs schließen"), [this, guarded] {
        // Iterates over a copy, so the loop is unaffected when closeTab changes m_tabs.
        const QList<BrowserTab *> others = m_tabs;
        for (BrowserTab *other : others) {
            if (other != guarded)
                closeTab(other);
        }
    });
    addMenuEntry(menu, QStringLiteral("Tabs rechts schließen"), [this, guarded] {
        // A tab that is gone yields index -1, and the command then does nothing; otherwise only
        // the tabs after it close: with A, B, C, D and B chosen, mid(2) closes C and D.
        const qsizetype at = m_tabs.indexOf(guarded);
        if (at < 0)
            return;
        const QList<BrowserTab *> right = m_tabs.mid(at + 1);
        for (BrowserTab *other : right)
            closeTab(other);
    });
    if (!m_closedTabs.isEmpty())
        addMenuEntry(menu, QStringLiteral("Geschlossenen Tab wieder öffnen\tStrg+Umschalt+T"),
            [this] { reopenClosedTab(); });
    menu.exec(globalPos);
}

// The shortcut hints are written straight into the labels after a tab character.
void MainWindow::showNewTabMenu(const QPoint &globalPos)
{
    QMenu menu(this);
    addMenuEntry(menu, QStringLiteral("Neuer Tab\tStrg+T"), [this] { newTab(); });
    addMenuEntry(
        menu, QStringLiteral("Neuer privater Tab\tStrg+Umschalt+N"), [this] { newPrivateTab(); });
    menu.exec(globalPos);
}

// Lists only the enabled extensions; without an extension service no menu opens at all.
void MainWindow::showExtensionsMenu()
{
    ExtensionService *service = m_engine->extensions();
    if (!service)
        return;
    QMenu menu(this);
    // In a private tab a disabled notice is added at the top, but the extensions are still listed
    // below it.
    if (m_currentTab && m_currentTab->isPrivate()) {
        menu.addAction(QStringLiteral("In privaten Tabs laufen keine Erweiterungen"))
            ->setEnabled(false);
        menu.addSeparator();
    }
    const QList<compat::ExtensionInfo> extensions = service->extensions();
    for (const compat::ExtensionInfo &extension : extensions) {
        if (!extension.isEnabled())
            continue;
        // The popup and options addresses are fetched once while the menu is built and captured by
        // value; an entry with neither of them is shown disabled.
        const QUrl popup = extension.actionPopupUrl();
        const QUrl options = service->extensionOptionsUrl(extension);
        QAction *action = menu.addAction(service->extensionIcon(extension), extension.name());
        action->setEnabled(popup.isValid() || options.isValid());
        QPointer<ExtensionService> guarded(service);
        // The popup takes precedence and needs the service to still exist; otherwise the options
        // page opens in a new tab.
        connect(action, &QAction::triggered, this, [this, guarded, popup, options] {
            if (popup.isValid() && guarded) {
                (new ExtensionPopup(guarded->profile(), popup, m_extensionsButton))->show();
            } else if (options.isValid()) {
                openTab(options.toString(QUrl::FullyEncoded), true, false, -1);
            }
        });
    }
    menu.addSeparator();
    addMenuEntry(menu, QStringLiteral("Erweiterungen verwalten …"),
        [this] { openSettings(QStringLiteral("erweiterungen")); });
    menu.exec(menuPosition(m_extensionsButton, &menu));
}

} // namespace orv::app
