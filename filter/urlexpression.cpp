#include "filter/urlexpression.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QByteArray>

namespace orv::core {

namespace {

// One match data block per thread, for every expression: only whether there is a match counts,
// so one pair of offsets is room enough.
pcre2_match_data *matchData()
{
    struct Holder
    {
        pcre2_match_data *data = pcre2_match_data_create(1, nullptr);
        ~Holder() { pcre2_match_data_free(data); }
    };
    thread_local Holder holder;
    return holder.data;
}

bool isAscii(std::string_view text)
{
    unsigned char high = 0;
    for (const char c : text)
        high |= static_cast<unsigned char>(c);
    return high < 0x80;
}

} // namespace

UrlExpression::UrlExpression(std::string_view source, bool caseInsensitive)
    : m_source(source)
    , m_caseInsensitive(caseInsensitive)
{
    uint32_t options = PCRE2_UTF | PCRE2_NO_AUTO_CAPTURE;
    if (caseInsensitive)
        options |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    m_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(m_source.data()), m_source.size(), options,
        &error, &offset, nullptr);
}

UrlExpression::~UrlExpression()
{
    pcre2_code_free(m_code);
}

int UrlExpression::run(std::string_view text, bool checked) const
{
    const auto *subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    if (checked && m_jitted)
        return pcre2_jit_match(m_code, subject, text.size(), 0, 0, matchData(), nullptr);
    return pcre2_match(
        m_code, subject, text.size(), 0, checked ? PCRE2_NO_UTF_CHECK : 0, matchData(), nullptr);
}

bool UrlExpression::matches(std::string_view text) const
{
    if (!m_code)
        return false;
    std::call_once(
        m_jitOnce, [this] { m_jitted = pcre2_jit_compile(m_code, PCRE2_JIT_COMPLETE) == 0; });
    // URLs are ASCII as a rule, which is valid UTF-8 without a check.
    if (isAscii(text))
        return run(text, true) >= 0;
    int result = run(text, false);
    if (result <= PCRE2_ERROR_UTF8_ERR1 && result >= PCRE2_ERROR_UTF8_ERR21) {
        // Broken sequences: matched as the replacement character, as a UTF-16 copy would be.
        const QByteArray repaired = QString::fromUtf8(text.data(), qsizetype(text.size())).toUtf8();
        result = run(std::string_view(repaired.constData(), size_t(repaired.size())), true);
    }
    return result >= 0;
}

} // namespace orv::core
