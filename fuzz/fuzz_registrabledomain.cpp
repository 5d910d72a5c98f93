// Host helpers on arbitrary bytes; the parser-free host extraction must agree with the URL
// parser wherever it answers.
#include "filter/hostnames.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace orv::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::string domain = registrableDomain(input);
    const std::string normal = normalizeHost(input);
    // The registrable domain is a suffix of the normalised host.
    if (!std::string_view(normal).ends_with(domain))
        __builtin_trap();
    // A host is never a third party to itself.
    if (isThirdParty(input, input))
        __builtin_trap();
    (void)isIpAddress(input);
    (void)isThirdParty(input, "www.example.co.uk");

    std::string fast;
    if (detail::fastHostOf(input, fast) && fast != detail::parsedHostOf(input))
        __builtin_trap();
    (void)hostOf(input);
    return 0;
}
