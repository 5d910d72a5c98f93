#pragma once

#include <QByteArray>
#include <QString>

namespace orv::test {

// Absolute path of a fixture below tests/data.
QString fixturePath(const QString &relative);

// Whole content of a fixture below tests/data; fails the running test when it is missing.
QByteArray readFixture(const QString &relative);

// Writes the whole file, creating missing folders; false when that fails.
bool writeFile(const QString &path, const QByteArray &data);

} // namespace orv::test
