#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The page script that blurs fingerprinting read-outs, and the streaming services whose DRM
// players refuse altered values.
namespace orv::core {

// The script text. seed: random bytes of this program run; defaultOn: protection for sites
// without their own entry; exceptions: site keys for which the opposite of defaultOn applies.
QString fingerprintScript(const QByteArray &seed, bool defaultOn, const QStringList &exceptions);

// True when the host (any case) is one of the streaming domains or lies below one of them.
bool isStreamingHost(const QString &host);

// The streaming domains followed by the player hosts below them.
const QStringList &streamingHosts();

} // namespace orv::core
