/*
 * Maps fixture names onto the data folder fixed at build time by ORV_TEST_DATA, reads a fixture
 * whole (an empty array after a warning when it cannot be opened), and writes files after creating
 * their folders.
 */
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace orv::test
