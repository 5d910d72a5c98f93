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
};

} // namespace orv::app
