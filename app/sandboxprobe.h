#pragma once

#include <QByteArray>

#include <functional>
#include <optional>

namespace orv::core {

// Whether Chromium's sandbox can run here. Root never gets one; where AppArmor restricts
// unprivileged user namespaces only our own AppArmor profile (label "veilport…") may create
// them; otherwise a forked child tries unshare(CLONE_NEWUSER).
//
// `restrictFile` is the content of /proc/sys/kernel/apparmor_restrict_unprivileged_userns
// (nullopt when it cannot be opened), `confinementLabel` the process's AppArmor label (nullopt
// when unreadable), `forkProbe` runs the fork test and is only called when it decides.
bool sandboxUsable(unsigned effectiveUid, const std::optional<QByteArray> &restrictFile,
    const std::optional<QByteArray> &confinementLabel, const std::function<bool()> &forkProbe);

// The real probe on this machine.
bool probeSandbox();

// Forks a child that calls unshare(CLONE_NEWUSER) and _exit()s; true when it exited with 0.
bool forkUnshareProbe();

} // namespace orv::core
