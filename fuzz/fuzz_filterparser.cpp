// Filter list text: parse it, compile what came out and ask the engine once.
#include "filter/filterengine.h"
#include "filter/filterparser.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace orv::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<ParsedList> lists;
    lists.push_back(parseFilterText(text));
    const auto engine = FilterEngine::build(std::move(lists));
    const MatchRequest request("https://ads.example.com/banner/ad.js?x=1",
        "https://news.example.org/", int(ResourceType::Script));
    (void)engine->decide(request);
    (void)engine->isPageAllowed("https://news.example.org/page");
    (void)engine->cosmeticFor("https://news.example.org/page");
    return 0;
}
