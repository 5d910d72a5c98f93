#pragma once

#include <QList>

// The processes of a browser as /proc shows them, for the benchmarks' measurements.
namespace orv::bench {

// The process and every process below it, from the parent links in /proc.
QList<qint64> processTree(qint64 root);
// The summed proportional set size of the processes, in MiB.
double pssMegabytes(const QList<qint64> &pids);
// The open files of the processes, summed.
int openFiles(const QList<qint64> &pids);
// The renderer processes among the pids.
QList<qint64> renderers(const QList<qint64> &pids);

} // namespace orv::bench
