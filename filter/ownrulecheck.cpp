#include "filter/ownrulecheck.h"

#include "filter/filterparser.h"

#include <QStringList>

namespace orv::core {

QList<RejectedRuleLine> rejectedRuleLines(const QString &text)
{
    QList<RejectedRuleLine> rejected;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        // Parsed alone, the line goes exactly the way the whole text would take it (comments
        // and directives included).
        const QByteArray bytes = line.toUtf8();
        if (parseFilterText(std::string_view(bytes.constData(), size_t(bytes.size())), true)
                .rejected
            > 0)
            rejected.append({int(i + 1), line});
    }
    return rejected;
}

} // namespace orv::core
