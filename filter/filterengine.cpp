/*
 * Builds, stores, loads and queries the compiled filter engine. build() gathers every network rule
 * of the parsed lists, drops badfilter'ed ones and exact textual duplicates, and sends host-table
 * rules to m_hostBlocks and the rest through place() into the block, exception, redirect, popup
 * and removeparam indexes. It then adds the cosmetic, procedural and scriptlet rules and builds
 * every table. store() writes each table into its own section, and load() reads them back in the
 * same order from a mapped file that the engine keeps alive. decide() resolves a request against
 * the host table and the rule indexes, taking exceptions, important rules, genericblock exceptions
 * and redirects into account; the other methods answer popup, page, query-parameter, cosmetic and
 * scriptlet questions.
 */
#include "filter/filterengine.h"

#include "filter/hostnames.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace orv::core {

namespace {

// These predicates are passed as the last argument of RuleIndex::findMatch in decide, decidePage,
// isPageAllowed, genericBlockExcepted and hidingScope, to pick exceptions by their options.
bool hasElemhide(const NetworkRule &rule)
{
    return rule.elemhide;
}
bool hasGenerichide(const NetworkRule &rule)
{
    return rule.generichide;
}
bool hasSpecifichide(const NetworkRule &rule)
{
    return rule.specifichide;
}
bool allowsWholePage(const NetworkRule &rule)
{
    // An exception with none of generichide, elemhide, specifichide and genericblock is the kind
    // that allowlists a whole page.
    return !rule.generichide && !rule.elemhide && !rule.specifichide && !rule.genericblock;
}
bool hasGenericblock(const NetworkRule &rule)
{
    return rule.genericblock;
}
bool hasPageDomains(const NetworkRule &rule)
{
    return rule.includeDomains.has_value();
}
bool hasNoTypeOption(const NetworkRule &rule)
{
    // A type mask still equal to DefaultResourceTypes marks a rule written without a type option.
    return rule.typeMask == DefaultResourceTypes;
}

// The resource a rule names and what it removes from queries; a rule of a stored file need not
// have them where its table says so.
const std::string &redirectOf(const NetworkRule &rule)
{
    static const std::string none;
    // A static empty string, so a reference can be returned for a rule without extras.
    return rule.extras ? rule.extras->redirect : none;
}
const ParamFilter *paramFilterOf(const NetworkRule &rule)
{
    return rule.extras && rule.extras->removeParam ? &*rule.extras->removeParam : nullptr;
}

// The sections of a stored engine.
constexpr uint32_t rulesSection = sectionTag("NRUL");
constexpr uint32_t hostsSection = sectionTag("HOST");
constexpr uint32_t blocksSection = sectionTag("BLCK");
constexpr uint32_t exceptionsSection = sectionTag("EXCP");
constexpr uint32_t redirectsSection = sectionTag("RDIR");
constexpr uint32_t redirectExceptionsSection = sectionTag("RDEX");
constexpr uint32_t rankedRedirectsSection = sectionTag("RANK");
constexpr uint32_t popupsSection = sectionTag("POPU");
constexpr uint32_t popupExceptionsSection = sectionTag("POPX");
constexpr uint32_t removeParamsSection = sectionTag("RMPA");
constexpr uint32_t cosmeticSection = sectionTag("COSM");
constexpr uint32_t proceduralSection = sectionTag("PROC");
constexpr uint32_t scriptletsSection = sectionTag("SCRL");
constexpr uint32_t countsSection = sectionTag("CNTS");

constexpr uint32_t DocumentBit = 1u << int(ResourceType::Document);

// "||host^" without a type option in a list that blocks sites: the host is harmful as a
// whole, so the rule stops page loads as well as everything else.
void widenToDocuments(NetworkRule &rule)
{
    // Exceptions, rules without a hostName and rules with their own type mask are left as they
    // are.
    if (!rule.exception && rule.hostName && rule.typeMask == DefaultResourceTypes)
        rule.typeMask |= DocumentBit;
}

// The host a rule is written for ("||host/…", "||host^"), which every request it matches has as
// its host or a parent domain of it; empty when the rule names none so plainly.
std::string_view requestHostOf(const NetworkRule &rule)
{
    if (rule.hostName)
        return *rule.hostName;
    // A non-anchored, regex or match-case rule yields no host.
    if (!rule.hostAnchored || rule.regex || rule.matchCase)
        return {};
    const std::string_view pattern = rule.pattern;
    // The host ends at the first of these characters. "example.com^" gives "example.com". The rule
    // yields no host when the pattern has no such character, when it starts with one, when the
    // host is followed by '*', '?' or '|', or when it ends in '.' as in "example.^".
    const size_t end = pattern.find_first_of("/^*?:|");
    if (end == 0 || end == std::string_view::npos || pattern[end] == '*' || pattern[end] == '?'
        || pattern[end] == '|' || pattern[end - 1] == '.')
        return {};
    return pattern.substr(0, end);
}

} // namespace

FilterEngine::FilterEngine() = default;
FilterEngine::~FilterEngine() = default;

std::shared_ptr<const FilterEngine> FilterEngine::build(std::vector<ParsedList> lists)
{
    std::shared_ptr<FilterEngine> engine(new FilterEngine);

    // merge moves each key out of the lists' sets; duplicate keys stay behind in their list.
    std::unordered_set<std::string> badfilters;
    for (ParsedList &list : lists)
        badfilters.merge(list.badfilterKeys);
    // Views into badfilters, which lives until the end of build().
    const std::unordered_set<std::string_view> badfilterKeys(badfilters.begin(), badfilters.end());

    // Every rule of every list, in list order: a rule object of the list (index below the
    // number of objects) or one of its host rules (the rest).
    struct Item
    {
        // Hash of the rule text, used to group identical rules and find copies.
        uint64_t hash;
        uint32_t list;
        uint32_t index;
    };
    const auto textOf = [&lists](const Item &item) -> std::string_view {
        const ParsedList &list = lists[item.list];
        const size_t objects = list.networkRules.size();
        // Indexes below the list's number of rule objects name objects; the rest name host rules.
        // With 3 objects, index 5 is host rule 2.
        return item.index < objects ? std::string_view(list.networkRules[item.index]->text)
                                    : list.hostRule(item.index - objects);
    };
    std::vector<Item> items;
    size_t total = 0;
    for (const ParsedList &list : lists)
        total += list.networkRuleCount();
    items.reserve(total);
    for (uint32_t l = 0; l < lists.size(); ++l) {
        const uint32_t count = uint32_t(lists[l].networkRuleCount());
        for (uint32_t i = 0; i < count; ++i) {
            Item item {0, l, i};
            const std::string_view text = textOf(item);
            // A rule is dropped only when its whole text equals a badfilter key.
            if (!badfilterKeys.empty() && badfilterKeys.count(text))
                continue;
            item.hash = detail::hashBytes(text);
            items.push_back(item);
        }
    }
    // Counted after badfilter removal but before duplicates are dropped.
    engine->m_networkRuleCount = int32_t(items.size());

    // A rule written identically in several lists is kept once: the first copy always matches
    // where a later one would. Only a copy from a list that blocks sites may widen it. Copies
    // are found among the rules of equal hash.
    std::vector<uint32_t> order(items.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Ties broken by position, so each run of equal hashes stays in list order and the first copy
    // comes before the later ones.
    std::sort(order.begin(), order.end(), [&items](uint32_t a, uint32_t b) {
        return items[a].hash != items[b].hash ? items[a].hash < items[b].hash : a < b;
    });
    std::vector<bool> copy(items.size(), false);
    std::vector<bool> widen(items.size(), false);
    for (size_t run = 0; run < order.size();) {
        size_t end = run + 1;
        while (end < order.size() && items[order[end]].hash == items[order[run]].hash)
            ++end;
        // Each later item of a run is compared with the earlier items that are not copies
        // themselves. The first equal text marks it as a copy. If rule A in list 0 and rule B in a
        // site-blocking list 1 share a text, B is dropped and A is widened.
        for (size_t a = run + 1; a < end; ++a) {
            for (size_t b = run; b < a; ++b) {
                if (copy[order[b]] || textOf(items[order[a]]) != textOf(items[order[b]]))
                    continue;
                copy[order[a]] = true;
                if (lists[items[order[a]].list].blocksSites)
                    widen[order[b]] = true;
                break;
            }
        }
        run = end;
    }
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<uint32_t>().swap(order);

    size_t objects = 0;
    size_t hostChars = 0;
    for (const ParsedList &list : lists) {
        objects += list.networkRules.size();
        hostChars += list.hostRuleText.size();
    }
    engine->m_rules.reserve(objects);
    // total - objects is the number of host rules before badfilter removal, an upper bound on what
    // addPlain receives.
    engine->m_hostBlocks.reserve(hostChars, total - objects);
    for (size_t i = 0; i < items.size(); ++i) {
        if (copy[i])
            continue;
        ParsedList &list = lists[items[i].list];
        // Widen when the list itself blocks sites or a dropped copy came from one.
        const bool documents = widen[i] || list.blocksSites;
        // Host rules are stored as text in the host table and never become rule objects.
        if (items[i].index >= list.networkRules.size()) {
            const size_t place = engine->m_hostBlocks.addPlain(textOf(items[i]));
            if (documents)
                engine->m_hostBlocks.widen(place);
            continue;
        }
        std::unique_ptr<NetworkRule> &rule = list.networkRules[items[i].index];
        // Rule objects the host table can hold go there as well, skipping the indexes.
        if (HostRuleTable::canHold(*rule)) {
            const size_t place = engine->m_hostBlocks.add(*rule);
            if (documents)
                engine->m_hostBlocks.widen(place);
            continue;
        }
        // Widening has to happen before place(), since the indexes are built from the rule as it
        // is then.
        if (documents)
            widenToDocuments(*rule);
        // The pointer is taken before the move; it still points to the same object afterwards.
        const NetworkRule *placed = rule.get();
        engine->place(engine->m_rules.add(std::move(rule)), placed);
    }
    std::vector<Item>().swap(items);
    // The lists' rule storage is emptied once everything is moved out, so it does not stay in
    // memory next to the engine.
    for (ParsedList &list : lists) {
        list.networkRules.clear();
        std::string().swap(list.hostRuleText);
        std::vector<uint32_t>().swap(list.hostRuleEnds);
    }
    // Frozen before any index is built, since the builds read m_rules.
    engine->m_rules.freeze();
    engine->m_hostBlocks.build();
    for (ParsedList &list : lists) {
        for (CosmeticRule &rule : list.cosmeticRules) {
            engine->m_cosmetic.add(std::move(rule));
            ++engine->m_cosmeticRuleCount;
        }
        list.cosmeticRules.clear();
        for (CosmeticRule &rule : list.proceduralRules) {
            engine->m_procedural.add(std::move(rule));
            ++engine->m_cosmeticRuleCount;
        }
        list.proceduralRules.clear();
        for (const ScriptletRule &rule : list.scriptletRules) {
            engine->m_scriptlets.add(rule);
            ++engine->m_scriptletRuleCount;
        }
        list.scriptletRules.clear();
    }
    // Removeparam rules are split three ways: a plain name keyed by its hash, otherwise the rule's
    // request host keyed by host hash, otherwise a list removeParams() tries on every request.
    for (const uint32_t number : engine->m_removeParams) {
        const NetworkRule *rule = engine->m_rules.at(number);
        // place() puts only rules whose extras carry a removeParam into m_removeParams.
        const ParamFilter &filter = *rule->extras->removeParam;
        if (!filter.regex && !filter.negated && !filter.name.empty())
            engine->m_removeParamsByName.add(detail::hashBytes(filter.name), number);
        else if (const std::string_view host = requestHostOf(*rule); !host.empty())
            engine->m_removeParamsByHost.add(detail::hashHost(host), number);
        else
            engine->m_removeParamsOther.push_back(number);
    }
    engine->m_removeParamsByName.build();
    engine->m_removeParamsByHost.build();
    engine->m_removeParamsOther.shrink_to_fit();
    // Ranked and unranked indexes can only be built once m_rules is frozen.
    for (auto &[priority, index] : engine->m_rankedRedirects)
        index.build(engine->m_rules);
    engine->m_anyRankedRedirect.build(engine->m_rules);
    for (RuleIndex *index : {&engine->m_blocks, &engine->m_exceptions, &engine->m_redirects,
             &engine->m_redirectExceptions, &engine->m_popups, &engine->m_popupExceptions})
        index->build(engine->m_rules);
    engine->m_cosmetic.build();
    engine->m_procedural.build();
    engine->m_scriptlets.build();
    return engine;
}

// The routing order decides where a rule goes. A removeparam rule goes only to the removeparam
// lists, a popup rule only to the popup indexes, and the rest by exception and redirect.
void FilterEngine::place(uint32_t number, const NetworkRule *rule)
{
    const RuleExtras *extras = rule->extras.get();
    if (extras && extras->removeParam) {
        (rule->exception ? m_removeParamExceptions : m_removeParams).push_back(number);
        return;
    }
    if (rule->popup) {
        (rule->exception ? m_popupExceptions : m_popups).add(number);
        return;
    }
    // A rule counts as a redirect when it names a resource or is redirectOnly.
    const bool redirects = extras && (!extras->redirect.empty() || extras->redirectOnly);
    if (rule->exception) {
        // An exception naming a resource only cancels redirects.
        (redirects ? m_redirectExceptions : m_exceptions).add(number);
        // Only exceptions set this flag; decide() skips the genericblock check when it is false.
        m_hasGenericblock = m_hasGenericblock || rule->genericblock;
        return;
    }
    if (redirects)
        m_redirects.add(number);
    // The levels stay in descending priority. With levels [5, 2], adding 3 finds 2 as the first
    // level <= 3 and inserts before it, giving [5, 3, 2]; adding 5 reuses the existing level.
    if (redirects && extras->redirectPriority > 0) {
        const int priority = extras->redirectPriority;
        auto level = std::find_if(m_rankedRedirects.begin(), m_rankedRedirects.end(),
            [&](const auto &ranked) { return ranked.first <= priority; });
        if (level == m_rankedRedirects.end() || level->first != priority)
            level = m_rankedRedirects.emplace(level, priority, RuleIndex());
        level->second.add(number);
        m_anyRankedRedirect.add(number);
    }
    // A redirect rule also blocks unless it is redirectOnly.
    if (!redirects || !extras->redirectOnly)
        m_blocks.add(number);
}

// Section order and the layout of each section must match what load() reads back.
QByteArray FilterEngine::store(const QByteArray &inputsIdentity) const
{
    EngineFileWriter out;
    out.beginSection(rulesSection);
    m_rules.store(out);
    out.beginSection(hostsSection);
    m_hostBlocks.store(out);
    const std::pair<uint32_t, const RuleIndex *> indexes[] = {{blocksSection, &m_blocks},
        {exceptionsSection, &m_exceptions}, {redirectsSection, &m_redirects},
        {redirectExceptionsSection, &m_redirectExceptions}, {popupsSection, &m_popups},
        {popupExceptionsSection, &m_popupExceptions}};
    for (const auto &[tag, index] : indexes) {
        out.beginSection(tag);
        index->store(out);
    }
    out.beginSection(rankedRedirectsSection);
    m_anyRankedRedirect.store(out);
    out.u64(m_rankedRedirects.size());
    for (const auto &[priority, index] : m_rankedRedirects) {
        // The signed priority goes through int64 so that load() gets negative values back.
        out.u64(uint64_t(int64_t(priority)));
        index.store(out);
    }
    out.beginSection(removeParamsSection);
    out.array(m_removeParams);
    out.array(m_removeParamsOther);
    out.array(m_removeParamExceptions);
    m_removeParamsByName.store(out);
    m_removeParamsByHost.store(out);
    out.beginSection(cosmeticSection);
    m_cosmetic.store(out);
    out.beginSection(proceduralSection);
    m_procedural.store(out);
    out.beginSection(scriptletsSection);
    QByteArray scriptlets;
    m_scriptlets.serialize(scriptlets);
    out.array(std::span<const char>(scriptlets.constData(), size_t(scriptlets.size())));
    out.beginSection(countsSection);
    // Counts are stored as u32; load() converts back through uint32_t.
    out.u64(uint32_t(m_networkRuleCount));
    out.u64(uint32_t(m_cosmeticRuleCount));
    out.u64(uint32_t(m_scriptletRuleCount));
    out.u64(m_hasGenericblock);
    return out.finish(engineBuildIdentity(), inputsIdentity);
}

std::shared_ptr<const FilterEngine> FilterEngine::load(std::shared_ptr<const EngineFile> file)
{
    if (!file)
        return nullptr;
    std::shared_ptr<FilterEngine> engine(new FilterEngine);
    // The engine holds the file, so arrays the tables use in place stay mapped as long as it
    // lives.
    engine->m_file = std::move(file);
    const EngineFile &stored = *engine->m_file;
    // A section counts as loaded only if it exists, its body succeeds and every byte is consumed;
    // trailing bytes refuse the file.
    const auto read = [&stored](uint32_t tag, auto &&body) {
        EngineFileReader in = stored.section(tag);
        return in.ok() && body(in) && in.ok() && in.atEnd();
    };
    const NetworkRuleTable &rules = engine->m_rules;
    // Rules load first, since each index checks its rule numbers against them.
    if (!read(rulesSection, [&](EngineFileReader &in) { return engine->m_rules.load(in); })
        || !read(hostsSection, [&](EngineFileReader &in) { return engine->m_hostBlocks.load(in); }))
        return nullptr;
    const std::pair<uint32_t, RuleIndex *> indexes[] = {{blocksSection, &engine->m_blocks},
        {exceptionsSection, &engine->m_exceptions}, {redirectsSection, &engine->m_redirects},
        {redirectExceptionsSection, &engine->m_redirectExceptions},
        {popupsSection, &engine->m_popups}, {popupExceptionsSection, &engine->m_popupExceptions}};
    for (const auto &entry : indexes) {
        RuleIndex *index = entry.second;
        if (!read(entry.first, [&](EngineFileReader &in) { return index->load(in, rules); }))
            return nullptr;
    }
    const auto loadRanked = [&](EngineFileReader &in) {
        if (!engine->m_anyRankedRedirect.load(in, rules))
            return false;
        const uint64_t levels = in.u64();
        // Caps the number of levels a damaged file can make the loop create.
        if (levels > 4096)
            return false;
        for (uint64_t level = 0; level < levels && in.ok(); ++level) {
            // Reverses the int64 step of store().
            const int priority = int(int64_t(in.u64()));
            engine->m_rankedRedirects.emplace_back(priority, RuleIndex());
            if (!engine->m_rankedRedirects.back().second.load(in, rules))
                return false;
        }
        return in.ok();
    };
    const auto loadRemoveParams = [&](EngineFileReader &in) {
        // Stored rule numbers must be below the rule count, so m_rules.at() in build's removeparam
        // lookups and in removeParams() stays within the table.
        const uint32_t count = rules.size();
        const auto valid = [count](uint32_t number) { return number < count; };
        for (std::vector<uint32_t> *numbers : {&engine->m_removeParams,
                 &engine->m_removeParamsOther, &engine->m_removeParamExceptions}) {
            const std::span<const uint32_t> stored = in.array<uint32_t>();
            if (!std::all_of(stored.begin(), stored.end(), valid))
                return false;
            numbers->assign(stored.begin(), stored.end());
        }
        return engine->m_removeParamsByName.load(in, valid)
            && engine->m_removeParamsByHost.load(in, valid);
    };
    const auto loadScriptlets = [&](EngineFileReader &in) {
        const std::span<const char> bytes = in.array<char>();
        return in.ok()
            && engine->m_scriptlets.load(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    };
    const auto loadCounts = [&](EngineFileReader &in) {
        engine->m_networkRuleCount = int32_t(uint32_t(in.u64()));
        engine->m_cosmeticRuleCount = int32_t(uint32_t(in.u64()));
        engine->m_scriptletRuleCount = int32_t(uint32_t(in.u64()));
        engine->m_hasGenericblock = in.u64() != 0;
        return in.ok();
    };
    // Any failed section discards the partly loaded engine and returns null.
    if (!read(rankedRedirectsSection, loadRanked) || !read(removeParamsSection, loadRemoveParams)
        || !read(cosmeticSection, [&](EngineFileReader &in) { return engine->m_cosmetic.load(in); })
        || !read(
            proceduralSection, [&](EngineFileReader &in) { return engine->m_procedural.load(in); })
        || !read(scriptletsSection, loadScriptlets) || !read(countsSection, loadCounts))
        return nullptr;
    return engine;
}

// The host table is asked first. A hit there gives the rule text and no rule object, so its
// decision has a null rule.
FilterDecision FilterEngine::firstBlock(
    const RuleIndex &blocks, const HostRuleTable *hosts, const MatchRequest &request) const
{
    if (hosts) {
        if (const std::string_view text = hosts->find(request); !text.empty())
            return {true, text};
    }
    if (const NetworkRule *rule = blocks.findMatch(request))
        return {true, rule};
    return {};
}

FilterDecision FilterEngine::decideIn(const RuleIndex &blocks, const HostRuleTable *hosts,
    const RuleIndex &exceptions, const MatchRequest &request) const
{
    // Decision order: a blocking rule, unless it is important, can be overridden by an
    // exception, and that exception in turn by any important blocking rule.
    const FilterDecision block = firstBlock(blocks, hosts, request);
    // An unblocked request or an important rule ends the decision without looking at exceptions.
    // Host-table hits have no rule, so they can always be excepted.
    if (!block.blocked || (block.rule && block.rule->important))
        return block;
    const NetworkRule *exception = exceptions.findMatch(request);
    if (!exception)
        return block;
    // With true as the second argument, the index is asked for an important blocking rule, which
    // overrides the exception.
    if (const NetworkRule *important = blocks.findMatch(request, true))
        return {true, important};
    return {false, exception};
}

// Whether a genericblock exception covers the request's page.
bool FilterEngine::genericBlockExcepted(const MatchRequest &request) const
{
    std::string page = "https://";
    page.append(request.firstPartyHost());
    page.push_back('/');
    const MatchRequest pageRequest(page, page, int(ResourceType::Document));
    return m_exceptions.findMatch(pageRequest, false, hasGenericblock) != nullptr;
}

std::string_view FilterEngine::redirectFor(const MatchRequest &request) const
{
    // Both emptiness checks skip lookups for engines without such rules.
    if (m_redirects.empty())
        return {};
    const NetworkRule *directive = m_redirects.findMatch(request);
    if (!directive)
        return {};
    // An exception without a name cancels every redirect, one with a name only that one.
    const NetworkRule *exception =
        m_redirectExceptions.empty() ? nullptr : m_redirectExceptions.findMatch(request);
    // An exception without a resource name cancels every redirect; one with a name cancels only
    // that resource.
    const auto cancelled = [&](const std::string &name) {
        return exception && (redirectOf(*exception).empty() || redirectOf(*exception) == name);
    };
    // Where rules with a priority match, the highest one wins.
    if (!m_anyRankedRedirect.empty() && m_anyRankedRedirect.findMatch(request)) {
        for (const auto &[priority, index] : m_rankedRedirects) {
            const NetworkRule *rule = index.findMatch(request);
            if (rule && !cancelled(redirectOf(*rule)))
                return redirectOf(*rule);
        }
    }
    return cancelled(redirectOf(*directive)) ? std::string_view() : redirectOf(*directive);
}

FilterDecision FilterEngine::decide(const MatchRequest &request) const
{
    // The tables are often out of the cache when a page's first request comes: their reads
    // are started together here.
    m_hostBlocks.prefetch(request);
    m_blocks.prefetch(request);
    FilterDecision decision = decideIn(m_blocks, &m_hostBlocks, m_exceptions, request);
    // With a genericblock exception for the page, a rule without page domains blocks nothing
    // there: the first rule that names page domains takes its place, or none.
    if (decision.blocked && m_hasGenericblock && !(decision.rule && decision.rule->includeDomains)
        && genericBlockExcepted(request)) {
        const bool important = decision.rule && decision.rule->important;
        const NetworkRule *kept = m_blocks.findMatch(request, important, hasPageDomains);
        if (!kept || (!kept->important && m_exceptions.findMatch(request)))
            return {};
        decision = {true, kept};
    }
    if (decision.blocked)
        decision.redirect = redirectFor(request);
    return decision;
}

FilterDecision FilterEngine::decidePopup(std::string_view url, std::string_view openerUrl) const
{
    if (m_popups.empty())
        return {};
    // The opener's URL takes the place of the first party. The host table is not used for popups.
    const MatchRequest request(url, openerUrl, int(ResourceType::Document));
    return decideIn(m_popups, nullptr, m_popupExceptions, request);
}

int FilterEngine::removeParams(const MatchRequest &request, std::string &out) const
{
    if (m_removeParams.empty())
        return 0;
    const std::string_view url = request.url();
    const size_t question = url.find('?');
    if (question == std::string_view::npos)
        return 0;
    size_t queryEnd = url.find('#', question);
    if (queryEnd == std::string_view::npos)
        queryEnd = url.size();

    // The parts of the query, with their names; a query of more parts is left alone.
    constexpr size_t MaxParts = 64;
    std::string_view parts[MaxParts];
    std::string_view names[MaxParts];
    bool removed[MaxParts] = {};
    size_t count = 0;
    // Empty parts, as between "&&", are skipped, so they disappear from the rebuilt URL when
    // anything is removed. "?a=1&&b" gives the parts "a=1" and "b" with names "a" and "b".
    for (size_t pos = question + 1; pos <= queryEnd;) {
        size_t end = url.find('&', pos);
        if (end == std::string_view::npos || end > queryEnd)
            end = queryEnd;
        if (end > pos) {
            if (count == MaxParts)
                return 0;
            parts[count] = url.substr(pos, end - pos);
            // The name is the text before '=', or the whole part when there is none.
            names[count] = parts[count].substr(0, parts[count].find('='));
            ++count;
        }
        pos = end + 1;
    }
    if (count == 0)
        return 0;

    int total = 0;
    // The rule must carry a filter and match the request. It is then skipped when a matching
    // exception either covers all parameters (empty name, no regex, not negated) or has the same
    // name, negation and regex pattern.
    const auto apply = [&](uint32_t number) {
        const NetworkRule *rule = m_rules.at(number);
        const ParamFilter *own = paramFilterOf(*rule);
        if (!own || !rule->matches(request))
            return;
        const ParamFilter &filter = *own;
        for (const uint32_t exceptionNumber : m_removeParamExceptions) {
            const NetworkRule *exception = m_rules.at(exceptionNumber);
            const ParamFilter *excepted = paramFilterOf(*exception);
            if (!excepted)
                continue;
            const ParamFilter &other = *excepted;
            const bool all = other.name.empty() && !other.regex && !other.negated;
            const bool same = other.name == filter.name && other.negated == filter.negated
                && (other.regex ? filter.regex && other.regex->pattern() == filter.regex->pattern()
                                : !filter.regex);
            if ((all || same) && exception->matches(request))
                return;
        }
        for (size_t i = 0; i < count; ++i) {
            // Each part is removed and counted once; total counts parts, not rules.
            if (!removed[i] && filter.removes(names[i], parts[i])) {
                removed[i] = true;
                ++total;
            }
        }
    };
    // Buckets are keyed by hash, so filter.removes() in apply decides for each part. Parts already
    // removed are not looked up again.
    for (size_t i = 0; i < count; ++i) {
        if (removed[i])
            continue;
        for (const uint32_t rule : m_removeParamsByName.find(detail::hashBytes(names[i])))
            apply(rule);
    }
    // Each suffix key of the request host selects the rules stored under that host.
    for (size_t k = 0; k < request.hostSuffixes.count; ++k) {
        for (const uint32_t rule : m_removeParamsByHost.find(request.hostSuffixes.keys[k]))
            apply(rule);
    }
    // Rules with neither a plain name nor a plain host are tried on every request.
    for (const uint32_t rule : m_removeParamsOther)
        apply(rule);
    if (total == 0)
        return 0;
    out.assign(url.substr(0, question));
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
        if (removed[i])
            continue;
        out.push_back(first ? '?' : '&');
        out.append(parts[i]);
        first = false;
    }
    out.append(url.substr(queryEnd));
    return total;
}

FilterDecision FilterEngine::decidePage(std::string_view pageUrl) const
{
    // The page URL is both the request and its first party, with the Document type.
    const MatchRequest request(pageUrl, pageUrl, int(ResourceType::Document));
    const FilterDecision block = firstBlock(m_blocks, &m_hostBlocks, request);
    if (!block.blocked)
        return {};
    // A document exception allowlists the page, whatever blocked it.
    if (const NetworkRule *page = m_exceptions.findMatch(request, false, allowsWholePage))
        return {false, page};
    if (block.rule && block.rule->important)
        return block;
    // An exception without a type option covers every kind of request to its address; asked
    // with a type such exceptions contain, the predicate keeps typed ones out.
    MatchRequest untyped = request;
    // The request is asked with Other, and the predicate keeps only exceptions whose mask is still
    // the default.
    untyped.type = int(ResourceType::Other);
    const NetworkRule *exception = m_exceptions.findMatch(untyped, false, hasNoTypeOption);
    if (!exception)
        return block;
    if (const NetworkRule *important = m_blocks.findMatch(request, true))
        return {true, important};
    return {false, exception};
}

bool FilterEngine::isPageAllowed(std::string_view pageUrl) const
{
    const MatchRequest request(pageUrl, pageUrl, int(ResourceType::Document));
    return m_exceptions.findMatch(request, false, allowsWholePage) != nullptr;
}

FilterEngine::HidingScope FilterEngine::hidingScope(std::string_view pageUrl) const
{
    const MatchRequest request(pageUrl, pageUrl, int(ResourceType::Document));
    HidingScope scope;
    // elemhide turns off all hiding, so the generic and specific checks run only without it.
    scope.none = m_exceptions.findMatch(request, false, hasElemhide) != nullptr;
    if (!scope.none) {
        scope.skipGeneric = m_exceptions.findMatch(request, false, hasGenerichide) != nullptr;
        scope.skipSpecific = m_exceptions.findMatch(request, false, hasSpecifichide) != nullptr;
    }
    return scope;
}

CosmeticResult FilterEngine::cosmeticFor(std::string_view pageUrl) const
{
    // A URL without a host gets no hiding at all.
    const std::string host = hostOf(pageUrl);
    if (host.empty())
        return {};
    const HidingScope scope = hidingScope(pageUrl);
    if (scope.none)
        return {};
    CosmeticResult result = m_cosmetic.select(host, scope.skipSpecific, scope.skipGeneric);
    // Procedural selectors come from a second index of the same kind, and only its selectors field
    // is used.
    result.procedural = m_procedural.select(host, scope.skipSpecific, scope.skipGeneric).selectors;
    return result;
}

std::vector<ScriptletCall> FilterEngine::scriptletsFor(std::string_view pageUrl) const
{
    if (m_scriptlets.empty())
        return {};
    const std::string host = hostOf(pageUrl);
    if (host.empty())
        return {};
    const HidingScope scope = hidingScope(pageUrl);
    if (scope.none)
        return {};
    return m_scriptlets.select(host, scope.skipSpecific, scope.skipGeneric);
}

std::shared_ptr<const FilterEngine> emptyFilterEngine()
{
    // Built once from no lists on the first call; every caller shares the same engine.
    static const std::shared_ptr<const FilterEngine> empty = FilterEngine::build({});
    return empty;
}

} // namespace orv::core
