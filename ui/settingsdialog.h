#pragma once

#include "shields/siteshields.h"

#include <QDialog>
#include <QFuture>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace orv::core {
struct AppSettings;
}

namespace orv::app {

class BrowserEngine;

// Everything that is not set in the browser window itself: browser settings, shield defaults,
// filter lists and own rules, sites with their own shields, extensions, privacy and protected
// media, and the profile's protection. A column of page buttons on the left, the current page
// on the right. Pages are rebuilt from the live state whenever they are shown; every control
// writes its value at once.
class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    SettingsDialog(BrowserEngine *engine, core::AppSettings &appSettings, const QString &page,
        QWidget *parent = nullptr);
    ~SettingsDialog() override;

    // Shows a page; a name that is none of the first six shows the profile page.
    void showPage(const QString &name);
    QString currentPage() const { return m_currentPage; }
    // Whether a long step (saving, re-encrypting the profile) is running on the thread pool.
    bool isBusy() const { return m_busy; }

    // The summary of a site's own shields in the site list.
    static QString siteSummary(const core::SiteShields &shields);
    // The index of the auto-save choice shown for a stored interval.
    static int autoSaveIndex(int minutes);

    void reject() override;

private:
    void general(QVBoxLayout *layout);
    void shieldDefaults(QVBoxLayout *layout);
    void filterPage(QVBoxLayout *layout);
    void sitesPage(QVBoxLayout *layout);
    void extensionsPage(QVBoxLayout *layout);
    void privacyPage(QVBoxLayout *layout);
    void profilePage(QVBoxLayout *layout);

    QCheckBox *addCheck(
        QVBoxLayout *layout, const QString &text, bool checked, std::function<void(bool)> handler);
    // Changes one member of the shield defaults.
    void setDefault(const std::function<void(core::SiteShields &)> &change);
    // Rebuilds the filter page (when it is the one shown) once control is back in the loop.
    void refreshFilterPageLater();
    void applyOwnRules(const QString &text);
    void saveNow();
    void changeProtection();
    // Watches work running on the thread pool with the busy line shown and the dialog's controls
    // disabled; done gets the failure text (empty on success) back on the GUI thread.
    void runBusy(
        const QString &text, QFuture<void> work, std::function<void(const QString &)> done);

    BrowserEngine *m_engine;
    core::AppSettings &m_appSettings;
    QWidget *m_pageHost = nullptr;
    QScrollArea *m_scroll = nullptr;
    QList<QAbstractButton *> m_navButtons;
    QString m_currentPage;
    QPointer<QLabel> m_extensionStatus;
    QWidget *m_closeButton = nullptr;
    QWidget *m_busyLine = nullptr;
    QLabel *m_busyLabel = nullptr;

    // Own rules typed but not applied yet survive a rebuild of the filter page.
    std::optional<QString> m_ownRulesDraft;
    QString m_ownRulesReport;
    bool m_revealOwnRulesReport = false; // the next page built scrolls the report into view
    bool m_refreshQueued = false;
    bool m_busy = false;
};

} // namespace orv::app
