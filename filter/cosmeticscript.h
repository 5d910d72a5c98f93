#pragma once

#include <QString>

#include <string>
#include <vector>

namespace orv::core {

// The page script that hides the selectors through one adopted style sheet (groups of 40
// selectors per style rule; a group with an invalid selector is retried one by one). Empty for
// no selectors. Every selector is written as a double-quoted JavaScript literal that can never
// close a script element.
std::string buildCosmeticScript(const std::vector<std::string> &selectors);

// What runs before the script when the page is given it again: the page script of the previous
// page may have reached the new document first (page scripts change asynchronously), and its
// flag would keep this one out. When the window's script has another identity, its sheet and
// observer are undone and the flag cleared. Empty when the text carries no identity.
QString cosmeticRerunPrelude(const QString &script);

} // namespace orv::core
