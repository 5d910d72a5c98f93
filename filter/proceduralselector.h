#pragma once

#include <string>
#include <string_view>
#include <vector>

// Cosmetic selectors that a style sheet cannot express: procedural operators that look at an
// element's text, computed style, attributes or ancestors (":has-text()", ":upward()",
// ":xpath()", ...), and actions other than hiding (":remove()", ":style()", ...). They are
// compiled into small programs, plain JSON data, that the page's procedural engine runs (see
// buildProceduralScript).
namespace orv::core {

enum class SelectorKind {
    Plain, // CSS the style sheet takes as it is
    Procedural, // needs the page's procedural engine
    Unsupported, // uses an operator this browser does not run
};

// What the selector needs, by the operators it names (":has()" and ":not()" with CSS inside
// count as CSS).
SelectorKind selectorKind(std::string_view selector);

// The operator names of a procedural selector, in order of appearance ("has-text", "upward",
// "style", ...), including those this browser does not run; ":has()" and ":not()" are named
// only when they hold a procedural part.
std::vector<std::string> proceduralOperatorsOf(std::string_view selector);

// Compiles a selector into a JSON array of programs for the page's procedural engine; empty
// when the selector is malformed or uses an unsupported operator. With cssHas false (web
// engines without ":has()" in their style sheets) every ":has()" is evaluated by the engine
// too, so a plain selector with ":has()" compiles as well.
//
// A program is [tasks, action, watched]. Each task is an array whose first element names it:
// ["q", css] elements of the document; ["r", combinator, css] elements related to each input
// element (" ", ">", "+", "~"); ["m", css] inputs that match the compound selector; ["t", M]
// text; ["u", n] n-th ancestor; ["U", css] nearest ancestor matching; ["x", expression] XPath;
// ["c", pseudo, property, M] computed style; ["l", n] minimal text length; ["a", M, M or 0]
// attribute name and value; ["p", M] page path; ["w", query] media query; ["h", alternatives]
// and ["n", alternatives] inputs for which one / none of the task lists, run from the input,
// finds an element. M is a text matcher: [text] or [source, flags] of a regular expression.
// The action is 0 (hide), [1] (remove), [2, declarations] (style), [3, M] (remove attributes),
// [4, M] (remove classes); watched is 0, or the attribute names whose changes start a new
// evaluation ([] for all).
std::string compileProceduralSelector(std::string_view selector, bool cssHas);

} // namespace orv::core
