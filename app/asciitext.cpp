/*
 * Copies UTF-16 code units into a byte string one by one and stops at the first unit outside
 * ASCII.
 */
#include "app/asciitext.h"

namespace orv::core {

bool asciiInto(const QString &text, std::string &out)
{
    const qsizetype size = text.size();
    out.resize(size_t(size));
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    for (qsizetype i = 0; i < size; ++i) {
        if (units[i] >= 0x80)
            return false;
        out[size_t(i)] = char(units[i]);
    }
    return true;
}

} // namespace orv::core
