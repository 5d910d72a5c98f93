#pragma once

#include <QWidget>

#include <functional>

// Two small widgets that only the main window uses.
namespace orv::app {

// The page area: runs a callback after every resize so that the overlays follow.
class ContentHost : public QWidget
{
public:
    using QWidget::QWidget;
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (onResize)
            onResize();
    }
};

// The two-pixel load progress under the toolbar.
class ProgressLine : public QWidget
{
public:
    explicit ProgressLine(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(2);
    }
    double value = 0;
    bool active = false;
    bool privateTab = false; // drawn in the accent of private tabs

protected:
    void paintEvent(QPaintEvent *) override;
};

} // namespace orv::app
