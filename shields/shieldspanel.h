#pragma once

#include <QFrame>
#include <QPoint>
#include <QPointer>
#include <QString>

class QVBoxLayout;

namespace orv::app {

class BrowserEngine;
class BrowserTab;

// The pop-up below the toolbar's shield button: for the page of one tab it shows whether the
// shields are on, what they blocked, and the site's own settings, which it changes for that
// site only. Every change is stored at once; the window reloads the tab on changed().
class ShieldsPanel : public QFrame
{
    Q_OBJECT
public:
    ShieldsPanel(BrowserEngine *engine, QWidget *parent);

    // Describes tab and opens with the right edge at anchor's x, 6 pixels below it.
    void showFor(BrowserTab *tab, const QPoint &anchor);
    // Rebuilds the content for the current tab.
    void build();
    // Rebuilds while visible, unless one of the panel's lists is open for a choice: that
    // choice rebuilds the panel itself once it is stored.
    void refresh();

    BrowserTab *tab() const { return m_tab; }
    // The widget holding what the last build made.
    QWidget *content() const { return m_content; }

Q_SIGNALS:
    // A shield setting of the tab's site was changed or reset.
    void changed();
    // The settings dialog was asked for on the given page.
    void openSettings(const QString &page);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    BrowserEngine *m_engine;
    QPointer<BrowserTab> m_tab;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_layout;
    // The blocked-address list stays open across rebuilds while the panel describes one page.
    bool m_listOpen = false;
};

} // namespace orv::app
