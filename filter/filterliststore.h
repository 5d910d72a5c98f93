#pragma once

#include "filter/filterlistcatalogue.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

// What is known about each downloadable filter list ("listen.json"), the stored copies of the
// lists, the user's own rules, and the build of a filter engine from all of them.
namespace orv::core {

class FilterEngine;

struct FilterListState
{
    QString id;
    bool enabled = false;
    QDateTime updatedUtc; // invalid when never downloaded
    int rules = 0; // rule count of the stored file
    QString error; // empty when the last attempt succeeded
};

// What an engine is compiled from: stored list files in catalogue order and the own rules of
// the profile.
struct FilterInputs
{
    QStringList listPaths;
    QByteArray ownRules;
    // Where the compiled engine is kept between starts; empty for none.
    QString storedEnginePath;
};

// Used on the GUI thread only.
class FilterListStore
{
public:
    // Creates the folder when needed and loads "listen.json"; catalogue lists without a state
    // get their default. Writes nothing.
    explicit FilterListStore(const QString &dir);

    QString dir() const { return m_dir; }
    // The folder of the own rules ("eigene-regeln.txt"); the browser sets the open profile's,
    // so they stay inside its container. Empty (the default): no own rules.
    QString ownRulesDir() const { return m_ownRulesDir; }
    void setOwnRulesDir(const QString &dir) { m_ownRulesDir = dir; }
    // The file holding the last good download of a list.
    QString listPath(const QString &id) const;

    FilterListState state(const QString &id) const;
    void setEnabled(const QString &id, bool enabled);
    // Records a failed attempt; the stored file, time and count stay valid.
    void setError(const QString &id, const QString &error);
    // Validates and stores a downloaded list; false (previous copy kept, error recorded) when
    // it is not a list (binary, markup, no usable rule, mostly lines the parser rejects), when
    // it shrank to less than half of a stored copy that is not tiny, or cannot be written.
    bool storeDownloaded(const QString &id, const QByteArray &bytes);

    // Enabled lists that were never downloaded, are older than a day, or lost their file.
    QList<FilterListInfo> dueLists(const QDateTime &nowUtc) const;
    QList<FilterListInfo> enabledLists() const;
    FilterInputs compileInputs() const;

private:
    void load();
    void save() const;
    FilterListState &stateFor(const QString &id);

    QString m_dir;
    QString m_ownRulesDir;
    std::map<QString, FilterListState> m_states;
};

// When a freshly compiled engine is written to the stored engine path.
enum class EngineStoring {
    BeforeReturning,
    // On the global thread pool after the engine is returned, so that its first requests do
    // not wait for the file. Of several engines waiting to be written, only the one compiled
    // last is.
    InBackground,
};

// Parses the built-in list, the stored lists and the own rules, in this order, into an engine.
// Runs on a worker thread; touches nothing but the files named in the inputs. With a stored
// engine path, the engine stored there is used when it was made by this build from the same
// inputs; otherwise the engine is compiled and stored there for the next start.
std::shared_ptr<const FilterEngine> buildFilterEngine(
    const FilterInputs &inputs, EngineStoring storing = EngineStoring::BeforeReturning);

// 32 bytes that change whenever the built-in list, a list file's name or content, or the own
// rules change; the texts are those the compile reads.
QByteArray filterInputsIdentity(const QList<QByteArray> &listTexts, const FilterInputs &inputs);

// "eigene-regeln.txt" of the folder; empty when missing.
QString loadOwnRules(const QString &dir);
[[nodiscard]] bool saveOwnRules(const QString &dir, const QString &text);

} // namespace orv::core
