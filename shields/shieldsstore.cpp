/*
 * Keeps the shields of each site, the defaults, the active filter engine and the hosts whose HTTPS
 * upgrade failed, each behind its own lock. The site map and the defaults share m_mutex, and every
 * edit of them stores a fresh process-wide stamp in m_sitesStamp. Readers holding a per-thread
 * copy compare that stamp to learn whether the copy is still current. The engine pointer is
 * swapped atomically and paired with its own stamp. Site and default edits call onChanged only
 * after their lock is released, so a handler may call back into the store without blocking on the
 * non-recursive mutex.
 */
#include "shields/shieldsstore.h"

#include "filter/filterengine.h"
#include "filter/hostnames.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orv::core {

// Both stamps are drawn from the shared counter, so no two stores start with the same value. The
// engine starts as emptyFilterEngine(), the same fallback setFilterEngine uses for a null pointer.
ShieldsStore::ShieldsStore()
    : m_sitesStamp(nextStamp())
    , m_engine(emptyFilterEngine())
    , m_engineStamp(nextStamp())
{ }

quint64 ShieldsStore::nextStamp()
{
    // Relaxed order is enough because only uniqueness is needed here; visibility comes from the
    // release stores of the stamps.
    static std::atomic<quint64> last {0};
    // fetch_add returns the old value, so the first stamp is 1: 0 becomes 1.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

QString ShieldsStore::siteKey(const QString &host)
{
    const QByteArray utf8 = host.toUtf8();
    const std::string normalized = normalizeHost(std::string_view(utf8.constData(), utf8.size()));
    std::string_view key(normalized);
    if (key.starts_with("www."))
        key.remove_prefix(4);
    return QString::fromUtf8(key.data(), qsizetype(key.size()));
}

SiteShields ShieldsStore::forSiteKey(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    // An empty key always answers with the defaults, even if load stored an entry under it.
    if (!key.isEmpty()) {
        const auto it = m_sites.constFind(key);
        if (it != m_sites.cend())
            return *it;
    }
    return m_defaults;
}

SiteShields ShieldsStore::forSite(const QString &host) const
{
    return forSiteKey(siteKey(host));
}

bool ShieldsStore::hasSite(const QString &host) const
{
    // The key is computed before locking, which keeps normalization out of the critical section.
    const QString key = siteKey(host);
    std::lock_guard lock(m_mutex);
    return m_sites.contains(key);
}

void ShieldsStore::setSite(const QString &host, const SiteShields &shields)
{
    const QString key = siteKey(host);
    if (key.isEmpty())
        return;
    {
        std::lock_guard lock(m_mutex);
        // The comparison uses the defaults at the moment of the call. A later setDefaults leaves
        // entries in place that now equal the new defaults.
        if (shields == m_defaults)
            m_sites.remove(key);
        else
            m_sites.insert(key, shields);
        // The stamp is written while the lock is still held, so a reader that sees the new stamp
        // also finds the new map under the lock.
        m_sitesStamp.store(nextStamp(), std::memory_order_release);
    }
    notifyChanged();
}

void ShieldsStore::resetSite(const QString &host)
{
    const QString key = siteKey(host);
    {
        std::lock_guard lock(m_mutex);
        // Nothing checks whether the entry exists or the key is empty. The stamp still changes and
        // onChanged still runs.
        m_sites.remove(key);
        m_sitesStamp.store(nextStamp(), std::memory_order_release);
    }
    notifyChanged();
}

SiteShields ShieldsStore::defaults() const
{
    std::lock_guard lock(m_mutex);
    return m_defaults;
}

void ShieldsStore::setDefaults(const SiteShields &shields)
{
    {
        std::lock_guard lock(m_mutex);
        m_defaults = shields;
        // The sites stamp covers the defaults too, because every site without an entry reads them.
        m_sitesStamp.store(nextStamp(), std::memory_order_release);
    }
    notifyChanged();
}

std::vector<SiteEntry> ShieldsStore::sites() const
{
    std::lock_guard lock(m_mutex);
    std::vector<SiteEntry> entries;
    entries.reserve(size_t(m_sites.size()));
    // QMap iterates in key order, so the entries come out sorted by site key.
    for (auto it = m_sites.cbegin(); it != m_sites.cend(); ++it)
        entries.push_back({it.key(), it.value()});
    return entries;
}

QByteArray ShieldsStore::toJson() const
{
    QJsonObject root;
    QJsonObject sites;
    {
        // The lock is held only while the values are copied into JSON objects; serializing to
        // bytes happens after it is released.
        std::lock_guard lock(m_mutex);
        root.insert(QLatin1String("Defaults"), siteShieldsToJson(m_defaults));
        for (auto it = m_sites.cbegin(); it != m_sites.cend(); ++it)
            sites.insert(it.key(), siteShieldsToJson(it.value()));
    }
    root.insert(QLatin1String("Sites"), sites);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

void ShieldsStore::load(const QByteArray &json)
{
    // Parsed before taking the lock; the content is replaced in one step.
    SiteShields defaults;
    QMap<QString, SiteShields> sites;
    const QJsonDocument document = QJsonDocument::fromJson(json);
    const QJsonObject root = document.object();
    // Invalid JSON, a non-object or an empty object leaves the built-in defaults and no sites, so
    // the call still replaces, and effectively resets, the content. Site keys are stored as
    // written in the file, without passing through siteKey.
    if (document.isObject() && !root.isEmpty()) {
        const QJsonValue defaultsValue = root.value(QLatin1String("Defaults"));
        if (defaultsValue.isObject())
            defaults = siteShieldsFromJson(defaultsValue.toObject());
        const QJsonValue sitesValue = root.value(QLatin1String("Sites"));
        if (sitesValue.isObject()) {
            const QJsonObject siteObjects = sitesValue.toObject();
            for (auto it = siteObjects.constBegin(); it != siteObjects.constEnd(); ++it) {
                // Entries whose value is not an object are skipped silently.
                if (it.value().isObject())
                    sites.insert(it.key(), siteShieldsFromJson(it.value().toObject()));
            }
        }
    }
    std::lock_guard lock(m_mutex);
    // The defaults and the sites are replaced under one lock, so no reader sees new defaults next
    // to old sites.
    m_defaults = defaults;
    m_sites = std::move(sites);
    m_sitesStamp.store(nextStamp(), std::memory_order_release);
}

std::shared_ptr<const FilterEngine> ShieldsStore::filterEngine() const
{
    return m_engine.load(std::memory_order_acquire);
}

void ShieldsStore::setFilterEngine(std::shared_ptr<const FilterEngine> engine)
{
    if (!engine)
        engine = emptyFilterEngine();
    // Under m_engineMutex the pointer and its stamp change as one pair, so two concurrent swaps
    // cannot leave one engine's stamp beside another's pointer.
    std::lock_guard lock(m_engineMutex);
    m_engine.store(std::move(engine), std::memory_order_release);
    m_engineStamp.store(nextStamp(), std::memory_order_release);
}

void ShieldsStore::markHttpsFailed(const QString &host)
{
    const QString key = siteKey(host);
    std::lock_guard lock(m_httpsMutex);
    // The set only grows. It is not written by toJson, and marking a host does not call onChanged.
    m_httpsFailed.insert(key);
}

bool ShieldsStore::isHttpsFailed(const QString &host) const
{
    return isKeyHttpsFailed(siteKey(host));
}

bool ShieldsStore::isKeyHttpsFailed(const QString &key) const
{
    std::lock_guard lock(m_httpsMutex);
    return m_httpsFailed.find(key) != m_httpsFailed.end();
}

void ShieldsStore::notifyChanged() const
{
    // onChanged may be left unset, in which case edits notify no one.
    if (onChanged)
        onChanged();
}

} // namespace orv::core
