#include "filter/filterliststore.h"

#include "app/isotime.h"
#include "app/paths.h"
#include "filter/builtinfilterlist.h"
#include "filter/filterengine.h"
#include "filter/filterparser.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QThreadPool>

#include <vector>

Q_LOGGING_CATEGORY(lcFilterLists, "orv.filter.lists")

namespace orv::core {

namespace {

constexpr qint64 refreshSeconds = 86400;

// The catalogue list of scam and malware sites: its host rules block page loads too.
const QLatin1StringView harmfulSitesListId("ublock-badware");

QString statesPath(const QString &dir)
{
    return dir + QStringLiteral("/listen.json");
}

QString ownRulesPath(const QString &dir)
{
    return dir + QStringLiteral("/eigene-regeln.txt");
}

// The compiled engine of the last compile, kept for the next start.
QString storedEnginePath(const QString &dir)
{
    return dir + QStringLiteral("/regeln-kompiliert.bin");
}

std::string_view view(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

// An error page, a login portal or a captive portal answers with HTML; a filter list never
// starts with a markup tag.
bool looksLikeHtml(const QByteArray &bytes)
{
    QByteArray head = bytes.left(1024).trimmed();
    if (head.startsWith("\xEF\xBB\xBF"))
        head = head.mid(3).trimmed();
    if (!head.startsWith('<'))
        return false;
    head = head.toLower();
    return head.contains("<!doctype html") || head.contains("<html") || head.contains("<head")
        || head.contains("<body") || head.startsWith("<?xml");
}

// Text lists hold no control bytes but tab, line feed, vertical tab, form feed and carriage
// return; a compressed or binary body almost always does within its first few bytes.
bool hasBinaryBytes(const QByteArray &bytes)
{
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && (byte < '\t' || byte > '\r'))
            return true;
    }
    return false;
}

// Below this size a stored copy may shrink freely: a list that small says little about what
// its next version should look like.
constexpr qint64 tinyListBytes = 16 * 1024;
// The share of rule lines that must be rules, in percent. Real lists stay well above it even
// with the scriptlets and options this browser skips (the uBlock lists, the lowest, near 40 %);
// an error message, a JSON answer or a page of prose falls far below: the parser takes any
// word for an address pattern, but no list writes a pattern with a space in it.
constexpr int minAcceptedPercent = 25;

struct DownloadCheck
{
    QString error; // empty when the download may replace the stored copy
    int rules = 0;
};

// Whether a download looks like the list it claims to be. storedBytes is the size of the copy
// it would replace (0 when there is none).
DownloadCheck checkDownload(const QByteArray &bytes, qint64 storedBytes)
{
    DownloadCheck check;
    if (hasBinaryBytes(bytes)) {
        check.error = QStringLiteral("Download verworfen: Binärdaten statt einer Filterliste");
        return check;
    }
    if (looksLikeHtml(bytes)) {
        check.error = QStringLiteral("Liste ist leer");
        return check;
    }
    const ParsedList parsed = parseFilterText(view(bytes));
    check.rules = int(parsed.networkRuleCount() + parsed.cosmeticRules.size()
        + parsed.proceduralRules.size() + parsed.scriptletRules.size());
    if (check.rules == 0) {
        check.error = QStringLiteral("Liste ist leer");
        return check;
    }
    qint64 prose = 0;
    for (const std::unique_ptr<NetworkRule> &rule : parsed.networkRules) {
        if (rule->pattern.find_first_of(" \t") != std::string::npos)
            ++prose;
    }
    const qint64 lines = check.rules + qint64(parsed.badfilterKeys.size()) + parsed.rejected;
    const qint64 accepted = lines - parsed.rejected - prose;
    if (accepted * 100 < lines * minAcceptedPercent) {
        check.error = QStringLiteral("Download verworfen: nur %1 von %2 Regelzeilen verständlich")
                          .arg(accepted)
                          .arg(lines);
        return check;
    }
    if (storedBytes >= tinyListBytes && qint64(bytes.size()) * 2 < storedBytes) {
        check.error = QStringLiteral("Download verworfen: mit %1 KiB weniger als halb so groß "
                                     "wie die gespeicherte Liste (%2 KiB)")
                          .arg((bytes.size() + 1023) / 1024)
                          .arg((storedBytes + 1023) / 1024);
        return check;
    }
    return check;
}

} // namespace

FilterListStore::FilterListStore(const QString &dir)
    : m_dir(dir)
{
    if (!QDir().mkpath(m_dir))
        qCWarning(lcFilterLists) << "filter folder cannot be created:" << m_dir;
    load();
    for (const FilterListInfo &info : filterListCatalogue()) {
        if (m_states.find(info.id) != m_states.end())
            continue;
        FilterListState state;
        state.id = info.id;
        state.enabled = info.defaultEnabled;
        m_states.emplace(info.id, state);
    }
}

QString FilterListStore::listPath(const QString &id) const
{
    return m_dir + QLatin1Char('/') + id + QStringLiteral(".txt");
}

void FilterListStore::load()
{
    const QJsonDocument document = QJsonDocument::fromJson(readFile(statesPath(m_dir)));
    const QJsonArray array = document.array(); // empty unless the root is an array
    for (const QJsonValue &element : array) {
        const QJsonObject object = element.toObject();
        const QString id = object.value(QLatin1String("Id")).toString();
        if (id.isEmpty() || m_states.find(id) != m_states.end())
            continue;
        FilterListState state;
        state.id = id;
        state.enabled = object.value(QLatin1String("Enabled")).toBool(false);
        state.updatedUtc = parseIsoUtc(object.value(QLatin1String("UpdatedUtc")).toString());
        state.rules = object.value(QLatin1String("Rules")).toInt(0);
        state.error = object.value(QLatin1String("Error")).toString();
        m_states.emplace(id, state);
    }
}

void FilterListStore::save() const
{
    QJsonArray array;
    for (const auto &[id, state] : m_states) {
        QJsonObject object;
        object.insert(QLatin1String("Id"), id);
        object.insert(QLatin1String("Enabled"), state.enabled);
        object.insert(QLatin1String("UpdatedUtc"),
            state.updatedUtc.isValid() ? QJsonValue(toIsoUtc(state.updatedUtc))
                                       : QJsonValue(QJsonValue::Null));
        object.insert(QLatin1String("Rules"), state.rules);
        object.insert(QLatin1String("Error"),
            state.error.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(state.error));
        array.append(object);
    }
    if (!writeFileAtomic(statesPath(m_dir), QJsonDocument(array).toJson(QJsonDocument::Indented)))
        qCWarning(lcFilterLists) << "listen.json cannot be written in" << m_dir;
}

FilterListState &FilterListStore::stateFor(const QString &id)
{
    FilterListState &state = m_states[id];
    state.id = id;
    return state;
}

FilterListState FilterListStore::state(const QString &id) const
{
    const auto it = m_states.find(id);
    if (it != m_states.end())
        return it->second;
    FilterListState unknown;
    unknown.id = id;
    return unknown;
}

void FilterListStore::setEnabled(const QString &id, bool enabled)
{
    stateFor(id).enabled = enabled;
    save();
}

void FilterListStore::setError(const QString &id, const QString &error)
{
    stateFor(id).error = error;
    save();
}

bool FilterListStore::storeDownloaded(const QString &id, const QByteArray &bytes)
{
    FilterListState &state = stateFor(id);
    const DownloadCheck check = checkDownload(bytes, QFileInfo(listPath(id)).size());
    bool stored = false;
    if (!check.error.isEmpty()) {
        state.error = check.error;
    } else if (!writeFileAtomic(listPath(id), bytes)) {
        state.error = QStringLiteral("Liste konnte nicht gespeichert werden");
    } else {
        state.updatedUtc = QDateTime::currentDateTimeUtc();
        state.rules = check.rules;
        state.error.clear();
        stored = true;
    }
    save();
    return stored;
}

QList<FilterListInfo> FilterListStore::dueLists(const QDateTime &nowUtc) const
{
    QList<FilterListInfo> due;
    for (const FilterListInfo &info : filterListCatalogue()) {
        const FilterListState current = state(info.id);
        if (!current.enabled)
            continue;
        // A time stamp in the future (the clock was set back) would otherwise hold the list
        // back until that moment comes.
        if (!current.updatedUtc.isValid() || current.updatedUtc.secsTo(nowUtc) > refreshSeconds
            || current.updatedUtc > nowUtc || !QFileInfo::exists(listPath(info.id)))
            due.append(info);
    }
    return due;
}

QList<FilterListInfo> FilterListStore::enabledLists() const
{
    QList<FilterListInfo> enabled;
    for (const FilterListInfo &info : filterListCatalogue()) {
        if (state(info.id).enabled)
            enabled.append(info);
    }
    return enabled;
}

FilterInputs FilterListStore::compileInputs() const
{
    FilterInputs inputs;
    for (const FilterListInfo &info : filterListCatalogue()) {
        const QString path = listPath(info.id);
        if (state(info.id).enabled && QFileInfo::exists(path))
            inputs.listPaths.append(path);
    }
    if (!m_ownRulesDir.isEmpty())
        inputs.ownRules = readFile(ownRulesPath(m_ownRulesDir));
    inputs.storedEnginePath = storedEnginePath(m_dir);
    return inputs;
}

QByteArray filterInputsIdentity(const QList<QByteArray> &listTexts, const FilterInputs &inputs)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&hash](QByteArrayView part) {
        hash.addData(QByteArray::number(qlonglong(part.size())) + ':');
        hash.addData(part);
    };
    add(builtinFilterList());
    for (qsizetype i = 0; i < inputs.listPaths.size(); ++i) {
        // A list's name decides how it is compiled; its text is summed by the file checksum.
        add(QFileInfo(inputs.listPaths[i]).completeBaseName().toUtf8());
        const QByteArray text = i < listTexts.size() ? listTexts[i] : QByteArray();
        const uint64_t sum = engineFileChecksum(
            reinterpret_cast<const unsigned char *>(text.constData()), size_t(text.size()));
        add(QByteArray::number(qulonglong(sum), 16) + ' ' + QByteArray::number(text.size()));
    }
    add(inputs.ownRules);
    return hash.result();
}

namespace {

// Writes go one at a time; a write whose engine is older than the last one handed over is
// dropped, since that newer one follows.
struct StoredEngineWrites
{
    QMutex mutex;
    quint64 latest = 0;
};

StoredEngineWrites &storedEngineWrites()
{
    static StoredEngineWrites writes;
    return writes;
}

void storeEngine(std::shared_ptr<const FilterEngine> engine, const QString &path,
    const QByteArray &identity, EngineStoring storing)
{
    quint64 ticket = 0;
    {
        const QMutexLocker lock(&storedEngineWrites().mutex);
        ticket = ++storedEngineWrites().latest;
    }
    auto write = [engine = std::move(engine), path, identity, ticket] {
        StoredEngineWrites &writes = storedEngineWrites();
        const QMutexLocker lock(&writes.mutex);
        if (ticket == writes.latest && !writeEngineFile(path, engine->store(identity)))
            qCWarning(lcFilterLists) << "compiled engine could not be stored";
    };
    if (storing == EngineStoring::InBackground)
        QThreadPool::globalInstance()->start(std::move(write));
    else
        write();
}

} // namespace

std::shared_ptr<const FilterEngine> buildFilterEngine(
    const FilterInputs &inputs, EngineStoring storing)
{
    QList<QByteArray> texts;
    for (const QString &path : inputs.listPaths)
        texts.append(readFile(path));

    // Own rules are the profile's and stay inside its container: an engine that holds them is
    // neither stored beside the lists nor taken from there.
    const bool storable = !inputs.storedEnginePath.isEmpty() && inputs.ownRules.isEmpty();
    QByteArray identity;
    if (storable) {
        identity = filterInputsIdentity(texts, inputs);
        QString why;
        if (std::shared_ptr<const FilterEngine> stored =
                FilterEngine::load(EngineFile::open(inputs.storedEnginePath, identity, &why)))
            return stored;
        if (why.isEmpty())
            why = QStringLiteral("tables do not hold together");
        qCDebug(lcFilterLists) << "stored engine not used:" << why;
    }

    std::vector<ParsedList> lists;
    // The built-in list, the own rules and the lists the catalogue marks may run "trusted-"
    // scriptlets.
    lists.push_back(parseFilterText(view(builtinFilterList()), true));
    lists.back().blocksSites = true;
    for (qsizetype i = 0; i < inputs.listPaths.size(); ++i) {
        if (texts[i].isEmpty())
            continue;
        const QString id = QFileInfo(inputs.listPaths[i]).completeBaseName();
        lists.push_back(parseFilterText(view(texts[i]), isTrustedFilterList(id)));
        lists.back().blocksSites = id == harmfulSitesListId;
        texts[i] = QByteArray();
    }
    if (!inputs.ownRules.isEmpty())
        lists.push_back(parseFilterText(view(inputs.ownRules), true));
    std::shared_ptr<const FilterEngine> engine = FilterEngine::build(std::move(lists));
    if (storable)
        storeEngine(engine, inputs.storedEnginePath, identity, storing);
    return engine;
}

QString loadOwnRules(const QString &dir)
{
    return QString::fromUtf8(readFile(ownRulesPath(dir)));
}

bool saveOwnRules(const QString &dir, const QString &text)
{
    return writeFileAtomic(ownRulesPath(dir), text.toUtf8());
}

} // namespace orv::core
