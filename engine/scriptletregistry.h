#pragma once

#include "filter/scriptletlibrary.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QWebEngineProfile;

namespace orv::core {
class FilterEngine;
class ShieldsStore;
} // namespace orv::core

namespace orv::app {

// The scriptlets of one web profile. A page script cannot be chosen per frame, so each tab of
// the profile carries one main-world script ("orv-scriptlets", document creation, every frame)
// that holds the calls of every frame host this profile is about to load and picks its own
// frame's. Tabs announce each host before its document can exist: the main-frame navigation
// and the frame requests the interceptor sees. A host whose calls are the generic ones adds
// nothing; the script grows only by the hosts that have calls of their own, at most MaxHosts of
// them, the oldest dropped first. Where a change of the profile's scripts reaches every document
// made after it, the script is one of the profile's; elsewhere every tab puts it in its page,
// whose main frame a change reaches before the next document. Used on the GUI thread.
class ScriptletRegistry : public QObject
{
    Q_OBJECT
public:
    static constexpr size_t MaxHosts = 256;

    ScriptletRegistry(core::ShieldsStore &shields, QWebEngineProfile *profile);
    ~ScriptletRegistry() override;

    // A frame of the host (normalised) is about to load. Cheap when the host is known. True
    // when the script changed for it (the host has calls of its own and was not in it).
    bool noteHost(const std::string &host);
    bool noteUrl(const QString &url);
    // The shields or the filter engine changed: every known host is selected again.
    void refresh();
    // The page script every frame of the profile runs; empty when there is nothing to run.
    QString script() const { return m_script; }
    // Whether the profile carries it; if not, each tab puts it in its page.
    bool inProfile() const;

Q_SIGNALS:
    // script() changed: the tabs put the new one in their pages.
    void scriptChanged();

private:
    std::vector<core::ScriptletCall> select(const std::string &host) const;
    bool checkEngine();
    void rebuildScript();

    core::ShieldsStore &m_shields;
    QPointer<QWebEngineProfile> m_profile; // null when the tabs carry the script
    std::shared_ptr<const core::FilterEngine> m_engine; // the one the selections are from
    std::vector<core::ScriptletCall> m_generic;
    std::unordered_map<std::string, std::vector<core::ScriptletCall>> m_own;
    std::deque<std::string> m_ownOrder; // oldest first
    std::unordered_set<std::string> m_plain; // hosts known to get the generic calls
    QString m_script;
    uint64_t m_generation = 0; // counts the changes of m_script
};

} // namespace orv::app
