#pragma once

#include "userdata/atomicflag.h"
#include "userdata/bookmark.h"
#include "userdata/historyentry.h"
#include "userdata/suggestion.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

namespace orv::core {

// The bookmarks, history and browser settings of one open profile, kept in three JSON files of
// the profile's data folder: "lesezeichen.json", "verlauf.json" and "einstellungen.json".
//
// Every member function takes one mutex, so the GUI thread and the internal pages may call them
// freely. The settings are plain members, assigned and read on the GUI thread only; the one read
// elsewhere, sendGpc (by the request interceptor on its own thread), is an atomic flag, so such a
// read sees either the old or the new value.
class UserData
{
public:
    // Creates dataFolder when needed and loads bookmarks, history and settings. Writes nothing.
    explicit UserData(const QString &dataFolder);
    UserData(const UserData &) = delete;
    UserData &operator=(const UserData &) = delete;

    QString folder() const;

    // --- Bookmarks ----------------------------------------------------------------------------
    // The top level of the tree. The nodes are shared: edit them in place on the GUI thread and
    // call saveBookmarks afterwards.
    QList<std::shared_ptr<Bookmark>> roots() const;
    // Replaces the top level (after reordering or moving nodes); call saveBookmarks afterwards.
    void setRoots(const QList<std::shared_ptr<Bookmark>> &roots);
    // A new link below parent (top level when null); an empty title becomes the URL. Saves.
    std::shared_ptr<Bookmark> addBookmark(
        const QString &title, const QString &url, const std::shared_ptr<Bookmark> &parent = {});
    // A new, empty folder below parent (top level when null). Saves.
    std::shared_ptr<Bookmark> addFolder(
        const QString &title, const std::shared_ptr<Bookmark> &parent = {});
    // Takes node out of the tree and saves; false when it was not in the tree.
    bool removeBookmark(const std::shared_ptr<Bookmark> &node);
    // Writes "lesezeichen.json" now; false when the file could not be replaced.
    bool saveBookmarks();
    // Every node, depth first, each folder before its contents.
    QList<std::shared_ptr<Bookmark>> allBookmarks() const;
    // The first link whose URL equals url once trailing slashes are ignored, or null.
    std::shared_ptr<Bookmark> findBookmark(const QString &url) const;

    // --- History ------------------------------------------------------------------------------
    static constexpr int maxHistoryEntries = 20000;

    // Runs after every change of the history, on the changing thread, with no lock held. Set it
    // before the history is used.
    std::function<void()> onHistoryChanged;

    // Counts a visit of an http or https address now; a blank title keeps the previous one.
    void recordVisit(const QString &url, const QString &title);
    void setHistoryTitle(const QString &url, const QString &title);
    void removeHistory(const QString &url);
    // Removes every entry visited at or after since; everything when since is invalid.
    void clearHistory(const QDateTime &since = {});
    // Entries whose URL or title contains query (any letter case), newest first, at most limit.
    QList<HistoryEntry> searchHistory(const QString &query, int limit) const;
    // Bookmarks and history entries matching text, best first, at most limit.
    QList<Suggestion> suggestions(const QString &text, int limit) const;
    // Writes the history (when changed) and the settings. False when a file could not be
    // replaced; the old file then stays as it was and changed history stays marked for the
    // next save. Call it on the GUI thread: it reads the settings below.
    bool save();
    // Writes the history when it changed, nothing else; callable on any thread (it holds the
    // lock while the file is built and written). False when the file could not be replaced.
    bool saveHistory();

    // --- Browser settings ---------------------------------------------------------------------
    static constexpr std::array<int, 4> autoSaveChoices {0, 5, 10, 30};

    QString searchEngine = QStringLiteral("duckduckgo");
    QString homePage = QStringLiteral("orv://start");
    bool restoreTabs = true;
    QStringList lastTabs;
    bool showBookmarksBar = true;
    AtomicFlag sendGpc {true}; // read by the request interceptor on its own thread
    bool trimReferrer = true;
    QString downloadFolder;
    bool askWhereToSave = false;
    double defaultZoom = 0;
    bool clearHistoryOnExit = false;
    int autoSaveMinutes = 10;

    // The twelve settings as written to "einstellungen.json". GUI thread; takes no lock.
    QJsonObject settingsToJson() const;

private:
    // A history entry with what the suggestions need from it, worked out once.
    struct HistoryRecord
    {
        HistoryEntry entry;
        QString foldedUrl; // url and title case-folded, for searching
        QString foldedTitle;
        qint64 lastVisitMs = 0; // lastVisit in ms since the epoch; minimum when invalid
        mutable QString host; // host without "www.", filled on first use
        mutable bool hostKnown = false;
        mutable QString lastVisitText; // toIsoUtc(lastVisit), filled on first save
        mutable bool lastVisitTextKnown = false;
    };

    void loadBookmarks();
    void loadHistory();
    void loadSettings();
    bool writeBookmarks() const;
    bool writeHistory();
    bool writeSettings() const;
    void appendNode(const std::shared_ptr<Bookmark> &node, const std::shared_ptr<Bookmark> &parent);
    QList<std::shared_ptr<Bookmark>> collectBookmarks() const;
    void rebuildHistoryIndex();
    void notifyHistoryChanged() const;
    static void setLastVisit(HistoryRecord &record, const QDateTime &time);
    static void setTitle(HistoryRecord &record, const QString &title);
    static const QString &suggestionHost(const HistoryRecord &record);
    static const QString &lastVisitText(const HistoryRecord &record);

    const QString m_folder;
    mutable QMutex m_mutex;
    QList<std::shared_ptr<Bookmark>> m_roots;
    // History entries kept densely, so that searching runs through memory in order, plus an
    // index from URL to position for the constant-time update of every page load.
    QList<HistoryRecord> m_history;
    QHash<QString, qsizetype> m_historyIndex;
    bool m_historyDirty = false;
};

} // namespace orv::core
