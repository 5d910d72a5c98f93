#pragma once

#include "filter/cosmeticindex.h"

#include <string>
#include <vector>

namespace orv::core {

// What the page's web engine offers the hiding scripts.
struct CosmeticCapabilities
{
    // ":has()" in style sheets (Chromium 105 and newer). Without it every selector with
    // ":has()" goes through the procedural engine.
    bool cssHas = true;
};

// The page script of the procedural engine for compiled selectors (compileProceduralSelector);
// empty for none. It evaluates every program on the document as it is, and after each batch of
// changes to the element tree, to text and to watched attributes again where the batch can have
// changed a result, in the mutation observer's callback, before the next paint. Hidden and
// styled elements carry a marker attribute with a random name per document, one token per
// program, that one adopted style sheet targets; an element that no longer matches a program
// loses its token. Runs once per window and program set; a set of another identity that ran
// first (the previous page's script) is undone.
std::string buildProceduralScript(const std::vector<std::string> &compiled);

// The whole hiding script for a page: the style sheet of the plain selectors and the
// procedural engine for the others, with the ":has()" selectors the web engine cannot put into
// a style sheet moved to the procedural engine. Empty when there is nothing to hide.
std::string buildHidingScript(const CosmeticResult &result, const CosmeticCapabilities &caps);

} // namespace orv::core
