#include "userdata/userdata.h"

#include "app/isotime.h"
#include "app/paths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

Q_DECLARE_LOGGING_CATEGORY(lcUserData)

namespace orv::core {

namespace {

const QString historyFile = QStringLiteral("/verlauf.json");
constexpr qint64 invalidTimeMs = std::numeric_limits<qint64>::min();
constexpr double msPerDay = 86400000.0;
constexpr double bookmarkScore = 1000.0;
constexpr double hostPrefixBonus = 50.0;

// The host of a URL as the filter layer's hostOf gives it: ACE form, lower case, without
// brackets or a final dot; empty for text without a host.
// TODO: call orv::core::hostOf from filter/ once it is available there.
QString hostOfUrl(const QString &url)
{
    const QUrl parsed(url);
    if (!parsed.isValid())
        return {};
    QString host = parsed.host(QUrl::FullyEncoded);
    qsizetype begin = 0;
    while (begin < host.size() && (host[begin] == u' ' || host[begin] == u'\t'))
        ++begin;
    qsizetype end = host.size();
    while (
        end > begin && (host[end - 1] == u' ' || host[end - 1] == u'\t' || host[end - 1] == u'.'))
        --end;
    host = host.mid(begin, end - begin);
    if (host.size() > 1 && host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    return host.toLower();
}

// Newest first; entries without a readable time last; the URL settles ties so that saving
// gives the same file for the same history.
bool newerFirst(const HistoryEntry *a, qint64 aMs, const HistoryEntry *b, qint64 bMs)
{
    if (aMs != bMs)
        return aMs > bMs;
    return a->url < b->url;
}

} // namespace

void UserData::setLastVisit(HistoryRecord &record, const QDateTime &time)
{
    record.entry.lastVisit = time;
    record.lastVisitMs = time.isValid() ? time.toMSecsSinceEpoch() : invalidTimeMs;
}

const QString &UserData::suggestionHost(const HistoryRecord &record)
{
    if (!record.hostKnown) {
        QString host = hostOfUrl(record.entry.url);
        if (host.startsWith(QLatin1String("www.")))
            host.remove(0, 4);
        record.host = host;
        record.hostKnown = true;
    }
    return record.host;
}

void UserData::recordVisit(const QString &url, const QString &title)
{
    if (!url.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QMutexLocker lock(&m_mutex);
    HistoryRecord &record = m_history[url];
    if (record.entry.url.isEmpty())
        record.entry.url = url;
    ++record.entry.visits;
    setLastVisit(record, now);
    if (!title.trimmed().isEmpty())
        record.entry.title = title;
    m_historyDirty = true;
}

void UserData::setHistoryTitle(const QString &url, const QString &title)
{
    if (title.trimmed().isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    const auto it = m_history.find(url);
    if (it == m_history.end())
        return;
    it->entry.title = title;
    m_historyDirty = true;
}

void UserData::removeHistory(const QString &url)
{
    QMutexLocker lock(&m_mutex);
    m_history.remove(url);
    m_historyDirty = true;
}

void UserData::clearHistory(const QDateTime &since)
{
    QMutexLocker lock(&m_mutex);
    if (!since.isValid()) {
        m_history.clear();
    } else {
        const qint64 sinceMs = since.toMSecsSinceEpoch();
        m_history.removeIf([sinceMs](const QHash<QString, HistoryRecord>::iterator &it) {
            return it->lastVisitMs != invalidTimeMs && it->lastVisitMs >= sinceMs;
        });
    }
    m_historyDirty = true;
}

QList<HistoryEntry> UserData::searchHistory(const QString &query, int limit) const
{
    const QString needle = query.trimmed();
    QMutexLocker lock(&m_mutex);
    QList<const HistoryRecord *> matches;
    matches.reserve(needle.isEmpty() ? m_history.size() : 64);
    for (const HistoryRecord &record : m_history) {
        if (needle.isEmpty() || record.entry.url.contains(needle, Qt::CaseInsensitive)
            || record.entry.title.contains(needle, Qt::CaseInsensitive))
            matches.append(&record);
    }
    const qsizetype count = std::clamp<qsizetype>(limit, 0, matches.size());
    std::partial_sort(matches.begin(), matches.begin() + count, matches.end(),
        [](const HistoryRecord *a, const HistoryRecord *b) {
            return newerFirst(&a->entry, a->lastVisitMs, &b->entry, b->lastVisitMs);
        });
    QList<HistoryEntry> result;
    result.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        result.append(matches[i]->entry);
    return result;
}

QList<Suggestion> UserData::suggestions(const QString &text, int limit) const
{
    const QString needle = text.trimmed();
    if (needle.isEmpty() || limit <= 0)
        return {};
    QMutexLocker lock(&m_mutex);

    // Candidates keep the position of their first appearance; a better score for the same URL
    // replaces the candidate in place.
    QList<Suggestion> candidates;
    QHash<QString, qsizetype> position;
    auto offer = [&](Suggestion &&candidate) {
        const auto it = position.constFind(candidate.url);
        if (it == position.cend()) {
            position.insert(candidate.url, candidates.size());
            candidates.append(std::move(candidate));
        } else if (candidate.score > candidates[*it].score) {
            candidates[*it] = std::move(candidate);
        }
    };

    for (const auto &node : collectBookmarks()) {
        if (node->isFolder)
            continue;
        if (node->url.contains(needle, Qt::CaseInsensitive)
            || node->title.contains(needle, Qt::CaseInsensitive))
            offer({node->title, node->url, true, bookmarkScore});
    }

    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    for (const HistoryRecord &record : m_history) {
        const HistoryEntry &entry = record.entry;
        if (!entry.url.contains(needle, Qt::CaseInsensitive)
            && !entry.title.contains(needle, Qt::CaseInsensitive))
            continue;
        double ageDays = 0;
        if (record.lastVisitMs != invalidTimeMs)
            ageDays = double(nowMs - record.lastVisitMs) / msPerDay;
        double score = entry.visits * 10.0 / std::sqrt(std::max(ageDays, 0.1));
        if (suggestionHost(record).startsWith(needle, Qt::CaseInsensitive))
            score += hostPrefixBonus;
        offer({entry.title, entry.url, false, score});
    }

    // Best first; among equal scores the order of appearance stays.
    QList<qsizetype> order(candidates.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    const qsizetype count = std::min<qsizetype>(limit, order.size());
    std::partial_sort(
        order.begin(), order.begin() + count, order.end(), [&candidates](qsizetype a, qsizetype b) {
            if (candidates[a].score != candidates[b].score)
                return candidates[a].score > candidates[b].score;
            return a < b;
        });
    QList<Suggestion> result;
    result.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        result.append(candidates[order[i]]);
    return result;
}

bool UserData::save()
{
    QMutexLocker lock(&m_mutex);
    const bool historyWritten = !m_historyDirty || writeHistory();
    const bool settingsWritten = writeSettings();
    return historyWritten && settingsWritten;
}

void UserData::loadHistory()
{
    const QJsonDocument document = QJsonDocument::fromJson(readFile(m_folder + historyFile));
    const QJsonArray array = document.array(); // empty unless the document is an array
    m_history.reserve(array.size());
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        const QString url = object.value(QLatin1String("Url")).toString();
        if (url.isEmpty() || m_history.contains(url))
            continue;
        HistoryRecord record;
        record.entry.url = url;
        record.entry.title = object.value(QLatin1String("Title")).toString();
        setLastVisit(record, parseIsoUtc(object.value(QLatin1String("LastVisitUtc")).toString()));
        record.entry.visits = object.value(QLatin1String("Visits")).toInt(0);
        m_history.insert(url, record);
    }
    m_historyDirty = false;
}

bool UserData::writeHistory()
{
    QList<const HistoryRecord *> ordered;
    ordered.reserve(m_history.size());
    for (const HistoryRecord &record : std::as_const(m_history))
        ordered.append(&record);
    std::sort(ordered.begin(), ordered.end(), [](const HistoryRecord *a, const HistoryRecord *b) {
        return newerFirst(&a->entry, a->lastVisitMs, &b->entry, b->lastVisitMs);
    });

    // Older entries beyond the cap are dropped for good, from the file and from memory.
    const qsizetype kept = std::min<qsizetype>(ordered.size(), maxHistoryEntries);
    QJsonArray array;
    for (qsizetype i = 0; i < kept; ++i) {
        const HistoryEntry &entry = ordered[i]->entry;
        array.append(QJsonObject {
            {QStringLiteral("Url"), entry.url},
            {QStringLiteral("Title"), entry.title},
            {QStringLiteral("LastVisitUtc"), toIsoUtc(entry.lastVisit)},
            {QStringLiteral("Visits"), entry.visits},
        });
    }
    if (kept < ordered.size()) {
        QHash<QString, HistoryRecord> newest;
        newest.reserve(kept);
        for (qsizetype i = 0; i < kept; ++i)
            newest.insert(ordered[i]->entry.url, *ordered[i]);
        ordered.clear();
        m_history = std::move(newest);
    }

    if (!writeFileAtomic(
            m_folder + historyFile, QJsonDocument(array).toJson(QJsonDocument::Indented))) {
        qCWarning(lcUserData) << "cannot write" << m_folder + historyFile;
        return false;
    }
    m_historyDirty = false;
    return true;
}

} // namespace orv::core
