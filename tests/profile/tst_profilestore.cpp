#include "profile/profilekey.h"
#include "profile/profilestore.h"
#include "profile/vaulterror.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace orv::core;

namespace {

void writeJson(const QString &path, const QByteArray &json)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json);
}

mode_t modeOf(const QString &path)
{
    struct stat status
    { };
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 0777;
}

} // namespace

class TestProfileStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void makeProfileId_data();
    void makeProfileId();
    void createTakesColoursInTurn();
    void infoFileRoundTrip();
    void protectionReading_data();
    void protectionReading();
    void listingSortsAndSkipsBroken();
    void removeRefusesUnsafeIds_data();
    void removeRefusesUnsafeIds();
    void keyFileWithoutKeyring();
    void keyLocation();
    void keyringRoundTrip();
};

void TestProfileStore::makeProfileId_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("id");
    QTest::newRow("umlaut and blanks") << "  Über Uns! " << QStringList() << "ber-uns";
    QTest::newRow("runs not merged") << "a  b" << QStringList() << "a--b";
    QTest::newRow("only punctuation") << "?!." << QStringList() << "profil";
    QTest::newRow("duplicate") << "Arbeit" << QStringList {"arbeit"} << "arbeit-2";
    QTest::newRow("third") << "Arbeit" << QStringList {"arbeit", "arbeit-2"} << "arbeit-3";
    QTest::newRow("thirty letters")
        << QString(30, QLatin1Char('x')) << QStringList() << QString(24, QLatin1Char('x'));
    QTest::newRow("thirty letters twice")
        << QString(30, QLatin1Char('x')) << QStringList {QString(24, QLatin1Char('x'))}
        << QString(24, QLatin1Char('x')) + QStringLiteral("-2");
    QTest::newRow("slashes") << "../etc" << QStringList() << "etc";
}

void TestProfileStore::makeProfileId()
{
    QFETCH(QString, name);
    QFETCH(QStringList, existing);
    QFETCH(QString, id);
    QTemporaryDir dir;
    for (const QString &folder : existing)
        QDir(dir.path()).mkpath(folder);
    QCOMPARE(ProfileStore(dir.path()).makeProfileId(name), id);
}

void TestProfileStore::createTakesColoursInTurn()
{
    QTemporaryDir dir;
    const ProfileStore store(dir.path());
    const QStringList colors = ProfileStore::accentColors();
    QCOMPARE(colors.size(), 6);
    QStringList taken;
    for (int i = 0; i < 7; ++i)
        taken.append(
            store.createProfile(QStringLiteral("P%1").arg(i), ProfileProtection::Password).color);
    QCOMPARE(taken.at(3), QStringLiteral("#39FF88"));
    QCOMPARE(taken.at(6), QStringLiteral("#00E5FF"));
    QCOMPARE(store
                 .createProfile(QStringLiteral("Eigen"), ProfileProtection::Password,
                     QStringLiteral("#123456"))
                 .color,
        QStringLiteral("#123456"));
    QCOMPARE(modeOf(store.profileDir(QStringLiteral("p0"))), mode_t(0700));
}

void TestProfileStore::infoFileRoundTrip()
{
    QTemporaryDir dir;
    const ProfileStore store(dir.path());
    ProfileInfo info =
        store.createProfile(QStringLiteral(" Privat "), ProfileProtection::LinuxAccount);
    QCOMPARE(info.id, QStringLiteral("privat"));
    QCOMPARE(info.name, QStringLiteral("Privat"));
    QVERIFY(info.created.isValid());
    QVERIFY(!info.lastUsed.isValid());

    QFile file(store.profileDir(info.id) + QStringLiteral("/profil.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(json.value(QLatin1String("Id")).toString(), QStringLiteral("privat"));
    QCOMPARE(json.value(QLatin1String("Protection")).toString(), QStringLiteral("LinuxAccount"));
    QVERIFY(json.value(QLatin1String("LastUsedUtc")).isNull());
    QVERIFY(json.value(QLatin1String("CreatedUtc")).toString().endsWith(QLatin1Char('Z')));

    info.lastUsed = QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
    store.writeProfileInfo(info);
    const QList<ProfileInfo> listed = store.listProfiles();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.at(0).lastUsed, info.lastUsed);
    QCOMPARE(listed.at(0).protection, ProfileProtection::LinuxAccount);
    QCOMPARE(listed.at(0).color, info.color);
    QCOMPARE(listed.at(0).created, info.created);
}

void TestProfileStore::protectionReading_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("protection");
    QTest::newRow("name linux") << QByteArray("\"LinuxAccount\"") << 1;
    QTest::newRow("name windows") << QByteArray("\"WindowsAccount\"") << 2;
    QTest::newRow("number 1 is windows") << QByteArray("1") << 2;
    QTest::newRow("number 0") << QByteArray("0") << 0;
    QTest::newRow("other string") << QByteArray("\"Passwort\"") << 0;
    QTest::newRow("null") << QByteArray("null") << 0;
}

void TestProfileStore::protectionReading()
{
    QFETCH(QByteArray, value);
    QFETCH(int, protection);
    QTemporaryDir dir;
    writeJson(dir.filePath(QStringLiteral("x/profil.json")),
        "{\"Name\": \"X\", \"Protection\": " + value + "}");
    const QList<ProfileInfo> listed = ProfileStore(dir.path()).listProfiles();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(int(listed.at(0).protection), protection);
    QCOMPARE(listed.at(0).color, QStringLiteral("#00E5FF"));
    QCOMPARE(listed.at(0).id, QStringLiteral("x"));
}

void TestProfileStore::listingSortsAndSkipsBroken()
{
    QTemporaryDir dir;
    writeJson(dir.filePath(QStringLiteral("alt/profil.json")),
        R"({"Name": "Alt", "CreatedUtc": "2020-01-01T00:00:00.000Z",
                  "LastUsedUtc": "2024-03-01T00:00:00.000Z"})");
    writeJson(dir.filePath(QStringLiteral("neu/profil.json")),
        R"({"Name": "Neu", "CreatedUtc": "2024-02-01T00:00:00.000Z", "LastUsedUtc": null})");
    writeJson(dir.filePath(QStringLiteral("jung/profil.json")),
        R"({"Name": "Jung", "CreatedUtc": "2024-04-01T00:00:00.000Z"})");
    writeJson(dir.filePath(QStringLiteral("ohne/profil.json")), R"({"Name": "Ohne"})");
    writeJson(dir.filePath(QStringLiteral("kaputt/profil.json")), "{nicht json");
    writeJson(dir.filePath(QStringLiteral("leer/profil.json")), "{}");
    QDir(dir.path()).mkpath(QStringLiteral("nichts"));
    QStringList order;
    for (const ProfileInfo &info : ProfileStore(dir.path()).listProfiles())
        order.append(info.id);
    QCOMPARE(order, (QStringList {"jung", "alt", "neu", "ohne"}));
}

void TestProfileStore::removeRefusesUnsafeIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("empty") << "";
    QTest::newRow("dot") << ".";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("slash") << "drin/../..";
}

void TestProfileStore::removeRefusesUnsafeIds()
{
    QFETCH(QString, id);
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("profile"));
    const ProfileStore store(base);
    store.createProfile(QStringLiteral("drin"), ProfileProtection::Password);
    writeJson(dir.filePath(QStringLiteral("nachbar.txt")), "bleibt");
    store.removeProfile(id);
    QVERIFY(QFile::exists(base + QStringLiteral("/drin/profil.json")));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("nachbar.txt"))));
    store.removeProfile(QStringLiteral("drin"));
    QVERIFY(!QFile::exists(base + QStringLiteral("/drin")));
}

void TestProfileStore::keyFileWithoutKeyring()
{
    QCOMPARE(qgetenv("VEILPORT_NO_KEYRING"), QByteArray("1"));
    QVERIFY(!keyringAvailable());
    QTemporaryDir dir;
    const QString keyFile = dir.filePath(QStringLiteral("schluessel.linux"));
    const QByteArray key =
        QByteArray::fromHex("ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1eff");
    storeProfileKey(QStringLiteral("p"), keyFile, key);
    QCOMPARE(modeOf(keyFile), mode_t(0600));
    QFile file(keyFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    file.close();
    QCOMPARE(content, key.toBase64());
    QCOMPARE(content.size(), 44);
    QCOMPARE(loadProfileKey(QStringLiteral("p"), keyFile), key);

    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write("\n");
    file.close();
    QCOMPARE(loadProfileKey(QStringLiteral("p"), keyFile), key);

    removeProfileKey(QStringLiteral("p"), keyFile);
    QVERIFY(!QFile::exists(keyFile));
    QVERIFY(loadProfileKey(QStringLiteral("p"), keyFile).isEmpty());

    bool thrown = false;
    try {
        storeProfileKey(QStringLiteral("p"), dir.filePath(QStringLiteral("fehlt/schluessel")), key);
    } catch (const VaultError &e) {
        thrown =
            e.message().startsWith(QStringLiteral("Schlüssel konnte nicht gespeichert werden"));
    }
    QVERIFY(thrown);
}

void TestProfileStore::keyLocation()
{
    ProfileInfo info;
    info.id = QStringLiteral("ort");
    info.protection = ProfileProtection::Password;
    QVERIFY(keyLocationText(info).isEmpty());
    info.protection = ProfileProtection::LinuxAccount;
    QCOMPARE(keyLocationText(info), QStringLiteral("Schlüsselbund des Benutzers"));
    const QString keyFile = ProfileStore().keyFilePath(info.id);
    QDir().mkpath(QFileInfo(keyFile).path());
    storeProfileKey(info.id, keyFile, QByteArray(32, 'k'));
    QCOMPARE(keyLocationText(info), keyFile);
    removeProfileKey(info.id, keyFile);
}

void TestProfileStore::keyringRoundTrip()
{
    const QString runSession = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (runSession.isEmpty() || daemon.isEmpty())
        QSKIP("no dbus-run-session or gnome-keyring-daemon (Debian packages dbus, gnome-keyring)");

    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("VEILPORT_NO_KEYRING"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    // A private bus with a keyring whose login collection is created and unlocked at once.
    const QString script = QStringLiteral(
        "printf kennwort | \"%1\" --unlock --components=secrets >/dev/null 2>&1 || exit 78\n"
        "exec \"%2\" keyring \"%3\"\n")
                               .arg(daemon, QStringLiteral(PROFILE_HELPER),
                                   home.filePath(QStringLiteral("schluessel.linux")));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(
        runSession, {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script});
    QVERIFY(process.waitForStarted());
    if (!process.waitForFinished(60000)) {
        process.kill();
        QFAIL("the keyring helper did not finish");
    }
    const QByteArray output = process.readAll();
    if (process.exitCode() == 77 || process.exitCode() == 78)
        QSKIP(qPrintable(QStringLiteral("no Secret Service could be started here: ")
            + QString::fromUtf8(output).trimmed()));
    QVERIFY2(process.exitCode() == 0, output.constData());
}

QTEST_GUILESS_MAIN(TestProfileStore)
#include "tst_profilestore.moc"
