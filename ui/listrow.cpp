/*
 * Draws one clickable list entry: an icon, a title and a dimmed subtitle stacked beside it, with
 * hover and selected highlighting from a style sheet on the frame. The constructor keeps the full
 * title and subtitle, and resizeEvent re-elides both to the row's current width, so the labels
 * never hold more than fits. A release inside the row calls whichever of the optional onClick,
 * onMiddleClick or onContextMenu callbacks matches the button.
 */
#include "ui/listrow.h"

#include "ui/theme.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace orv::app {

ListRow::ListRow(const QString &iconName, const QString &title, const QString &subtitle, int indent,
    QWidget *parent)
    : QFrame(parent)
    , m_titleLabel(new QLabel(this))
    , m_subtitleLabel(new QLabel(this))
    , m_title(title)
    , m_subtitle(subtitle)
{
    Theme &theme = Theme::instance();
    // The object name "R" and the dynamic "selected" property are what the style sheet below
    // matches. WA_Hover makes the :hover rule take effect.
    setObjectName(QStringLiteral("R"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setStyleSheet(QStringLiteral("ListRow, QFrame#R { border-radius: 8px; } QFrame#R:hover, "
                                 "QFrame#R[selected=\"true\"] { background: %1; }")
                      .arg(theme.bg3.name()));

    auto *layout = new QHBoxLayout(this);
    // The indent only widens the left margin: an indent of 16 starts the icon 24 pixels in.
    layout->setContentsMargins(indent + 8, 5, 8, 5);
    auto *icon = new QLabel(this);
    icon->setPixmap(theme.renderIcon(iconName, 15, theme.accent));
    icon->setFixedWidth(24);
    icon->setStyleSheet(QStringLiteral("background: transparent;"));
    layout->addWidget(icon);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_titleLabel->setStyleSheet(QStringLiteral("background: transparent;"));
    m_subtitleLabel->setStyleSheet(
        QStringLiteral("background: transparent; font-size: 11px; color: %1;")
            .arg(theme.textMute.name()));
    // Titles and addresses come from web pages: never read them as markup.
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_subtitleLabel->setTextFormat(Qt::PlainText);
    // The full texts are set here; the first resize replaces them with elided versions.
    m_titleLabel->setText(title);
    m_subtitleLabel->setText(subtitle);
    texts->addWidget(m_titleLabel);
    texts->addWidget(m_subtitleLabel);
    layout->addLayout(texts, 1);

    setToolTip(subtitle);
    setMinimumWidth(0);
    // Ignored horizontally, so long titles never make the list wider; the row takes whatever width
    // it is given and resizeEvent fits the text to it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ListRow::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    // A press that is dragged off the row and released outside does nothing, as with ordinary
    // buttons. A callback that is not set is skipped.
    if (!rect().contains(event->position().toPoint()))
        return;
    switch (event->button()) {
    case Qt::LeftButton:
        if (onClick)
            onClick();
        break;
    case Qt::MiddleButton:
        if (onMiddleClick)
            onMiddleClick();
        break;
    case Qt::RightButton:
        if (onContextMenu)
            onContextMenu(event->globalPosition().toPoint());
        break;
    default:
        break;
    }
}

void ListRow::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // The width left for text is at least 40 pixels: a 300-pixel row gives 253, a 60-pixel row
    // gives 40.
    const int available = std::max(40, width() - 47);
    // Both labels are elided from the stored full texts, so widening the row again brings back
    // text that was cut. Titles lose their end, and subtitles lose their middle so both ends of an
    // address stay visible.
    m_titleLabel->setText(
        QFontMetrics(m_titleLabel->font()).elidedText(m_title, Qt::ElideRight, available));
    m_subtitleLabel->setText(
        QFontMetrics(m_subtitleLabel->font()).elidedText(m_subtitle, Qt::ElideMiddle, available));
}

} // namespace orv::app
