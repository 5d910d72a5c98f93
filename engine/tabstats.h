#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>

namespace orv::app {

// What the shields did on a tab's current page. The request interceptor counts on the web
// engine's request thread while the window reads on the GUI thread: the counters are atomic and
// the list is guarded by its mutex.
class TabStats
{
public:
    static constexpr int maxBlockedUrls = 200;

    std::atomic<int> blocked {0};
    std::atomic<int> upgraded {0};
    std::atomic<int> scriptsBlocked {0};
    std::atomic<int> paramsRemoved {0};

    // Counts a blocked address and keeps the newest maxBlockedUrls of them.
    void add(const QString &url);
    void reset();
    QStringList blockedUrls() const;

private:
    mutable QMutex m_mutex;
    QStringList m_blockedUrls;
};

} // namespace orv::app
