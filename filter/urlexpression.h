#pragma once

#include <QString>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

struct pcre2_real_code_8;

namespace orv::core {

// A regular expression of a filter rule, compiled once by PCRE2 for UTF-8 text and run on the
// bytes of a URL as they are: no copy of the URL, no match object per call (the match data is
// kept per thread) and the just-in-time compiled code on first use.
class UrlExpression
{
public:
    // Perl syntax as the lists write it; capture groups are not kept.
    UrlExpression(std::string_view source, bool caseInsensitive);
    ~UrlExpression();
    UrlExpression(const UrlExpression &) = delete;
    UrlExpression &operator=(const UrlExpression &) = delete;

    bool isValid() const { return m_code != nullptr; }
    // Whether the expression finds a match anywhere in the text (UTF-8; invalid sequences are
    // matched as U+FFFD).
    bool matches(std::string_view text) const;

    const std::string &source() const { return m_source; }
    QString pattern() const { return QString::fromStdString(m_source); }
    bool caseInsensitive() const { return m_caseInsensitive; }

private:
    int run(std::string_view text, bool checked) const;

    std::string m_source;
    bool m_caseInsensitive;
    pcre2_real_code_8 *m_code = nullptr;
    mutable std::once_flag m_jitOnce;
    mutable bool m_jitted = false;
};

} // namespace orv::core
