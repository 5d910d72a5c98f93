#pragma once

#include <QString>

namespace orv::core {

// Where a load error comes from, as far as the message depends on it.
enum class LoadErrorDomain { Other, Dns, Certificate, HttpStatus };

// The code of a load that the request interceptor blocked (Chromium's "blocked by the client").
inline constexpr int blockedLoadErrorCode = -20;

// The German sentence a failed load shows for Chromium's network error code.
QString loadErrorMessage(int code, LoadErrorDomain domain);

} // namespace orv::core
