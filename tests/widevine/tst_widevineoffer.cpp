/*
 * Tests how the update request is built and how the service's JSON answer is parsed into a
 * WidevineOffer, calling widevineUpdateRequest and parseWidevineResponse directly on byte arrays
 * with no server involved. answer wraps an update check in the full response, behind the guard
 * line and next to an unrelated app entry. updateCheck builds that update check from codebases,
 * package name, version, hash and size. goodCheck is the accepted baseline. Each refused row
 * changes one part of it and expects the specific error message parseWidevineResponse writes.
 */
#include "widevine/widevineoffer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orv::core;

namespace {

// Sixteen lowercase hex digits repeated four times give the 64 characters a SHA-256 hex digest
// has.
const QString hash = QStringLiteral("0123456789abcdef").repeated(4);

// An answer as the service gives it, with the parts a row changes.
QByteArray answer(
    const QJsonObject &updateCheck, const QString &appId = QString::fromLatin1(widevineComponentId))
{
    // The Widevine entry comes second, after an app with another id, so the parser has to find
    // Widevine by appid rather than take the first element.
    const QJsonObject app {{QStringLiteral("appid"), appId},
        {QStringLiteral("status"), QStringLiteral("ok")},
        {QStringLiteral("updatecheck"), updateCheck}};
    const QJsonObject other {{QStringLiteral("appid"), QStringLiteral("another")}};
    // Unlike the installer test, this uses the default indented toJson output, so the parser also
    // has to accept multi-line JSON after the guard line.
    return ")]}'\n"
        + QJsonDocument(QJsonObject {{QStringLiteral("response"),
                            QJsonObject {{QStringLiteral("protocol"), QStringLiteral("3.1")},
                                {QStringLiteral("app"), QJsonArray {other, app}}}}})
              .toJson();
}

// Each codebase becomes one url object in order, so rows can check which codebase the parser
// prefers.
QJsonObject updateCheck(const QStringList &codebases, const QString &name, const QString &version,
    const QJsonValue &sha256, const QJsonValue &size)
{
    QJsonArray urls;
    for (const QString &codebase : codebases)
        urls.append(QJsonObject {{QStringLiteral("codebase"), codebase}});
    QJsonObject package {{QStringLiteral("name"), name}, {QStringLiteral("hash_sha256"), sha256}};
    // An undefined size leaves the key out entirely, which is how the offer test checks an answer
    // without a size.
    if (!size.isUndefined())
        package.insert(QStringLiteral("size"), size);
    return {{QStringLiteral("status"), QStringLiteral("ok")},
        {QStringLiteral("urls"), QJsonObject {{QStringLiteral("url"), urls}}},
        {QStringLiteral("manifest"),
            QJsonObject {{QStringLiteral("version"), version},
                {QStringLiteral("packages"),
                    QJsonObject {{QStringLiteral("package"), QJsonArray {package}}}}}}};
}

// The plain-http codebase comes before the HTTPS one, and the hash is uppercased, so a passing
// parse shows that http codebases are skipped and the hash is normalized.
QJsonObject goodCheck()
{
    return updateCheck({QStringLiteral("http://plain.example/"),
                           QStringLiteral("https://dl.example/edgedl/widevine/")},
        QStringLiteral("wv_4.10.2891.0.crx3"), QStringLiteral("4.10.2891.0"), hash.toUpper(),
        22000000);
}

} // namespace

class TestWidevineOffer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void request();
    void offer();
    void refused_data();
    void refused();
    void localStandIn();
};

void TestWidevineOffer::request()
{
    const QJsonObject request = QJsonDocument::fromJson(
        widevineUpdateRequest(QString(), QStringLiteral("{r}"), QStringLiteral("{s}")))
                                    .object()
                                    .value(QStringLiteral("request"))
                                    .toObject();
    QCOMPARE(request.value(QStringLiteral("prodversion")).toString(), QStringLiteral("140.0.0.0"));
    QCOMPARE(
        request.value(QStringLiteral("updaterversion")).toString(), QStringLiteral("140.0.0.0"));
    QCOMPARE(request.value(QStringLiteral("requestid")).toString(), QStringLiteral("{r}"));
    QCOMPARE(request.value(QStringLiteral("sessionid")).toString(), QStringLiteral("{s}"));
    QCOMPARE(request.value(QStringLiteral("protocol")).toString(), QStringLiteral("3.1"));
    QCOMPARE(request.value(QStringLiteral("acceptformat")).toString(), QStringLiteral("crx3"));
    QCOMPARE(request.value(QStringLiteral("@os")).toString(), QStringLiteral("linux"));
    QCOMPARE(request.value(QStringLiteral("os")).toObject().value(QStringLiteral("arch")),
        QStringLiteral("x86_64"));
    const QJsonArray apps = request.value(QStringLiteral("app")).toArray();
    QCOMPARE(apps.size(), 1);
    const QJsonObject app = apps.first().toObject();
    QCOMPARE(
        app.value(QStringLiteral("appid")).toString(), QString::fromLatin1(widevineComponentId));
    QCOMPARE(app.value(QStringLiteral("version")).toString(), QStringLiteral("0.0.0.0"));
    QCOMPARE(app.value(QStringLiteral("enabled")), QJsonValue(true));
    // The ping object's r field is expected to be -2.
    QCOMPARE(app.value(QStringLiteral("ping")).toObject().value(QStringLiteral("r")).toInt(), -2);
    QVERIFY(app.value(QStringLiteral("updatecheck")).isObject());

    // A given Chromium version replaces the default, and the output must be a single compact line.
    const QByteArray given = widevineUpdateRequest(
        QStringLiteral("102.0.5005.177"), QStringLiteral("{r}"), QStringLiteral("{s}"));
    QVERIFY(!given.contains('\n')); // compact
    QVERIFY(given.contains("\"prodversion\":\"102.0.5005.177\""));
}

void TestWidevineOffer::offer()
{
    QString error;
    // goodCheck sends the hash in uppercase, yet offer->sha256 must equal the lowercase constant,
    // so parsing lowercases it.
    const std::optional<WidevineOffer> offer = parseWidevineResponse(answer(goodCheck()), &error);
    QVERIFY2(offer, qPrintable(error));
    QCOMPARE(offer->version, QStringLiteral("4.10.2891.0"));
    QCOMPARE(offer->sha256, hash);
    QCOMPARE(offer->size, 22000000);
    // The first HTTPS codebase, never the plain one before it.
    QCOMPARE(
        offer->url, QUrl(QStringLiteral("https://dl.example/edgedl/widevine/wv_4.10.2891.0.crx3")));

    // Without the guard line, and without a size.
    QJsonObject noSize = updateCheck({QStringLiteral("https://dl.example/")},
        QStringLiteral("p.crx3"), QStringLiteral("1.2"), hash, QJsonValue::Undefined);
    // mid(5) drops the five bytes of ")]}'\n", showing that the guard line is optional.
    const QByteArray plain = answer(noSize).mid(5);
    const std::optional<WidevineOffer> unsized = parseWidevineResponse(plain, &error);
    QVERIFY2(unsized, qPrintable(error));
    // A missing size comes back as 0, not as a failure.
    QCOMPARE(unsized->size, 0);
}

void TestWidevineOffer::refused_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");

    // The valid HTTPS codebase, name and version reused across rows, so each row breaks only one
    // field.
    const QString https = QStringLiteral("https://dl.example/");
    const QString name = QStringLiteral("p.crx3");
    const QString version = QStringLiteral("4.10.2891.0");
    QTest::newRow("not json") << QByteArray("<html>") << "Widevine nicht in der Antwort";
    // The guard line with nothing after it gets the same message as non-JSON or an answer without
    // Widevine.
    QTest::newRow("guard line only") << QByteArray(")]}'") << "Widevine nicht in der Antwort";
    QTest::newRow("other app only")
        << answer(goodCheck(), QStringLiteral("another")) << "Widevine nicht in der Antwort";
    QTest::newRow("no update") << answer({{QStringLiteral("status"), QStringLiteral("noupdate")}})
                               << "Update-Dienst: noupdate";
    // An empty update-check object has no status at all, which is reported differently from an
    // explicit noupdate status.
    QTest::newRow("no status") << answer({}) << "Update-Dienst: keine Antwort";
    QTest::newRow("name with slash")
        << answer(updateCheck({https}, QStringLiteral("a/b.crx3"), version, hash, 1))
        << "Ungültiger Paketname";
    // A name of two dots plus the extension is refused like a slash, so the name cannot point
    // outside the target folder.
    QTest::newRow("name with dots")
        << answer(updateCheck({https}, QStringLiteral("..crx3"), version, hash, 1))
        << "Ungültiger Paketname";
    QTest::newRow("empty name") << answer(updateCheck({https}, QString(), version, hash, 1))
                                << "Ungültiger Paketname";
    // The uppercase HTTPS scheme is expected to be refused too, so the scheme check is
    // case-sensitive.
    QTest::newRow("plain http codebases only") << answer(
        updateCheck({QStringLiteral("http://dl.example/"), QStringLiteral("HTTPS://dl.example/")},
            name, version, hash, 1)) << "Antwort ohne gültiges Paket";
    QTest::newRow("no codebase") << answer(updateCheck({}, name, version, hash, 1))
                                 << "Antwort ohne gültiges Paket";
    QTest::newRow("no version") << answer(updateCheck({https}, name, QString(), hash, 1))
                                << "Antwort ohne gültiges Paket";
    // The version names a folder below the Widevine root.
    QTest::newRow("version leaving the folder")
        << answer(updateCheck({https}, name, QStringLiteral("../../etc"), hash, 1))
        << "Antwort ohne gültiges Paket";
    // 63 hex digits, one short, fail with the generic message, while 64 non-hex characters below
    // get the checksum message.
    QTest::newRow("short hash") << answer(updateCheck({https}, name, version, hash.left(63), 1))
                                << "Antwort ohne gültiges Paket";
    QTest::newRow("hash not hex") << answer(
        updateCheck({https}, name, version, QString(64, QLatin1Char('g')), 1))
                                  << "Ungültige Prüfsumme";
}

void TestWidevineOffer::refused()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QString error;
    // Failure is signalled by an empty optional, with the reason left in error.
    QVERIFY(!parseWidevineResponse(body, &error));
    QCOMPARE(error, message);
}

void TestWidevineOffer::localStandIn()
{
    // Both codebases are plain http; without a local prefix neither is accepted.
    const QByteArray body = answer(updateCheck(
        {QStringLiteral("http://elsewhere.test/"), QStringLiteral("http://127.0.0.1:8123/pakete/")},
        QStringLiteral("p.crx3"), QStringLiteral("1.2.3"), hash, 5));
    QString error;
    QVERIFY(!parseWidevineResponse(body, &error));
    QCOMPARE(error, QStringLiteral("Antwort ohne gültiges Paket"));
    // Given the prefix as third argument, the http codebase starting with it is accepted, the
    // other is still skipped, and the package name is appended to that codebase.
    const std::optional<WidevineOffer> offer =
        parseWidevineResponse(body, &error, QStringLiteral("http://127.0.0.1:8123/"));
    QVERIFY2(offer, qPrintable(error));
    QCOMPARE(offer->url, QUrl(QStringLiteral("http://127.0.0.1:8123/pakete/p.crx3")));
}

QTEST_GUILESS_MAIN(TestWidevineOffer)
#include "tst_widevineoffer.moc"
