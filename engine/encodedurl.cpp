#include "engine/encodedurl.h"

namespace orv::app {

namespace {

// Narrows text to out when it is ASCII; false (out undefined) when it is not.
bool narrowInto(const QString &text, std::string &out)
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

} // namespace

void encodeUrlInto(const QUrl &url, std::string &out)
{
    // Without the Unicode encoding the host skips the IDNA conversion. When the text comes out
    // ASCII there was nothing for that encoding to do, and it equals the fully encoded form.
    constexpr QUrl::FormattingOptions allButUnicode =
        QUrl::EncodeSpaces | QUrl::EncodeDelimiters | QUrl::EncodeReserved;
    if (narrowInto(url.toString(allButUnicode), out))
        return;
    const QString text = url.toString(QUrl::FullyEncoded);
    if (!narrowInto(text, out))
        out = text.toStdString();
}

} // namespace orv::app
