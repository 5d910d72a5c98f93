/*
 * Qt test cases for the profile store and the profile key helpers. They cover id derivation,
 * accent colours, the profil.json round trip, reading the protection value, listing order, refusal
 * to remove unsafe ids, and key storage in a file or a Secret Service keyring. Tests that need a
 * keyring or a display run the external PROFILE_HELPER under dbus-run-session or xvfb-run with a
 * scrubbed environment. They treat exit codes 77 and 78 as a skip and -1 as a failure. The helpers
 * in the anonymous namespace write fixture files, launch the helper, scan /proc for processes left
 * behind and read permission bits.
 */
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

#include <QTimeZone>
#include <QUuid>

#include <csignal>

#include <sys/stat.h>

using namespace orv::core;

namespace {

// Creates the parent folders first, so a fixture such as "x/profil.json" also makes the profile
// folder "x". A failed QVERIFY here returns only from this helper, so the calling test records the
// failure but keeps running.
void writeJson(const QString &path, const QByteArray &json)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json);
}

// Result of one helper run. The code also stays -1 when the process never started or ended by a
// crash rather than a normal exit.
struct Outcome
{
    int code = -1; // -1: did not finish
    QByteArray output;
};

// Returns an empty string when the tool is not on PATH, and the tests use that to skip.
QString findTool(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

// Runs the shell commands `setup` and then the helper in `mode` on a private session bus of
// their own (dbus-run-session), with a fresh home, no display (so no keyring prompt can appear)
// and the keyring allowed.
Outcome runOnPrivateBus(
    const QString &setup, const QString &mode, const QString &keyFile, const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without VEILPORT_NO_KEYRING the helper tries the keyring. Without the inherited bus address,
    // the bus from dbus-run-session is the only one it can reach.
    env.remove(QStringLiteral("VEILPORT_NO_KEYRING"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR all point into the temporary home, so keyring files
    // and sockets stay inside it.
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    // The setup lines run first; any "exit 78" in them ends the script before the helper starts.
    // exec then replaces the shell with the helper, so the helper's exit code becomes the
    // script's. Example: mode "keyring" and key file /tmp/h/schluessel.linux append: exec
    // "<helper>" keyring "/tmp/h/schluessel.linux".
    const QString script = setup
        + QStringLiteral("\nexec \"%1\" %2 \"%3\"\n")
              .arg(QStringLiteral(PROFILE_HELPER), mode, keyFile);
    QProcess process;
    process.setProcessEnvironment(env);
    // Merges stderr into the output, so failure messages from the shell, daemon and helper all
    // reach the test log.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(findTool(QStringLiteral("dbus-run-session")),
        {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script});
    Outcome outcome;
    if (!process.waitForStarted())
        return outcome;
    // After 90 seconds without an exit the process is killed and given 5 more seconds. Its output
    // is kept, but the code stays -1.
    if (!process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished(5000);
        outcome.output = process.readAll();
        return outcome;
    }
    // A crash yields -1, the same as a timeout, so callers fail instead of reading a meaningless
    // exit code.
    outcome.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.output = process.readAll();
    return outcome;
}

// Processes whose environment carries `mark`, by their command name.
QList<QPair<qint64, QByteArray>> processesMarked(const QByteArray &mark)
{
    QList<QPair<qint64, QByteArray>> found;
    // Each numeric entry in /proc is a process id; other entries such as "self" fail the number
    // check and are skipped.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        // environ holds NUL-separated KEY=value entries, so the mark must equal one whole entry.
        // Processes whose environ cannot be opened, such as those of other users, are skipped.
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().split('\0').contains(mark))
            continue;
        // comm ends with a newline, which trimmed() removes before callers compare names.
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly))
            found.append({pid, comm.readAll().trimmed()});
    }
    return found;
}

// Returns only the permission bits. The stat result is not checked; the zero-initialised struct
// means a missing path yields 0.
mode_t modeOf(const QString &path)
{
    struct stat status
    { };
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 0777;
}

} // namespace

// Each private slot is one test, and a slot ending in _data supplies the rows for the test of the
// same name.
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
    void refusingKeyringFallsBackToKeyFile_data();
    void refusingKeyringFallsBackToKeyFile();
    void noSessionBusStartsNoBus();
};

// The expected ids are lowercase. Non-ASCII letters and punctuation are dropped and outer blanks
// trimmed. Each inner blank becomes its own dash. An empty result falls back to "profil". A taken
// id gets "-2", then "-3". The base is cut to 24 characters before the suffix is added. "../etc"
// leaves only "etc".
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
    // Existing ids are made as folders in the data directory. The expected suffixes depend on
    // these folders counting as taken.
    for (const QString &folder : existing)
        QDir(dir.path()).mkpath(folder);
    QCOMPARE(ProfileStore(dir.path()).makeProfileId(name), id);
}

// Seven password profiles against six accent colours.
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
    // Taking colours in turn, index 3 gets the fourth colour. Index 6 comes round to slot 6 mod 6
    // = 0, "#00E5FF", which is also the colour a listed file without one is read with.
    QCOMPARE(taken.at(3), QStringLiteral("#39FF88"));
    QCOMPARE(taken.at(6), QStringLiteral("#00E5FF"));
    // An explicit colour is used as given instead of the next one in turn.
    QCOMPARE(store
                 .createProfile(QStringLiteral("Eigen"), ProfileProtection::Password,
                     QStringLiteral("#123456"))
                 .color,
        QStringLiteral("#123456"));
    // "P0" becomes the id "p0". Its folder must be readable by the owner only.
    QCOMPARE(modeOf(store.profileDir(QStringLiteral("p0"))), mode_t(0700));
}

void TestProfileStore::infoFileRoundTrip()
{
    QTemporaryDir dir;
    const ProfileStore store(dir.path());
    // The name is trimmed to "Privat" and the id lowercased to "privat". A new profile has a
    // creation time but no last use.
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
    // A never-used profile stores LastUsedUtc as JSON null. CreatedUtc is written in UTC, ending
    // in "Z".
    QVERIFY(json.value(QLatin1String("LastUsedUtc")).isNull());
    QVERIFY(json.value(QLatin1String("CreatedUtc")).toString().endsWith(QLatin1Char('Z')));
    QVERIFY(!info.identity.isEmpty());
    QCOMPARE(json.value(QLatin1String("Identity")).toString(), info.identity);
    // The same name in another data folder: the same id, an identity of its own.
    QTemporaryDir other;
    // The same name in a second data folder gives the same id but a different identity, so the
    // identity does not come from the name.
    const ProfileInfo twin =
        ProfileStore(other.path())
            .createProfile(QStringLiteral("Privat"), ProfileProtection::LinuxAccount);
    QCOMPARE(twin.id, info.id);
    QVERIFY(twin.identity != info.identity);

    // After writeProfileInfo, listProfiles must read every field back unchanged, including the new
    // last-use time.
    info.lastUsed = QDateTime(QDate(2024, 5, 1), QTime(8, 0), QTimeZone::utc());
    store.writeProfileInfo(info);
    const QList<ProfileInfo> listed = store.listProfiles();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.at(0).lastUsed, info.lastUsed);
    QCOMPARE(listed.at(0).protection, ProfileProtection::LinuxAccount);
    QCOMPARE(listed.at(0).color, info.color);
    QCOMPARE(listed.at(0).created, info.created);
    QCOMPARE(listed.at(0).identity, info.identity);
}

void TestProfileStore::protectionReading_data()
{
    // The protection may be stored as a name or a number. The expected int values are 1 for
    // LinuxAccount and 2 for WindowsAccount. The number 1 maps to WindowsAccount, and an unknown
    // string, null or 0 all give 0.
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
    // A file with only Name and Protection. The id comes from the folder name "x", and the colour
    // defaults to "#00E5FF".
    writeJson(dir.filePath(QStringLiteral("x/profil.json")),
        "{\"Name\": \"X\", \"Protection\": " + value + "}");
    const QList<ProfileInfo> listed = ProfileStore(dir.path()).listProfiles();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(int(listed.at(0).protection), protection);
    QCOMPARE(listed.at(0).color, QStringLiteral("#00E5FF"));
    QCOMPARE(listed.at(0).id, QStringLiteral("x"));
}

// Expected order: jung (created 2024-04, never used), alt (used 2024-03), neu (created 2024-02),
// then ohne with no dates. This is newest first by last use, or by creation when never used.
// Broken JSON, "{}" and a folder with no file are left out.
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
    // Ids that would resolve to the data folder itself or to something outside it.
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
    // The store's base is a subfolder, so the file "nachbar.txt" beside it shows whether a removal
    // reached above the base.
    const QString base = dir.filePath(QStringLiteral("profile"));
    const ProfileStore store(base);
    store.createProfile(QStringLiteral("drin"), ProfileProtection::Password);
    writeJson(dir.filePath(QStringLiteral("nachbar.txt")), "bleibt");
    // Must leave everything in place for these ids; the next two checks prove that both the
    // profile and its neighbour survive.
    store.removeProfile(id);
    QVERIFY(QFile::exists(base + QStringLiteral("/drin/profil.json")));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("nachbar.txt"))));
    // A valid id removes the whole profile folder, not just its profil.json.
    store.removeProfile(QStringLiteral("drin"));
    QVERIFY(!QFile::exists(base + QStringLiteral("/drin")));
}

void TestProfileStore::keyFileWithoutKeyring()
{
    // Depends on the test run setting VEILPORT_NO_KEYRING=1, which must make keyringAvailable()
    // false so keys go to the file.
    QCOMPARE(qgetenv("VEILPORT_NO_KEYRING"), QByteArray("1"));
    QVERIFY(!keyringAvailable());
    QTemporaryDir dir;
    const QString keyFile = dir.filePath(QStringLiteral("schluessel.linux"));
    // A 32-byte key whose first and last bytes are 0xff. Base64 takes 3 bytes to 4 characters, so
    // ceil(32/3) = 11 groups give 44 characters.
    const QByteArray key =
        QByteArray::fromHex("ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1eff");
    ProfileInfo profile;
    profile.id = QStringLiteral("p");
    profile.identity = ProfileStore::newIdentity();
    storeProfileKey(profile, keyFile, key);
    // The key file must be readable and writable by the owner only.
    QCOMPARE(modeOf(keyFile), mode_t(0600));
    QFile file(keyFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    file.close();
    QCOMPARE(content, key.toBase64());
    QCOMPARE(content.size(), 44);
    QCOMPARE(loadProfileKey(profile, keyFile), key);

    // A trailing newline, as an editor might add, must not change the loaded key.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write("\n");
    file.close();
    QCOMPARE(loadProfileKey(profile, keyFile), key);

    // Removing deletes the file, and loading a missing file yields an empty key rather than an
    // error.
    removeProfileKey(profile, keyFile);
    QVERIFY(!QFile::exists(keyFile));
    QVERIFY(loadProfileKey(profile, keyFile).isEmpty());

    bool thrown = false;
    // Storing into a folder that does not exist must throw a VaultError with this message prefix
    // instead of creating the folder.
    try {
        storeProfileKey(profile, dir.filePath(QStringLiteral("fehlt/schluessel")), key);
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
    // A password profile has no stored key, so no location is reported.
    QVERIFY(keyLocationText(info).isEmpty());
    info.protection = ProfileProtection::LinuxAccount;
    QCOMPARE(keyLocationText(info), QStringLiteral("Schlüsselbund des Benutzers"));
    // Uses the default data folder of a real ProfileStore, so the folder is created here and the
    // key removed at the end.
    const QString keyFile = ProfileStore().keyFilePath(info.id);
    QDir().mkpath(QFileInfo(keyFile).path());
    storeProfileKey(info, keyFile, QByteArray(32, 'k'));
    // Once a key file exists, its path is reported instead of the keyring text.
    QCOMPARE(keyLocationText(info), keyFile);
    removeProfileKey(info, keyFile);
}

void TestProfileStore::keyringRoundTrip()
{
    const QString daemon = findTool(QStringLiteral("gnome-keyring-daemon"));
    // Skips when either tool is missing, because the keyring test needs both.
    if (findTool(QStringLiteral("dbus-run-session")).isEmpty() || daemon.isEmpty())
        QSKIP("no dbus-run-session or gnome-keyring-daemon (Debian packages dbus, gnome-keyring)");

    QTemporaryDir home;
    // A keyring whose login collection is created and unlocked at once.
    const Outcome outcome = runOnPrivateBus(
        QStringLiteral("printf kennwort | \"%1\" --unlock --components=secrets >/dev/null 2>&1 "
                       "|| exit 78")
            .arg(daemon),
        QStringLiteral("keyring"), home.filePath(QStringLiteral("schluessel.linux")), home.path());
    if (outcome.code == -1)
        QFAIL("the keyring helper did not finish");
    // 78 comes from the setup line and 77 from the helper. Both mean no usable Secret Service, so
    // the test is skipped, not failed.
    if (outcome.code == 77 || outcome.code == 78)
        QSKIP(qPrintable(QStringLiteral("no Secret Service could be started here: ")
            + QString::fromUtf8(outcome.output).trimmed()));
    QVERIFY2(outcome.code == 0, outcome.output.constData());
}

void TestProfileStore::refusingKeyringFallsBackToKeyFile_data()
{
    // Each row is shell setup that leaves the keyring unable to keep a key. A failing daemon or
    // lock call exits 78 and leads to a skip.
    QTest::addColumn<QString>("setup");
    // A keyring daemon whose default collection was never created.
    QTest::newRow("no collection")
        << "\"$KEYRING\" --start --components=secrets >/dev/null 2>&1 || exit 78";
    // The login collection exists but is locked again; unlocking it would need a prompt.
    QTest::newRow("locked collection")
        << "printf kennwort | \"$KEYRING\" --unlock --components=secrets >/dev/null 2>&1 "
           "|| exit 78\n"
           "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
           "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
           "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null || exit 78";
}

// The key file holds the only copy of a random key when the keyring takes the key but does not
// keep it.
void TestProfileStore::refusingKeyringFallsBackToKeyFile()
{
    QFETCH(QString, setup);
    const QString daemon = findTool(QStringLiteral("gnome-keyring-daemon"));
    if (findTool(QStringLiteral("dbus-run-session")).isEmpty() || daemon.isEmpty()
        || findTool(QStringLiteral("dbus-send")).isEmpty())
        QSKIP("no dbus-run-session, dbus-send or gnome-keyring-daemon (Debian packages dbus, "
              "gnome-keyring)");
    QTemporaryDir home;
    const QString keyFile = home.filePath(QStringLiteral("schluessel.linux"));
    // The KEYRING line comes before the row's setup, so each row can call the daemon as
    // "$KEYRING".
    const Outcome outcome = runOnPrivateBus(QStringLiteral("KEYRING=\"%1\"\n").arg(daemon) + setup,
        QStringLiteral("refused"), keyFile, home.path());
    if (outcome.code == -1)
        QFAIL(qPrintable(QStringLiteral("the keyring helper did not finish: ")
            + QString::fromUtf8(outcome.output)));
    if (outcome.code == 77 || outcome.code == 78)
        QSKIP(qPrintable(QStringLiteral("no Secret Service could be started here: ")
            + QString::fromUtf8(outcome.output).trimmed()));
    QVERIFY2(outcome.code == 0, outcome.output.constData());
}

// Without a session bus the keyring check must not start one: the program's bus library would
// otherwise launch dbus-launch and a dbus-daemon that outlive it. Needs a display, since that
// launch only happens with one.
void TestProfileStore::noSessionBusStartsNoBus()
{
    // xvfb-run provides the display that makes a bus autolaunch possible.
    const QString xvfb = findTool(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        QSKIP("no xvfb-run (Debian package xvfb)");
    QTemporaryDir home;
    // A unique mark inherited by every process the helper starts, so leftovers of this run alone
    // can be found in /proc.
    const QByteArray mark = "VEILPORT_TEST_MARK=" + QUuid::createUuid().toByteArray(QUuid::Id128);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("VEILPORT_NO_KEYRING"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path()); // no "bus" socket in it
    // The UUID in Id128 form contains no '=', so the split yields exactly the name and the value.
    const QList<QByteArray> pair = mark.split('=');
    env.insert(QString::fromLatin1(pair.at(0)), QString::fromLatin1(pair.at(1)));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // -a picks a free display number, and -s passes "-nolisten tcp" to the display server.
    process.start(xvfb,
        {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-nolisten tcp"),
            QStringLiteral(PROFILE_HELPER), QStringLiteral("nobus"),
            home.filePath(QStringLiteral("schluessel.linux"))});
    QVERIFY(process.waitForStarted());
    if (!process.waitForFinished(60000)) {
        process.kill();
        QFAIL("the helper did not finish");
    }
    const QByteArray output = process.readAll();

    // Whatever the helper left running carries the mark in its environment.
    QStringList left;
    // Only processes named "dbus-..." count as leftovers. Each is sent SIGTERM, so it does not
    // outlive the test even when the test fails.
    for (const auto &[pid, name] : processesMarked(mark)) {
        if (!name.startsWith("dbus-"))
            continue; // the display server is on its way out
        left.append(QString::fromLatin1(name));
        ::kill(pid_t(pid), SIGTERM);
    }
    // The exit code is checked only after cleanup, so leftovers are killed whatever the result.
    QVERIFY2(process.exitCode() == 0, output.constData());
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
}

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestProfileStore)
#include "tst_profilestore.moc"
