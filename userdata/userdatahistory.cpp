/*
 * Implements UserData's history: recording visits, editing and clearing entries, searching,
 * ranking the address-box suggestions, and reading and writing the history file. Entries sit in
 * m_history as HistoryRecords with case-folded URL and title for matching, and m_historyIndex maps
 * each URL to its one-based position, so an absent URL reads as 0. Each change takes the mutex,
 * marks the history dirty, releases the lock and only then calls onHistoryChanged. writeHistory
 * sorts newest first, caps the list at maxHistoryEntries, writes the JSON by hand and clears the
 * dirty mark only on success.
 */
#include "userdata/userdata.h"

#include "app/isotime.h"
#include "app/paths.h"
#include "filter/hostnames.h"
#include "userdata/caselessmatcher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <limits>

Q_DECLARE_LOGGING_CATEGORY(lcUserData)

namespace orv::core {

namespace {

const QString historyFile = QStringLiteral("/verlauf.json");
// The smallest qint64 marks an unreadable time, so it sorts after every real time in newerFirst.
constexpr qint64 invalidTimeMs = std::numeric_limits<qint64>::min();
constexpr double msPerDay = 86400000.0;
// A bookmark's fixed score; a history entry beats it only with many recent visits, e.g. 100 visits
// just now score 100 * 10 / sqrt(0.1), about 3162.
constexpr double bookmarkScore = 1000.0;
constexpr double hostPrefixBonus = 50.0;

// Newest first; entries without a readable time last; the URL settles ties so that saving
// gives the same file for the same history.
bool newerFirst(const HistoryEntry *a, qint64 aMs, const HistoryEntry *b, qint64 bMs)
{
    if (aMs != bMs)
        return aMs > bMs;
    // Equal times fall back to QString's operator<, a comparison of UTF-16 units.
    return a->url < b->url;
}

// Appends text as a JSON string the way QJsonDocument writes it: UTF-8, with quotes, backslashes
// and control characters escaped. The history file is written by hand because building it as a
// QJsonArray of 20 000 objects costs several times more than writing the file itself.
void appendJsonString(QByteArray &out, QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    const char16_t *data = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        const char16_t c = data[i];
        // Printable ASCII other than quote and backslash is copied unchanged; 0x7f falls in this
        // range and is not escaped.
        if (c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\') {
            out.append(char(c));
            ++i;
            continue;
        }
        if (c < 0x80) {
            out.append('\\');
            switch (c) {
            case u'"':
                out.append('"');
                break;
            case u'\\':
                out.append('\\');
                break;
            case u'\b':
                out.append('b');
                break;
            case u'\f':
                out.append('f');
                break;
            case u'\n':
                out.append('n');
                break;
            case u'\r':
                out.append('r');
                break;
            case u'\t':
                out.append('t');
                break;
            default:
                out.append("u00");
                out.append(hex[c >> 4]);
                out.append(hex[c & 0xf]);
            }
            ++i;
            continue;
        }
        // A run of non-ASCII text; a surrogate half without its partner is escaped on its own.
        qsizetype end = i;
        // Collects a run of non-ASCII units: a valid surrogate pair is taken whole, and a lone
        // half ends the run so that it is escaped below.
        while (end < size && data[end] >= 0x80) {
            if (QChar::isHighSurrogate(data[end]) && end + 1 < size
                && QChar::isLowSurrogate(data[end + 1])) {
                end += 2;
                continue;
            }
            if (QChar::isSurrogate(data[end]))
                break;
            ++end;
        }
        // end equals i only when the run begins on a lone half; otherwise the run holds no lone
        // halves and its UTF-8 is well formed.
        if (end > i) {
            out.append(text.mid(i, end - i).toUtf8());
            i = end;
            continue;
        }
        out.append("\\u");
        for (int shift = 12; shift >= 0; shift -= 4)
            out.append(hex[(c >> shift) & 0xf]);
        ++i;
    }
    out.append('"');
}

} // namespace

void UserData::setLastVisit(HistoryRecord &record, const QDateTime &time)
{
    record.entry.lastVisit = time;
    // Keeps the millisecond form used for sorting and clearing; the cached text is marked stale,
    // so lastVisitText rebuilds it on the next save.
    record.lastVisitMs = time.isValid() ? time.toMSecsSinceEpoch() : invalidTimeMs;
    record.lastVisitTextKnown = false;
}

void UserData::setTitle(HistoryRecord &record, const QString &title)
{
    record.entry.title = title;
    // Every title change must go through here, or foldedTitle goes stale and searches miss the new
    // title.
    record.foldedTitle = title.toCaseFolded();
}

const QString &UserData::lastVisitText(const HistoryRecord &record)
{
    // Lazy cache held in mutable fields of a const record; callers hold the mutex, so only one
    // thread fills it.
    if (!record.lastVisitTextKnown) {
        record.lastVisitText = toIsoUtc(record.entry.lastVisit);
        record.lastVisitTextKnown = true;
    }
    return record.lastVisitText;
}

const QString &UserData::suggestionHost(const HistoryRecord &record)
{
    if (!record.hostKnown) {
        const QByteArray url = record.entry.url.toUtf8();
        QString host =
            QString::fromStdString(hostOf(std::string_view(url.constData(), url.size())));
        if (host.startsWith(QLatin1String("www.")))
            host.remove(0, 4);
        record.host = host;
        record.hostKnown = true;
    }
    return record.host;
}

void UserData::recordVisit(const QString &url, const QString &title)
{
    // Case-insensitive test for the "http" prefix, which covers http and https; other schemes are
    // not recorded.
    if (!url.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QMutexLocker lock(&m_mutex);
    // operator[] inserts 0 for a new URL, which the one-based scheme reads as absent; the
    // reference is then set to the new size.
    qsizetype &position = m_historyIndex[url];
    if (position == 0) { // new entry; positions are kept one-based in the index
        HistoryRecord fresh;
        fresh.entry.url = url;
        fresh.foldedUrl = url.toCaseFolded();
        m_history.append(std::move(fresh));
        position = m_history.size();
    }
    HistoryRecord &record = m_history[position - 1];
    ++record.entry.visits;
    setLastVisit(record, now);
    // A blank or whitespace-only title keeps the old one; an unchanged title skips the refolding.
    if (!title.trimmed().isEmpty() && title != record.entry.title)
        setTitle(record, title);
    m_historyDirty = true;
    // Unlocked before the callback, so the callback can call back into UserData without blocking
    // on the non-recursive mutex.
    lock.unlock();
    notifyHistoryChanged();
}

void UserData::setHistoryTitle(const QString &url, const QString &title)
{
    if (title.trimmed().isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    // value gives 0 for an unknown URL, so unknown addresses return without marking or notifying.
    const qsizetype position = m_historyIndex.value(url);
    if (position == 0)
        return;
    setTitle(m_history[position - 1], title);
    m_historyDirty = true;
    lock.unlock();
    notifyHistoryChanged();
}

void UserData::removeHistory(const QString &url)
{
    QMutexLocker lock(&m_mutex);
    // take removes the URL from the index and gives 0 when it was absent.
    const qsizetype position = m_historyIndex.take(url);
    if (position > 0) {
        // The last entry takes the place of the removed one.
        if (position < m_history.size()) {
            m_history[position - 1] = std::move(m_history.last());
            m_historyIndex[m_history[position - 1].entry.url] = position;
        }
        m_history.removeLast();
    }
    // The history is marked changed and the callback runs even when the URL was not present.
    m_historyDirty = true;
    lock.unlock();
    notifyHistoryChanged();
}

void UserData::clearHistory(const QDateTime &since)
{
    QMutexLocker lock(&m_mutex);
    if (!since.isValid()) {
        m_history.clear();
    } else {
        const qint64 sinceMs = since.toMSecsSinceEpoch();
        // A partial clear keeps entries without a readable time, since they cannot be placed after
        // since.
        m_history.removeIf([sinceMs](const HistoryRecord &record) {
            return record.lastVisitMs != invalidTimeMs && record.lastVisitMs >= sinceMs;
        });
    }
    // Removal shifts positions, so the whole index is rebuilt.
    rebuildHistoryIndex();
    m_historyDirty = true;
    lock.unlock();
    notifyHistoryChanged();
}

void UserData::notifyHistoryChanged() const
{
    if (onHistoryChanged)
        onHistoryChanged();
}

void UserData::rebuildHistoryIndex()
{
    m_historyIndex.clear();
    m_historyIndex.reserve(m_history.size());
    for (qsizetype i = 0; i < m_history.size(); ++i)
        m_historyIndex.insert(m_history[i].entry.url, i + 1);
}

QList<HistoryEntry> UserData::searchHistory(const QString &query, int limit) const
{
    // Folding happens before the lock is taken; an empty query matches every entry because an
    // empty needle always matches.
    const CaselessMatcher needle(query.trimmed());
    QMutexLocker lock(&m_mutex);
    QList<const HistoryRecord *> matches;
    matches.reserve(m_history.size());
    for (const HistoryRecord &record : m_history) {
        if (needle.matchesFolded(record.foldedUrl) || needle.matchesFolded(record.foldedTitle))
            matches.append(&record);
    }
    // A negative limit gives no results; only the first count matches are put in order.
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
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || limit <= 0)
        return {};
    const CaselessMatcher needle(trimmed);
    QMutexLocker lock(&m_mutex);

    // Candidates in order of appearance: bookmarks in tree order, then history. One candidate
    // per URL; a strictly better score for a URL already present replaces that candidate in its
    // place. History URLs are unique, so only the bookmarks' URLs need looking up.
    struct Candidate
    {
        const QString *title;
        const QString *url;
        bool isBookmark;
        double score;
    };
    QList<Candidate> candidates;
    // Keys are views of the bookmarks' URL strings, kept alive by the local bookmarks list until
    // the function returns.
    QHash<QStringView, qsizetype> bookmarkPosition;
    // History records of bookmarked addresses, with the position of their bookmark candidate.
    QHash<const HistoryRecord *, qsizetype> bookmarkedRecord;

    const QList<std::shared_ptr<Bookmark>> bookmarks = collectBookmarks();
    for (const auto &node : bookmarks) {
        // Bookmarks are matched on their raw text with matches(), which folds as it goes; history
        // uses its stored folded strings.
        if (node->isFolder || !(needle.matches(node->url) || needle.matches(node->title)))
            continue;
        // Exact comparison: "a/" and "a" make two candidates, unlike in findBookmark.
        if (bookmarkPosition.contains(node->url))
            continue; // the same address bookmarked twice: the first one stays
        bookmarkPosition.insert(node->url, candidates.size());
        // A bookmarked address that is also in history is remembered, so its history record
        // competes for the bookmark's slot instead of adding a second line.
        const qsizetype position = m_historyIndex.value(node->url);
        if (position > 0)
            bookmarkedRecord.insert(&m_history[position - 1], candidates.size());
        candidates.append({&node->title, &node->url, true, bookmarkScore});
    }

    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    for (const HistoryRecord &record : m_history) {
        const HistoryEntry &entry = record.entry;
        if (!needle.matchesFolded(record.foldedUrl) && !needle.matchesFolded(record.foldedTitle))
            continue;
        double ageDays = 0;
        if (record.lastVisitMs != invalidTimeMs)
            ageDays = double(nowMs - record.lastVisitMs) / msPerDay;
        // Example: 3 visits 9 days ago give 30 / 3 = 10; ages under 0.1 day, future times
        // included, use 0.1, so the score tops out near 31.6 per visit.
        double score = entry.visits * 10.0 / std::sqrt(std::max(ageDays, 0.1));
        if (needle.isPrefixOf(suggestionHost(record)))
            score += hostPrefixBonus;
        const Candidate candidate {&entry.title, &entry.url, false, score};
        // Skips the hash lookup when no matched bookmark is in history.
        const auto it = bookmarkedRecord.isEmpty() ? bookmarkedRecord.cend()
                                                   : bookmarkedRecord.constFind(&record);
        if (it == bookmarkedRecord.cend())
            candidates.append(candidate);
        else if (score > candidates[*it].score)
            candidates[*it] = candidate;
    }

    // Best first; among equal scores the order of appearance stays.
    QList<qsizetype> order(candidates.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    // limit is positive here, checked above.
    const qsizetype count = std::min<qsizetype>(limit, order.size());
    std::partial_sort(
        order.begin(), order.begin() + count, order.end(), [&candidates](qsizetype a, qsizetype b) {
            if (candidates[a].score != candidates[b].score)
                return candidates[a].score > candidates[b].score;
            // Ties keep candidate order, so bookmarks stay ahead of history entries with the same
            // score.
            return a < b;
        });
    QList<Suggestion> result;
    result.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const Candidate &c = candidates[order[i]];
        // The pointers are dereferenced while the lock is still held.
        result.append({*c.title, *c.url, c.isBookmark, c.score});
    }
    return result;
}

bool UserData::save()
{
    QMutexLocker lock(&m_mutex);
    // History is written only when it is dirty; settings are always written, and both writes are
    // tried even when the first one fails.
    const bool historyWritten = !m_historyDirty || writeHistory();
    const bool settingsWritten = writeSettings();
    return historyWritten && settingsWritten;
}

bool UserData::saveHistory()
{
    QMutexLocker lock(&m_mutex);
    return !m_historyDirty || writeHistory();
}

void UserData::loadHistory()
{
    const QJsonDocument document = QJsonDocument::fromJson(readFile(m_folder + historyFile));
    const QJsonArray array = document.array(); // empty unless the document is an array
    m_history.reserve(array.size());
    m_historyIndex.reserve(array.size());
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        const QString url = object.value(QLatin1String("Url")).toString();
        // Entries with no URL and repeats of an earlier URL are dropped; the first occurrence
        // wins, which in a file written newest first is the newest.
        if (url.isEmpty() || m_historyIndex.contains(url))
            continue;
        HistoryRecord record;
        record.entry.url = url;
        record.foldedUrl = url.toCaseFolded();
        setTitle(record, object.value(QLatin1String("Title")).toString());
        setLastVisit(record, parseIsoUtc(object.value(QLatin1String("LastVisitUtc")).toString()));
        // A missing or non-integer Visits gives 0.
        record.entry.visits = object.value(QLatin1String("Visits")).toInt(0);
        m_history.append(std::move(record));
        m_historyIndex.insert(url, m_history.size());
    }
    // Loading does not mark the history dirty, so dropped duplicates leave the file only after the
    // next change.
    m_historyDirty = false;
}

bool UserData::writeHistory()
{
    QList<const HistoryRecord *> ordered;
    ordered.reserve(m_history.size());
    for (const HistoryRecord &record : std::as_const(m_history))
        ordered.append(&record);
    // newerFirst never ties two distinct URLs, so the file order is fully determined by the
    // history.
    std::sort(ordered.begin(), ordered.end(), [](const HistoryRecord *a, const HistoryRecord *b) {
        return newerFirst(&a->entry, a->lastVisitMs, &b->entry, b->lastVisitMs);
    });

    // Written in the indented form of QJsonDocument, keys in its order.
    const qsizetype kept = std::min<qsizetype>(ordered.size(), maxHistoryEntries);
    QByteArray json;
    // About 220 bytes per entry reserved as an estimate; the buffer grows if needed.
    json.reserve(kept * 220 + 8);
    json.append("[\n");
    for (qsizetype i = 0; i < kept; ++i) {
        const HistoryRecord &record = *ordered[i];
        json.append("    {\n        \"LastVisitUtc\": ");
        appendJsonString(json, lastVisitText(record));
        json.append(",\n        \"Title\": ");
        appendJsonString(json, record.entry.title);
        json.append(",\n        \"Url\": ");
        appendJsonString(json, record.entry.url);
        json.append(",\n        \"Visits\": ");
        json.append(QByteArray::number(record.entry.visits));
        // No comma after the last object; an empty history writes "[\n]\n".
        json.append(i + 1 < kept ? "\n    },\n" : "\n    }\n");
    }
    json.append("]\n");

    // Entries beyond the cap are dropped for good, from the file and from memory.
    if (kept < ordered.size()) {
        QList<HistoryRecord> newest;
        newest.reserve(kept);
        for (qsizetype i = 0; i < kept; ++i)
            newest.append(*ordered[i]);
        // The pointers refer to records in the old list, so they are dropped before that list is
        // replaced.
        ordered.clear();
        m_history = std::move(newest);
        rebuildHistoryIndex();
    }

    // On failure the dirty mark stays set, so the next save tries again.
    if (!writeFileAtomic(m_folder + historyFile, json)) {
        qCWarning(lcUserData) << "cannot write" << m_folder + historyFile;
        return false;
    }
    m_historyDirty = false;
    return true;
}

} // namespace orv::core
