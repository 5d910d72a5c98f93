#pragma once

#include <string>
#include <string_view>

namespace orv::core {

// Appends text as a double-quoted JavaScript string literal (valid JSON too). Control
// characters are escaped, and so is "<", so that the literal can never close a script element.
void appendJsLiteral(std::string &out, std::string_view text);

} // namespace orv::core
