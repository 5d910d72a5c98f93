#pragma once

#include <QString>

namespace orv::core {

// Where a load error comes from, as far as the message depends on it.
enum class LoadErrorDomain { Other, Dns, Certificate, HttpStatus };

// The German sentence a failed load shows for Chromium's network error code.
QString loadErrorMessage(int code, LoadErrorDomain domain);

} // namespace orv::core
