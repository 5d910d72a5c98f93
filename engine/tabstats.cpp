/*
 * Records one tab's blocked addresses, keeping the newest maxBlockedUrls in a list guarded by the
 * mutex, while the counters change atomically without taking it.
 */
#include "engine/tabstats.h"

namespace orv::app {

void TabStats::add(const QString &url)
{
    blocked.fetch_add(1, std::memory_order_relaxed);
    const QMutexLocker lock(&m_mutex);
    m_blockedUrls.append(url);
    // Each call appends exactly one address, so dropping the oldest keeps the list at
    // maxBlockedUrls, e.g. 201 entries become 200.
    if (m_blockedUrls.size() > maxBlockedUrls)
        m_blockedUrls.removeFirst();
}

void TabStats::reset()
{
    blocked.store(0);
    upgraded.store(0);
    scriptsBlocked.store(0);
    paramsRemoved.store(0);
    const QMutexLocker lock(&m_mutex);
    m_blockedUrls.clear();
}

QStringList TabStats::blockedUrls() const
{
    const QMutexLocker lock(&m_mutex);
    return m_blockedUrls;
}

} // namespace orv::app
