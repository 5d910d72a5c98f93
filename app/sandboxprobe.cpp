/*
 * Decides whether Chromium's sandbox can run. probeSandbox reads the kernel's AppArmor
 * user-namespace switch and, only when it is on, the process's AppArmor label, then passes both
 * with the effective uid to sandboxUsable. The fork test is passed in as a callback, so it runs
 * only when no earlier check has ruled the sandbox out.
 */
#include "app/sandboxprobe.h"

#include <QFile>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::core {

namespace {

std::optional<QByteArray> readKernelFile(const char *path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

bool sandboxUsable(unsigned effectiveUid, const std::optional<QByteArray> &restrictFile,
    const std::optional<QByteArray> &confinementLabel, const std::function<bool()> &forkProbe)
{
    if (effectiveUid == 0)
        return false;
    // trimmed() drops the file's trailing newline; an unreadable file or any value but "1" skips
    // the label check.
    if (restrictFile && restrictFile->trimmed() == "1") {
        // Only our own AppArmor profile allows user namespaces under the restriction.
        if (!confinementLabel || !confinementLabel->startsWith("veilport"))
            return false;
    }
    return forkProbe();
}

bool forkUnshareProbe()
{
    const pid_t child = fork();
    if (child < 0)
        return false;
    // The child only calls unshare and _exit, so no atexit handlers or stdio flushes of the parent
    // run twice.
    if (child == 0)
        _exit(unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    int status = 0;
    // An interrupted wait is retried; any other error counts as no sandbox.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool probeSandbox()
{
    const unsigned uid = geteuid();
    if (uid == 0)
        return false;
    const std::optional<QByteArray> restrict =
        readKernelFile("/proc/sys/kernel/apparmor_restrict_unprivileged_userns");
    std::optional<QByteArray> label;
    if (restrict &&restrict->trimmed() == "1") {
        // The AppArmor-specific attribute file is tried first, then the generic one.
        label = readKernelFile("/proc/self/attr/apparmor/current");
        if (!label)
            label = readKernelFile("/proc/self/attr/current");
    }
    return sandboxUsable(uid, restrict, label, forkUnshareProbe);
}

} // namespace orv::core
