#pragma once

#include <QString>

// Removal of click identifiers and campaign tags from the query of a page address.
namespace orv::core {

struct CleanedUrl
{
    QString url;
    int removed = 0; // parameters taken out; 0 means url is the input unchanged
};

// True when the (already percent-decoded) name, lowercased, is a known tracking parameter or
// starts with one of the tracking prefixes.
bool isTrackingParameter(const QString &name);

// Drops every tracking parameter from the query; other parts stay exactly as written.
CleanedUrl cleanUrl(const QString &url);

} // namespace orv::core
