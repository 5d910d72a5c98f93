#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;

namespace orv::app {

// Stand-in for the browser window until the profile window, the engine and the main window
// exist: it shows what was asked of this start and keeps the start-up sequence whole (the
// instance hand-over, the orderly close that ends in finished()).
class PlaceholderWindow : public QWidget
{
    Q_OBJECT

public:
    explicit PlaceholderWindow(const QStringList &startUrls, QWidget *parent = nullptr);

    bool profileSwitchRequested() const { return false; }
    bool restartRequested() const { return false; }

    // Brings the window to the front and lists the received addresses.
    void openFromOtherInstance(const QStringList &urls);

Q_SIGNALS:
    void finished();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showUrls();

    QStringList m_urls;
    QLabel *m_label = nullptr;
    bool m_finished = false;
};

} // namespace orv::app
