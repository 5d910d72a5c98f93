/*
 * Reads /proc to find a browser's process tree and to measure it. processTree runs first and
 * returns the pids; the other three functions take that list and read one /proc file or folder per
 * pid.
 */
#include "bench/processtree.h"

#include "app/paths.h"

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QString>
#include <QStringList>

namespace orv::bench {

QList<qint64> processTree(qint64 root)
{
    // Maps each parent pid to its child pids, gathered from every numeric /proc entry.
    QHash<qint64, QList<qint64>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QByteArray stat = core::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        // Past ") " come "state ppid", so field 1 is the parent: "12 (a b) S 7 …" gives 7.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1)
            children[fields.at(1).toLongLong()].append(pid);
    }
    QList<qint64> tree {root};
    // Breadth-first walk: the list grows while it is read, so an index loop is used and new
    // children are visited in turn.
    for (qsizetype i = 0; i < tree.size(); ++i)
        tree += children.value(tree.at(i));
    return tree;
}

double pssMegabytes(const QList<qint64> &pids)
{
    qint64 kilobytes = 0;
    for (qint64 pid : pids) {
        const QByteArray rollup = core::readFile(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        for (const QByteArray &line : rollup.split('\n')) {
            if (line.startsWith("Pss:")) {
                // "Pss:   1234 kB" adds 1234; only the first Pss line counts.
                kilobytes += line.mid(4).trimmed().split(' ').value(0).toLongLong();
                break;
            }
        }
    }
    return double(kilobytes) / 1024.0;
}

int openFiles(const QList<qint64> &pids)
{
    int files = 0;
    for (qint64 pid : pids)
        files += int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                         .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                         .size());
    return files;
}

QList<qint64> renderers(const QList<qint64> &pids)
{
    QList<qint64> found;
    for (qint64 pid : pids) {
        if (core::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains("--type=renderer"))
            found.append(pid);
    }
    return found;
}

} // namespace orv::bench
