/*
 * Tests the company edition: a folder holding company.json and an optional theme.zip is loaded
 * with loadCompanyEditionFrom, and companyActive, companyTheme, companyName, companyUpdateUrl,
 * applicationIcon and the update User-Agent then report what was accepted. Helpers build zip
 * archives in memory with ZipWriter and write each company folder under a new number inside one
 * temporary directory. A downloaded theme at dataDir()/theme.zip competes with the shipped one by
 * version, so init deletes it and resets the update server before every test. The refresh test
 * routes the feed to a local HTTP server and checks that refreshCompanyTheme stores only a newer
 * pack whose checksum matches.
 */
#include "app/paths.h"
#include "profile/zipwriter.h"
#include "support/localhttpserver.h"
#include "ui/theme.h"
#include "update/companyedition.h"
#include "update/updatenetwork.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace orv;
using namespace orv::app;

namespace {

// Builds a one-entry zip in memory. If ZipWriter cannot add the entry or finish, it returns an
// empty array, which the archive parser then gets as its input.
QByteArray zipOf(const QString &name, const QByteArray &content)
{
    QByteArray archive;
    QBuffer sink(&archive);
    sink.open(QIODevice::WriteOnly);
    core::ZipWriter writer(&sink);
    QBuffer source;
    source.setData(content);
    source.open(QIODevice::ReadOnly);
    if (!writer.addFile(name, &source, QDateTime::currentDateTime()) || !writer.finish())
        return {};
    return archive;
}

// The success colour is set on purpose: coloursReachStyleSheet checks that only the accent is
// carried into the theme.
QByteArray themeArchive(int version, const QString &companyId, const QString &accent)
{
    const QJsonObject theme {{QStringLiteral("schema"), 1}, {QStringLiteral("version"), version},
        {QStringLiteral("colors"),
            QJsonObject {{QStringLiteral("AccentColor"), accent},
                {QStringLiteral("SuccessColor"), QStringLiteral("#000000")}}},
        {QStringLiteral("company"),
            QJsonObject {{QStringLiteral("id"), companyId},
                {QStringLiteral("name"), QStringLiteral("Muster GmbH")}}}};
    return zipOf(QStringLiteral("theme.json"), QJsonDocument(theme).toJson());
}

QByteArray description(const QString &feed)
{
    // The id is written with spaces around it while the themes use the bare id. A theme matching
    // it in themeChoice therefore shows that the id is trimmed before it is compared.
    return QJsonDocument(QJsonObject {{QStringLiteral("id"), QStringLiteral(" muster ")},
                             {QStringLiteral("feed"), feed}})
        .toJson();
}

bool put(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // Returns true only when the whole buffer was written.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QString downloadedTheme()
{
    return core::dataDir() + QStringLiteral("/theme.zip");
}

} // namespace

class TestCompanyEdition : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanupTestCase();
    void colours_data();
    void colours();
    void themeJsonLimit();
    void themeChoice_data();
    void themeChoice();
    void plainHttpFeedIsInactive();
    void coloursReachStyleSheet();
    void malformedDescriptionIgnored();
    void refresh_data();
    void refresh();

private:
    // Writes a new company folder with a description for the given feed, plus theme.zip only when
    // shippedTheme is non-empty, and returns its path.
    QString companyFolder(const QString &feed, const QByteArray &shippedTheme = {});

    QTemporaryDir m_dir;
    // Pre-incremented per folder, so names run company1, company2, …, and no test sees files from
    // an earlier folder.
    int m_folders = 0;
};

void TestCompanyEdition::init()
{
    // A downloaded theme left by themeChoice or refresh would otherwise outrank the shipped theme
    // of the next test.
    QFile::remove(downloadedTheme());
    setUpdateServerForTesting(QUrl());
}

void TestCompanyEdition::cleanupTestCase()
{
    QFile::remove(downloadedTheme());
    setUpdateServerForTesting(QUrl());
    // The folder "none" is never created, so this load leaves the edition inactive and no company
    // state outlives the test case.
    loadCompanyEditionFrom(m_dir.filePath(QStringLiteral("none")));
}

QString TestCompanyEdition::companyFolder(const QString &feed, const QByteArray &shippedTheme)
{
    const QString folder = m_dir.filePath(QStringLiteral("company%1").arg(++m_folders));
    QDir().mkpath(folder);
    put(folder + QStringLiteral("/company.json"), description(feed));
    if (!shippedTheme.isEmpty())
        put(folder + QStringLiteral("/theme.zip"), shippedTheme);
    return folder;
}

void TestCompanyEdition::colours_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("argb"); // -1: ignored
    // Surrounding spaces and a doubled '#' are accepted, and mixed-case digits read as hex. Six
    // digits get alpha FF, giving 0xFF12AB9F.
    QTest::newRow("six digits get full opacity") << " ##12ab9F " << qint64(0xFF12AB9F);
    QTest::newRow("eight digits keep their alpha") << "#8012ab9f" << qint64(0x8012AB9F);
    QTest::newRow("three digits") << "#abc" << qint64(-1);
    QTest::newRow("not hexadecimal") << "#12ab9g" << qint64(-1);
    QTest::newRow("sign") << "+12ab9f" << qint64(-1);
}

void TestCompanyEdition::colours()
{
    QFETCH(QString, text);
    QFETCH(qint64, argb);
    const std::optional<quint32> colour = detail::parseThemeColour(text);
    // A quint32 widened to qint64 is never negative. So argb >= 0 matches exactly the rows that
    // must parse, and the qint64 column holds values up to 0xFFFFFFFF.
    QCOMPARE(colour.has_value(), argb >= 0);
    if (colour)
        QCOMPARE(qint64(*colour), argb);
}

void TestCompanyEdition::themeJsonLimit()
{
    QByteArray json = QJsonDocument(
        QJsonObject {{QStringLiteral("schema"), 1},
            {QStringLiteral("company"), QJsonObject {{QStringLiteral("id"), "muster"}}}})
                          .toJson(QJsonDocument::Compact);
    // Pads the compact JSON with spaces to exactly 1048576 bytes, which must still be accepted.
    // One more byte on the next line must be refused.
    json.append(QByteArray(1048576 - json.size(), ' '));
    QVERIFY(detail::parseThemeArchive(zipOf(QStringLiteral("theme.json"), json), "muster"));
    QVERIFY(!detail::parseThemeArchive(zipOf(QStringLiteral("theme.json"), json + ' '), "muster"));
    // Only a top-level entry counts, and schema 1 only.
    QVERIFY(!detail::parseThemeArchive(zipOf(QStringLiteral("x/theme.json"), json), "muster"));
    // Compact output has no spaces, so the literal matches as written. The size stays at the
    // limit, leaving the schema number as the only difference.
    json.replace("\"schema\":1", "\"schema\":2");
    QVERIFY(!detail::parseThemeArchive(zipOf(QStringLiteral("theme.json"), json), "muster"));
}

void TestCompanyEdition::themeChoice_data()
{
    QTest::addColumn<QByteArray>("shipped");
    QTest::addColumn<QByteArray>("downloaded");
    QTest::addColumn<int>("version"); // 0: no theme
    QTest::newRow("shipped 3 beats downloaded 2")
        << themeArchive(3, "muster", "#111111") << themeArchive(2, "muster", "#222222") << 3;
    QTest::newRow("downloaded 4 beats shipped 3")
        << themeArchive(3, "muster", "#111111") << themeArchive(4, "muster", "#222222") << 4;
    // A theme with another company id is ignored even at version 9, so the shipped version 3
    // stays.
    QTest::newRow("downloaded of another company")
        << themeArchive(3, "muster", "#111111") << themeArchive(9, "andere", "#222222") << 3;
    // With no accepted theme, companyName is empty too, so the name comes only from an accepted
    // theme.
    QTest::newRow("shipped of another company")
        << themeArchive(3, "andere", "#111111") << QByteArray() << 0;
    // The shipped bytes are not a readable archive. The downloaded version 1 is then used on its
    // own.
    QTest::newRow("broken shipped archive")
        << QByteArray("PK\x03\x04 not really") << themeArchive(1, "muster", "#222222") << 1;
}

void TestCompanyEdition::themeChoice()
{
    QFETCH(QByteArray, shipped);
    QFETCH(QByteArray, downloaded);
    QFETCH(int, version);
    // An empty column value means no download exists for this row.
    if (!downloaded.isEmpty())
        QVERIFY(put(downloadedTheme(), downloaded));
    loadCompanyEditionFrom(
        companyFolder(QStringLiteral(" https://firma.example/kanal/ "), shipped));
    QVERIFY(companyActive());
    QCOMPARE(
        companyUpdateUrl(), QStringLiteral("https://firma.example/kanal/download/latest.json"));
    const std::optional<CompanyTheme> theme = companyTheme();
    QCOMPARE(theme.has_value(), version > 0);
    if (theme) {
        QCOMPARE(theme->version, version);
        QCOMPARE(companyName(), QStringLiteral("Muster GmbH"));
    } else {
        QCOMPARE(companyName(), QString());
    }
}

void TestCompanyEdition::plainHttpFeedIsInactive()
{
    const QString folder = companyFolder(
        QStringLiteral("http://firma.example/kanal/"), themeArchive(3, "muster", "#111111"));
    // The icon sits in the folder so the test can show it stays unused while the feed is plain
    // http.
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    QVERIFY(icon.save(folder + QStringLiteral("/icon.png")));
    loadCompanyEditionFrom(folder);
    // A plain-http feed turns off the whole edition, even though the folder's theme and icon are
    // valid.
    QVERIFY(!companyActive());
    QVERIFY(!companyTheme());
    QVERIFY(applicationIcon().isNull());
    QCOMPARE(companyUpdateUrl(), QString());
    QVERIFY(!updateUserAgent().contains(QStringLiteral("Firmen-Edition")));

    // The same folder with https: theme, icon and the edition in the User-Agent.
    QVERIFY(put(folder + QStringLiteral("/company.json"),
        description(QStringLiteral("https://firma.example/kanal/"))));
    // Loading the same folder again replaces the earlier state without a restart.
    loadCompanyEditionFrom(folder);
    QVERIFY(companyTheme());
    QVERIFY(!applicationIcon().isNull());
    QCOMPARE(updateUserAgent(), QStringLiteral("Veilport/" ORV_VERSION " (Linux) Firmen-Edition"));
}

void TestCompanyEdition::coloursReachStyleSheet()
{
    // Theme is one shared instance, so the colours set here stay until the folder-less load below
    // clears them.
    Theme &theme = Theme::instance();
    loadCompanyEditionFrom(companyFolder(
        QStringLiteral("https://firma.example/"), themeArchive(1, "muster", "#80ab34cd")));
    // Branding must be handed to the theme before apply, because apply is what builds the style
    // sheet.
    applyCompanyBranding(theme);
    theme.apply(QStringLiteral("Neon"));
    // The alpha byte is dropped: company colours are opaque.
    QVERIFY(theme.styleSheet().contains(QStringLiteral("#ab34cd")));
    QCOMPARE(theme.accent, QColor(0xab, 0x34, 0xcd));
    // A success colour is not a company colour.
    QVERIFY(theme.success != QColor(Qt::black));

    // A missing folder makes the edition inactive, and applyCompanyBranding then withdraws the
    // company colours.
    loadCompanyEditionFrom(m_dir.filePath(QStringLiteral("none")));
    applyCompanyBranding(theme);
    theme.apply(QStringLiteral("Neon"));
    QVERIFY(!theme.styleSheet().contains(QStringLiteral("#ab34cd")));
}

void TestCompanyEdition::malformedDescriptionIgnored()
{
    Theme &theme = Theme::instance();
    // Clears colours left by earlier tests, so plain is the style sheet with no branding at all.
    theme.setCompanyColours(nullptr);
    theme.apply(QStringLiteral("Neon"));
    const QString plain = theme.styleSheet();

    const QString folder = companyFolder(
        QStringLiteral("https://firma.example/"), themeArchive(1, "muster", "#ab34cd"));
    QVERIFY(put(folder + QStringLiteral("/company.json"),
        "{\"id\": \"muster\", \"feed\": \"https://firma.example/\""));
    // The warning must name company.json. QTest also fails the test if no matching warning is
    // emitted.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("company\\.json")));
    loadCompanyEditionFrom(folder);
    QVERIFY(!companyActive());
    QVERIFY(!companyTheme());
    applyCompanyBranding(theme);
    theme.apply(QStringLiteral("Neon"));
    // An identical style sheet shows that nothing of the folder's valid theme was used.
    QCOMPARE(theme.styleSheet(), plain);
}

void TestCompanyEdition::refresh_data()
{
    QTest::addColumn<int>("pointerVersion");
    QTest::addColumn<bool>("packIntact");
    QTest::addColumn<int>("expected");
    // The shipped theme is version 5. Pointer version 6 is stored and reported. Version 5 reports
    // 0 without fetching the pack. A pack with one flipped bit is fetched, then refused, so 0 is
    // reported.
    QTest::newRow("newer theme") << 6 << true << 6;
    QTest::newRow("same version downloads nothing") << 5 << true << 0;
    QTest::newRow("pack with another checksum") << 6 << false << 0;
}

void TestCompanyEdition::refresh()
{
    QFETCH(int, pointerVersion);
    QFETCH(bool, packIntact);
    QFETCH(int, expected);
    test::LocalHttpServer server;
    QVERIFY(server.listen());
    // The test expects the override to keep only the path of each URL. The feed's pointer is
    // therefore requested at /kanal/theme/theme.json, and the pack URL is requested at
    // /theme-6.zip.
    setUpdateServerForTesting(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())));
    loadCompanyEditionFrom(companyFolder(
        QStringLiteral("https://firma.example/kanal/"), themeArchive(5, "muster", "#111111")));

    const QByteArray pack = themeArchive(pointerVersion, "muster", "#333333");
    const QJsonObject pointer {
        {QStringLiteral("pack"), QStringLiteral("https://cdn.firma.example/theme-6.zip")},
        {QStringLiteral("sha256"),
            QString::fromLatin1(
                QCryptographicHash::hash(pack, QCryptographicHash::Sha256).toHex())},
        {QStringLiteral("size"), pack.size()}, {QStringLiteral("version"), pointerVersion}};
    test::HttpResponse pointerResponse;
    pointerResponse.contentType = "application/json";
    pointerResponse.body = QJsonDocument(pointer).toJson();
    server.route({}, "/kanal/theme/theme.json", pointerResponse);
    test::HttpResponse packResponse;
    packResponse.contentType = "application/zip";
    packResponse.body = pack;
    if (!packIntact)
        packResponse.body[packResponse.body.size() - 1] ^= 1;
    server.route({}, "/theme-6.zip", packResponse);

    // Starts at -1 so the wait ends only once the callback has run, since it reports 0 for no
    // download.
    int result = -1;
    refreshCompanyTheme([&result](int version) { result = version; });
    QTRY_VERIFY_WITH_TIMEOUT(result >= 0, 20000);
    QCOMPARE(result, expected);
    // The pack is requested only when the pointer's version exceeds the loaded 5, including the
    // tampered row.
    QCOMPARE(server.count({}, "/theme-6.zip"), pointerVersion > 5 ? 1 : 0);
    QCOMPARE(QFile::exists(downloadedTheme()), expected > 0);
    if (expected > 0)
        QCOMPARE(core::readFile(downloadedTheme()), pack);
    // The running browser keeps its theme until the next start.
    QCOMPARE(companyTheme()->version, 5);
}

QTEST_MAIN(TestCompanyEdition)
#include "tst_companyedition.moc"
