#pragma once

#include <QString>
#include <QtGlobal>

namespace orv::core {

enum class RequestAction : qint32 { None = 0, Block = 1, Redirect = 2 };

// What the request interceptor does with one request.
struct RequestDecision
{
    RequestAction action = RequestAction::None;
    QString redirectUrl; // for Redirect
    // Block: "script" or the deciding rule as written; Redirect: "https", "params" or, for a
    // substitute, the blocking rule.
    QString reason;
    int removedParameters = 0; // tracking parameters removed by the redirect
    bool httpsUpgraded = false;
    // Redirect: a filter rule blocked the request and a neutral stand-in of the browser's own
    // replaces it; reason holds the rule. Counted as blocked.
    bool substituted = false;
};

} // namespace orv::core
