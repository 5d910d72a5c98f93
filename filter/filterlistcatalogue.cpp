/*
 * Builds the fixed table of downloadable filter lists once, as a function-local static, and
 * answers whether a list id is marked trusted by searching that table. filterListCatalogue()
 * creates the table on its first call and returns the same reference on every later call.
 * isTrustedFilterList reads through it, so either function may be called first.
 */
#include "filter/filterlistcatalogue.h"

namespace orv::core {

const QList<FilterListInfo> &filterListCatalogue()
{
    // The lambda runs only on the first call; the language makes concurrent first calls wait for
    // that single initialisation, so no lock is needed here.
    static const QList<FilterListInfo> catalogue = [] {
        // Licence texts shared by several entries, built once inside the lambda.
        const QString gplCc = QStringLiteral("GPL-3.0 / CC BY-SA 3.0");
        const QString gpl = QStringLiteral("GPL-3.0");
        // Each entry fills FilterListInfo in field order: id, title, url, description,
        // defaultEnabled, licence, trusted. An entry that stops after the licence, like "easylist"
        // with six values, keeps the member default trusted = false. The table's order is the
        // order every caller iterates in.
        return QList<FilterListInfo> {
            {QStringLiteral("ublock"), QStringLiteral("uBlock filters"),
                QStringLiteral("https://ublockorigin.github.io/uAssets/filters/filters.min.txt"),
                QStringLiteral("Grundliste von uBlock Origin: Werbung, Pop-ups, Anti-Adblock."),
                true, gpl, true},
            {QStringLiteral("ublock-privacy"), QStringLiteral("uBlock filters – Privacy"),
                QStringLiteral("https://ublockorigin.github.io/uAssets/filters/privacy.min.txt"),
                QStringLiteral("Zusätzliche Tracker und Datensammler."), true, gpl, true},
            {QStringLiteral("ublock-badware"), QStringLiteral("uBlock filters – Badware risks"),
                QStringLiteral("https://ublockorigin.github.io/uAssets/filters/badware.min.txt"),
                QStringLiteral("Warnt vor bzw. blockiert Betrugs- und Schadseiten."), true, gpl,
                true},
            {QStringLiteral("ublock-unbreak"), QStringLiteral("uBlock filters – Unbreak"),
                QStringLiteral("https://ublockorigin.github.io/uAssets/filters/unbreak.min.txt"),
                QStringLiteral("Ausnahmen, damit Seiten trotz Blocker funktionieren."), true, gpl,
                true},
            {QStringLiteral("easylist"), QStringLiteral("EasyList"),
                QStringLiteral("https://easylist.to/easylist/easylist.txt"),
                QStringLiteral("Die bekannteste Werbe-Filterliste."), true, gplCc},
            {QStringLiteral("easyprivacy"), QStringLiteral("EasyPrivacy"),
                QStringLiteral("https://easylist.to/easylist/easyprivacy.txt"),
                QStringLiteral("Tracker, Analyse- und Statistikdienste."), true, gplCc},
            {QStringLiteral("easylist-de"), QStringLiteral("EasyList Germany"),
                QStringLiteral("https://easylist.to/easylistgermany/easylistgermany.txt"),
                QStringLiteral("Werbung auf deutschsprachigen Seiten."), true, gplCc},
            {QStringLiteral("pgl"), QStringLiteral("Peter Lowe’s Ad and tracking server list"),
                QStringLiteral("https://pgl.yoyo.org/adservers/serverlist.php"
                               "?hostformat=hosts&showintro=1&mimetype=plaintext"),
                QStringLiteral("Kompakte Liste von Werbe- und Tracking-Servern."), true,
                QStringLiteral("frei nutzbar")},
            {QStringLiteral("cookies"), QStringLiteral("EasyList Cookie List"),
                QStringLiteral("https://secure.fanboy.co.nz/fanboy-cookiemonster.txt"),
                QStringLiteral(
                    "Blendet Cookie-Hinweise und -Banner aus (kann manche Seiten stören)."),
                false, gplCc},
            {QStringLiteral("annoyances"), QStringLiteral("Fanboy’s Annoyance List"),
                QStringLiteral("https://secure.fanboy.co.nz/fanboy-annoyance.txt"),
                QStringLiteral("Newsletter-Pop-ups, Chat-Fenster, „Social“-Leisten."), false,
                gplCc},
        };
    }();
    return catalogue;
}

bool isTrustedFilterList(const QString &id)
{
    // A linear search of ten entries; the first entry with an equal id decides.
    for (const FilterListInfo &info : filterListCatalogue()) {
        if (info.id == id)
            return info.trusted;
    }
    // An id the table does not hold, such as a file stem that matches no entry, is never trusted.
    return false;
}

} // namespace orv::core
