#pragma once

#include <QList>
#include <QString>

// Checks the user's own rules before they are stored, so that a line the filter engine would
// drop silently can be pointed out.
namespace orv::core {

// One line of the own rules that the rule parser does not understand.
struct RejectedRuleLine
{
    int number = 0; // 1-based
    QString text; // trimmed
};

// The lines of the text that the parser rejects, in order. Blank lines, comments and "!#"
// directives are never reported.
QList<RejectedRuleLine> rejectedRuleLines(const QString &text);

} // namespace orv::core
