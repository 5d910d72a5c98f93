/*
 * Keeps one main-world page script holding the generic scriptlet calls plus those of each recently
 * seen host that has calls of its own, and installs it in the profile or leaves it to the tabs.
 * noteHost selects a host's calls from the current filter engine. Hosts equal to the generic calls
 * go into a bounded set; the others go into an insertion-ordered map capped at MaxHosts. refresh
 * selects every kept host again after the shields or the engine change. rebuildScript compares the
 * new text with the old, so m_generation and scriptChanged move only on real changes.
 */
#include "engine/scriptletregistry.h"

#include "engine/browserengine.h"
#include "engine/webenginecompat.h"
#include "filter/filterengine.h"
#include "filter/hostnames.h"
#include "shields/shieldsstore.h"

#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>

#include <algorithm>

namespace orv::app {

namespace {

// The name under which the script is found and replaced in the profile's collection.
const QString scriptletScriptName = QStringLiteral("orv-scriptlets");

// Hosts seen with nothing of their own are only remembered to skip a second selection.
constexpr size_t MaxPlainHosts = 4096;

// Scriptlets run only with shields on and the tracker level above Off.
bool scriptletsOn(const core::SiteShields &shields)
{
    return shields.enabled && shields.trackers != core::TrackerLevel::Off;
}

} // namespace

// When compat reports that script changes do not reach new documents, m_profile stays null and the
// tabs carry the script.
ScriptletRegistry::ScriptletRegistry(core::ShieldsStore &shields, QWebEngineProfile *profile)
    : m_shields(shields)
    , m_profile(compat::scriptChangesReachNewDocuments() ? profile : nullptr)
{
    m_engine = m_shields.filterEngine();
    m_generic = select(std::string());
    rebuildScript();
}

ScriptletRegistry::~ScriptletRegistry() = default;

std::vector<core::ScriptletCall> ScriptletRegistry::select(const std::string &host) const
{
    // With no engine or an empty scriptlet index every selection is empty, so every host equals
    // the generic list and lands in m_plain.
    if (!m_engine || m_engine->scriptletIndex().empty())
        return {};
    // Without a host: what a host without rules of its own gets.
    const std::string url =
        "https://" + (host.empty() ? std::string("example.invalid") : host) + "/";
    // A host whose page is allowed gets no calls at all, not even the generic ones, so it becomes
    // an own host whenever the generic list is not empty.
    if (!host.empty() && m_engine->isPageAllowed(url))
        return {};
    return m_engine->scriptletsFor(url);
}

bool ScriptletRegistry::checkEngine()
{
    // This compares shared pointers, so a replaced engine triggers a full refresh even if its
    // rules are equal.
    if (m_shields.filterEngine() == m_engine)
        return false;
    refresh();
    return true;
}

bool ScriptletRegistry::inProfile() const
{
    return !m_profile.isNull();
}

bool ScriptletRegistry::noteHost(const std::string &host)
{
    if (host.empty())
        return false;
    // The result compares generations, so a change caused by checkEngine's refresh also returns
    // true, even for a host that is already known.
    const uint64_t before = m_generation;
    checkEngine();
    if (m_own.count(host) || m_plain.count(host))
        return m_generation != before;
    std::vector<core::ScriptletCall> calls = select(host);
    if (calls == m_generic) {
        // When full, the plain set is cleared as a whole; its hosts are only selected again on
        // their next note.
        if (m_plain.size() >= MaxPlainHosts)
            m_plain.clear();
        m_plain.insert(host);
        return m_generation != before;
    }
    // The oldest own host is evicted first; for example, the 257th distinct own host pushes out
    // the first.
    if (m_ownOrder.size() >= MaxHosts) {
        m_own.erase(m_ownOrder.front());
        m_ownOrder.pop_front();
    }
    m_own.emplace(host, std::move(calls));
    m_ownOrder.push_back(host);
    rebuildScript();
    return m_generation != before;
}

bool ScriptletRegistry::noteUrl(const QString &url)
{
    const QByteArray encoded = url.toUtf8();
    return noteHost(core::hostOf(std::string_view(encoded.constData(), size_t(encoded.size()))));
}

void ScriptletRegistry::refresh()
{
    m_engine = m_shields.filterEngine();
    m_generic = select(std::string());
    m_plain.clear();
    // The old order is moved out so that hosts are selected again oldest first; hosts that now get
    // the generic calls drop out.
    std::deque<std::string> order = std::move(m_ownOrder);
    m_own.clear();
    m_ownOrder.clear();
    for (std::string &host : order) {
        std::vector<core::ScriptletCall> calls = select(host);
        if (calls == m_generic)
            continue;
        m_own.emplace(host, std::move(calls));
        m_ownOrder.push_back(std::move(host));
    }
    rebuildScript();
}

void ScriptletRegistry::rebuildScript()
{
    core::ScriptletPageData data;
    data.generic = m_generic;
    for (const std::string &host : m_ownOrder)
        data.hosts.push_back({host, m_own.at(host)});
    // The top-level site's shields decide, as for the fingerprint protection.
    const core::SiteShields defaults = m_shields.defaults();
    data.defaultOn = scriptletsOn(defaults);
    // Only sites whose scriptlet state differs from the default are listed as exceptions.
    for (const core::SiteEntry &entry : m_shields.sites()) {
        if (scriptletsOn(entry.shields) != data.defaultOn)
            data.exceptionSites.push_back(entry.site.toStdString());
    }
    const QString script = QString::fromStdString(core::buildScriptletScript(data));
    // Unchanged text stops here: the generation does not advance, the profile is not touched and
    // no signal is sent.
    if (script == m_script)
        return;
    m_script = script;
    ++m_generation;
    if (m_profile) {
        QWebEngineScriptCollection *scripts = m_profile->scripts();
        const QList<QWebEngineScript> old = scripts->find(scriptletScriptName);
        // The new script is inserted before the old copies are removed; an empty script removes
        // them and inserts nothing.
        if (!m_script.isEmpty())
            scripts->insert(pageScript(scriptletScriptName, m_script, QWebEngineScript::MainWorld));
        for (const QWebEngineScript &existing : old)
            scripts->remove(existing);
    }
    // Emitted whether or not the profile holds the script, so tabs that carry it in their pages
    // can put in the new one.
    Q_EMIT scriptChanged();
}

} // namespace orv::app
