#include "testsupport.h"

#include <QFile>
#include <QTest>

namespace orv::test {

QString fixturePath(const QString &relative)
{
    return QStringLiteral(ORV_TEST_DATA "/") + relative;
}

QByteArray readFixture(const QString &relative)
{
    QFile file(fixturePath(relative));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("missing fixture %s", qPrintable(file.fileName()));
        return {};
    }
    return file.readAll();
}

} // namespace orv::test
