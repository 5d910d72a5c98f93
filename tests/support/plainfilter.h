#pragma once

#include "filter/filterparser.h"
#include "filter/matchrequest.h"
#include "filter/networkrule.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orv::test {

// The rules of some lists in one vector, tried one by one with NetworkRule::matches: the plain
// reading of the rule language that the filter engine's index must agree with. Header only,
// so that the fuzz targets can use it too.
class PlainFilter
{
public:
    // Takes the rules out of the lists, as FilterEngine::build does.
    explicit PlainFilter(std::vector<core::ParsedList> &lists)
    {
        std::unordered_set<std::string> badfilters;
        for (const core::ParsedList &list : lists)
            badfilters.insert(list.badfilterKeys.begin(), list.badfilterKeys.end());
        for (core::ParsedList &list : lists) {
            for (std::unique_ptr<core::NetworkRule> &rule : core::takeNetworkRules(list)) {
                if (badfilters.count(rule->text))
                    continue;
                // A list of harmful sites: its plain host rules stop page loads too.
                if (list.blocksSites && !rule->exception && rule->hostName
                    && rule->typeMask == core::DefaultResourceTypes)
                    rule->typeMask |= 1u << int(core::ResourceType::Document);
                m_rules.push_back(std::move(rule));
            }
        }
    }

    // A blocking rule matches, and either one of them is important or no exception matches.
    bool blocks(const core::MatchRequest &request) const
    {
        if (!any(request, Block))
            return false;
        return any(request, ImportantBlock) || !any(request, Exception);
    }

    // The page load rules: a blocking rule for documents matches, no document exception
    // allows the whole page, and no exception without a type option matches unless an
    // important blocking rule does.
    bool blocksPage(std::string_view url) const
    {
        const core::MatchRequest request(url, url, int(core::ResourceType::Document));
        if (!any(request, Block) || allowsPage(url))
            return false;
        if (any(request, ImportantBlock))
            return true;
        core::MatchRequest untyped = request;
        untyped.type = int(core::ResourceType::Other);
        return !any(untyped, UntypedException);
    }

    // An exception for documents that is not only about element hiding matches the page.
    bool allowsPage(std::string_view url) const
    {
        const core::MatchRequest request(url, url, int(core::ResourceType::Document));
        return any(request, PageException);
    }

    size_t size() const { return m_rules.size(); }

private:
    enum Kind { Block, ImportantBlock, Exception, PageException, UntypedException };

    bool any(const core::MatchRequest &request, Kind kind) const
    {
        for (const std::unique_ptr<core::NetworkRule> &rule : m_rules) {
            const bool wanted = [&] {
                switch (kind) {
                case Block:
                    return !rule->exception;
                case ImportantBlock:
                    return !rule->exception && rule->important;
                case Exception:
                    return rule->exception;
                case PageException:
                    return rule->exception && !rule->generichide && !rule->elemhide
                        && !rule->specifichide;
                case UntypedException:
                    return rule->exception && rule->typeMask == core::DefaultResourceTypes;
                }
                return false;
            }();
            if (wanted && rule->matches(request))
                return true;
        }
        return false;
    }

    std::vector<std::unique_ptr<core::NetworkRule>> m_rules;
};

} // namespace orv::test
