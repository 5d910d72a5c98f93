#pragma once

#include <QAbstractButton>

namespace orv::app {

// An on/off switch: a rounded track with a knob that jumps between its two ends. Uses the
// button's toggled/clicked signals.
class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    void setScale(double scale);
    [[nodiscard]] double scale() const { return m_scale; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_scale = 1.0;
};

} // namespace orv::app
