#include "update/updateoffer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

using namespace orv::core;

namespace {

const QString kSha =
    QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

QJsonObject program(const QString &version, const QString &commit = QString())
{
    QJsonObject deb {{QStringLiteral("sha256"), kSha.toUpper()},
        {QStringLiteral("archive_url"),
            QStringLiteral("https://updates.example/download/veilport_%1.deb").arg(version)},
        {QStringLiteral("size"), 1234}};
    QJsonObject entry {{QStringLiteral("name"), QStringLiteral("veilport-linux")},
        {QStringLiteral("version"), version},
        {QStringLiteral("built_at"), QStringLiteral("2026-01-02T03:04:05.123456Z")},
        {QStringLiteral("files"), QJsonObject {{QStringLiteral("deb"), deb}}}};
    if (!commit.isEmpty())
        entry.insert(QStringLiteral("commit"), commit);
    return entry;
}

QByteArray listOf(const QJsonObject &entry)
{
    return QJsonDocument(QJsonObject {{QStringLiteral("programs"), QJsonArray {entry}}}).toJson();
}

} // namespace

class TestUpdateOffer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void compare_data();
    void compare();
    void offer_data();
    void offer();
    void objectFormAndFields();
    void currentVersion();
};

void TestUpdateOffer::compare_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");
    QTest::newRow("beta older than release") << "1.2.0-beta"
                                             << "1.2.0" << -1;
    QTest::newRow("beta newer than previous") << "1.2.0-beta"
                                              << "1.1.9" << 1;
    QTest::newRow("missing piece is 0") << "1.2"
                                        << "1.2.0" << 0;
    QTest::newRow("numeric, not text") << "1.10.0"
                                       << "1.9.0" << 1;
    QTest::newRow("suffixes as text") << "1.0-alpha"
                                      << "1.0-beta" << -1;
    QTest::newRow("garbage piece is 0") << " 1.x.3 "
                                        << "1.0.3" << 0;
}

void TestUpdateOffer::compare()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QCOMPARE(compareVersions(a, b), expected);
    QCOMPARE(compareVersions(b, a), -expected);
}

void TestUpdateOffer::offer_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("label"); // empty: no offer

    QTest::newRow("newer") << "1.1.2" << listOf(program("1.2.0")) << "1.2.0";
    QTest::newRow("older: a downgrade offers nothing") << "1.1.2" << listOf(program("1.1.1")) << "";
    QTest::newRow("equal, no build") << "1.1.2" << listOf(program("1.1.2", "abcdef0123")) << "";
    QTest::newRow("equal, same commit")
        << "1.1.2+abcdef0123" << listOf(program("1.1.2", "ABCDEF0123")) << "";
    QTest::newRow("equal, prefix commit")
        << "1.1.2+abcdef0123" << listOf(program("1.1.2", "abcdef0")) << "";
    QTest::newRow("rebuild") << "1.1.2+abcdef0123" << listOf(program("1.1.2", "9876543210"))
                             << "1.1.2 (9876543)";
    QTest::newRow("rebuild with new icons")
        << "1.1.2+abcdef0123.1" << listOf(program("1.1.2", "abcdef0123.2"))
        << "1.1.2 (abcdef0, neue Icons)";

    QJsonObject http = program("2.0.0");
    QJsonObject deb = http["files"].toObject()["deb"].toObject();
    deb["archive_url"] = "http://updates.example/veilport.deb";
    http["files"] = QJsonObject {{"deb", deb}};
    QTest::newRow("plain http") << "1.1.2" << listOf(http) << "";

    QJsonObject shortSha = program("2.0.0");
    deb = shortSha["files"].toObject()["deb"].toObject();
    deb["sha256"] = kSha.left(63);
    shortSha["files"] = QJsonObject {{"deb", deb}};
    QTest::newRow("short checksum") << "1.1.2" << listOf(shortSha) << "";

    QJsonObject noDeb = program("2.0.0");
    noDeb["files"] = QJsonObject {{"deb", QJsonObject()}};
    QTest::newRow("empty deb") << "1.1.2" << listOf(noDeb) << "";

    QJsonObject other = program("2.0.0");
    other["name"] = "Veilport-Windows";
    QTest::newRow("other program") << "1.1.2" << listOf(other) << "";
    QTest::newRow("not JSON") << "1.1.2" << QByteArray("{\"programs\": [") << "";
}

void TestUpdateOffer::offer()
{
    QFETCH(QString, running);
    QFETCH(QByteArray, list);
    QFETCH(QString, label);
    const std::optional<UpdateOffer> offer = parseUpdateList(list, running);
    if (label.isEmpty()) {
        QVERIFY(!offer);
        return;
    }
    QVERIFY(offer);
    QCOMPARE(offer->label, label);
    QCOMPARE(offer->sha256, kSha);
}

void TestUpdateOffer::objectFormAndFields()
{
    QJsonObject entry = program("1.3.0", "0badc0ffee");
    entry.remove("name");
    entry["version_label"] = "1.3 Sommer";
    QJsonObject deb = entry["files"].toObject()["deb"].toObject();
    deb.remove("archive_url");
    deb["url"] = "https://mirror.example/veilport_1.3.0.deb";
    deb.remove("size");
    entry["files"] = QJsonObject {{"deb", deb}};
    const QByteArray list =
        QJsonDocument(QJsonObject {{"programs", QJsonObject {{"Veilport-Linux", entry}}}}).toJson();
    const std::optional<UpdateOffer> offer = parseUpdateList(list, "1.1.2");
    QVERIFY(offer);
    QCOMPARE(offer->label, QStringLiteral("1.3 Sommer"));
    QCOMPARE(offer->url, QStringLiteral("https://mirror.example/veilport_1.3.0.deb"));
    QCOMPARE(offer->size, 0);
    QCOMPARE(offer->skipKey(), QStringLiteral("1.3.0-0badc0f"));
    QCOMPARE(offer->builtAt, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 123), QTimeZone::utc()));
}

void TestUpdateOffer::currentVersion()
{
    QCOMPARE(currentVersionText("1.1.2"), QStringLiteral("1.1.2"));
    QCOMPARE(currentVersionText("1.1.2+0123456789abcdef"), QStringLiteral("1.1.2 (0123456)"));
    QCOMPARE(buildPart("1.1.2+a+b"), QStringLiteral("a+b"));
}

QTEST_GUILESS_MAIN(TestUpdateOffer)
#include "tst_updateoffer.moc"
