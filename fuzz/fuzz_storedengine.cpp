// Loading a stored filter engine from hostile bytes, then asking it every kind of question.
// The first input byte chooses the form of the rest:
//   even  the rest patches a valid stored engine: groups of four offset bytes and one byte that
//         is xor-ed in there;
//   odd   the rest is a whole file.
// Either way the checksum and size fields are set to fit the bytes (otherwise nearly every
// input would stop at the checksum), so the tables' own checks are what is tried.
#include "filter/enginefile.h"
#include "filter/filterengine.h"
#include "filter/filterparser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace orv::core;

namespace {

constexpr std::string_view Rules = R"(||ads.example^
||tracker.net^$third-party
|https://start.example/ad*
/banner/*/img^
-ad-$image,domain=example.org|~shop.example.org
/banner\d+/$script
/ad[sv]/
@@||ads.example^$script
@@||example.com^$document
@@||example.net^$generichide
@@||example.net^$genericblock
||important.example^$important
||cdn.example.com/*.js$match-case
||media.example^$media,redirect=noopmp3-0.1s:10
||media.example^$redirect-rule=noop.js
@@||media.example^$redirect=noop.js
$removeparam=utm_source
||shop.example^$removeparam=/^ref/
@@$removeparam=utm_source,domain=keep.example
||pop.example^$popup
$method=post,to=api.example,denyallow=ok.example
example.org##.ad
##.banner
example.org#@#.banner
~shop.example.org##.sidebar-ad
example.*##.entity
#@#.gone
##.gone
)";

const std::vector<unsigned char> &validFile()
{
    static const std::vector<unsigned char> bytes = [] {
        std::vector<ParsedList> lists;
        lists.push_back(parseFilterText(Rules));
        const QByteArray stored = FilterEngine::build(std::move(lists))->store(QByteArray(32, 'i'));
        return std::vector<unsigned char>(stored.begin(), stored.end());
    }();
    return bytes;
}

void exercise(const FilterEngine &engine)
{
    static const char *const urls[][2] = {
        {"https://ads.example/x.js", "https://example.org/"},
        {"https://tracker.net/p?utm_source=a&ref=b", "https://shop.example/"},
        {"https://start.example/ad/1", "https://example.net/"},
        {"https://cdn.example.com/a.js", "https://www.example.co.uk/"},
        {"https://media.example/a.mp3", "https://example.com/"},
        {"https://api.example/v1", "https://keep.example/"},
        {"https://pop.example/", "https://example.org/"},
        {"http://[::1]:8080/banner/1/img", "data:text/plain,x"},
    };
    for (const auto &[url, page] : urls) {
        for (int type = 0; type < 12; ++type) {
            MatchRequest request(url, page, type);
            request.method = uint16_t(1u << (type % 9));
            (void)engine.decide(request);
            std::string cleaned;
            (void)engine.removeParams(request, cleaned);
        }
        (void)engine.decidePage(url);
        (void)engine.isPageAllowed(url);
        (void)engine.decidePopup(url, page);
        (void)engine.cosmeticFor(url);
        (void)engine.cosmeticFor(page);
    }
    (void)engine.networkRuleCount();
    (void)engine.cosmeticRuleCount();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<unsigned char> file;
    if (data[0] % 2 == 0) {
        file = validFile();
        for (size_t at = 1; at + 5 <= size; at += 5) {
            uint32_t offset;
            std::memcpy(&offset, data + at, 4);
            file[offset % file.size()] ^= data[at + 4];
        }
    } else {
        file.assign(data + 1, data + size);
    }
    if (file.size() >= 32) {
        const uint64_t length = file.size();
        std::memcpy(file.data() + 16, &length, 8);
        const uint64_t sum = engineFileChecksum(file.data() + 32, file.size() - 32);
        std::memcpy(file.data() + 24, &sum, 8);
    }
    // The tables are read in place: give them the alignment a mapped file has.
    std::vector<uint64_t> aligned((file.size() + 7) / 8 + 1);
    if (!file.empty())
        std::memcpy(aligned.data(), file.data(), file.size());
    const auto *bytes = reinterpret_cast<const unsigned char *>(aligned.data());
    const std::shared_ptr<const FilterEngine> engine = FilterEngine::load(
        EngineFile::fromBytes(bytes, file.size(), QByteArray(), /*checkIdentity=*/false));
    if (engine)
        exercise(*engine);
    return 0;
}
