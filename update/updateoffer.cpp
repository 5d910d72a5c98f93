/*
 * Turns an update list's JSON into an offer for this build and orders version strings.
 * parseUpdateList picks the program entry with findProgram and checks the checksum, the https
 * address and the size. It then compares the offer's version with the compiled-in one through
 * compareVersions, which rests on parseVersion and compareIdentifiers. An equal version with a
 * different commit counts as a rebuild. The helpers in the anonymous namespace are pure string
 * checks with no shared state.
 */
#include "update/updateoffer.h"

#include "app/isotime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace orv::core {

namespace {

// A version as semantic versioning reads it: numbers (one to four; missing ones count as 0),
// optional pre-release identifiers after "-", optional build metadata after "+" (ignored in the
// order).
struct ParsedVersion
{
    // After a successful parse this holds one to four values, each at most 18 digits; an empty
    // part such as in "1..2" fails isNumber before it gets here.
    QList<quint64> numbers;
    // Empty when the text has no "-"; otherwise every entry has passed isIdentifier and the
    // leading-zero rule.
    QStringList preRelease;
};

// True for a non-empty run of ASCII letters, digits and hyphens, so empty parts such as in "rc..1"
// are refused.
bool isIdentifier(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')
                || u == '-'))
            return false;
    }
    return true;
}

bool isDigits(const QString &text)
{
    return !text.isEmpty()
        && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Digits without a leading zero ("0" itself is fine).
bool isNumber(const QString &text)
{
    // "0" and "10" pass, "01" fails, "" fails through isDigits.
    return isDigits(text) && (text.size() == 1 || text.front() != QLatin1Char('0'));
}

// Trace for "1.2.0-beta.10+abc": the build "abc" is checked and cut, the pre-release becomes
// ["beta", "10"], and the numbers become [1, 2, 0].
std::optional<ParsedVersion> parseVersion(const QString &input)
{
    QString text = input.trimmed();
    // Build metadata is cut first, so a "-" inside it is never taken as the start of a
    // pre-release.
    const qsizetype plus = text.indexOf(QLatin1Char('+'));
    if (plus >= 0) {
        const QStringList build = text.mid(plus + 1).split(QLatin1Char('.'));
        if (!std::all_of(build.cbegin(), build.cend(), isIdentifier))
            return std::nullopt;
        text.truncate(plus);
    }
    ParsedVersion version;
    // Only the first "-" starts the pre-release; later hyphens stay inside identifiers, so
    // "1.0-rc-1" gives the single identifier "rc-1".
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    if (dash >= 0) {
        version.preRelease = text.mid(dash + 1).split(QLatin1Char('.'));
        for (const QString &identifier : std::as_const(version.preRelease)) {
            // Purely numeric identifiers must not start with zero ("beta.01" is refused), while
            // mixed ones such as "0a" are allowed.
            if (!isIdentifier(identifier) || (isDigits(identifier) && !isNumber(identifier)))
                return std::nullopt;
        }
        text.truncate(dash);
    }
    const QStringList numbers = text.split(QLatin1Char('.'));
    if (numbers.size() > 4)
        return std::nullopt;
    for (const QString &number : numbers) {
        // A limit of 18 digits keeps every value below 10^18, inside quint64, so toULongLong
        // cannot overflow.
        if (!isNumber(number) || number.size() > 18)
            return std::nullopt;
        version.numbers.append(number.toULongLong());
    }
    return version;
}

int sign(qsizetype value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Numeric identifiers by value (no leading zeros, so by length, then digit by digit), below
// alphanumeric ones, which compare by their ASCII text.
int compareIdentifiers(const QString &a, const QString &b)
{
    const bool numericA = isDigits(a);
    const bool numericB = isDigits(b);
    if (numericA && numericB) {
        // Without leading zeros, the longer digit string is the larger number ("9" before "10"),
        // and equal lengths compare correctly as text ("12" before "19").
        if (a.size() != b.size())
            return sign(a.size() - b.size());
        return sign(a.compare(b, Qt::CaseSensitive));
    }
    // A numeric identifier sorts below an alphanumeric one, so "1" comes before "alpha".
    if (numericA != numericB)
        return numericA ? -1 : 1;
    return sign(a.compare(b, Qt::CaseSensitive));
}

// Requires exactly 64 characters from 0-9 and a-f; callers lower-case the text first, so
// upper-case hex still passes.
bool isHex64(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

// Takes the program list either as an array of objects whose "name" matches case-insensitively, or
// as an object keyed by the exact name. Any other shape, or no match, gives an empty object, which
// later lookups read as missing fields.
QJsonObject findProgram(const QJsonValue &programs)
{
    const QString name = QString::fromLatin1(kUpdateProgramName);
    if (programs.isArray()) {
        for (const QJsonValue &element : programs.toArray()) {
            const QJsonObject entry = element.toObject();
            const QJsonValue entryName = entry.value(QLatin1String("name"));
            if (entryName.isString()
                && entryName.toString().compare(name, Qt::CaseInsensitive) == 0)
                return entry;
        }
        return {};
    }
    return programs.toObject().value(name).toObject();
}

QString stringOf(const QJsonObject &object, const char *key)
{
    // A value of another type (number, null, object) reads as empty, so a wrongly typed field
    // behaves like a missing one.
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

QString beforeDot(const QString &text)
{
    // Used on commit and build texts: "abcdef1.2" gives "abcdef1", and a text without a dot comes
    // back whole.
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    return dot < 0 ? text : text.left(dot);
}

} // namespace

QString UpdateOffer::skipKey() const
{
    // Example: version "1.2.0" with commit "abcdef123" gives "1.2.0-abcdef1".
    return version + QLatin1Char('-') + commit.left(7);
}

std::optional<int> compareVersions(const QString &a, const QString &b)
{
    const std::optional<ParsedVersion> x = parseVersion(a);
    const std::optional<ParsedVersion> y = parseVersion(b);
    if (!x || !y)
        return std::nullopt;
    // Missing numbers read as 0 through value(i, 0), so "1.2" and "1.2.0" tie here.
    const qsizetype count = std::max(x->numbers.size(), y->numbers.size());
    for (qsizetype i = 0; i < count; ++i) {
        const quint64 p = x->numbers.value(i, 0);
        const quint64 q = y->numbers.value(i, 0);
        if (p != q)
            return p < q ? -1 : 1;
    }
    // A pre-release comes before its release.
    if (x->preRelease.isEmpty() != y->preRelease.isEmpty())
        return x->preRelease.isEmpty() ? 1 : -1;
    // Example: "beta.9" against "beta.10" ties on "beta", then 9 against 10 gives -1.
    const qsizetype shared = std::min(x->preRelease.size(), y->preRelease.size());
    for (qsizetype i = 0; i < shared; ++i) {
        if (const int order = compareIdentifiers(x->preRelease.at(i), y->preRelease.at(i)))
            return order;
    }
    // When every shared identifier ties, the shorter list is older: "alpha" against "alpha.1"
    // gives -1.
    return sign(x->preRelease.size() - y->preRelease.size());
}

QDateTime updateListBuiltAt(const QByteArray &json)
{
    // Invalid JSON or a missing entry leaves program empty, so an empty "built_at" text is passed
    // on to parseIsoUtc.
    const QJsonDocument document = QJsonDocument::fromJson(json);
    const QJsonObject program = findProgram(document.object().value(QLatin1String("programs")));
    return parseIsoUtc(stringOf(program, "built_at"));
}

bool isUpdateListCurrent(const QDateTime &builtAt, const QDateTime &lastAccepted)
{
    // Before any list has been accepted, every list passes, even one without a time. After that, a
    // list must have a valid time that is not earlier; an equal time passes, so the same list can
    // be fetched again.
    if (!lastAccepted.isValid())
        return true;
    return builtAt.isValid() && builtAt >= lastAccepted;
}

QString versionPart(const QString &compiledVersion)
{
    // "1.1.2+abc" splits into "1.1.2" and "abc"; without a "+" the version is the whole text and
    // the build is empty.
    const qsizetype plus = compiledVersion.indexOf(QLatin1Char('+'));
    return plus < 0 ? compiledVersion : compiledVersion.left(plus);
}

QString buildPart(const QString &compiledVersion)
{
    const qsizetype plus = compiledVersion.indexOf(QLatin1Char('+'));
    return plus < 0 ? QString() : compiledVersion.mid(plus + 1);
}

QString currentVersionText(const QString &compiledVersion)
{
    const QString build = buildPart(compiledVersion);
    if (build.isEmpty())
        return versionPart(compiledVersion);
    // Only seven build characters are shown: "1.1.2+abcdef123" gives "1.1.2 (abcdef1)".
    return QStringLiteral("%1 (%2)").arg(versionPart(compiledVersion), build.left(7));
}

std::optional<UpdateOffer> parseUpdateList(const QByteArray &json, const QString &compiledVersion)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject program = findProgram(document.object().value(QLatin1String("programs")));
    UpdateOffer offer;
    offer.version = stringOf(program, "version");
    if (offer.version.isEmpty())
        return std::nullopt;
    const QJsonObject deb =
        program.value(QLatin1String("files")).toObject().value(QLatin1String("deb")).toObject();
    if (deb.isEmpty())
        return std::nullopt;

    offer.sha256 = stringOf(deb, "sha256").toLower();
    if (!isHex64(offer.sha256))
        return std::nullopt;
    // "archive_url" wins whenever the key exists. If its value is not a string, the address is
    // empty and fails the https check below.
    offer.url = deb.contains(QLatin1String("archive_url")) ? stringOf(deb, "archive_url")
                                                           : stringOf(deb, "url");
    // Strict parsing plus the scheme and host checks refuse relative, non-https and host-less
    // addresses.
    const QUrl url(offer.url, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    const QJsonValue size = deb.value(QLatin1String("size"));
    if (size.isDouble()) {
        // NaN fails "bytes >= 0". The upper bound is 2^53, the largest range in which a double
        // holds every integer exactly, and fractions are refused. A missing or non-numeric size
        // leaves 0, which means no size check.
        const double bytes = size.toDouble();
        // A size the download could never have is a broken list, not "no size check".
        if (!(bytes >= 0) || bytes > 9007199254740992.0 || std::floor(bytes) != bytes)
            return std::nullopt;
        offer.size = qint64(bytes);
    }

    offer.commit = stringOf(program, "commit");
    offer.builtAt = parseIsoUtc(stringOf(program, "built_at"));

    const QString ownVersion = versionPart(compiledVersion);
    const QString ownBuild = buildPart(compiledVersion);
    // A version either side cannot read offers nothing.
    const std::optional<int> order = compareVersions(offer.version, ownVersion);
    // An offer whose version either side cannot parse, or an older version, yields nothing.
    if (!order || *order < 0)
        return std::nullopt;
    const bool rebuild = *order == 0;
    if (rebuild) {
        // An equal version is offered only when both the commit and the own build are known and
        // neither starts with the other, case-insensitively. So build "abcdef1" with commit
        // "abcdef123" is not offered again.
        if (offer.commit.isEmpty() || ownBuild.isEmpty()
            || offer.commit.startsWith(ownBuild, Qt::CaseInsensitive)
            || ownBuild.startsWith(offer.commit, Qt::CaseInsensitive))
            return std::nullopt;
    }

    const QJsonValue label = program.value(QLatin1String("version_label"));
    offer.label = label.isString() ? label.toString() : offer.version;
    // A rebuild with a commit longer than six characters is labelled with that commit. When the
    // parts before the first dot agree and are over six characters long, only the suffix differs.
    // Example: commit "abcdef1.2" against build "abcdef1.1" gives "1.2.0 (abcdef1, neue Icons)".
    if (rebuild && offer.commit.size() > 6) {
        const QString commitHead = beforeDot(offer.commit);
        const bool newIcons = commitHead.size() > 6
            && commitHead.compare(beforeDot(ownBuild), Qt::CaseInsensitive) == 0;
        offer.label = (newIcons ? QStringLiteral("%1 (%2, neue Icons)") : QStringLiteral("%1 (%2)"))
                          .arg(offer.version, offer.commit.left(7));
    }
    return offer;
}

} // namespace orv::core
