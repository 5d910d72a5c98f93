#pragma once

#include "filter/cosmeticindex.h"
#include "filter/enginefile.h"
#include "filter/filterparser.h"
#include "filter/hostruletable.h"
#include "filter/matchrequest.h"
#include "filter/networkrule.h"
#include "filter/networkruletable.h"
#include "filter/ruleindex.h"
#include "filter/scriptletindex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv::core {

// Outcome of one request: the blocking rule when blocked, the exception when one allowed the
// request, nothing when no rule matched. Texts and pointers live as long as the engine.
struct FilterDecision
{
    FilterDecision() = default;
    FilterDecision(bool isBlocked, const NetworkRule *decidingRule)
        : blocked(isBlocked)
        , rule(decidingRule)
        , text(decidingRule ? std::string_view(decidingRule->text) : std::string_view())
    { }
    FilterDecision(bool isBlocked, std::string_view ruleText)
        : blocked(isBlocked)
        , text(ruleText)
    { }

    bool blocked = false;
    // The parsed rule; null for a plain host rule, which the engine keeps as text only.
    const NetworkRule *rule = nullptr;
    // The deciding rule as its list wrote it; empty when no rule matched.
    std::string_view text;
    // For a blocked request: the neutral resource a redirect rule names for it, empty when the
    // request is simply blocked. Lives as long as the engine.
    std::string_view redirect;
};

// The compiled, immutable rule set. Built once by build(), then shared read-only between
// threads as std::shared_ptr<const FilterEngine>; every query is const and lock-free.
class FilterEngine
{
public:
    // Compiles the lists (consumed). A "badfilter" key of any list switches off the identical
    // rule in every list.
    static std::shared_ptr<const FilterEngine> build(std::vector<ParsedList> lists);

    // The engine's tables as one stored file (see EngineFile), made from the inputs named by
    // inputsIdentity (32 bytes).
    QByteArray store(const QByteArray &inputsIdentity) const;
    // An engine on the tables of a stored file, used where they lie in it; null when a section
    // is missing or does not hold together.
    static std::shared_ptr<const FilterEngine> load(std::shared_ptr<const EngineFile> file);

    FilterEngine(const FilterEngine &) = delete;
    FilterEngine &operator=(const FilterEngine &) = delete;
    ~FilterEngine();

    // Whether a rule blocks the request.
    FilterDecision decide(const MatchRequest &request) const;
    // Whether a page load the user asked for is blocked. Only rules that name documents take
    // part ("$document", and the whole-host rules of lists that block sites); a document
    // exception for the page or an exception without a type option lets the page load.
    FilterDecision decidePage(std::string_view pageUrl) const;
    // Whether an exception rule allowlists the page as a whole (document exceptions).
    bool isPageAllowed(std::string_view pageUrl) const;
    // Whether a pop-up rule ("$popup") stops the page at openerUrl from opening url.
    FilterDecision decidePopup(std::string_view url, std::string_view openerUrl) const;
    // The request's address without the query parameters that removeparam rules take out of
    // it, into out; the number removed (0: out is left alone).
    int removeParams(const MatchRequest &request, std::string &out) const;
    bool hasRemoveParamRules() const { return !m_removeParams.empty(); }
    // The element-hiding selectors for a page, plain and procedural.
    CosmeticResult cosmeticFor(std::string_view pageUrl) const;

    // The scriptlet calls for a frame of the page's host; none when an elemhide exception
    // covers the page, only the specific or the generic ones under specifichide or generichide.
    std::vector<ScriptletCall> scriptletsFor(std::string_view pageUrl) const;
    const ScriptletIndex &scriptletIndex() const { return m_scriptlets; }

    int32_t networkRuleCount() const { return m_networkRuleCount; }
    int32_t cosmeticRuleCount() const { return m_cosmeticRuleCount; }
    int32_t scriptletRuleCount() const { return m_scriptletRuleCount; }

private:
    // What the page's exceptions leave of hiding and scriptlets: nothing ($elemhide), or
    // everything but the generic ($generichide) or the specific ($specifichide) rules.
    struct HidingScope
    {
        bool none = false;
        bool skipGeneric = false;
        bool skipSpecific = false;
    };

    FilterEngine();
    HidingScope hidingScope(std::string_view pageUrl) const;

    void place(uint32_t number, const NetworkRule *rule);
    FilterDecision firstBlock(
        const RuleIndex &blocks, const HostRuleTable *hosts, const MatchRequest &request) const;
    FilterDecision decideIn(const RuleIndex &blocks, const HostRuleTable *hosts,
        const RuleIndex &exceptions, const MatchRequest &request) const;
    bool genericBlockExcepted(const MatchRequest &request) const;
    std::string_view redirectFor(const MatchRequest &request) const;

    // The stored file the tables lie in, when loaded; it goes last.
    std::shared_ptr<const EngineFile> m_file;
    NetworkRuleTable m_rules;
    HostRuleTable m_hostBlocks; // the blocking rules that name only a host, as text
    RuleIndex m_blocks;
    RuleIndex m_exceptions;
    RuleIndex m_redirects; // blocking rules that name a resource ("redirect=", "redirect-rule=")
    // Those with a priority ("redirect=name:10") once more, one index per priority, highest
    // first.
    std::vector<std::pair<int, RuleIndex>> m_rankedRedirects;
    RuleIndex m_anyRankedRedirect; // all of them in one, asked first
    RuleIndex m_redirectExceptions;
    RuleIndex m_popups;
    RuleIndex m_popupExceptions;
    std::vector<uint32_t> m_removeParams;
    // The removeparam rules that name one parameter, by the hash of that name. Of the rest
    // (expressions, negations, every parameter), those written for one host ("||host/...") are
    // kept by the hash of the host, and the others are tried for every query.
    detail::FlatBuckets<uint32_t> m_removeParamsByName;
    detail::FlatBuckets<uint32_t> m_removeParamsByHost;
    std::vector<uint32_t> m_removeParamsOther;
    std::vector<uint32_t> m_removeParamExceptions;
    bool m_hasGenericblock = false;
    CosmeticIndex m_cosmetic;
    CosmeticIndex m_procedural; // the same tables for procedural selectors
    ScriptletIndex m_scriptlets;
    int32_t m_networkRuleCount = 0;
    int32_t m_cosmeticRuleCount = 0;
    int32_t m_scriptletRuleCount = 0;
};

// The engine built from no lists, shared process-wide: blocks nothing, allows every page.
std::shared_ptr<const FilterEngine> emptyFilterEngine();

} // namespace orv::core
