#pragma once

#include <QByteArray>

#include <vector>

namespace orv::bench {

// Counts, per option name of the network rules in the lists, how many rule lines use it, how
// many of them the parser keeps and how many it drops; written to standard error as one JSON
// object. Options the engine understands only in part are listed under "weakened".
void printOptionCounts(const std::vector<QByteArray> &texts);

} // namespace orv::bench
