#pragma once

#include "filter/scriptletlibrary.h"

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

// The scriptlets of one web profile. A page script cannot be chosen per frame, so the profile
// carries one main-world script ("orv-scriptlets", document creation, every frame) that holds
// the calls of every frame host this profile is about to load and picks its own frame's. Tabs
// announce each host before its document can exist: the main-frame navigation and the frame
// requests the interceptor sees. A host whose calls are the generic ones adds nothing; the
// script grows only by the hosts that have calls of their own, at most MaxHosts of them, the
// oldest dropped first. Used on the GUI thread.
class ScriptletRegistry
{
public:
    static constexpr size_t MaxHosts = 256;

    ScriptletRegistry(core::ShieldsStore &shields, QWebEngineProfile *profile);
    ~ScriptletRegistry();

    // A frame of the host (normalised) is about to load. Cheap when the host is known.
    void noteHost(const std::string &host);
    void noteUrl(const QString &url);
    // The shields or the filter engine changed: every known host is selected again.
    void refresh();
    // The page script as installed; empty when nothing is.
    QString script() const { return m_script; }

private:
    std::vector<core::ScriptletCall> select(const std::string &host) const;
    bool checkEngine();
    void install();

    core::ShieldsStore &m_shields;
    QPointer<QWebEngineProfile> m_profile;
    std::shared_ptr<const core::FilterEngine> m_engine; // the one the selections are from
    std::vector<core::ScriptletCall> m_generic;
    std::unordered_map<std::string, std::vector<core::ScriptletCall>> m_own;
    std::deque<std::string> m_ownOrder; // oldest first
    std::unordered_set<std::string> m_plain; // hosts known to get the generic calls
    QString m_script;
};

} // namespace orv::app
