#pragma once

#include <QFrame>
#include <QString>

#include <functional>

class QLabel;

namespace orv::app {

// One clickable line of a list (address suggestions, history, bookmarks): an icon, a title and
// a dimmed subtitle, both elided to the row's width.
class ListRow : public QFrame
{
    Q_OBJECT
public:
    ListRow(const QString &iconName, const QString &title, const QString &subtitle, int indent,
        QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }

    std::function<void()> onClick;
    std::function<void()> onMiddleClick;
    std::function<void(QPoint)> onContextMenu;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *m_titleLabel;
    QLabel *m_subtitleLabel;
    QString m_title;
    QString m_subtitle;
};

} // namespace orv::app
