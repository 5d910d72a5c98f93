// The window's own frame (move, resize, border), fullscreen, where the window opens, and the
// event filter that sees every widget's events.

#include "ui/mainwindow.h"

#include "app/appsettings.h"
#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/browserview.h"
#include "engine/orvpage.h"
#include "ui/mainwindowparts.h"
#include "ui/theme.h"
#include "userdata/userdata.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace orv::app {

namespace {

// Width in pixels of the band along each window edge where a left press starts a system resize and
// the pointer gets a resize cursor.
constexpr int edgeBand = 6;

} // namespace

// --- Window frame and fullscreen --------------------------------------------------------------

void MainWindow::setFullscreen(bool on)
{
    if (on == m_fullscreen)
        return;
    m_fullscreen = on;
    m_titleBar->setVisible(!on);
    m_toolBar->setVisible(!on);
    m_progress->setVisible(!on);
    // The bookmarks bar comes back only if the user setting has it on.
    m_bookmarksBar->setVisible(!on && m_engine->userData()->showBookmarksBar);
    if (on) {
        m_rootLayout->setContentsMargins(0, 0, 0, 0);
        // Read before showFullScreen changes the state, so leaving fullscreen can return to the
        // maximized state.
        m_wasMaximized = isMaximized();
        showFullScreen();
    } else {
        // The 1 px margin keeps child widgets off the border that paintEvent draws around a
        // frameless window.
        const int margin = m_frameless ? 1 : 0;
        m_rootLayout->setContentsMargins(margin, margin, margin, margin);
        if (m_wasMaximized)
            showMaximized();
        else
            showNormal();
    }
}

void MainWindow::toggleMaximize()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // The border is drawn only for a frameless window in normal state; maximized and fullscreen
    // windows have zero margins.
    if (!m_frameless || isMaximized() || isFullScreen())
        return;
    const Theme &theme = Theme::instance();
    QPainter painter(this);
    // The gradient runs diagonally from the top-left to the bottom-right corner, so the border
    // colour shifts along all four sides.
    QLinearGradient gradient(0, 0, width(), height());
    gradient.setColorAt(0, mix(theme.bg0, theme.accent, 0.45));
    gradient.setColorAt(0.5, theme.lineBright);
    gradient.setColorAt(1, mix(theme.bg0, theme.accent3, 0.45));
    painter.setPen(QPen(QBrush(gradient), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // width() - 1 and height() - 1 keep the 1 px rectangle inside the widget.
    painter.drawRect(0, 0, width() - 1, height() - 1);
}

void MainWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (m_maximizeButton) {
        if (isMaximized()) {
            setThemedIcon(m_maximizeButton, QStringLiteral("restore"));
            m_maximizeButton->setToolTip(QStringLiteral("Wiederherstellen"));
        } else {
            setThemedIcon(m_maximizeButton, QStringLiteral("max"));
            m_maximizeButton->setToolTip(QStringLiteral("Maximieren"));
        }
    }
    // Margins follow the state here too, so a maximize started by the window manager also drops
    // the 1 px border margin.
    if (m_frameless && !m_fullscreen) {
        const int margin = isMaximized() ? 0 : 1;
        m_rootLayout->setContentsMargins(margin, margin, margin, margin);
    }
    // When the window leaves fullscreen by other means, m_fullscreen is brought back in line and
    // the chrome shown again; minimizing does not count as leaving.
    if (m_fullscreen && !isFullScreen() && !isMinimized())
        setFullscreen(false);
}

bool MainWindow::handleFrameEvent(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // This block does not check the watched object, so the moves and the release after a title bar
    // press are seen whichever widget receives them.
    if (m_movePressPos) {
        // The window manager takes the pointer for the move, so the move starts only once the
        // pointer travels: a double click on the title bar still arrives.
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A release, or an event without the left button held, cancels the pending move.
        if (type == QEvent::MouseButtonRelease || !(mouse->buttons() & Qt::LeftButton)) {
            m_movePressPos.reset();
        } else if (type == QEvent::MouseMove
            && (mouse->globalPosition().toPoint() - *m_movePressPos).manhattanLength()
                >= QApplication::startDragDistance()) {
            m_movePressPos.reset();
            if (windowHandle())
                windowHandle()->startSystemMove();
            return true;
        }
    }
    if (watched == m_titleBar && m_frameless) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            // The press is swallowed and only remembered; the system move starts in the block
            // above once the pointer has travelled.
            m_movePressPos = mouse->globalPosition().toPoint();
            return true;
        }
        if (type == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton) {
            toggleMaximize();
            return true;
        }
    }
    // Edge resizing exists only for a frameless window in normal state.
    if (!m_frameless || isMaximized() || isFullScreen())
        return false;
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // Only widgets inside this window count.
    if (!widget || widget->window() != this)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    // The pointer position in window coordinates, whichever child got the event. Example: in an
    // 800 × 600 window, (797, 2) lies within 6 px of the right and top edges and gets RightEdge
    // and TopEdge.
    const QPoint pos = mapFromGlobal(mouse->globalPosition().toPoint());
    Qt::Edges edges;
    if (pos.x() < edgeBand)
        edges |= Qt::LeftEdge;
    if (pos.y() < edgeBand)
        edges |= Qt::TopEdge;
    if (pos.x() >= width() - edgeBand)
        edges |= Qt::RightEdge;
    if (pos.y() >= height() - edgeBand)
        edges |= Qt::BottomEdge;

    if (type == QEvent::MouseButtonPress) {
        // A left press in the band hands the resize to the window manager and is swallowed; other
        // presses pass on.
        if (mouse->button() == Qt::LeftButton && edges && windowHandle()) {
            windowHandle()->startSystemResize(edges);
            return true;
        }
        return false;
    }
    // During a drag with the left button the cursor is left as it is.
    if (mouse->buttons() & Qt::LeftButton)
        return false;
    if (!edges) {
        // m_resizeCursorSet ensures one override cursor is pushed and popped, since Qt keeps
        // override cursors on a stack.
        if (m_resizeCursorSet) {
            QApplication::restoreOverrideCursor();
            m_resizeCursorSet = false;
        }
        return false;
    }
    Qt::CursorShape shape = Qt::SizeHorCursor;
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        // The top-left and bottom-right corners get the falling diagonal cursor, the other two the
        // rising one; (797, 2) from the example above gets SizeBDiagCursor.
        const bool falling = (edges & Qt::TopEdge && edges & Qt::LeftEdge)
            || (edges & Qt::BottomEdge && edges & Qt::RightEdge);
        shape = falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    } else if (vertical) {
        shape = Qt::SizeVerCursor;
    }
    if (!m_resizeCursorSet) {
        QApplication::setOverrideCursor(shape);
        m_resizeCursorSet = true;
    } else {
        QApplication::changeOverrideCursor(shape);
    }
    // Moves are never swallowed, so children still see hover.
    return false;
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The bookmarks bar handler sees every event first, before the frame, focus and key handling.
    if (handleBookmarksBarEvent(watched, event))
        return true;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        // Mouse events the frame handler does not swallow still reach their widget.
        if (handleFrameEvent(watched, event))
            return true;
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        if (watched == m_address)
            handleAddressFocus(event->type() == QEvent::FocusIn);
        break;
    case QEvent::Leave:
        // The pointer left the page over a link: the page may never say that it left the link.
        if (m_currentTab && m_currentTab->view()
            && (watched == m_currentTab->view() || watched == m_currentTab->view()->focusProxy()))
            showStatus(QString());
        break;
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        // Keys in the address box and the find field are decided by their own handlers, so Escape
        // there never reaches the fullscreen or stop logic below.
        if (watched == m_address)
            return handleAddressKey(key);
        if (watched == m_findEdit)
            return handleFindKey(key);
        if (key->key() != Qt::Key_Escape || !isActiveWindow())
            break;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget->window() != this)
            break;
        // Escape first leaves fullscreen; outside fullscreen it stops a loading page, and only
        // when the address box is not focused, without swallowing the key.
        if (m_fullscreen) {
            setFullscreen(false);
            return true;
        }
        if (m_currentTab && m_currentTab->isLoading() && !m_address->hasFocus())
            m_currentTab->page()->triggerAction(QWebEnginePage::Stop);
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

QRect MainWindow::initialGeometry(const QRect &stored, const QSize &minimum,
    const QList<QRect> &availableScreens, const QRect &primaryAvailable)
{
    // A stored rectangle is reused when valid, at least the minimum size and, shrunk by 50 px on
    // each side, still touching some screen's available area, so a window left mostly off-screen
    // is not restored there.
    if (stored.isValid() && stored.width() >= minimum.width()
        && stored.height() >= minimum.height()) {
        const QRect inner = stored.adjusted(50, 50, -50, -50);
        for (const QRect &screen : availableScreens) {
            if (screen.intersects(inner))
                return stored;
        }
    }
    // Otherwise 1280 × 820, shrunk to leave 40 px on a smaller primary screen and centred on it:
    // an available area of 1366 × 728 gives 1280 × 688. Without a valid primary area the rectangle
    // stays at the origin.
    QRect rect(0, 0, 1280, 820);
    if (primaryAvailable.isValid()) {
        rect.setSize(QSize(std::min(1280, primaryAvailable.width() - 40),
            std::min(820, primaryAvailable.height() - 40)));
        rect.moveCenter(primaryAvailable.center());
    }
    return rect;
}

void MainWindow::restoreGeometry()
{
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    const QScreen *primary = QGuiApplication::primaryScreen();
    setGeometry(initialGeometry(m_appSettings.geometry, minimumSize(), screens,
        primary ? primary->availableGeometry() : QRect()));
    // Maximized is set after the geometry, so the restored rectangle stays the normal geometry to
    // return to.
    if (m_appSettings.windowMaximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::saveGeometry()
{
    // Settings are read fresh from storage so the fields this window does not set keep their
    // stored values; only the window state, geometry and the three fields copied below are written
    // over.
    core::AppSettings fresh;
    fresh.load();
    fresh.windowMaximized = isMaximized();
    // Outside normal state the last stored normal rectangle is kept, falling back to
    // normalGeometry when none is stored yet.
    if (!isMaximized() && !isFullScreen())
        fresh.geometry = geometry();
    else if (!m_appSettings.geometry.isValid())
        fresh.geometry = normalGeometry();
    else
        fresh.geometry = m_appSettings.geometry;
    fresh.theme = m_appSettings.theme;
    fresh.systemFrame = m_appSettings.systemFrame;
    fresh.lastProfile = m_appSettings.lastProfile;
    m_appSettings.windowMaximized = fresh.windowMaximized;
    m_appSettings.geometry = fresh.geometry;
    fresh.save();
}

} // namespace orv::app
