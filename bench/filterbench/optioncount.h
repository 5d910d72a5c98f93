#pragma once

#include <QByteArray>

#include <vector>

namespace orv::bench {

// Counts, per option name of the network rules in the lists, how many rule lines use it, how
// many of them the parser keeps and how many it drops; written to standard error as one JSON
// object. Options the engine understands only in part are listed under "weakened". Scriptlet
// lines are counted the same way per scriptlet name as written, with the reasons for those
// dropped; trusted says which texts may run "trusted-" scriptlets.
void printOptionCounts(const std::vector<QByteArray> &texts, const std::vector<bool> &trusted);

} // namespace orv::bench
