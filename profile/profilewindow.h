#pragma once

#include "profile/profileinfo.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class QFutureWatcherBase;
class QLabel;
class QVBoxLayout;

namespace orv::core {
struct AppSettings;
}

namespace orv::app {

class ProfileSession;

// The first window: pick, unlock, create or delete a profile. Opening and creating run on the
// global thread pool while the window is disabled and shows a progress text.
class ProfileWindow : public QDialog
{
    Q_OBJECT
public:
    using Work = std::function<std::unique_ptr<ProfileSession>()>;
    using ErrorCallback = std::function<void(const QString &)>;

    explicit ProfileWindow(core::AppSettings &settings, QWidget *parent = nullptr);
    ~ProfileWindow() override;

    // Opens the last used profile silently when it needs no password (unless forceChooser),
    // otherwise shows the window. Empty when the user closed it without opening a profile.
    static std::unique_ptr<ProfileSession> chooseSession(
        core::AppSettings &settings, bool forceChooser);
    // The same, except that a window that was shown stays on screen, busy, once a profile
    // opened: it goes into shownWindow, and the caller closes it when its own window is up, so
    // that the desktop never shows an empty moment in between.
    static std::unique_ptr<ProfileSession> chooseSession(core::AppSettings &settings,
        bool forceChooser, std::unique_ptr<ProfileWindow> &shownWindow);

    // Rebuilds the card list.
    void refresh();
    // Shows the unlock page of one profile.
    void select(const core::ProfileInfo &profile);
    // Shows the page that creates a profile ("Willkommen bei Veilport" when welcome).
    void showCreate(bool welcome);
    // Runs work on the pool with the window disabled and progress shown. A session accepts
    // the dialog; a failure goes to onError as display text.
    void runBusy(QWidget *progress, Work work, ErrorCallback onError);

    // The opened session (empty until one opened); hands ownership over.
    std::unique_ptr<ProfileSession> takeSession();
    [[nodiscard]] QString selectedId() const { return m_selectedId; }

Q_SIGNALS:
    // A profile opened while the window stays on screen (see chooseSession).
    void sessionOpened();

private:
    // The unlock page; with askPassword an account profile gets a password field too, for a
    // container that its account key does not open.
    void showUnlock(const core::ProfileInfo &profile, bool askPassword, const QString &failure);
    // Lists the profiles again, the selected one highlighted, and returns them.
    QList<core::ProfileInfo> rebuildCards();
    void setPage(QWidget *page);
    void deleteProfile(const core::ProfileInfo &profile, QLabel *error);

    core::AppSettings &m_settings;
    QVBoxLayout *m_list = nullptr;
    QWidget *m_content = nullptr;
    QString m_selectedId;
    std::unique_ptr<ProfileSession> m_session;
    QPointer<QFutureWatcherBase> m_busy;
    bool m_staysShown = false; // an opened profile leaves the window busy on screen
};

} // namespace orv::app
