/*
 * Loads and saves the user's settings as one JSON object in a file under m_folder, with each
 * setting under its own fixed key. loadSettings lays values from the file over the current
 * members, so a member keeps its value when the file lacks its key or gives it with the wrong
 * type. settingsToJson writes every member back under the same keys, and writeSettings hands that
 * document to writeFileAtomic.
 */
#include "userdata/userdata.h"

#include "app/paths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcUserData)

namespace orv::core {

namespace {

// Appended directly to m_folder, so the folder path is expected without a trailing slash.
const QString settingsFile = QStringLiteral("/einstellungen.json");

const QString keySearchEngine = QStringLiteral("SearchEngine");
const QString keyHomePage = QStringLiteral("HomePage");
const QString keyRestoreTabs = QStringLiteral("RestoreTabs");
const QString keyLastTabs = QStringLiteral("LastTabs");
const QString keyShowBookmarksBar = QStringLiteral("ShowBookmarksBar");
const QString keySendGpc = QStringLiteral("SendGpc");
const QString keyTrimReferrer = QStringLiteral("TrimReferrer");
const QString keyDownloadFolder = QStringLiteral("DownloadFolder");
const QString keyAskWhereToSave = QStringLiteral("AskWhereToSave");
const QString keyDefaultZoom = QStringLiteral("DefaultZoom");
const QString keyClearHistoryOnExit = QStringLiteral("ClearHistoryOnExit");
const QString keyAutoSaveMinutes = QStringLiteral("AutoSaveMinutes");

// Each reader leaves the current value alone unless the JSON value has the right type.
void readString(const QJsonObject &object, const QString &key, QString &target)
{
    const QJsonValue value = object.value(key);
    if (value.isString())
        target = value.toString();
}

void readBool(const QJsonObject &object, const QString &key, bool &target)
{
    const QJsonValue value = object.value(key);
    if (value.isBool())
        target = value.toBool();
}

} // namespace

void UserData::loadSettings()
{
    // When the content is not a JSON object (empty, broken or an array), object() is empty and
    // every setting below keeps its current value.
    const QJsonObject object = QJsonDocument::fromJson(readFile(m_folder + settingsFile)).object();

    readString(object, keySearchEngine, searchEngine);
    readString(object, keyHomePage, homePage);
    readString(object, keyDownloadFolder, downloadFolder);

    readBool(object, keyRestoreTabs, restoreTabs);
    readBool(object, keyShowBookmarksBar, showBookmarksBar);
    // Read through a local bool because readBool takes a bool reference; the result is then stored
    // back into sendGpc.
    bool gpc = sendGpc;
    readBool(object, keySendGpc, gpc);
    sendGpc = gpc;
    readBool(object, keyTrimReferrer, trimReferrer);
    readBool(object, keyAskWhereToSave, askWhereToSave);
    readBool(object, keyClearHistoryOnExit, clearHistoryOnExit);

    // Names are appended to whatever lastTabs already holds; an entry that is not a string becomes
    // an empty string through toString().
    const QJsonArray tabs = object.value(keyLastTabs).toArray();
    for (const QJsonValue &tab : tabs)
        lastTabs.append(tab.toString());

    const QJsonValue zoom = object.value(keyDefaultZoom);
    // isDouble holds for any JSON number, so an integer such as 2 is taken as 2.0.
    if (zoom.isDouble())
        defaultZoom = zoom.toDouble();
    // A number that is no whole int (7.5, 1e12) reads as 0, as QJsonValue::toInt gives it.
    const QJsonValue minutes = object.value(keyAutoSaveMinutes);
    if (minutes.isDouble())
        autoSaveMinutes = minutes.toInt(0);
}

QJsonObject UserData::settingsToJson() const
{
    return QJsonObject {
        {keySearchEngine, searchEngine},
        {keyHomePage, homePage},
        {keyRestoreTabs, restoreTabs},
        {keyLastTabs, QJsonArray::fromStringList(lastTabs)},
        {keyShowBookmarksBar, showBookmarksBar},
        {keySendGpc, bool(sendGpc)},
        {keyTrimReferrer, trimReferrer},
        {keyDownloadFolder, downloadFolder},
        {keyAskWhereToSave, askWhereToSave},
        {keyDefaultZoom, defaultZoom},
        {keyClearHistoryOnExit, clearHistoryOnExit},
        {keyAutoSaveMinutes, autoSaveMinutes},
    };
}

bool UserData::writeSettings() const
{
    const bool written = writeFileAtomic(
        m_folder + settingsFile, QJsonDocument(settingsToJson()).toJson(QJsonDocument::Indented));
    if (!written)
        qCWarning(lcUserData) << "cannot write" << m_folder + settingsFile;
    return written;
}

} // namespace orv::core
