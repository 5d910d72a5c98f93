#pragma once

#include <QByteArray>

#include <vector>

namespace orv::bench {

// Counts, per option name of the network rules in the lists, how many rule lines use it, how
// many of them the parser keeps and how many it drops; written to standard error as one JSON
// object. Options the engine understands only in part are listed under "weakened". Also, per
// operator of procedural hiding rules (":has-text()", ":style()", ...), how many rule lines use
// it and how many the parser keeps and drops; the same for plain rules with ":has()"; the
// redirect resource names the browser does not ship, with the number of rules naming each; and
// scriptlet lines per scriptlet name as written, with the reasons for those dropped. trusted
// says which texts may run "trusted-" scriptlets.
void printOptionCounts(const std::vector<QByteArray> &texts, const std::vector<bool> &trusted);

} // namespace orv::bench
