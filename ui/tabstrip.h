#pragma once

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

class QPainter;

namespace orv::app {

class BrowserTab;

// The row of tabs in the main window's title bar: one custom-painted widget that draws every
// tab, the "+" button and a loading spinner, and reports clicks, drags and menus as signals.
// The window owns the tab order and hands the current list over after every change.
class TabStrip : public QWidget
{
    Q_OBJECT
public:
    explicit TabStrip(QWidget *parent = nullptr);

    void setTabs(const QList<BrowserTab *> &tabs, BrowserTab *current);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Geometry, in strip coordinates.
    int tabWidth() const;
    QRect tabRect(int index) const;
    QRect closeRect(int index) const;
    QRect plusRect() const;
    int tabAt(const QPoint &point) const;
    bool spinnerRunning() const { return m_spinnerTimer.isActive(); }

Q_SIGNALS:
    void activateTab(orv::app::BrowserTab *tab);
    void closeTab(orv::app::BrowserTab *tab);
    void tabMenu(orv::app::BrowserTab *tab, const QPoint &globalPos);
    void moveTab(int from, int to);
    void newTab();
    void newTabMenu(const QPoint &globalPos);
    void dragWindow();
    void toggleMaximize();

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The close box of a tab reacts (and is drawn) when the tab is current, hovered, or wide
    // enough to always show it.
    bool closeBoxActive(int index) const;
    BrowserTab *tabOf(int index) const;
    // Works out what lies under the point; true when that differs from the stored hover state.
    bool updateHover(const QPoint &point);
    void paintTab(QPainter &painter, int index, BrowserTab *tab) const;
    void paintPlus(QPainter &painter) const;

    QList<QPointer<BrowserTab>> m_tabs;
    QPointer<BrowserTab> m_current;
    int m_hoverIndex = -1;
    bool m_hoverClose = false;
    bool m_hoverPlus = false;
    int m_pressIndex = -1;
    // The tab behind m_pressIndex, so that a new list in the middle of a drag keeps following
    // it (or ends the drag when it is gone).
    QPointer<BrowserTab> m_pressTab;
    QPoint m_pressPos;
    bool m_dragging = false;
    QTimer m_spinnerTimer;
    int m_spinnerAngle = 0;
    // Where the pointer last hovered, while it is inside the strip: a new list shifts the
    // tabs under a resting pointer.
    std::optional<QPoint> m_hoverPos;
};

} // namespace orv::app
