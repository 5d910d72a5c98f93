#pragma once

#include <string>
#include <vector>

namespace orv::core {

// The page script that hides the selectors through one adopted style sheet (groups of 40
// selectors per style rule; a group with an invalid selector is retried one by one). Empty for
// no selectors. Every selector is written as a double-quoted JavaScript literal that can never
// close a script element.
std::string buildCosmeticScript(const std::vector<std::string> &selectors);

} // namespace orv::core
