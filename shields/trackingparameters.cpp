/*
 * Decides whether a query parameter name is a tracking parameter, either by an exact lowercase
 * name set or by a fixed list of prefixes. It then rebuilds a URL with only the other parameters.
 * Matching uses the percent-decoded, lowercased name, while kept parameters are copied back
 * character for character. When nothing matches, the caller gets the input string back with a
 * count of 0.
 */
#include "shields/trackingparameters.h"

#include <QByteArray>
#include <QSet>
#include <QStringList>

#include <array>

namespace orv::core {

namespace {

// Click identifiers and campaign tags, lowercase.
constexpr std::array<const char *, 53> exactNameList {
    "fbclid",
    "gclid",
    "gclsrc",
    "dclid",
    "gbraid",
    "wbraid",
    "msclkid",
    "mc_eid",
    "mc_cid",
    "igshid",
    "igsh",
    "_hsenc",
    "_hsmi",
    "__hssc",
    "__hstc",
    "__hsfp",
    "hsctatracking",
    "yclid",
    "ysclid",
    "twclid",
    "ttclid",
    "li_fat_id",
    "oly_anon_id",
    "oly_enc_id",
    "vero_id",
    "vero_conv",
    "rb_clickid",
    "s_cid",
    "wickedid",
    "_openstat",
    "mkt_tok",
    "epik",
    "srsltid",
    "ndclid",
    "sc_cid",
    "_kx",
    "_branch_match_id",
    "irclickid",
    "trk_contact",
    "trk_msg",
    "trk_module",
    "trk_sid",
    "zanpid",
    "_ga",
    "_gl",
    "pk_campaign",
    "pk_kwd",
    "pk_keyword",
    "pk_source",
    "pk_medium",
    "pk_content",
    "pk_cid",
    "pk_vid",
};

const QSet<QString> &exactNames()
{
    // The set is built once, on first use; C++ makes this static initialization thread-safe.
    static const QSet<QString> names = [] {
        QSet<QString> set;
        set.reserve(qsizetype(exactNameList.size()));
        for (const char *name : exactNameList)
            set.insert(QString::fromLatin1(name));
        return set;
    }();
    return names;
}

constexpr std::array<QLatin1StringView, 6> prefixes {
    QLatin1StringView("utm_"),
    QLatin1StringView("piwik_"),
    QLatin1StringView("mtm_"),
    QLatin1StringView("matomo_"),
    QLatin1StringView("hmb_"),
    QLatin1StringView("stm_"),
};

} // namespace

bool isTrackingParameter(const QString &name)
{
    // Lowercasing once lets "FBCLID" match. It also allows the case-sensitive prefix test below.
    const QString lower = name.toLower();
    if (exactNames().contains(lower))
        return true;
    for (const QLatin1StringView prefix : prefixes) {
        if (lower.startsWith(prefix, Qt::CaseSensitive))
            return true;
    }
    return false;
}

CleanedUrl cleanUrl(const QString &url)
{
    const qsizetype question = url.indexOf(QLatin1Char('?'));
    if (question < 0)
        return {url, 0};
    // The fragment is searched only after the '?', and it is appended unchanged at the end.
    const qsizetype hash = url.indexOf(QLatin1Char('#'), question + 1);
    const qsizetype queryEnd = hash < 0 ? url.size() : hash;
    const QStringView query = QStringView(url).mid(question + 1, queryEnd - question - 1);
    const QStringView fragment = hash < 0 ? QStringView() : QStringView(url).mid(hash);

    QStringList kept;
    int removed = 0;
    // Empty parts, as in "a=1&&b=2", are dropped, but this only shows in the result when something
    // else was removed.
    for (const QStringView part : query.split(QLatin1Char('&'))) {
        if (part.isEmpty())
            continue;
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        const QStringView rawName = equals < 0 ? part : part.left(equals);
        // Decoding is used for matching only: "utm%5Fsource=x" decodes to "utm_source" and is
        // removed.
        const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(rawName.toUtf8()));
        if (isTrackingParameter(name))
            ++removed;
        else
            kept.append(part.toString());
    }
    // With no match the original string is returned, including any empty parts and a trailing '?'.
    if (removed == 0)
        return {url, 0};

    QString result = url.left(question);
    if (!kept.isEmpty()) {
        result += QLatin1Char('?');
        result += kept.join(QLatin1Char('&'));
    }
    result += fragment;
    return {result, removed};
}

} // namespace orv::core
