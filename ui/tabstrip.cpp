/*
 * Draws the tab row and turns mouse input into signals, while the owning window keeps the tab
 * order and hands over a fresh list through setTabs after each change. Geometry is recomputed from
 * the widget width on every call: tabWidth feeds tabRect, closeRect and plusRect, and hit testing,
 * tooltips, dragging and painting all use those same rectangles. A left press on a tab records its
 * index and pointer, mouseMoveEvent turns it into a drag past a small distance and emits moveTab
 * for each slot crossed, and a release clears it. Hover state comes from the last pointer position
 * and is refreshed when the list changes. A timer runs only while some tab loads and repaints just
 * the spinner squares.
 */
#include "ui/tabstrip.h"

#include "engine/browsertab.h"
#include "ui/theme.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace orv::app {

namespace {

// With tabHeight this fixes the tab top: tabRect puts y at height() - tabHeight, so with the fixed
// height every tab starts at y = 8.
constexpr int stripHeight = 42;
constexpr int tabHeight = 34;
constexpr int tabGap = 3;
// Subtracted from the widget width before that width is shared among the tabs.
constexpr int plusRoom = 42; // kept free on the right for the "+" button
// Floor for the shared width: a strip narrower than 242 px still lays tabs out as if 200 px were
// free, so they run past the right edge instead of shrinking further.
constexpr int minAvailable = 200;
// With many tabs this minimum wins and the row becomes wider than the widget; the excess tabs and
// the "+" button are laid out off the right edge.
constexpr int minTabWidth = 56;
constexpr int maxTabWidth = 232;
// Tabs wider than this always show their close box.
constexpr int alwaysCloseWidth = 89;
// Manhattan distance the pointer has to travel with the button down before a drag starts.
constexpr int dragDistance = 9;
// Degrees per timer tick; with the 40 ms interval one full turn takes 20 ticks, 800 ms.
constexpr int spinnerStep = 18;

} // namespace

TabStrip::TabStrip(QWidget *parent)
    : QWidget(parent)
{
    // Tracking delivers move events with no button held, which the hover highlight and the "+"
    // hover need.
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_Hover);
    // Only the width stretches; the height is pinned to stripHeight so the tab geometry above
    // holds.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(stripHeight);

    m_spinnerTimer.setInterval(40);
    connect(&m_spinnerTimer, &QTimer::timeout, this, [this] {
        // Keeps the angle in 0..342 so the arc start in paintTab stays small.
        m_spinnerAngle = (m_spinnerAngle + spinnerStep) % 360;
        // Only the spinners repaint: every repaint of the window goes through the web view's
        // compositing, which on a machine without a GPU costs the GUI thread that Chromium's
        // loading needs too.
        for (int i = 0; i < m_tabs.size(); ++i) {
            if (m_tabs.at(i) && m_tabs.at(i)->isLoading()) {
                const QRect tab = tabRect(i);
                // The 18 by 18 square at (x+9, y+8) covers the 13 px arc drawn at (x+11.5, y+10.5)
                // plus its 2 px pen.
                update(tab.x() + 9, tab.y() + 8, 18, 18);
            }
        }
    });
}

// Stores the tabs as QPointers, so a tab deleted elsewhere reads as null instead of dangling; null
// entries keep their slot but are not painted and ignore clicks.
void TabStrip::setTabs(const QList<BrowserTab *> &tabs, BrowserTab *current)
{
    m_tabs.clear();
    m_tabs.reserve(tabs.size());
    bool loading = false;
    for (BrowserTab *tab : tabs) {
        m_tabs.append(tab);
        // The spinner runs when at least one tab in the new list loads.
        loading = loading || (tab && tab->isLoading());
    }
    m_current = current;

    // A drag follows its tab to wherever the new list put it, and ends when the tab is gone.
    if (m_pressIndex >= 0) {
        // Example: the pressed tab was at index 2 and the window moved it to 0; the press index
        // becomes 0 and the drag continues.
        m_pressIndex = m_pressTab ? int(tabs.indexOf(m_pressTab.data())) : -1;
        if (m_pressIndex < 0) {
            m_pressTab.clear();
            m_dragging = false;
        }
    }
    // A resting pointer now lies over different tabs, so hover is recomputed; during a drag it
    // stays frozen, and only an index past the new end is dropped.
    if (m_hoverPos && !m_dragging)
        updateHover(*m_hoverPos);
    else if (m_hoverIndex >= m_tabs.size()) {
        m_hoverIndex = -1;
        m_hoverClose = false;
    }

    // Started only when inactive, because start() on a running timer restarts its interval and
    // would stall the spinner under frequent list updates.
    if (!loading)
        m_spinnerTimer.stop();
    else if (!m_spinnerTimer.isActive())
        m_spinnerTimer.start();
    update();
}

QSize TabStrip::sizeHint() const
{
    return {400, stripHeight};
}

QSize TabStrip::minimumSizeHint() const
{
    return {120, stripHeight};
}

// Example: width 800 gives 758 available; 4 tabs get 758/4 - 3 = 186, one tab 755 capped to 232,
// 20 tabs 34 raised to 56.
int TabStrip::tabWidth() const
{
    const int available = std::max(minAvailable, width() - plusRoom);
    const int count = int(m_tabs.size());
    const int tab =
        count > 1 ? std::max(minTabWidth, available / count - tabGap) : available - tabGap;
    return std::min(tab, maxTabWidth);
}

QRect TabStrip::tabRect(int index) const
{
    const int tab = tabWidth();
    // Tabs sit at a fixed pitch of width plus gap, so index 2 at width 186 starts at x = 378.
    return {index * (tab + tabGap), height() - tabHeight, tab, tabHeight};
}

QRect TabStrip::closeRect(int index) const
{
    const QRect tab = tabRect(index);
    // The 20 px box hangs from the tab's right edge, 7 px below its top, whether or not
    // closeBoxActive lets it show.
    return {tab.right() - 24, tab.top() + 7, 20, 20};
}

QRect TabStrip::plusRect() const
{
    // The button follows the last tab, 2 px past its gap (x = 2 with no tabs); its place depends
    // on the tab count, so with many minimum-width tabs it leaves the widget.
    return {(tabWidth() + tabGap) * int(m_tabs.size()) + 2, height() - 32, 30, 28};
}

// Linear scan; points in the gaps or right of the last tab give -1, while slots of deleted tabs
// still match and must go through tabOf.
int TabStrip::tabAt(const QPoint &point) const
{
    for (int i = 0; i < m_tabs.size(); ++i) {
        if (tabRect(i).contains(point))
            return i;
    }
    return -1;
}

bool TabStrip::closeBoxActive(int index) const
{
    // Example: at width 186 every tab shows its box; at width 56 only the current or hovered one
    // does.
    return (m_current && tabOf(index) == m_current) || index == m_hoverIndex
        || tabWidth() > alwaysCloseWidth;
}

BrowserTab *TabStrip::tabOf(int index) const
{
    // Bounds-checked lookup: -1, an index past the end and a deleted tab all give null.
    return index >= 0 && index < m_tabs.size() ? m_tabs[index].data() : nullptr;
}

bool TabStrip::updateHover(const QPoint &point)
{
    const int index = tabAt(point);
    const bool overClose = index >= 0 && closeRect(index).contains(point);
    const bool overPlus = plusRect().contains(point);
    // Nothing changed, so callers skip the repaint.
    if (index == m_hoverIndex && overClose == m_hoverClose && overPlus == m_hoverPlus)
        return false;
    m_hoverIndex = index;
    m_hoverClose = overClose;
    m_hoverPlus = overPlus;
    return true;
}

bool TabStrip::event(QEvent *event)
{
    // Only tooltip events get special handling; everything else goes to QWidget.
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);

    const auto *help = static_cast<QHelpEvent *>(event);
    const QPoint pos = help->pos();
    const int index = tabAt(pos);
    if (BrowserTab *tab = tabOf(index)) {
        const QRect close = closeRect(index);
        // Passing a rectangle hides the tip once the pointer leaves it, so moving from the close
        // box onto the title switches text.
        if (close.contains(pos))
            QToolTip::showText(
                help->globalPos(), QStringLiteral("Tab schließen (Strg+W)"), this, close);
        else
            QToolTip::showText(help->globalPos(), tab->title(), this, tabRect(index));
    } else if (plusRect().contains(pos)) {
        QToolTip::showText(help->globalPos(),
            QStringLiteral("Neuer Tab (Strg+T) – Rechtsklick: privater Tab"), this, plusRect());
    } else {
        QToolTip::hideText();
    }
    // Returning true marks the tooltip event as handled, including the hide case.
    return true;
}

void TabStrip::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    m_pressPos = pos;
    m_dragging = false;
    const int index = tabAt(pos);

    // A press outside every tab ends any earlier press state before handling the "+" button or the
    // empty area.
    if (index < 0) {
        m_pressIndex = -1;
        m_pressTab.clear();
        if (plusRect().contains(pos)) {
            if (event->button() == Qt::LeftButton)
                Q_EMIT newTab();
            else if (event->button() == Qt::RightButton)
                Q_EMIT newTabMenu(event->globalPosition().toPoint());
        } else if (event->button() == Qt::LeftButton) {
            // A left press on empty strip space lets the window move itself; a double-click there
            // toggles maximize.
            Q_EMIT dragWindow();
        }
        return;
    }

    // On a tab only the left button acts on press; middle and right act on release.
    if (event->button() != Qt::LeftButton)
        return;
    BrowserTab *tab = tabOf(index);
    // A box that is not active does not catch the click, so such a press activates the tab
    // instead.
    if (closeBoxActive(index) && closeRect(index).contains(pos)) {
        m_pressIndex = -1;
        m_pressTab.clear();
        if (tab)
            Q_EMIT closeTab(tab);
        return;
    }
    // A dead entry is no tab to drag either.
    m_pressIndex = tab ? index : -1;
    m_pressTab = tab;
    if (tab)
        Q_EMIT activateTab(tab);
}

void TabStrip::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();

    // Dragging needs both a recorded tab press and the left button still held.
    if (m_pressIndex >= 0 && (event->buttons() & Qt::LeftButton)) {
        if (!m_dragging) {
            const QPoint moved = pos - m_pressPos;
            // Example: a move of (5, 4) sums to 9 and starts the drag; (5, 3) does not.
            m_dragging = std::abs(moved.x()) + std::abs(moved.y()) >= dragDistance;
        }
        if (m_dragging) {
            const int count = int(m_tabs.size());
            // The slot comes from the pointer x at the fixed pitch: at width 186, x = 400 gives
            // 400/189 = 2; the clamp keeps points past either end on the first or last tab.
            const int slot =
                std::clamp(qRound(event->position().x()) / (tabWidth() + tabGap), 0, count - 1);
            if (slot != m_pressIndex) {
                const int from = m_pressIndex;
                // Set before the signal: a window that reorders at once hands the new list over
                // inside it, and the pressed tab is then looked up there.
                m_pressIndex = slot;
                Q_EMIT moveTab(from, slot);
            }
            // Returning here skips the hover update, which freezes the highlight for the whole
            // drag.
            return;
        }
    }

    // Remembered so setTabs can recompute the hover for a pointer that stays put.
    m_hoverPos = pos;
    if (updateHover(pos))
        update();
}

// The tab under the pointer at release gets the action, not the one pressed.
void TabStrip::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const int index = tabAt(pos);
    if (BrowserTab *tab = tabOf(index)) {
        if (event->button() == Qt::MiddleButton)
            Q_EMIT closeTab(tab);
        else if (event->button() == Qt::RightButton)
            Q_EMIT tabMenu(tab, event->globalPosition().toPoint());
    }
    // Any button release ends the press and the drag.
    m_pressIndex = -1;
    m_pressTab.clear();
    // Reads and clears the drag flag in one step.
    const bool dragged = std::exchange(m_dragging, false);
    // The hover froze during the drag while the tabs moved under it; the pointer now rests
    // on the dropped tab.
    if (dragged && rect().contains(pos)) {
        m_hoverPos = pos;
        if (updateHover(pos))
            update();
    }
}

void TabStrip::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // The "+" area is excluded so quick clicks on it open tabs without also maximizing.
    if (event->button() == Qt::LeftButton && tabAt(pos) < 0 && !plusRect().contains(pos))
        Q_EMIT toggleMaximize();
}

void TabStrip::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // Dropping the position stops setTabs from recomputing hover for a pointer that left the
    // strip.
    m_hoverPos.reset();
    m_hoverIndex = -1;
    m_hoverClose = false;
    m_hoverPlus = false;
    update();
}

void TabStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Index loop so deleted entries leave their slot empty and painted positions still match
    // tabRect.
    for (int i = 0; i < m_tabs.size(); ++i) {
        if (BrowserTab *tab = m_tabs[i].data())
            paintTab(painter, i, tab);
    }
    // The "+" button is painted after the tabs.
    paintPlus(painter);
}

void TabStrip::paintTab(QPainter &painter, int index, BrowserTab *tab) const
{
    Theme &theme = Theme::instance();
    const QRect rect = tabRect(index);
    const int x = rect.x();
    const int y = rect.y();
    const int width = rect.width();
    const int x2 = x + width - 1;
    const bool current = m_current && tab == m_current;
    const bool hovered = index == m_hoverIndex;

    // Only the top corners are rounded: the shape runs past the bottom edge and is clipped.
    painter.save();
    painter.setClipRect(rect);
    // The shape is 43.5 px tall from y = 8.5, running well past the 42 px strip, so the clip cuts
    // its rounded bottom corners off.
    const QRectF shape(x + 0.5, y + 0.5, width - 1, 43.5);
    // A private tab is tinted with its own accent, current or not, and keeps the toolbar's
    // private tint when it is current.
    const bool isPrivate = tab->isPrivate();
    // Computed for every tab but used only by the current private one.
    const QColor privateLine = mix(theme.line, theme.privateAccent, 0.6);
    if (current) {
        painter.setPen(QPen(
            isPrivate ? privateLine : theme.line, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(isPrivate ? mix(theme.bg1, theme.privateAccent, 0.2) : theme.bg1);
        painter.drawRoundedRect(shape, 10, 10);
        // A horizontal gradient across the tab, drawn below as a 2 px bar on its top edge with 6
        // px insets.
        QLinearGradient bar(x + 6, 0, x2 - 6, 0);
        bar.setColorAt(0, isPrivate ? theme.privateAccent : theme.accent);
        bar.setColorAt(
            0.55, isPrivate ? mix(theme.privateAccent, theme.accent2, 0.5) : theme.accent2);
        bar.setColorAt(1, isPrivate ? theme.privateAccent : theme.accent3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(bar);
        painter.drawRoundedRect(QRectF(x + 6, y, width - 12, 2), 1, 1);
    } else if (isPrivate) {
        painter.setPen(QPen(mix(theme.line, theme.privateAccent, 0.35), 1));
        // A private tab is always filled; the hover only changes the base it is tinted from.
        painter.setBrush(mix(hovered ? theme.bg2 : theme.bg0, theme.privateAccent, 0.12));
        painter.drawRoundedRect(shape, 10, 10);
    } else if (hovered) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.bg2);
        painter.drawRoundedRect(shape, 10, 10);
    }
    // Restoring drops the clip as well as pen and brush before the icons are drawn.
    painter.restore();

    const QRect favicon(x + 10, y + 9, 16, 16);
    if (tab->isLoading()) {
        painter.setPen(QPen(theme.accent, 2, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        // QPainter angles are in sixteenths of a degree; the start goes more negative as the angle
        // grows, so the 270-degree arc with its 90-degree gap turns clockwise.
        painter.drawArc(QRectF(x + 11.5, y + 10.5, 13, 13), -m_spinnerAngle * 16, 270 * 16);
    } else if (tab->icon().isNull()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tab->isPrivate() ? theme.privateAccent : theme.bg3);
        painter.drawRoundedRect(favicon, 4, 4);
        painter.setFont(theme.uiFont(10, 700));
        painter.setPen(tab->isPrivate() ? theme.bg0 : theme.accent);
        painter.drawText(favicon, Qt::AlignCenter, tab->letter());
    } else {
        tab->icon().paint(&painter, favicon);
    }

    // Right limit for the title, moved left by each icon drawn on the right.
    int limit = x2 - 6;
    if (closeBoxActive(index)) {
        const QRect box = closeRect(index);
        QColor colour = theme.textDim;
        if (hovered && m_hoverClose) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(theme.bg3);
            painter.drawRoundedRect(box, 5, 5);
            colour = theme.text;
        }
        painter.drawPixmap(QRect(box.left() + 3, box.top() + 3, 14, 14),
            theme.renderIcon(QStringLiteral("close"), 14, colour));
        // The title stops 2 px left of the close box.
        limit = box.left() - 2;
    }

    if (tab->isPrivate()) {
        painter.drawPixmap(QRect(limit - 16, y + 9, 15, 15),
            theme.renderIcon(QStringLiteral("mask"), 15, theme.privateAccent));
        limit -= 19;
    }

    // A muted tab shows the muted icon whether or not it plays sound; only an audible unmuted tab
    // shows the plain one.
    QString sound;
    if (tab->isAudible())
        sound = tab->isMuted() ? QStringLiteral("volume-off") : QStringLiteral("volume");
    else if (tab->isMuted())
        sound = QStringLiteral("volume-off");
    if (!sound.isEmpty()) {
        painter.drawPixmap(
            QRect(limit - 15, y + 10, 14, 14), theme.renderIcon(sound, 14, theme.textDim));
        limit -= 18;
    }

    // Example: a 56 px tab with no close box gets limit x+49 and a 13 px title; with the box shown
    // the limit drops to x+29 and the title is left out.
    if (limit - x - 35 > 8) {
        const QRect text(x + 33, y, limit - 3 - (x + 33), rect.height());
        const QFont font = theme.uiFont(12, 400);
        painter.setFont(font);
        painter.setPen(current ? theme.text : theme.textDim);
        const QString title =
            QFontMetrics(font).elidedText(tab->title(), Qt::ElideRight, text.width());
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    }
}

void TabStrip::paintPlus(QPainter &painter) const
{
    Theme &theme = Theme::instance();
    const QRect button = plusRect();
    QColor colour = theme.textDim;
    if (m_hoverPlus) {
        painter.setPen(QPen(theme.lineBright, 1));
        painter.setBrush(theme.bg3);
        painter.drawRoundedRect(
            QRectF(button.x() + 0.5, button.y() + 0.5, button.width() - 1, button.height() - 1), 8,
            8);
        colour = theme.text;
    }
    // The 16 px icon is centred in the button at its 16 by 16 logical size.
    const QPointF centre = QRectF(button).center();
    painter.drawPixmap(QRectF(centre.x() - 8, centre.y() - 8, 16, 16).toRect(),
        theme.renderIcon(QStringLiteral("plus"), 16, colour));
}

} // namespace orv::app
