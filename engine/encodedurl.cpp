#include "engine/encodedurl.h"

#include "app/asciitext.h"

namespace orv::app {

void encodeUrlInto(const QUrl &url, std::string &out)
{
    // Without the Unicode encoding the host skips the IDNA conversion. When the text comes out
    // ASCII there was nothing for that encoding to do, and it equals the fully encoded form.
    constexpr QUrl::FormattingOptions allButUnicode =
        QUrl::EncodeSpaces | QUrl::EncodeDelimiters | QUrl::EncodeReserved;
    if (core::asciiInto(url.toString(allButUnicode), out))
        return;
    const QString text = url.toString(QUrl::FullyEncoded);
    if (!core::asciiInto(text, out))
        out = text.toStdString();
}

} // namespace orv::app
