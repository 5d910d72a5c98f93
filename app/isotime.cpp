/*
 * Writes stored time stamps as UTC ISO text and reads them back, tolerating long fractions and
 * missing zones.
 */
#include "app/isotime.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace orv::core {

QString toIsoUtc(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime parseIsoUtc(const QString &text)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    static const QRegularExpression fraction(QStringLiteral("\\.(\\d{1,3})\\d*"));
    // Cuts the fraction to at most three digits for Qt's parser, e.g. ".123456" becomes ".123".
    trimmed.replace(fraction, QStringLiteral(".\\1"));
    QDateTime time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(trimmed, Qt::ISODate);
    if (!time.isValid())
        return {};
    // A time with neither "Z" nor "+" is taken as UTC rather than local time.
    if (time.timeSpec() == Qt::LocalTime && !trimmed.endsWith(QLatin1Char('Z'))
        && !trimmed.contains(QLatin1Char('+')))
        time.setTimeZone(QTimeZone::utc());
    return time.toUTC();
}

} // namespace orv::core
