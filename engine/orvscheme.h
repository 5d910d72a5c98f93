#pragma once

namespace orv::app {

// Registers the internal "orv" URL scheme with the web engine. Must run before the
// application object exists.
void registerOrvScheme();

} // namespace orv::app
