/*
 * Tests UpdateService against a local HTTP server. It covers fetching and verifying the signed
 * update list, refusing tampered, unsigned or replayed lists, checking and storing the package,
 * choosing an installer, and the offer and about dialogs. initTestCase makes a key pair with
 * OpensslSigner, hands its public key to UpdateService and points the update server at the local
 * server. It also replaces the desktop hooks so that launching an installer only records the call,
 * and only for m_installedProgram, while opening a folder is recorded in m_opened. All tests share
 * the server and these records, so each one clears what it checks and sets the installer it
 * expects first.
 */
#include "app/paths.h"
#include "support/localhttpserver.h"
#include "support/modaldialog.h"
#include "support/opensslsigner.h"
#include "update/updatenetwork.h"
#include "update/updateservice.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace orv;
using namespace orv::app;

namespace {

const QByteArray kPackage = QByteArray("!<arch>\ndebian-binary   ") + QByteArray(300, 'p');

QString hexSha(const QByteArray &data)
{
    // Lower-case hex, matching how the service is expected to compare checksums.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// builtAt: the list's "built_at", none when empty.
QByteArray updateList(
    const QString &version, const QString &sha256, qint64 size, const QString &builtAt = {})
{
    const QJsonObject deb {{QStringLiteral("sha256"), sha256},
        {QStringLiteral("archive_url"),
            QStringLiteral("https://updates.tessmark.de/download/veilport_%1_amd64.deb")
                .arg(version)},
        {QStringLiteral("size"), size}};
    // The commit is fixed, so the skip key for version 8.0.0 reads "8.0.0-feedc0d", as
    // oldListRefused uses.
    QJsonObject program {{QStringLiteral("version"), version},
        {QStringLiteral("commit"), QStringLiteral("feedc0de12345")},
        {QStringLiteral("files"), QJsonObject {{QStringLiteral("deb"), deb}}}};
    if (!builtAt.isEmpty())
        program.insert(QStringLiteral("built_at"), builtAt);
    // Object form of "programs", keyed by program name.
    return QJsonDocument(QJsonObject {{QStringLiteral("programs"),
                             QJsonObject {{QStringLiteral("Veilport-Linux"), program}}}})
        .toJson();
}

// Collects what the fetch callback reports. arrived tells "answered with no offer" apart from "no
// answer at all".
struct Result
{
    std::optional<core::UpdateOffer> offer;
    QString error;
    bool arrived = false;
};

} // namespace

// The update list, its signature and the package checks against a local server standing in for
// the update server; the list is signed with a key pair made for this run by the openssl
// command, handed in through the test seam (the built-in key's private half is nowhere here).
class TestUpdateService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void signedListAccepted();
    void changedByteRefused_data();
    void changedByteRefused();
    void downgradeOffersNothing();
    void oldListRefused();
    void packageChecks_data();
    void packageChecks();
    void installerChoice();
    void packageWaitsInPrivateFolder();
    void replacedPackageRefused_data();
    void replacedPackageRefused();
    void linkedUpdateFolderRefused();
    void dialogDiscardsWrongPackage();
    void aboutDialog_data();
    void aboutDialog();
    void startupInterval_data();
    void startupInterval();

private:
    // Signs data with the test key and returns it as base64 plus a newline, or empty when signing
    // failed.
    QByteArray sign(const QByteArray &data);
    void serve(const QByteArray &list, const QByteArray &signature);
    Result fetch();

    test::OpensslSigner m_signer; // stands in for the release key
    test::LocalHttpServer m_server;
    // Each accepted installer launch, as program and arguments.
    QList<QPair<QString, QStringList>> m_launched;
    // Folders the desktop hook was asked to open.
    QStringList m_opened;
    QString m_installedProgram; // the one installer the fake desktop has
};

void TestUpdateService::initTestCase()
{
    // A failed create is an error when openssl exists. Without it, the whole class is skipped.
    if (!m_signer.create()) {
        QVERIFY2(!m_signer.available(), qPrintable(m_signer.error()));
        QSKIP("the openssl command is needed to sign test lists");
    }
    // The key must be set before any fetch, or the lists signed here could not verify.
    UpdateService::setUpdateKeyForTesting(m_signer.publicKey());

    QVERIFY(m_server.listen());
    setUpdateServerForTesting(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.port())));
    UpdateService::setDesktopForTesting(
        [this](const QString &program, const QStringList &arguments) {
            // Every program other than m_installedProgram fails to launch, as if it were not
            // installed. An empty m_installedProgram makes every launch fail.
            if (program != m_installedProgram)
                return false;
            m_launched.append({program, arguments});
            return true;
        },
        [this](const QString &folder) { m_opened.append(folder); });
}

void TestUpdateService::cleanupTestCase()
{
    setUpdateServerForTesting(QUrl());
    UpdateService::setUpdateKeyForTesting({});
    UpdateService::setDesktopForTesting(nullptr, nullptr);
}

QByteArray TestUpdateService::sign(const QByteArray &data)
{
    const QByteArray der = m_signer.sign(data);
    // An empty signature stays empty, which serve turns into a 404 for the .sig request.
    return der.isEmpty() ? QByteArray() : der.toBase64() + '\n';
}

void TestUpdateService::serve(const QByteArray &list, const QByteArray &signature)
{
    test::HttpResponse listResponse;
    listResponse.contentType = "application/json";
    listResponse.body = list;
    m_server.route({}, "/download/latest.json", listResponse);
    test::HttpResponse signatureResponse;
    signatureResponse.contentType = "text/plain";
    signatureResponse.body = signature;
    // A 404 stands for a list published without any signature.
    if (signature.isEmpty())
        signatureResponse.status = 404;
    m_server.route({}, "/download/latest.json.sig", signatureResponse);
}

Result TestUpdateService::fetch()
{
    // Shared ownership keeps the result alive if the callback runs after a timed-out wait has
    // already returned.
    auto result = std::make_shared<Result>();
    UpdateService::fetchUpdateOffer(
        [result](const std::optional<core::UpdateOffer> &offer, const QString &error) {
            result->offer = offer;
            result->error = error;
            result->arrived = true;
        });
    // Processes events for up to 20 s. On timeout it returns with arrived false, so the caller's
    // check fails with a warning already logged.
    if (!QTest::qWaitFor([&] { return result->arrived; }, 20000))
        qWarning("no answer from the update check");
    return *result;
}

void TestUpdateService::signedListAccepted()
{
    const QByteArray list = updateList(QStringLiteral("9.0.0"), hexSha(kPackage), kPackage.size());
    serve(list, sign(list));
    // Clears the request log so the counts below cover this fetch alone.
    m_server.clearRequests();
    const Result result = fetch();
    QVERIFY(result.arrived);
    QCOMPARE(result.error, QString());
    QVERIFY(result.offer);
    QCOMPARE(result.offer->version, QStringLiteral("9.0.0"));
    // The list and then its signature, both with the product's User-Agent.
    const QList<test::HttpRequest> requests = m_server.requests();
    // Exactly two requests, the list first and then its signature.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(1).path(), QByteArray("/download/latest.json.sig"));
    QCOMPARE(
        requests.at(0).headers.value("user-agent"), QByteArray("Veilport/" ORV_VERSION " (Linux)"));
    QCOMPARE(requests.at(0).headers.value("cache-control"), QByteArray("no-cache"));
}

void TestUpdateService::changedByteRefused_data()
{
    QTest::addColumn<int>("change"); // 0: one byte of the list, 1: no signature, 2: other bytes
    QTest::newRow("one changed byte") << 0;
    QTest::newRow("no .sig") << 1;
    QTest::newRow("signature of other bytes") << 2;
}

void TestUpdateService::changedByteRefused()
{
    QFETCH(int, change);
    const QByteArray list = updateList(QStringLiteral("9.0.0"), hexSha(kPackage), kPackage.size());
    QByteArray served = list;
    QByteArray signature = sign(list);
    if (change == 0)
        served[served.indexOf("9.0.0")] = '8'; // still a valid list, offering 8.0.0
    else if (change == 1)
        signature.clear();
    else
        signature = sign(list + ' ');
    serve(served, signature);
    const Result result = fetch();
    // All three cases give no offer and the same refusal message.
    QVERIFY(result.arrived);
    QVERIFY(!result.offer);
    QCOMPARE(result.error,
        QStringLiteral("Die Update-Liste ist nicht gültig signiert – Update abgelehnt."));
}

void TestUpdateService::downgradeOffersNothing()
{
    // 1.0.0 is below the running version. That gives no offer and also no error, since a downgrade
    // is not a failure.
    const QByteArray list = updateList(QStringLiteral("1.0.0"), hexSha(kPackage), kPackage.size());
    serve(list, sign(list));
    const Result result = fetch();
    QVERIFY(result.arrived);
    QCOMPARE(result.error, QString());
    QVERIFY(!result.offer);
}

// A list signed long ago (a proxy keeps it and plays it back) is refused once a newer one was
// taken; the time of the newest stays in the state file beside the other keys.
void TestUpdateService::oldListRefused()
{
    const QString stateFile = core::dataDir() + QStringLiteral("/update.json");
    // Pre-seeds a skip key, so the end can check that storing the list time keeps the other keys.
    QVERIFY(core::writeFileAtomic(stateFile, R"({"SkippedKey": "8.0.0-feedc0d"})"));
    const QString replayed = QStringLiteral(
        "Die Update-Liste ist älter als die zuletzt angenommene – Update abgelehnt.");
    const auto fetchList = [this](const QByteArray &list) {
        serve(list, sign(list));
        return fetch();
    };
    const QByteArray current = updateList(
        QStringLiteral("9.0.0"), hexSha(kPackage), kPackage.size(), "2026-03-01T10:00:00Z");
    // The first dated list is accepted, and its time becomes the newest known.
    Result result = fetchList(current);
    QCOMPARE(result.error, QString());
    QVERIFY(result.offer);

    // An older list is refused even though it offers a higher version.
    result = fetchList(updateList(
        QStringLiteral("9.1.0"), hexSha(kPackage), kPackage.size(), "2026-02-01T10:00:00Z"));
    QVERIFY(result.arrived);
    QVERIFY(!result.offer);
    QCOMPARE(result.error, replayed);
    result = fetchList(updateList(QStringLiteral("9.1.0"), hexSha(kPackage), kPackage.size()));
    QCOMPARE(result.error, replayed); // no time at all, after a dated list

    // The same time again is still current and accepted.
    result = fetchList(current); // the same list again
    QCOMPARE(result.error, QString());
    QVERIFY(result.offer);
    // A newer list is accepted and moves the stored time forward.
    result = fetchList(updateList(
        QStringLiteral("9.2.0"), hexSha(kPackage), kPackage.size(), "2026-04-01T08:00:00Z"));
    QCOMPARE(result.error, QString());
    QCOMPARE(result.offer->version, QStringLiteral("9.2.0"));

    const QJsonObject state = QJsonDocument::fromJson(core::readFile(stateFile)).object();
    // Stored in UTC with a three-digit millisecond fraction.
    QCOMPARE(state.value(QStringLiteral("LastListBuiltUtc")).toString(),
        QStringLiteral("2026-04-01T08:00:00.000Z"));
    QCOMPARE(state.value(QStringLiteral("SkippedKey")).toString(), QStringLiteral("8.0.0-feedc0d"));
    // The other tests serve lists without a time.
    QVERIFY(QFile::remove(stateFile));
}

void TestUpdateService::packageChecks_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("matching") << kPackage << qint64(kPackage.size()) << true;
    // Size 0 means the size is not checked, only the checksum.
    QTest::newRow("no size check") << kPackage << qint64(0) << true;
    QByteArray changed = kPackage;
    // Changing byte 20 keeps the size, so only the checksum fails.
    changed[20] = 'X';
    QTest::newRow("wrong SHA-256") << changed << qint64(kPackage.size()) << false;
    // A short package fails on size but gets the same checksum message.
    QTest::newRow("one byte short")
        << kPackage.left(kPackage.size() - 1) << qint64(kPackage.size()) << false;
}

void TestUpdateService::packageChecks()
{
    QFETCH(QByteArray, body);
    QFETCH(qint64, size);
    QFETCH(bool, accepted);
    core::UpdateOffer offer;
    offer.version = QStringLiteral("9.0.0");
    offer.url = QStringLiteral("https://updates.tessmark.de/download/veilport_9.0.0_amd64.deb");
    offer.sha256 = hexSha(kPackage);
    offer.size = size;
    const QString target = core::updateDir() + QStringLiteral("/veilport_9.0.0_amd64.deb");
    // Removed first, so the check below proves nothing was written.
    QFile::remove(target);
    m_launched.clear();
    m_opened.clear();
    m_installedProgram = QStringLiteral("gnome-software");

    // Starts true so a refusal must actively set it to false.
    bool installed = true;
    const QString text = UpdateService::installPackage(offer, body, &installed);
    QCOMPARE(installed, accepted);
    if (!accepted) {
        QCOMPARE(text, QStringLiteral("Die Prüfsumme stimmt nicht – das Paket wurde verworfen."));
        QVERIFY(!QFile::exists(target));
        QVERIFY(m_launched.isEmpty());
        QVERIFY(m_opened.isEmpty());
        // Nothing of it is left in the temporary folder either.
        QVERIFY(QDir::temp().entryList({QStringLiteral("veilport_9.0.0_amd64.deb*")}).isEmpty());
        return;
    }
    QCOMPARE(core::readFile(target), kPackage);
    QCOMPARE(m_launched.size(), 1);
    // This installer gets "--local-filename" followed by the stored path.
    QCOMPARE(m_launched.at(0).second, (QStringList {QStringLiteral("--local-filename"), target}));
    QVERIFY(text.contains(target));
    QVERIFY(text.contains(QStringLiteral("Paketinstallation geöffnet")));
    QVERIFY(QDir::temp().entryList({QStringLiteral("veilport_9.0.0_amd64.deb*")}).isEmpty());
}

void TestUpdateService::installerChoice()
{
    core::UpdateOffer offer;
    offer.url = QStringLiteral("https://updates.tessmark.de/download/veilport_9.1.0_amd64.deb");
    offer.sha256 = hexSha(kPackage);
    const QString target = core::updateDir() + QStringLiteral("/veilport_9.1.0_amd64.deb");
    bool installed = false;

    m_launched.clear();
    m_installedProgram = QStringLiteral("gdebi-gtk");
    UpdateService::installPackage(offer, kPackage, &installed);
    QVERIFY(installed);
    QCOMPARE(m_launched.size(), 1);
    // This installer gets the path alone.
    QCOMPARE(m_launched.at(0).second, QStringList {target});

    // Without any installer the package's folder opens and the message names apt.
    m_launched.clear();
    m_opened.clear();
    m_installedProgram.clear();
    // With no installer the call still counts as installed. The package's folder is opened, and
    // the message contains an apt command with the quoted path.
    const QString text = UpdateService::installPackage(offer, kPackage, &installed);
    QVERIFY(installed);
    QVERIFY(m_launched.isEmpty());
    QCOMPARE(m_opened, QStringList {core::updateDir()});
    QVERIFY(text.contains(QStringLiteral("sudo apt install \"%1\"").arg(target)));
}

// The package waits for the installer in a folder of the user's alone, below the cache folder,
// and nothing of it lands in the download folder.
void TestUpdateService::packageWaitsInPrivateFolder()
{
    core::UpdateOffer offer;
    offer.url = QStringLiteral("https://updates.tessmark.de/download/veilport_9.3.0_amd64.deb");
    offer.sha256 = hexSha(kPackage);
    m_launched.clear();
    m_installedProgram = QStringLiteral("gnome-software");
    // A package from an earlier update, which the next install must remove.
    const QString earlier = core::updateDir() + QStringLiteral("/veilport_9.2.9_amd64.deb");
    QVERIFY(core::writeFileAtomic(earlier, "alt"));
    bool installed = false;
    UpdateService::installPackage(offer, kPackage, &installed);
    QVERIFY(installed);
    QCOMPARE(m_launched.size(), 1);
    const QString handed = m_launched.at(0).second.last();
    QCOMPARE(core::readFile(handed), kPackage);
    QVERIFY(!QFile::exists(earlier)); // the package of an earlier update is gone
    QVERIFY(!QFile::exists(core::downloadDir() + QStringLiteral("/veilport_9.3.0_amd64.deb")));

    // The test expects the update folder below XDG_CACHE_HOME.
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    QCOMPARE(QFileInfo(handed).absolutePath(), cache + QStringLiteral("/Veilport/Update"));
    for (const QString &folder :
        {cache + QStringLiteral("/Veilport/Update"), cache + QStringLiteral("/Veilport")}) {
        struct stat status
        { };
        // lstat does not follow links, so each folder must be a real directory. It must be owned
        // by the effective user, with mode exactly 0700 once the setuid, setgid and sticky bits
        // are included.
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &status), 0);
        QVERIFY2(S_ISDIR(status.st_mode), qPrintable(folder));
        QCOMPARE(status.st_uid, ::geteuid());
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
    }
}

void TestUpdateService::replacedPackageRefused_data()
{
    QTest::addColumn<int>("change"); // 0: bytes changed, 1: another file moved in, 2: a link
    QTest::newRow("one byte changed") << 0;
    QTest::newRow("another file in its place") << 1;
    QTest::newRow("a link to the same bytes") << 2;
}

// Whatever stands at the package's place when the installer is called was checked right before:
// a package changed after the download is not handed over.
void TestUpdateService::replacedPackageRefused()
{
    QFETCH(int, change);
    core::UpdateOffer offer;
    offer.url = QStringLiteral("https://updates.tessmark.de/download/veilport_9.4.0_amd64.deb");
    offer.sha256 = hexSha(kPackage);
    offer.size = kPackage.size();
    m_launched.clear();
    m_opened.clear();
    m_installedProgram = QStringLiteral("gnome-software");

    QString error;
    // Stores the package first, then the test tampers with it before it is handed over.
    const QString path = UpdateService::storePackage(offer, kPackage, &error);
    QCOMPARE(error, QString());
    QCOMPARE(core::readFile(path), kPackage);
    QTemporaryDir elsewhere;
    QByteArray planted = kPackage;
    // Differs from the package at byte 40 only.
    planted[40] = 'X';
    // The three cases are a write in place, another file renamed over the path, and a link to
    // identical bytes elsewhere. The link case shows that the refusal holds even when the content
    // is equal.
    if (change == 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(40));
        QCOMPARE(file.write("X"), qint64(1));
    } else if (change == 1) {
        const QString other = path + QStringLiteral(".neu");
        QVERIFY(core::writeFileAtomic(other, planted));
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData())
            == 0);
    } else {
        const QString good = elsewhere.filePath(QStringLiteral("paket.deb"));
        QVERIFY(core::writeFileAtomic(good, kPackage));
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(good, path));
    }

    bool installed = true;
    const QString text = UpdateService::handOverPackage(offer, path, &installed);
    QVERIFY(!installed);
    QCOMPARE(text,
        QStringLiteral(
            "Das Paket wurde nach dem Laden verändert – die Installation wurde abgebrochen."));
    QVERIFY(m_launched.isEmpty());
    QVERIFY(m_opened.isEmpty());
    // Afterwards nothing stands at the path, not even a dangling link.
    QVERIFY(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink());
}

// A link standing where the update folder belongs is not followed: the package is not written
// into the folder it points to.
void TestUpdateService::linkedUpdateFolderRefused()
{
    const QString folder =
        qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/Veilport/Update");
    QCOMPARE(core::updateDir(), folder);
    QVERIFY(QDir(folder).removeRecursively());
    QTemporaryDir elsewhere;
    // A link in place of the update folder makes updateDir return an empty path.
    QVERIFY(QFile::link(elsewhere.path(), folder));
    QVERIFY(core::updateDir().isEmpty());

    core::UpdateOffer offer;
    offer.url = QStringLiteral("https://updates.tessmark.de/download/veilport_9.5.0_amd64.deb");
    offer.sha256 = hexSha(kPackage);
    m_launched.clear();
    m_installedProgram = QStringLiteral("gnome-software");
    bool installed = true;
    const QString text = UpdateService::installPackage(offer, kPackage, &installed);
    QVERIFY(!installed);
    QCOMPARE(text, QStringLiteral("Paket konnte nicht gespeichert werden."));
    QVERIFY(m_launched.isEmpty());
    // Nothing was written into the folder the link points to.
    QVERIFY(QDir(elsewhere.path()).isEmpty());

    QVERIFY(QFile::remove(folder));
    // With the link removed, updateDir returns the folder path again, so later tests have a usable
    // update folder.
    QCOMPARE(core::updateDir(), folder);
}

// The whole road from "Nach Updates suchen": the offer's dialog downloads a package whose bytes
// differ from the list's checksum; the status line says so and nothing reaches an installer.
void TestUpdateService::dialogDiscardsWrongPackage()
{
    const QByteArray list = updateList(QStringLiteral("9.0.0"), hexSha(kPackage), kPackage.size());
    serve(list, sign(list));
    QByteArray wrong = kPackage;
    // Byte 30 is changed, so the size still matches and only the checksum fails.
    wrong[30] = 'W';
    test::HttpResponse package;
    package.contentType = "application/vnd.debian.binary-package";
    package.body = wrong;
    m_server.route({}, "/download/veilport_9.0.0_amd64.deb", package);
    const QString target = core::updateDir() + QStringLiteral("/veilport_9.0.0_amd64.deb");
    QFile::remove(target);
    m_launched.clear();
    m_installedProgram = QStringLiteral("gnome-software");

    QString heading;
    QString status;
    bool done = false;
    // Runs when the dialog opens. It finds the heading label by object name and the two buttons by
    // their text.
    test::whenModalShown([&](QWidget *dialog) {
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            if (label->objectName() == QLatin1String("Heading"))
                heading = label->text();
        }
        QPushButton *install = nullptr;
        QPushButton *later = nullptr;
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == QLatin1String("Jetzt installieren"))
                install = button;
            else if (button->text() == QStringLiteral("Später"))
                later = button;
        }
        // If a button is missing, the dialog is closed so the test fails on its comparisons
        // instead of hanging.
        if (!install || !later) {
            dialog->close();
            done = true;
            return;
        }
        install->click();
        // The button comes back once the download has been judged.
        if (!QTest::qWaitFor([install] { return install->isEnabled(); }, 20000))
            qWarning("the download was not judged within 20 s");
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            // The status line is the visible label named "Mute".
            if (label->objectName() == QLatin1String("Mute") && label->isVisible())
                status = label->text();
        }
        later->click();
        done = true;
    });
    UpdateService::checkInteractive(nullptr);
    // 40 s covers both the list fetch and the package download.
    QTRY_VERIFY_WITH_TIMEOUT(done, 40000);
    QCOMPARE(heading, QStringLiteral("Veilport 9.0.0 ist verfügbar"));
    QCOMPARE(status, QStringLiteral("Die Prüfsumme stimmt nicht – das Paket wurde verworfen."));
    QVERIFY(m_launched.isEmpty());
    QVERIFY(!QFile::exists(target));
}

void TestUpdateService::aboutDialog_data()
{
    QTest::addColumn<bool>("sandbox");
    QTest::addColumn<QString>("sandboxText");
    QTest::newRow("sandbox on") << true << QStringLiteral("Chromium-Sandbox: aktiv");
    QTest::newRow("sandbox off")
        << false
        << QStringLiteral("Chromium-Sandbox: aus (das System erlaubt keine Benutzer-Namensräume – "
                          "siehe LIESMICH)");
}

void TestUpdateService::aboutDialog()
{
    QFETCH(bool, sandbox);
    QFETCH(QString, sandboxText);
    QStringList texts;
    QString title;
    // Records the title and all label texts, then clicks the close button. If the dialog is still
    // visible, it is closed directly so showAboutDialog returns.
    test::whenModalShown([&](QWidget *dialog) {
        title = dialog->windowTitle();
        for (QLabel *label : dialog->findChildren<QLabel *>())
            texts.append(label->text());
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Schließen"))
                button->click();
        }
        if (dialog->isVisible())
            dialog->close();
    });
    UpdateService::showAboutDialog(nullptr, sandbox);
    QCOMPARE(title, QStringLiteral("Über Veilport"));
    const QString all = texts.join(QLatin1Char('\n'));
    QVERIFY(
        all.contains(QStringLiteral("Browser mit Schutzschild für Linux · Version " ORV_VERSION)));
    QVERIFY(all.contains(QStringLiteral("Qt WebEngine ")));
    QVERIFY(all.contains(sandboxText));
    // No company folder is loaded in this test, so no edition marker appears.
    QVERIFY(!all.contains(QStringLiteral("Firmen-Edition")));
}

void TestUpdateService::startupInterval_data()
{
    QTest::addColumn<qint64>("secondsAgo");
    QTest::addColumn<bool>("due");
    // Exactly 6 hours is due and one minute less is not. A last check in the future counts as due.
    QTest::newRow("5 h 59 min") << qint64(5 * 3600 + 59 * 60) << false;
    QTest::newRow("6 h") << qint64(6 * 3600) << true;
    QTest::newRow("in the future") << qint64(-3600) << true;
}

void TestUpdateService::startupInterval()
{
    QFETCH(qint64, secondsAgo);
    QFETCH(bool, due);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QCOMPARE(UpdateService::startupCheckDue(now.addSecs(-secondsAgo), now), due);
    // An invalid time, meaning no check yet, is always due.
    QVERIFY(UpdateService::startupCheckDue(QDateTime(), now));
}

QTEST_MAIN(TestUpdateService)
#include "tst_updateservice.moc"
