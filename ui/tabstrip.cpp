#include "ui/tabstrip.h"

#include "engine/browsertab.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>

namespace orv::app {

// Stand-in bodies; the painted strip replaces them.
TabStrip::TabStrip(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(42);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TabStrip::setTabs(const QList<BrowserTab *> &tabs, BrowserTab *current)
{
    m_tabs.clear();
    for (BrowserTab *tab : tabs)
        m_tabs.append(tab);
    m_current = current;
    update();
}

QSize TabStrip::sizeHint() const { return {400, 42}; }
QSize TabStrip::minimumSizeHint() const { return {120, 42}; }
int TabStrip::tabWidth() const { return 0; }
QRect TabStrip::tabRect(int) const { return {}; }
QRect TabStrip::closeRect(int) const { return {}; }
QRect TabStrip::plusRect() const { return {}; }
int TabStrip::tabAt(const QPoint &) const { return -1; }
bool TabStrip::event(QEvent *event) { return QWidget::event(event); }
void TabStrip::mousePressEvent(QMouseEvent *) { }
void TabStrip::mouseReleaseEvent(QMouseEvent *) { }
void TabStrip::mouseDoubleClickEvent(QMouseEvent *) { }
void TabStrip::mouseMoveEvent(QMouseEvent *) { }
void TabStrip::leaveEvent(QEvent *) { }
void TabStrip::paintEvent(QPaintEvent *) { }
bool TabStrip::closeBoxActive(int) const { return false; }

} // namespace orv::app
