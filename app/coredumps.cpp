/*
 * Zeroes the soft and hard RLIMIT_CORE through setrlimit and reports success.
 */
#include "app/coredumps.h"

#include <sys/resource.h>

namespace orv::core {

bool disableCoreDumps()
{
    const struct rlimit none
    {
        0, 0
    };
    return ::setrlimit(RLIMIT_CORE, &none) == 0;
}

} // namespace orv::core
