#pragma once

#include <QString>

namespace orv::core {

// One line under the address box: a bookmark or a history entry, ranked by score.
struct Suggestion
{
    QString title;
    QString url;
    bool isBookmark = false;
    double score = 0;
};

} // namespace orv::core
