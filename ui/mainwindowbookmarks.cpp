// The bookmarks bar below the toolbar, the bookmark menus and the star command of the main
// window.

#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "ui/dialogs.h"
#include "ui/mainwindow.h"
#include "ui/theme.h"
#include "userdata/userdata.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>

namespace orv::app {

namespace {

// Dynamic property on each bar button holding its bookmark's id; bookmarkOfButton looks the
// bookmark up again from it, so a button never holds a pointer to the bookmark.
const char bookmarkProperty[] = "bookmark";

// A title as the text of a button or menu entry, where "&" marks the mnemonic.
QString actionText(QString title)
{
    // Example: "Tom & Jerry" becomes "Tom && Jerry", which Qt shows as a single "&" instead of
    // taking the next character as mnemonic.
    return title.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Fills menu with the folder's contents: subfolders as submenus, links as entries that run
// open; an empty folder shows "(leer)".
void fillFolderMenu(
    QMenu *menu, const core::Bookmark &folder, const std::function<void(const QString &)> &open)
{
    Theme &theme = Theme::instance();
    // Checked at each level, so an empty subfolder shows "(leer)" inside its own submenu.
    if (folder.children.isEmpty()) {
        menu->addAction(QStringLiteral("(leer)"))->setEnabled(false);
        return;
    }
    for (const std::shared_ptr<core::Bookmark> &child : folder.children) {
        if (child->isFolder) {
            QMenu *sub =
                menu->addMenu(theme.themedIcon(QStringLiteral("folder")), actionText(child->title));
            // Recurses into nested folders to any depth.
            fillFolderMenu(sub, *child, open);
        } else {
            // The URL is copied out so the entry's lambda holds the string rather than the
            // bookmark.
            const QString url = child->url;
            menu->addAction(theme.themedIcon(QStringLiteral("globe")), actionText(child->title),
                [open, url] { open(url); });
        }
    }
}

} // namespace

void MainWindow::openBookmarkUrl(const QString &url)
{
    // Without a current tab the request does nothing.
    if (m_currentTab)
        m_currentTab->load(url);
}

void MainWindow::bookmarksChanged()
{
    rebuildBookmarksBar();
    updateChrome();
    if (m_sideName == QLatin1String("bookmarks"))
        renderSide();
}

std::shared_ptr<core::Bookmark> MainWindow::bookmarkOfButton(QObject *button) const
{
    const QString id = button->property(bookmarkProperty).toString();
    if (id.isEmpty())
        return {};
    // Only top-level bookmarks are searched, the ones the bar shows; a button whose bookmark was
    // removed yields null, and its handlers then do nothing.
    for (const std::shared_ptr<core::Bookmark> &bookmark : m_engine->userData()->roots()) {
        if (bookmark->id == id)
            return bookmark;
    }
    return {};
}

void MainWindow::rebuildBookmarksBar()
{
    // deleteLater keeps the old buttons alive until control returns to the event loop, which
    // matters when the rebuild starts from inside one of their own events, as the rename entry of
    // a button's menu does.
    for (QToolButton *button : std::as_const(m_bookmarkButtons))
        button->deleteLater();
    m_bookmarkButtons.clear();
    if (m_bookmarksMore)
        m_bookmarksMore->deleteLater();
    m_bookmarksMore = nullptr;
    QLayout *layout = m_bookmarksBar->layout();
    // Empties the layout, stretch included; widgets are only hidden here since they are deleted
    // later, while each layout item is freed.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->hide();
        delete item;
    }

    Theme &theme = Theme::instance();
    for (const std::shared_ptr<core::Bookmark> &bookmark : m_engine->userData()->roots()) {
        auto *button = new QToolButton(m_bookmarksBar);
        button->setObjectName(QStringLiteral("Bookmark"));
        // The title is elided to 170 px first and escaped afterwards, so the added "&" does not
        // count against the width.
        button->setText(actionText(
            QFontMetrics(button->font()).elidedText(bookmark->title, Qt::ElideRight, 170)));
        button->setIcon(bookmark->isFolder
                ? theme.themedIcon(QStringLiteral("folder"), theme.warning)
                : theme.themedIcon(QStringLiteral("globe"), theme.accent));
        button->setIconSize(QSize(14, 14));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // Folders show their title as tooltip, links their URL.
        button->setToolTip(bookmark->isFolder ? bookmark->title : bookmark->url);
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::PointingHandCursor);
        button->setProperty(bookmarkProperty, bookmark->id);
        // The window sees the button's middle and right clicks through its application-wide
        // event filter.
        connect(button, &QToolButton::clicked, this, [this, button] {
            const std::shared_ptr<core::Bookmark> bookmark = bookmarkOfButton(button);
            if (!bookmark)
                return;
            // A folder opens its menu under the button; with Ctrl a link opens in a new tab,
            // without it in the current tab.
            if (bookmark->isFolder)
                showFolderMenu(bookmark, button->mapToGlobal(button->rect().bottomLeft()));
            else if (QApplication::keyboardModifiers() & Qt::ControlModifier)
                openTab(bookmark->url, false, false, -1);
            else
                openBookmarkUrl(bookmark->url);
        });
        m_bookmarkButtons.append(button);
        layout->addWidget(button);
    }

    // The » button is created anew on each rebuild; layoutBookmarksBar shows it only when some
    // button does not fit.
    m_bookmarksMore = new QToolButton(m_bookmarksBar);
    m_bookmarksMore->setObjectName(QStringLiteral("Bookmark"));
    m_bookmarksMore->setText(QStringLiteral("»"));
    m_bookmarksMore->setToolTip(QStringLiteral("Weitere Lesezeichen"));
    m_bookmarksMore->setFocusPolicy(Qt::NoFocus);
    connect(m_bookmarksMore, &QToolButton::clicked, this, &MainWindow::showBookmarksOverflow);
    layout->addWidget(m_bookmarksMore);
    static_cast<QHBoxLayout *>(layout)->addStretch();
    // The layout runs after control returns to the event loop, once the new buttons are in the
    // layout.
    QTimer::singleShot(0, this, &MainWindow::layoutBookmarksBar);
}

void MainWindow::layoutBookmarksBar()
{
    if (!m_bookmarksMore)
        return;
    const int width = m_bookmarksBar->width();
    // Buttons are placed greedily from x = 20, each taking its hint width plus 2 px, and must end
    // at least 50 px before the right edge to leave room for ». The first that fails hides itself
    // and every later one, so the bar keeps the bookmark order. Example: width 400, limit 350,
    // buttons 150, 150, 80: x goes 20, 172, 324, and 324 + 82 = 406 > 350 hides the third and
    // shows ».
    int x = 20;
    bool hidden = false;
    for (QToolButton *button : std::as_const(m_bookmarkButtons)) {
        const int next = x + button->sizeHint().width() + 2;
        const bool fits = !hidden && next <= width - 50;
        button->setVisible(fits);
        if (fits)
            x = next;
        else
            hidden = true;
    }
    m_bookmarksMore->setVisible(hidden);
    // Without this repaint the bar stayed empty when the window first appeared, until the
    // mouse passed over it.
    m_bookmarksBar->update();
}

void MainWindow::showBookmarksOverflow()
{
    Theme &theme = Theme::instance();
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("BookmarksOverflow"));
    for (QToolButton *button : std::as_const(m_bookmarkButtons)) {
        // Only the buttons that layoutBookmarksBar hid are listed.
        if (!button->isHidden())
            continue;
        const std::shared_ptr<core::Bookmark> bookmark = bookmarkOfButton(button);
        if (!bookmark)
            continue;
        if (!bookmark->isFolder) {
            const QString url = bookmark->url;
            menu.addAction(theme.themedIcon(QStringLiteral("globe")), actionText(bookmark->title),
                this, [this, url] { openBookmarkUrl(url); });
            continue;
        }
        QMenu *sub =
            menu.addMenu(theme.themedIcon(QStringLiteral("folder")), actionText(bookmark->title));
        // Folders get one submenu level with their direct links; nested folders are left out here,
        // unlike in fillFolderMenu.
        for (const std::shared_ptr<core::Bookmark> &child : bookmark->children) {
            if (child->isFolder)
                continue;
            const QString url = child->url;
            sub->addAction(actionText(child->title), this, [this, url] { openBookmarkUrl(url); });
        }
    }
    // exec blocks until the menu closes, so the menu on the stack outlives every action it runs.
    menu.exec(m_bookmarksMore->mapToGlobal(m_bookmarksMore->rect().bottomLeft()));
}

void MainWindow::showFolderMenu(
    const std::shared_ptr<core::Bookmark> &folder, const QPoint &globalPos)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("BookmarkFolder"));
    // Links chosen here open in the current tab.
    fillFolderMenu(&menu, *folder, [this](const QString &url) { openBookmarkUrl(url); });
    menu.exec(globalPos);
}

void MainWindow::showBookmarkMenu(
    const std::shared_ptr<core::Bookmark> &bookmark, const QPoint &globalPos)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("BookmarkMenu"));
    // Only links get the two open entries; folders still get rename and delete.
    if (!bookmark->isFolder) {
        const QString url = bookmark->url;
        menu.addAction(QStringLiteral("In neuem Tab öffnen"), this,
            [this, url] { openTab(url, false, false, -1); });
        menu.addAction(QStringLiteral("In privatem Tab öffnen"), this,
            [this, url] { openTab(url, true, true, -1); });
    }
    menu.addAction(QStringLiteral("Umbenennen …"), this, [this, bookmark] {
        bool accepted = false;
        const QString name = askText(this, QStringLiteral("Lesezeichen umbenennen"),
            QStringLiteral("Name"), bookmark->title, &accepted)
                                 .trimmed();
        // Cancelling, or entering only spaces, leaves the title unchanged.
        if (!accepted || name.isEmpty())
            return;
        bookmark->title = name;
        m_engine->userData()->saveBookmarks();
        // A rename rebuilds the bar and the side panel but does not go through bookmarksChanged,
        // so updateChrome is not called for it.
        rebuildBookmarksBar();
        if (m_sideName == QLatin1String("bookmarks"))
            renderSide();
    });
    menu.addAction(QStringLiteral("Löschen"), this, [this, bookmark] {
        // Deletion goes through bookmarksChanged, which also calls updateChrome.
        m_engine->userData()->removeBookmark(bookmark);
        bookmarksChanged();
    });
    menu.exec(globalPos);
}

void MainWindow::toggleBookmark()
{
    BrowserTab *tab = m_currentTab;
    // Internal pages are never bookmarked.
    if (!tab || tab->isInternal())
        return;
    core::UserData *data = m_engine->userData();
    // The star toggles by URL: a bookmark for the tab's current URL is removed, otherwise one is
    // added with the tab's title.
    if (const std::shared_ptr<core::Bookmark> existing = data->findBookmark(tab->currentUrl())) {
        data->removeBookmark(existing);
        showToast(QStringLiteral("Lesezeichen entfernt"), 2600);
    } else {
        data->addBookmark(tab->title(), tab->currentUrl());
        showToast(QStringLiteral("Lesezeichen gesetzt ★"), 2600);
    }
    bookmarksChanged();
}

void MainWindow::toggleBookmarksBar()
{
    core::UserData *data = m_engine->userData();
    data->showBookmarksBar = !data->showBookmarksBar;
    // In fullscreen the bar stays hidden even when switched on; setFullscreen shows it again on
    // leaving.
    m_bookmarksBar->setVisible(data->showBookmarksBar && !m_fullscreen);
    data->save();
    if (data->showBookmarksBar)
        QTimer::singleShot(0, this, &MainWindow::layoutBookmarksBar);
}

bool MainWindow::handleBookmarksBarEvent(QObject *watched, QEvent *event)
{
    // Resize events of any watched object pass on unconsumed; only the bar's own resize re-fits
    // its buttons.
    if (event->type() == QEvent::Resize) {
        if (watched == m_bookmarksBar)
            layoutBookmarksBar();
        return false;
    }
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::MiddleButton && mouse->button() != Qt::RightButton)
        return false;
    auto *button = qobject_cast<QToolButton *>(watched);
    // The membership check ignores old buttons that still wait for deletion after a rebuild.
    if (!button || button->parentWidget() != m_bookmarksBar || !m_bookmarkButtons.contains(button))
        return false;
    const std::shared_ptr<core::Bookmark> bookmark = bookmarkOfButton(button);
    // A middle click opens a link in a new tab and does nothing on a folder; a right click opens
    // the bookmark's menu at the pointer. Both are swallowed, even when the bookmark is null.
    if (mouse->button() == Qt::MiddleButton) {
        if (bookmark && !bookmark->isFolder)
            openTab(bookmark->url, false, false, -1);
    } else if (bookmark) {
        showBookmarkMenu(bookmark, mouse->globalPosition().toPoint());
    }
    return true;
}

} // namespace orv::app
