// The side panel at the right edge of the main window: history by day, the bookmark tree, and
// this session's downloads as cards.

#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/downloadmanager.h"
#include "filter/hostnames.h"
#include "ui/dialogs.h"
#include "ui/listrow.h"
#include "ui/mainwindow.h"
#include "ui/theme.h"
#include "userdata/userdata.h"

#include <QDate>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace orv::app {

namespace {

// Upper bound on the history entries fetched for one render, passed to searchHistory.
constexpr int historyLimit = 400;

// The registrable domain of an address, or nothing when it has no host.
QString domainOf(const QString &url)
{
    // An address without a host yields an empty string, so the history subtitle then ends right
    // after the separator.
    const std::string host = core::hostOf(url.toStdString());
    if (host.empty())
        return QString();
    return QString::fromStdString(core::registrableDomain(host));
}

} // namespace

// Builds the panel once: a header with the title and a close button, a row of per-view controls
// that openSide refills, and a scrolling list whose layout, m_sideList, renderSide empties and
// fills again.
void MainWindow::buildSidePanel()
{
    auto *layout = new QVBoxLayout(m_sidePanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 8, 8);
    m_sideTitle = new QLabel(m_sidePanel);
    m_sideTitle->setObjectName(QStringLiteral("SideTitle"));
    header->addWidget(m_sideTitle, 1);
    // Closing goes through toggleSide with the current name, which hides the visible panel.
    header->addWidget(makeNavButton(
        QStringLiteral("close"), QStringLiteral("Schließen"), [this] { toggleSide(m_sideName); }));
    layout->addLayout(header);

    m_sideControls = new QHBoxLayout;
    m_sideControls->setContentsMargins(14, 0, 14, 8);
    layout->addLayout(m_sideControls);

    auto *scroll = new QScrollArea(m_sidePanel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("SideList"));
    m_sideList = new QVBoxLayout(content);
    m_sideList->setContentsMargins(6, 0, 6, 10);
    m_sideList->setSpacing(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
}

// A second request for the view already on display hides the panel, clears the name that
// renderSide checks and stops the render timer; any other request opens the panel or switches its
// view.
void MainWindow::toggleSide(const QString &name)
{
    if (m_sideName == name && m_sidePanel->isVisible()) {
        m_sidePanel->hide();
        m_sideName.clear();
        m_sideRenderTimer.stop();
        return;
    }
    openSide(name);
}

void MainWindow::openSide(const QString &name)
{
    // Any name other than history or bookmarks falls back to the downloads view.
    const bool history = name == QLatin1String("history");
    const bool bookmarks = name == QLatin1String("bookmarks");
    m_sideName = history || bookmarks ? name : QStringLiteral("downloads");
    m_sidePanel->show();

    // Old controls are hidden at once and deleted later through the event loop; the layout items
    // themselves are deleted right away.
    while (QLayoutItem *item = m_sideControls->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The old search field is among the widgets just scheduled for deletion, so the pointer is
    // reset; renderSide then reads no filter in the downloads view.
    m_sideSearch = nullptr;

    if (!history && !bookmarks) {
        m_sideTitle->setText(QStringLiteral("Downloads"));
        auto *folder = new QPushButton(QStringLiteral("Ordner öffnen"), m_sidePanel);
        connect(folder, &QPushButton::clicked, this, [this] {
            if (DownloadManager *downloads = m_engine->downloads())
                downloads->openFolder();
        });
        m_sideControls->addWidget(folder);
        m_sideControls->addStretch();
    } else {
        m_sideTitle->setText(history ? QStringLiteral("Verlauf") : QStringLiteral("Lesezeichen"));
        m_sideSearch = new QLineEdit(m_sidePanel);
        m_sideSearch->setObjectName(QStringLiteral("SideSearch"));
        m_sideSearch->setPlaceholderText(history ? QStringLiteral("Verlauf durchsuchen")
                                                 : QStringLiteral("Lesezeichen durchsuchen"));
        m_sideSearch->setClearButtonEnabled(true);
        // Every keystroke in the search field renders the whole list again with the new filter.
        connect(m_sideSearch, &QLineEdit::textChanged, this, &MainWindow::renderSide);
        m_sideControls->addWidget(m_sideSearch, 1);
        auto *action = new QPushButton(
            history ? QStringLiteral("Löschen …") : QStringLiteral("Neuer Ordner"), m_sidePanel);
        if (history)
            connect(action, &QPushButton::clicked, this, &MainWindow::clearBrowsingData);
        else
            connect(action, &QPushButton::clicked, this, &MainWindow::newBookmarkFolder);
        m_sideControls->addWidget(action);
    }
    renderSide();
}

// Asks for a name, with "Ordner" as the default; cancelling, or a name that is blank after
// trimming, adds nothing; otherwise the bookmarks bar and the panel are rebuilt to show the new
// folder.
void MainWindow::newBookmarkFolder()
{
    bool accepted = false;
    const QString name = askText(this, QStringLiteral("Neuer Ordner"),
        QStringLiteral("Name des Ordners"), QStringLiteral("Ordner"), &accepted)
                             .trimmed();
    if (!accepted || name.isEmpty())
        return;
    m_engine->userData()->addFolder(name);
    rebuildBookmarksBar();
    renderSide();
}

void MainWindow::renderSide()
{
    // A hidden panel has nothing to show; it renders afresh when it opens.
    if (!m_sideList || m_sideName.isEmpty())
        return;
    // Rows are removed the same way openSide removes controls: hidden now, deleted later.
    while (QLayoutItem *item = m_sideList->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const QString filter = m_sideSearch ? m_sideSearch->text().trimmed() : QString();
    QString emptyText;
    if (m_sideName == QLatin1String("history")) {
        renderHistory(filter);
        emptyText = QStringLiteral("Noch nichts im Verlauf.");
    } else if (m_sideName == QLatin1String("bookmarks")) {
        renderBookmarks(m_engine->userData()->roots(), 0, filter);
        emptyText = QStringLiteral("Noch keine Lesezeichen. Stern in der Adresszeile oder Strg+D.");
    } else {
        renderDownloads();
        emptyText = QStringLiteral("Noch keine Downloads in dieser Sitzung.");
    }
    // Checked before the stretch is added, because the stretch counts as an item and the empty
    // notice would then never appear.
    if (m_sideList->count() == 0) {
        QLabel *empty = wrapLabel(emptyText, "Mute", m_sideList->parentWidget());
        empty->setContentsMargins(12, 16, 12, 0);
        m_sideList->addWidget(empty);
    }
    // The trailing stretch keeps the rows packed at the top of the scroll area.
    m_sideList->addStretch();
}

// Compares the visit's local date with today: the same day gives "Heute", the day before gives
// "Gestern", and any other day gives a German long form with weekday, day, month name and year.
QString MainWindow::historyDayLabel(const QDateTime &visit, const QDate &today)
{
    const QDate day = visit.toLocalTime().date();
    if (day == today)
        return QStringLiteral("Heute");
    if (day == today.addDays(-1))
        return QStringLiteral("Gestern");
    return QLocale(QLocale::German, QLocale::Germany)
        .toString(day, QStringLiteral("dddd, d. MMMM yyyy"));
}

void MainWindow::renderHistory(const QString &filter)
{
    QWidget *parent = m_sideList->parentWidget();
    // Read once, so every row of one render is compared against the same day.
    const QDate today = QDate::currentDate();
    QString previousDay;
    const QList<core::HistoryEntry> entries =
        m_engine->userData()->searchHistory(filter, historyLimit);
    for (const core::HistoryEntry &entry : entries) {
        const QString day = historyDayLabel(entry.lastVisit, today);
        // A section header is inserted whenever the label differs from that of the row before, so
        // entries of one day share a header only when searchHistory returns them next to each
        // other.
        if (day != previousDay) {
            m_sideList->addWidget(wrapLabel(day.toUpper(), "Section", parent));
            previousDay = day;
        }
        const QString url = entry.url;
        // The title falls back to the address; the subtitle is the local visit time as HH:mm, a
        // dot and the domain.
        auto *row =
            new ListRow(QStringLiteral("history"), entry.title.isEmpty() ? url : entry.title,
                entry.lastVisit.toLocalTime().toString(QStringLiteral("HH:mm"))
                    + QStringLiteral(" · ") + domainOf(url),
                0, parent);
        row->onClick = [this, url] { openBookmarkUrl(url); };
        row->onMiddleClick = [this, url] { openTab(url, false, false, -1); };
        row->onContextMenu = [this, url](QPoint pos) {
            QMenu menu(this);
            menu.addAction(QStringLiteral("In neuem Tab öffnen"), this,
                [this, url] { openTab(url, false, false, -1); });
            // Removing an entry renders the panel again with the current filter.
            menu.addAction(QStringLiteral("Aus dem Verlauf entfernen"), this, [this, url] {
                m_engine->userData()->removeHistory(url);
                renderSide();
            });
            menu.exec(pos);
        };
        m_sideList->addWidget(row);
    }
}

// Walks the tree depth first and indents 16 pixels per level, so a bookmark two folders deep sits
// 32 pixels in.
void MainWindow::renderBookmarks(
    const QList<std::shared_ptr<core::Bookmark>> &list, int depth, const QString &filter)
{
    QWidget *parent = m_sideList->parentWidget();
    for (const std::shared_ptr<core::Bookmark> &bookmark : list) {
        // Folders always pass the filter, so their contents are searched even when the folder's
        // own title does not match; bookmarks match on title or address, ignoring case.
        const bool shown = filter.isEmpty() || bookmark->isFolder
            || bookmark->title.contains(filter, Qt::CaseInsensitive)
            || bookmark->url.contains(filter, Qt::CaseInsensitive);
        if (!shown)
            continue;
        ListRow *row = nullptr;
        if (bookmark->isFolder) {
            // The count covers all direct children, not only those that match the filter.
            row = new ListRow(QStringLiteral("folder"), bookmark->title,
                QStringLiteral("%1 Einträge").arg(bookmark->children.size()), depth * 16, parent);
        } else {
            const QString url = bookmark->url;
            row = new ListRow(QStringLiteral("star"), bookmark->title, url, depth * 16, parent);
            row->onClick = [this, url] { openBookmarkUrl(url); };
            row->onMiddleClick = [this, url] { openTab(url, false, false, -1); };
        }
        // Folders and bookmarks both get the context menu; only bookmarks open on a click.
        row->onContextMenu = [this, bookmark](QPoint pos) { showBookmarkMenu(bookmark, pos); };
        m_sideList->addWidget(row);
        if (bookmark->isFolder)
            renderBookmarks(bookmark->children, depth + 1, filter);
    }
}

void MainWindow::renderDownloads()
{
    DownloadManager *downloads = m_engine->downloads();
    if (!downloads)
        return;
    QWidget *parent = m_sideList->parentWidget();
    // One card for each download the manager lists, with 6 pixels between cards.
    for (const DownloadItem &item : downloads->items()) {
        m_sideList->addWidget(downloadCard(item, downloads, parent));
        m_sideList->addSpacing(6);
    }
}

// Builds a card from a snapshot of the item, so it shows new progress only when the panel renders
// again.
QFrame *MainWindow::downloadCard(
    const DownloadItem &item, DownloadManager *downloads, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("DownloadCard"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 9, 12, 10);
    layout->setSpacing(4);

    auto *name = new QLabel(card);
    // Plain text, so a file name is never read as rich text.
    name->setTextFormat(Qt::PlainText);
    // Long names are shortened in the middle to 300 pixels, which keeps their start and end
    // visible; the tooltip shows the full path.
    name->setText(QFontMetrics(card->font()).elidedText(item.fileName, Qt::ElideMiddle, 300));
    name->setStyleSheet(QStringLiteral("font-weight: 600; background: transparent;"));
    name->setToolTip(item.path);
    layout->addWidget(name);
    QLabel *status = wrapLabel(item.status, "Mute", card);
    status->setTextFormat(Qt::PlainText);
    layout->addWidget(status);

    // A download counts as running when it has neither finished nor failed, and only then does it
    // get a progress bar in percent.
    const bool running = !item.finished && !item.failed;
    if (running) {
        auto *bar = new QProgressBar(card);
        bar->setRange(0, 100);
        bar->setValue(item.progress);
        bar->setTextVisible(false);
        layout->addWidget(bar);
    }

    auto *buttons = new QHBoxLayout;
    const int id = item.id;
    // The manager is guarded because a click can arrive after it is gone, and the slot then does
    // nothing; the card is the connection context, so the connection ends with the card.
    const QPointer<DownloadManager> manager(downloads);
    const auto addButton = [&](const QString &text, void (DownloadManager::*action)(int)) {
        auto *button = new QPushButton(text, card);
        QObject::connect(button, &QPushButton::clicked, card, [manager, id, action] {
            if (manager)
                (manager.data()->*action)(id);
        });
        buttons->addWidget(button);
    };
    // Buttons by state: a finished download gets "Öffnen" and "Im Ordner zeigen", a running one
    // gets "Im Ordner zeigen" and "Abbrechen", and a failed one gets none.
    if (item.finished)
        addButton(QStringLiteral("Öffnen"), &DownloadManager::open);
    if (!item.failed)
        addButton(QStringLiteral("Im Ordner zeigen"), &DownloadManager::showInFolder);
    if (running)
        addButton(QStringLiteral("Abbrechen"), &DownloadManager::cancel);
    buttons->addStretch();
    layout->addLayout(buttons);
    return card;
}

} // namespace orv::app
