#pragma once

#include <QFutureWatcher>
#include <QStringList>
#include <QWidget>

class QLineEdit;
class QTabWidget;

namespace orv::app {

class BrowserEngine;
class BrowserTab;

// Stand-in for the main window until it exists: tabs with an address line on the browser
// engine, the start-up tasks, the instance hand-over and the orderly close (pages gone, final
// save of the profile, then finished()).
class PlaceholderWindow : public QWidget
{
    Q_OBJECT

public:
    PlaceholderWindow(
        BrowserEngine *engine, const QStringList &startUrls, QWidget *parent = nullptr);
    ~PlaceholderWindow() override;

    bool profileSwitchRequested() const { return false; }
    bool restartRequested() const { return false; }

    // Brings the window to the front and opens every address in a new tab.
    void openFromOtherInstance(const QStringList &urls);

Q_SIGNALS:
    void finished();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    BrowserTab *openTab(const QString &text);
    BrowserTab *currentTab() const;
    void showTab(BrowserTab *tab);
    void closeTabs();

    BrowserEngine *m_engine;
    QLineEdit *m_address;
    QTabWidget *m_tabs;
    QList<BrowserTab *> m_tabList;
    QFutureWatcher<void> m_shutdown;
    bool m_closing = false;
};

} // namespace orv::app
