#pragma once

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>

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
    bool closeBoxActive(int index) const;

    QList<QPointer<BrowserTab>> m_tabs;
    QPointer<BrowserTab> m_current;
    int m_hoverIndex = -1;
    bool m_hoverClose = false;
    bool m_hoverPlus = false;
    int m_pressIndex = -1;
    QPoint m_pressPos;
    bool m_dragging = false;
    QTimer m_spinnerTimer;
    int m_spinnerAngle = 0;
};

} // namespace orv::app
