/*
 * Builds the browser window: an address line over a tab widget whose pages are BrowserTab views on
 * the shared engine. m_tabList mirrors the tab widget index for index, so each add, remove and
 * clear touches both. Closing runs in two phases: the first close event hides the window, deletes
 * the tabs and starts the engine's shutdown future. When m_shutdown finishes, finished() is
 * emitted, and only a close event after that is accepted.
 */
#include "app/placeholderwindow.h"

#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/browserview.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace orv::app {

PlaceholderWindow::PlaceholderWindow(
    BrowserEngine *engine, const QStringList &startUrls, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_address(new QLineEdit(this))
    , m_tabs(new QTabWidget(this))
{
    setWindowTitle(QStringLiteral("Veilport"));
    m_address->setObjectName(QStringLiteral("AddressBox"));
    m_address->setPlaceholderText(QStringLiteral("Adresse oder Suchbegriff"));
    m_tabs->setDocumentMode(true);
    m_tabs->setTabsClosable(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_address);
    layout->addWidget(m_tabs, 1);
    resize(1200, 800);

    // Enter loads into the current tab, or opens a new one when there is none.
    connect(m_address, &QLineEdit::returnPressed, this, [this] {
        if (BrowserTab *tab = currentTab())
            tab->load(m_address->text());
        else
            openTab(m_address->text());
    });
    connect(new QShortcut(QKeySequence::Quit, this), &QShortcut::activated, this, &QWidget::close);
    connect(new QShortcut(QKeySequence::AddTab, this), &QShortcut::activated, this,
        [this] { openTab(QStringLiteral("orv://start")); });
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] { showTab(currentTab()); });
    connect(m_tabs, &QTabWidget::tabCloseRequested, this, [this](int index) {
        // List and widget drop the same index, so they stay aligned.
        BrowserTab *tab = m_tabList.takeAt(index);
        m_tabs->removeTab(index);
        if (tab->isPrivate())
            m_engine->releasePrivateProfile(0);
        delete tab;
        // Closing the last tab leaves a start page open instead of an empty window.
        if (m_tabList.isEmpty())
            openTab(QStringLiteral("orv://start"));
    });
    // A non-empty text from saveFailure is logged as critical, but finished() is emitted either
    // way.
    connect(&m_shutdown, &QFutureWatcher<void>::finished, this, [this] {
        const QString failure = saveFailure(m_shutdown.future());
        if (!failure.isEmpty())
            qCritical(
                "Profil konnte beim Beenden nicht gespeichert werden: %s", qPrintable(failure));
        Q_EMIT finished();
    });

    if (startUrls.isEmpty())
        openTab(QStringLiteral("orv://start"));
    for (const QString &url : startUrls)
        openTab(url);

    // Start-up tasks once the window stands: the saved cookies, then the filter lists.
    QTimer::singleShot(400, this, [this] {
        m_engine->restorePersistedCookies();
        m_engine->updateFilterLists(false);
    });
}

PlaceholderWindow::~PlaceholderWindow()
{
    // Deletes whatever tabs closeEvent has not already removed; an empty list deletes nothing.
    closeTabs();
}

void PlaceholderWindow::openFromOtherInstance(const QStringList &urls)
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    for (const QString &url : urls)
        openTab(url);
}

BrowserTab *PlaceholderWindow::openTab(const QString &text)
{
    auto *tab = new BrowserTab(m_engine, false, m_tabs);
    m_tabList.append(tab);
    const int index = m_tabs->addTab(tab->view(), tab->title());
    connect(tab, &BrowserTab::changed, this, [this](BrowserTab *changed) {
        // The index is looked up on each change rather than captured, because closing earlier tabs
        // shifts it; a tab already taken from the list is ignored.
        const int at = m_tabList.indexOf(changed);
        if (at < 0)
            return;
        m_tabs->setTabText(at, changed->title());
        m_tabs->setTabIcon(at, changed->icon());
        if (changed == currentTab())
            showTab(changed);
    });
    connect(tab, &BrowserTab::newTabRequested, this,
        [this](BrowserTab *, const QString &url, bool) { openTab(url); });
    m_tabs->setCurrentIndex(index);
    tab->load(text);
    return tab;
}

BrowserTab *PlaceholderWindow::currentTab() const
{
    const int index = m_tabs->currentIndex();
    // The bounds check covers -1 with no tabs, and the moment after takeAt when removeTab signals
    // while the widget still holds one more page than the list.
    return index >= 0 && index < m_tabList.size() ? m_tabList.at(index) : nullptr;
}

void PlaceholderWindow::showTab(BrowserTab *tab)
{
    if (!tab)
        return;
    // The address is not overwritten while the user is typing in it.
    if (!m_address->hasFocus())
        m_address->setText(tab->displayUrl());
    setWindowTitle(tab->title() + QStringLiteral(" – Veilport"));
}

void PlaceholderWindow::closeTabs()
{
    // The list is emptied before clear(), so currentChanged during clearing finds no tab; only
    // then are the tabs deleted.
    const QList<BrowserTab *> tabs = std::exchange(m_tabList, {});
    m_tabs->clear();
    qDeleteAll(tabs);
}

void PlaceholderWindow::closeEvent(QCloseEvent *event)
{
    if (m_shutdown.isFinished() && m_closing) {
        event->accept();
        return;
    }
    // The pages go first, then the engine saves and encrypts the profile on the pool; the
    // window reports finished() when that is done.
    event->ignore();
    // Further close requests while saving are ignored, so shutdown starts only once.
    if (m_closing)
        return;
    m_closing = true;
    hide();
    closeTabs();
    m_shutdown.setFuture(m_engine->shutdown());
}

} // namespace orv::app
