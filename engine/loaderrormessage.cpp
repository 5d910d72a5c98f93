/*
 * Turns a failed load's network error code and error domain into one German sentence for the error
 * page. The checks run in a fixed order and the first match wins, so a Dns domain outranks every
 * later code test, and anything unmatched, including the HttpStatus domain, which has no test of
 * its own, falls through to the generic sentence.
 */
#include "engine/loaderrormessage.h"

namespace orv::core {

QString loadErrorMessage(int code, LoadErrorDomain domain)
{
    if (code == -105 || code == -137 || domain == LoadErrorDomain::Dns)
        return QStringLiteral("Der Server wurde nicht gefunden. Stimmt die Adresse? Besteht eine "
                              "Internetverbindung?");
    if (code == -106)
        return QStringLiteral("Keine Internetverbindung.");
    if (code == -102)
        return QStringLiteral("Der Server hat die Verbindung abgelehnt.");
    if (code == -118 || code == -7)
        return QStringLiteral("Der Server antwortet nicht (Zeitüberschreitung).");
    // Any code from -299 to -200, for example -201, counts as a certificate failure; the
    // Certificate domain alone counts too, unless an earlier check already matched.
    if ((code >= -299 && code <= -200) || domain == LoadErrorDomain::Certificate)
        return QStringLiteral("Das Sicherheitszertifikat der Seite ist ungültig. Die Verbindung "
                              "wurde zu deinem Schutz abgebrochen.");
    if (code == blockedLoadErrorCode)
        return QStringLiteral("Diese Adresse wurde vom Schutzschild blockiert "
                              "(Werbung/Tracker/Schadseite). Über das Schild-Symbol lässt er sich "
                              "für die Seite ausschalten.");
    return QStringLiteral("Die Seite konnte nicht geladen werden.");
}

} // namespace orv::core
