#pragma once

// The browser's processes hold the profile key and decrypted pages; a core dump would write
// both to the disk unencrypted.
namespace orv::core {

// Sets the core file size limit (soft and hard) to zero. Called first thing at start, so every
// process started afterwards (the web engine's among them) inherits the limit and cannot raise
// it again. False when the limit could not be set.
bool disableCoreDumps();

} // namespace orv::core
