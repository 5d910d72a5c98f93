#pragma once

#include <QByteArray>

namespace orv::core {

// The small list compiled into every engine before the community lists: widely used
// advertising, analytics and tracking servers. UTF-8, ends in a line feed.
const QByteArray &builtinFilterList();

} // namespace orv::core
