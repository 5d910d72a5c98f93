/*
 * Paints a two-state switch from the shared Theme colours on every repaint, so a theme change
 * shows on the next paint; its size follows a scale factor over a 38 x 22 base.
 */
#include "ui/toggleswitch.h"

#include "ui/theme.h"

#include <QPainter>

namespace orv::app {

ToggleSwitch::ToggleSwitch(QWidget *parent)
    : QAbstractButton(parent)
{
    // Checkable, so each click flips isChecked and emits toggled.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void ToggleSwitch::setScale(double scale)
{
    m_scale = scale;
    // Makes layouts ask sizeHint again; a scale of 1.5 gives 57 x 33.
    updateGeometry();
}

QSize ToggleSwitch::sizeHint() const
{
    return QSize(static_cast<int>(38 * m_scale), static_cast<int>(22 * m_scale));
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    const Theme &theme = Theme::instance();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const qreal w = width();
    const qreal h = height();
    const QRectF track(1, 1, w - 2, h - 2);
    const qreal r = (h - 2) / 2;
    // The knob leaves 4 px above and below: at height 22 it is 14 across, and when on its left
    // edge sits at w - 18, 4 px from the right end.
    const qreal d = h - 8;
    const bool on = isChecked();
    const bool enabled = isEnabled();

    QPen pen(on ? theme.accent : theme.lineBright, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    p.setPen(pen);
    if (on)
        p.setBrush(mix(theme.bg2, theme.accent, 0.35));
    else
        p.setBrush(enabled ? theme.bg3 : mix(theme.bg3, theme.bg1, 0.6));
    p.drawRoundedRect(track, r, r);

    const qreal x = on ? w - d - 4 : 4;
    p.setPen(Qt::NoPen);
    if (on && enabled && theme.shadows) {
        QColor glow = theme.accent;
        glow.setAlphaF(0.35f);
        p.setBrush(glow);
        p.drawEllipse(QRectF(x - 2, 2, d + 4, d + 4));
    }
    QColor knob = on ? theme.accent : theme.textDim;
    if (!enabled)
        knob = theme.textMute;
    p.setBrush(knob);
    p.drawEllipse(QRectF(x, 4, d, d));

    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(theme.accent, 1, Qt::DotLine));
        p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), r, r);
    }
}

} // namespace orv::app
