#include "userdata/caselessmatcher.h"

#include <cstring>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace orv::core {

namespace {

// Simple case folding of one UTF-16 unit, as Qt's case-insensitive comparison applies it. Half
// of a surrogate pair stays as it is: it never equals an ASCII needle character.
inline char16_t foldUnit(char16_t c)
{
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    if (QChar::isSurrogate(c))
        return c;
    return char16_t(QChar::toCaseFolded(char32_t(c)));
}

} // namespace

CaselessMatcher::CaselessMatcher(const QString &needle)
    : m_needle(needle)
    , m_folded(needle.toCaseFolded())
{
    for (const QChar c : needle) {
        if (c.unicode() >= 0x80) {
            m_ascii = false;
            break;
        }
    }
}

bool CaselessMatcher::matchesAt(QStringView text, qsizetype at) const
{
    const char16_t *hay = reinterpret_cast<const char16_t *>(text.utf16()) + at;
    const char16_t *needle = reinterpret_cast<const char16_t *>(m_folded.utf16());
    for (qsizetype j = 0; j < m_folded.size(); ++j) {
        if (foldUnit(hay[j]) != needle[j])
            return false;
    }
    return true;
}

bool CaselessMatcher::matches(QStringView text) const
{
    if (!m_ascii)
        return text.contains(m_needle, Qt::CaseInsensitive);
    const qsizetype size = m_folded.size();
    if (size == 0)
        return true;
    const char16_t first = m_folded.utf16()[0];
    const char16_t *hay = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype last = text.size() - size;
    for (qsizetype i = 0; i <= last; ++i) {
        if (foldUnit(hay[i]) == first && matchesAt(text, i))
            return true;
    }
    return false;
}

bool CaselessMatcher::matchesFolded(QStringView foldedText) const
{
    const char16_t *hay = foldedText.utf16();
    const char16_t *needle = reinterpret_cast<const char16_t *>(m_folded.utf16());
    const qsizetype n = foldedText.size();
    const qsizetype m = m_folded.size();
    if (m == 0)
        return true;
    if (n < m)
        return false;
    if (m == 1)
        return foldedText.indexOf(QChar(needle[0])) >= 0;

    qsizetype i = 0;
#ifdef __SSE2__
    // Eight positions at a time: a candidate needs the needle's first unit at the position and
    // its last unit m - 1 further on; only candidates are compared in full.
    const __m128i first = _mm_set1_epi16(short(needle[0]));
    const __m128i last = _mm_set1_epi16(short(needle[m - 1]));
    const size_t middleBytes = size_t(m - 2) * sizeof(char16_t);
    for (; i + m - 1 + 8 <= n; i += 8) {
        const __m128i atFirst = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hay + i));
        const __m128i atLast = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hay + i + m - 1));
        unsigned mask = unsigned(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi16(atFirst, first), _mm_cmpeq_epi16(atLast, last))));
        while (mask) {
            const int bit = __builtin_ctz(mask); // two mask bits per position
            if (std::memcmp(hay + i + bit / 2 + 1, needle + 1, middleBytes) == 0)
                return true;
            mask &= ~(3u << bit);
        }
    }
#endif
    const std::u16string_view rest(hay + i, size_t(n - i));
    return rest.find(std::u16string_view(needle, size_t(m))) != std::u16string_view::npos;
}

bool CaselessMatcher::isPrefixOf(QStringView text) const
{
    if (!m_ascii)
        return text.startsWith(m_needle, Qt::CaseInsensitive);
    return text.size() >= m_folded.size() && matchesAt(text, 0);
}

} // namespace orv::core
