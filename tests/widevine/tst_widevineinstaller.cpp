// The Widevine installation against a local server standing in for Google's component update
// service and its download host (reached through setGoogleServicesOverride).
#include "app/chromiumswitches.h"
#include "app/paths.h"
#include "extensions/googleservices.h"
#include "support/localhttpserver.h"
#include "widevine/widevineinstaller.h"
#include "widevine/widevinetestpackage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

using namespace orv;
using orv::app::WidevineInstaller;
using orv::test::HttpResponse;
using orv::test::LocalHttpServer;

namespace {

const QByteArray checkPath = "/service/update2/json";
const QByteArray packagePath = "/edgedl/widevine/wv.crx3";

// toHex gives lowercase hex, 64 characters for the 32-byte digest, the form placed in the answer's
// hash_sha256.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Wraps a body as a JSON HttpResponse for the update-check route.
HttpResponse json(const QByteArray &body)
{
    HttpResponse response;
    response.contentType = "application/json";
    response.body = body;
    return response;
}

// The service's answer offering a package of the version.
QByteArray offerAnswer(
    const QString &codebase, const QString &version, const QString &hash, qint64 size)
{
    // One package entry, whose name is joined to the codebase to form the download URL.
    const QJsonObject package {{QStringLiteral("name"), QStringLiteral("wv.crx3")},
        {QStringLiteral("hash_sha256"), hash}, {QStringLiteral("size"), size}};
    const QJsonObject check {{QStringLiteral("status"), QStringLiteral("ok")},
        {QStringLiteral("urls"),
            QJsonObject {{QStringLiteral("url"),
                QJsonArray {QJsonObject {{QStringLiteral("codebase"), codebase}}}}}},
        {QStringLiteral("manifest"),
            QJsonObject {{QStringLiteral("version"), version},
                {QStringLiteral("packages"),
                    QJsonObject {{QStringLiteral("package"), QJsonArray {package}}}}}}};
    const QJsonObject app {
        {QStringLiteral("appid"), QString::fromLatin1(core::widevineComponentId)},
        {QStringLiteral("updatecheck"), check}};
    // The guard line ")]}'\n" precedes compact JSON, matching the service's format.
    return ")]}'\n"
        + QJsonDocument(QJsonObject {{QStringLiteral("response"),
                            QJsonObject {{QStringLiteral("app"), QJsonArray {app}}}}})
              .toJson(QJsonDocument::Compact);
}

// The path where a successful install of the version is expected to leave the library, below
// widevineRoot in the version's own folder.
QString libraryOf(const QString &version)
{
    return WidevineInstaller::widevineRoot() + QLatin1Char('/') + version
        + QStringLiteral("/_platform_specific/linux_x64/libwidevinecdm.so");
}

} // namespace

// Each slot starts from an empty Widevine root and an empty request log, because init runs before
// each one. The server and the services override live for the whole case.
class TestWidevineInstaller : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void installs();
    void replacesPreviousVersion();
    void alreadyCurrent();
    void reinstallsMissingLibrary();
    void failuresKeepPreviousVersion_data();
    void failuresKeepPreviousVersion();
    void interruptedInstallation();
    void serviceUnreachable();
    void secondStartIgnored();
    void wantsComponentKey();
    void installedVersionFile_data();
    void installedVersionFile();

private:
    // Runs one installation to its end; false when finished did not come exactly once.
    bool run(bool *ok, QString *message);
    // Installs the version from the stand-in as the starting point of a test.
    void preinstall(const QString &version);
    void serve(const QString &version, const QByteArray &package, const QString &hash, qint64 size,
        const QString &codebase = QString());

    // Serves both the update check and the download, and records each request for later counts.
    LocalHttpServer m_server;
    // The server's root URL; both the services override and the default codebase are built from
    // it.
    QString m_base;
};

void TestWidevineInstaller::initTestCase()
{
    // Every installation in this case verifies packages against this shared test key, so an
    // invalid key stops the case before any test runs.
    QVERIFY2(test::sharedCrxKey().isValid(), qPrintable(test::sharedCrxKey().error()));
    QVERIFY(m_server.listen());
    m_base = QStringLiteral("http://127.0.0.1:%1").arg(m_server.port());
    core::setGoogleServicesOverride(QUrl(m_base));
}

void TestWidevineInstaller::init()
{
    // Removing any installed version makes results independent of test order, and clearing the log
    // keeps request counts per test.
    WidevineInstaller::removeWidevine();
    m_server.clearRequests();
}

void TestWidevineInstaller::cleanupTestCase()
{
    // Restores the real service URLs and leaves no installed module behind.
    core::setGoogleServicesOverride(QUrl());
    WidevineInstaller::removeWidevine();
}

bool TestWidevineInstaller::run(bool *ok, QString *message)
{
    WidevineInstaller installer;
    // The package id is set to the test key's extension id; without it, the installer wants the
    // component's key, as wantsComponentKey shows.
    installer.setPackageId(test::sharedCrxKey().extensionId());
    QSignalSpy finished(&installer, &WidevineInstaller::finished);
    installer.start();
    // Twenty seconds covers the check and the download; on timeout, ok and message are left
    // untouched.
    if (!finished.wait(20000))
        return false;
    QTest::qWait(50); // a second finished would arrive now
    // Exactly one finished and a stopped installer both count as success; ok and message come from
    // the signal's first two arguments.
    if (finished.size() != 1 || installer.isRunning())
        return false;
    *ok = finished.first().at(0).toBool();
    *message = finished.first().at(1).toString();
    return true;
}

void TestWidevineInstaller::serve(const QString &version, const QByteArray &package,
    const QString &hash, qint64 size, const QString &codebase)
{
    // Both routes are registered with an empty method, so they match whatever method the installer
    // uses for each request.
    m_server.route({}, checkPath,
        json(offerAnswer(
            codebase.isEmpty() ? m_base + QStringLiteral("/edgedl/widevine/") : codebase, version,
            hash, size)));
    HttpResponse body;
    body.contentType = "application/x-chrome-extension";
    body.body = package;
    m_server.route({}, packagePath, body);
}

void TestWidevineInstaller::preinstall(const QString &version)
{
    const QByteArray package = test::widevinePackage(version);
    // Announces the package's real hash and size so the install succeeds.
    serve(version, package, sha256(package), package.size());
    bool ok = false;
    QString message;
    QVERIFY(run(&ok, &message));
    QVERIFY2(ok, qPrintable(message));
    QCOMPARE(WidevineInstaller::installedWidevineVersion(), version);
    // Clears the preinstall's requests so later counts see only the test's own run; the routes
    // stay in place.
    m_server.clearRequests();
}

void TestWidevineInstaller::installs()
{
    const QByteArray package = test::widevinePackage(QStringLiteral("4.10.2891.0"));
    serve(QStringLiteral("4.10.2891.0"), package, sha256(package), package.size());

    WidevineInstaller installer;
    installer.setPackageId(test::sharedCrxKey().extensionId());
    // The progress spy checks that reported bytes end at the package size.
    QSignalSpy progress(&installer, &WidevineInstaller::progress);
    QSignalSpy finished(&installer, &WidevineInstaller::finished);
    installer.start();
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).toBool(), true);
    QCOMPARE(
        finished.first().at(1).toString(), QStringLiteral("Widevine 4.10.2891.0 installiert."));
    QVERIFY(!progress.isEmpty());
    // The last progress value must equal the full package size, 0 bytes left.
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(package.size()));

    // The update request as the service expects it.
    const QList<test::HttpRequest> requests = m_server.requests();
    // Exactly two requests: the update check, then the package download.
    QCOMPARE(requests.size(), 2);
    const test::HttpRequest &check = requests.first();
    QCOMPARE(check.method, QByteArray("POST"));
    QCOMPARE(check.path(), checkPath);
    QCOMPARE(check.headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(check.headers.value("user-agent"), QByteArray("Veilport-Komponenten/1.0"));
    // The check must not send any cookie header.
    QVERIFY(!check.headers.contains("cookie"));
    const QJsonObject body =
        QJsonDocument::fromJson(check.body).object().value(QStringLiteral("request")).toObject();
    // prodversion must be the Chromium version of the Qt WebEngine in use.
    QCOMPARE(body.value(QStringLiteral("prodversion")).toString(),
        QString::fromLatin1(qWebEngineChromiumVersion()));
    QCOMPARE(body.value(QStringLiteral("app"))
                 .toArray()
                 .first()
                 .toObject()
                 .value(QStringLiteral("appid"))
                 .toString(),
        QString::fromLatin1(core::widevineComponentId));
    // The request id is expected to be wrapped in braces.
    QVERIFY(body.value(QStringLiteral("requestid")).toString().startsWith(QLatin1Char('{')));
    QCOMPARE(requests.at(1).method, QByteArray("GET"));
    QCOMPARE(requests.at(1).path(), packagePath);
    // The download carries the same user agent as the check.
    QCOMPARE(requests.at(1).headers.value("user-agent"), QByteArray("Veilport-Komponenten/1.0"));

    // The module is in place, executable, and recorded.
    const QString library = libraryOf(QStringLiteral("4.10.2891.0"));
    QCOMPARE(WidevineInstaller::installedWidevineLibrary(), library);
    // 0755, ignoring the bits that only repeat the owner's for the current user.
    const QFileDevice::Permissions mode = QFile::permissions(library)
        & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    QCOMPARE(mode,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
            | QFileDevice::ExeOther);
    // The file "aktuell" records the installed version, and no ".neu" staging folder remains after
    // success.
    QCOMPARE(core::readFile(WidevineInstaller::widevineRoot() + QStringLiteral("/aktuell")),
        QByteArray("4.10.2891.0"));
    QVERIFY(
        !QFileInfo::exists(WidevineInstaller::widevineRoot() + QStringLiteral("/4.10.2891.0.neu")));

    // The next start hands it to Chromium.
    const QStringList switches =
        core::chromiumSwitches(true, WidevineInstaller::installedWidevineLibrary(), true, false);
    // With the first argument true, the switches carry the library path.
    QVERIFY2(switches.contains(QStringLiteral("--widevine-path=") + library),
        qPrintable(switches.join(QLatin1Char(' '))));
    // With it false, no Widevine path is passed even though a library is installed.
    const QStringList withoutDrm =
        core::chromiumSwitches(false, WidevineInstaller::installedWidevineLibrary(), true, false);
    QVERIFY(!withoutDrm.join(QLatin1Char(' ')).contains(QStringLiteral("--widevine-path")));
}

void TestWidevineInstaller::replacesPreviousVersion()
{
    preinstall(QStringLiteral("4.10.1.0"));
    const QByteArray package = test::widevinePackage(QStringLiteral("4.10.2.0"));
    serve(QStringLiteral("4.10.2.0"), package, sha256(package), package.size());
    bool ok = false;
    QString message;
    QVERIFY(run(&ok, &message));
    QVERIFY2(ok, qPrintable(message));
    QCOMPARE(WidevineInstaller::installedWidevineLibrary(), libraryOf(QStringLiteral("4.10.2.0")));
    // After the switch, the old version's folder is deleted, not kept beside the new one.
    QVERIFY(!QFileInfo::exists(WidevineInstaller::widevineRoot() + QStringLiteral("/4.10.1.0")));
}

void TestWidevineInstaller::alreadyCurrent()
{
    // preinstall leaves the routes serving the same version, so the second run is offered what is
    // already installed.
    preinstall(QStringLiteral("4.10.2891.0"));
    bool ok = false;
    QString message;
    QVERIFY(run(&ok, &message));
    QVERIFY(ok);
    QCOMPARE(message, QStringLiteral("Widevine 4.10.2891.0 ist bereits aktuell."));
    // One check and no download: an offer equal to the installed version ends the run.
    QCOMPARE(m_server.count({}, checkPath), 1);
    QCOMPARE(m_server.count({}, packagePath), 0);
}

void TestWidevineInstaller::reinstallsMissingLibrary()
{
    preinstall(QStringLiteral("4.10.2891.0"));
    // The record still names the version, but its library is gone.
    QVERIFY(QFile::remove(libraryOf(QStringLiteral("4.10.2891.0"))));
    bool ok = false;
    QString message;
    QVERIFY(run(&ok, &message));
    QVERIFY2(ok, qPrintable(message));
    QCOMPARE(message, QStringLiteral("Widevine 4.10.2891.0 installiert."));
    // A missing library triggers a new download despite the matching version.
    QCOMPARE(m_server.count({}, packagePath), 1);
    QCOMPARE(
        WidevineInstaller::installedWidevineLibrary(), libraryOf(QStringLiteral("4.10.2891.0")));
}

void TestWidevineInstaller::failuresKeepPreviousVersion_data()
{
    QTest::addColumn<QByteArray>("package");
    // An empty hash or a size of -1 means the row announces the package's real values; downloads
    // says whether the package should be fetched at all.
    QTest::addColumn<QString>("hash"); // empty: the package's own
    QTest::addColumn<qint64>("size"); // -1: the package's own
    QTest::addColumn<QString>("codebase"); // empty: the stand-in's download folder
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("downloads");

    const QByteArray good = test::widevinePackage(QStringLiteral("5.0.0.0"));
    // 64 zeros are a well-formed checksum that does not fit the bytes.
    QTest::newRow("wrong SHA-256")
        << good << QString(64, QLatin1Char('0')) << qint64(-1) << QString()
        << "Prüfsumme stimmt nicht – Download verworfen" << true;
    // One byte fewer than announced, with the hash of the full package.
    QTest::newRow("truncated download")
        << good.left(good.size() - 1) << sha256(good) << qint64(good.size()) << QString()
        << "Download unvollständig" << true;
    // One extra byte beyond the announced size is refused the same way as too few.
    QTest::newRow("longer than announced") << good + "x" << sha256(good) << qint64(good.size())
                                           << QString() << "Download unvollständig" << true;
    // A plain-http codebase is refused while parsing the answer, so no download happens.
    QTest::newRow("non-https codebase")
        << good << QString() << qint64(-1) << QStringLiteral("http://download.example/edgedl/")
        << "Antwort ohne gültiges Paket" << false;
    const QByteArray noLibrary = test::widevinePackage(QStringLiteral("5.0.0.0"), false);
    QTest::newRow("package without library") << noLibrary << QString() << qint64(-1) << QString()
                                             << "Im Paket fehlt libwidevinecdm.so" << true;
    const QByteArray notCrx = "<html>not a package</html>";
    QTest::newRow("not a package")
        << notCrx << QString() << qint64(-1) << QString() << "Keine CRX- oder ZIP-Datei" << true;
    // What a proxy that breaks TLS could plant: the answer's hash and size fit its package, but
    // only the component's key can sign one.
    static test::CrxKey planter;
    // The static key is created once, with ECDSA, and reused if the data function runs again.
    if (!planter.isValid())
        QVERIFY2(planter.create(test::CrxKey::Kind::Ecdsa), qPrintable(planter.error()));
    // The hash and size are taken from the planted bytes themselves, so only the signature check
    // can catch it.
    const QByteArray planted = test::makeCrx3(
        test::zipArchive(test::widevineFiles(QStringLiteral("5.0.0.0"), true)), planter)
                                   .bytes;
    // The message names the planter's extension id against the expected shared key id.
    QTest::newRow("package signed by another key")
        << planted << QString() << qint64(-1) << QString()
        << QStringLiteral("Das CRX-Paket gehört zu einer anderen Erweiterung (%1 statt %2)")
               .arg(planter.extensionId(), test::sharedCrxKey().extensionId())
        << true;
    // An archive with the right files but no CRX signature.
    QTest::newRow("unsigned zip") << test::zipArchive(
        test::widevineFiles(QStringLiteral("5.0.0.0"), true))
                                  << QString() << qint64(-1) << QString()
                                  << QStringLiteral(
                                         "Unsigniertes ZIP statt eines signierten CRX-Pakets")
                                  << true;
}

void TestWidevineInstaller::failuresKeepPreviousVersion()
{
    QFETCH(QByteArray, package);
    QFETCH(QString, hash);
    QFETCH(qint64, size);
    QFETCH(QString, codebase);
    QFETCH(QString, message);
    QFETCH(bool, downloads);

    // Each row starts from an installed 4.10.2891.0 whose library bytes are kept for comparison.
    preinstall(QStringLiteral("4.10.2891.0"));
    const QString previous = WidevineInstaller::installedWidevineLibrary();
    const QByteArray previousLibrary = core::readFile(previous);

    // Fills in the package's own hash and size where the row leaves them open.
    serve(QStringLiteral("5.0.0.0"), package, hash.isEmpty() ? sha256(package) : hash,
        size < 0 ? package.size() : size, codebase);
    // ok starts true, so !ok below proves the run reported failure.
    bool ok = true;
    QString got;
    QVERIFY(run(&ok, &got));
    QVERIFY(!ok);
    QCOMPARE(got, message);
    // Shows whether the failure came before or after the download.
    QCOMPARE(m_server.count({}, packagePath), downloads ? 1 : 0);

    // Version, library path and library contents all stay as before the failed run.
    QCOMPARE(WidevineInstaller::installedWidevineVersion(), QStringLiteral("4.10.2891.0"));
    QCOMPARE(WidevineInstaller::installedWidevineLibrary(), previous);
    QCOMPARE(core::readFile(previous), previousLibrary);
    // Only the old version folder and the record may remain: no staging folder and no
    // half-installed 5.0.0.0.
    const QStringList left =
        QDir(WidevineInstaller::widevineRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QCOMPARE(left, QStringList({QStringLiteral("4.10.2891.0"), QStringLiteral("aktuell")}));
}

// A browser killed while unpacking leaves the staging folder behind; the installed version
// stays in use and the next installation starts the staging folder afresh.
void TestWidevineInstaller::interruptedInstallation()
{
    preinstall(QStringLiteral("4.10.2891.0"));
    const QString previous = WidevineInstaller::installedWidevineLibrary();
    const QString staging = WidevineInstaller::widevineRoot() + QStringLiteral("/5.0.0.0.neu");
    QVERIFY(QDir().mkpath(staging + QStringLiteral("/_platform_specific/linux_x64")));
    QVERIFY(core::writeFileAtomic(
        staging + QStringLiteral("/_platform_specific/linux_x64/libwidevinecdm.so"), "halb"));
    QVERIFY(core::writeFileAtomic(staging + QStringLiteral("/fremd.txt"), "alt"));
    // A staging folder alone does not change the installed library.
    QCOMPARE(WidevineInstaller::installedWidevineLibrary(), previous);

    const QByteArray package = test::widevinePackage(QStringLiteral("5.0.0.0"));
    serve(QStringLiteral("5.0.0.0"), package, sha256(package), package.size());
    bool ok = false;
    QString message;
    QVERIFY(run(&ok, &message));
    QVERIFY2(ok, qPrintable(message));
    const QString library = libraryOf(QStringLiteral("5.0.0.0"));
    QCOMPARE(WidevineInstaller::installedWidevineLibrary(), library);
    // The library holds the new package's bytes, not the stale placeholder.
    QCOMPARE(core::readFile(library),
        QByteArray("\x7f"
                   "ELF stand-in 5.0.0.0"));
    // The staging folder is gone, and its unrelated file was not carried into the new version
    // folder.
    QVERIFY(!QFileInfo::exists(staging));
    QVERIFY(!QFileInfo::exists(
        WidevineInstaller::widevineRoot() + QStringLiteral("/5.0.0.0/fremd.txt")));
    // The previous version's library is gone after the switch.
    QVERIFY(!QFileInfo::exists(previous));
}

void TestWidevineInstaller::serviceUnreachable()
{
    // A reserved port nobody listens on, so the check fails to connect.
    const quint16 closed = test::reserveLocalPort();
    core::setGoogleServicesOverride(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed)));
    bool ok = true;
    QString message;
    const bool ran = run(&ok, &message);
    // The override is put back before any QVERIFY, because a failing QVERIFY returns at once and
    // would leave later tests pointed at the closed port.
    core::setGoogleServicesOverride(QUrl(m_base));
    QVERIFY(ran);
    QVERIFY(!ok);
    QVERIFY2(message.startsWith(QStringLiteral("Update-Dienst von Google nicht erreichbar: ")),
        qPrintable(message));
    // Nothing was installed before, and the failed run installs nothing.
    QVERIFY(WidevineInstaller::installedWidevineVersion().isEmpty());
}

void TestWidevineInstaller::secondStartIgnored()
{
    const QByteArray package = test::widevinePackage(QStringLiteral("4.10.2891.0"));
    serve(QStringLiteral("4.10.2891.0"), package, sha256(package), package.size());
    // No package id is set, since this test counts only runs, not results.
    WidevineInstaller installer;
    QSignalSpy finished(&installer, &WidevineInstaller::finished);
    installer.start();
    // start begins the run without waiting for it to finish, so the second start comes while it is
    // still running.
    QVERIFY(installer.isRunning());
    installer.start();
    QVERIFY(finished.wait(20000));
    QTest::qWait(100);
    // Only one finished and one update check, so the second start neither began a run nor reported
    // one.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(m_server.count({}, checkPath), 1);
}

// Left as the browser makes it, the installer takes only packages signed with the key of
// Widevine's component id; the test's own key is not that one.
void TestWidevineInstaller::wantsComponentKey()
{
    const QByteArray package = test::widevinePackage(QStringLiteral("4.10.2891.0"));
    serve(QStringLiteral("4.10.2891.0"), package, sha256(package), package.size());
    WidevineInstaller installer;
    QSignalSpy finished(&installer, &WidevineInstaller::finished);
    installer.start();
    QVERIFY(finished.wait(20000));
    // The message names the test key's id against Widevine's component id, which the installer
    // expects by default.
    QCOMPARE(finished.first().at(0).toBool(), false);
    QCOMPARE(finished.first().at(1).toString(),
        QStringLiteral("Das CRX-Paket gehört zu einer anderen Erweiterung (%1 statt %2)")
            .arg(test::sharedCrxKey().extensionId(),
                QString::fromLatin1(core::widevineComponentId)));
    QVERIFY(WidevineInstaller::installedWidevineVersion().isEmpty());
}

void TestWidevineInstaller::installedVersionFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("version");
    // Two to four dot-separated numbers are accepted, with surrounding whitespace and a trailing
    // newline trimmed.
    QTest::newRow("two numbers") << QByteArray("4.10\n") << "4.10";
    QTest::newRow("four numbers") << QByteArray(" 4.10.2891.0 ") << "4.10.2891.0";
    // One or five numbers, letters, or a path that leaves the folder all read as no version.
    QTest::newRow("one number") << QByteArray("4") << QString();
    QTest::newRow("five numbers") << QByteArray("1.2.3.4.5") << QString();
    QTest::newRow("letters") << QByteArray("4.10a") << QString();
    QTest::newRow("leaving the folder") << QByteArray("../4.1") << QString();
}

void TestWidevineInstaller::installedVersionFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, version);
    // The record is written by hand, with no version folder behind it.
    QVERIFY(QDir().mkpath(WidevineInstaller::widevineRoot()));
    QVERIFY(core::writeFileAtomic(
        WidevineInstaller::widevineRoot() + QStringLiteral("/aktuell"), content));
    QCOMPARE(WidevineInstaller::installedWidevineVersion(), version);
    // Even a valid recorded version gives no library path when the file is missing.
    QVERIFY(WidevineInstaller::installedWidevineLibrary().isEmpty()); // no library there
}

// Runs the case without a GUI application, under an event loop for the network and signal waits.
QTEST_GUILESS_MAIN(TestWidevineInstaller)
#include "tst_widevineinstaller.moc"
