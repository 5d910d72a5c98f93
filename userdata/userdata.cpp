/*
 * Implements UserData's construction and its bookmark half: the tree kept in m_roots, its editing
 * and its file. The constructor creates the folder and loads all three stores while holding the
 * mutex. Each public bookmark method takes the mutex and works through the private helpers:
 * appendNode to insert, collectBookmarks to flatten, writeBookmarks to rewrite the whole file.
 * Adding and removing save at once. roots and setRoots hand out and take back the shared nodes
 * without saving, so edits made through them reach the file only on the next saveBookmarks, add or
 * remove.
 */
#include "userdata/userdata.h"

#include "app/paths.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMutexLocker>

// Defined here and declared in the history source, so both halves of UserData log under one
// category.
Q_LOGGING_CATEGORY(lcUserData, "orv.userdata")

namespace orv::core {

namespace {

const QString bookmarksFile = QStringLiteral("/lesezeichen.json");

// The two links a profile starts with.
QList<std::shared_ptr<Bookmark>> defaultBookmarks()
{
    // One timestamp shared by both default links, so they carry the same added time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto link = [&now](const QString &title, const QString &url) {
        auto node = std::make_shared<Bookmark>();
        node->id = newId();
        node->title = title;
        node->url = url;
        node->added = now;
        return node;
    };
    return {link(QStringLiteral("Tessmark"), QStringLiteral("https://www.tessmark.de/")),
        link(QStringLiteral("ORV-Office"),
            QStringLiteral("https://www.tessmark.de/orv-office/download/"))};
}

QStringView withoutTrailingSlashes(QStringView url)
{
    // Chops every trailing slash: "a/" and "a//" both become "a", and a URL of only slashes
    // becomes empty.
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

bool removeFrom(QList<std::shared_ptr<Bookmark>> &list, const std::shared_ptr<Bookmark> &node)
{
    // removeOne takes out only the first occurrence, and the search stops at the first list that
    // held the node, so a node present twice keeps its other place.
    if (list.removeOne(node))
        return true;
    // as_const keeps the loop from detaching the list; folders are searched depth first.
    for (const auto &child : std::as_const(list)) {
        if (child && child->isFolder && removeFrom(child->children, node))
            return true;
    }
    return false;
}

void collect(const QList<std::shared_ptr<Bookmark>> &list, QList<std::shared_ptr<Bookmark>> &out)
{
    // Pre-order walk, each folder appended before its children, which gives allBookmarks its
    // documented order; null entries are skipped.
    for (const auto &node : list) {
        if (!node)
            continue;
        out.append(node);
        if (node->isFolder)
            collect(node->children, out);
    }
}

} // namespace

UserData::UserData(const QString &dataFolder)
    : m_folder(dataFolder)
{
    QMutexLocker lock(&m_mutex);
    // A folder that cannot be created is only logged; loading goes on.
    if (!QFileInfo(ensurePrivateDir(m_folder)).isDir())
        qCWarning(lcUserData) << "cannot create" << m_folder;
    loadBookmarks();
    loadHistory();
    loadSettings();
}

QString UserData::folder() const
{
    return m_folder;
}

QList<std::shared_ptr<Bookmark>> UserData::roots() const
{
    QMutexLocker lock(&m_mutex);
    // A copy of the top-level list, but the nodes are the same shared objects, so edits to them
    // bypass the mutex.
    return m_roots;
}

void UserData::setRoots(const QList<std::shared_ptr<Bookmark>> &roots)
{
    QMutexLocker lock(&m_mutex);
    // Nothing checks that the new list still holds the old nodes; any node left out is gone from
    // the file on the next write.
    m_roots = roots;
}

std::shared_ptr<Bookmark> UserData::addBookmark(
    const QString &title, const QString &url, const std::shared_ptr<Bookmark> &parent)
{
    auto node = std::make_shared<Bookmark>();
    node->id = newId();
    node->title = title.isEmpty() ? url : title;
    node->url = url;
    node->added = QDateTime::currentDateTimeUtc();
    QMutexLocker lock(&m_mutex);
    // The node is built before the lock is taken; a failed write is only logged, and the node is
    // still returned and stays in the tree.
    appendNode(node, parent);
    writeBookmarks();
    return node;
}

std::shared_ptr<Bookmark> UserData::addFolder(
    const QString &title, const std::shared_ptr<Bookmark> &parent)
{
    auto node = std::make_shared<Bookmark>();
    node->id = newId();
    node->title = title;
    node->isFolder = true;
    node->added = QDateTime::currentDateTimeUtc();
    QMutexLocker lock(&m_mutex);
    appendNode(node, parent);
    writeBookmarks();
    return node;
}

bool UserData::removeBookmark(const std::shared_ptr<Bookmark> &node)
{
    QMutexLocker lock(&m_mutex);
    // A null node or one found nowhere in the tree returns false and writes nothing.
    if (!node || !removeFrom(m_roots, node))
        return false;
    writeBookmarks();
    return true;
}

bool UserData::saveBookmarks()
{
    QMutexLocker lock(&m_mutex);
    return writeBookmarks();
}

QList<std::shared_ptr<Bookmark>> UserData::allBookmarks() const
{
    QMutexLocker lock(&m_mutex);
    return collectBookmarks();
}

std::shared_ptr<Bookmark> UserData::findBookmark(const QString &url) const
{
    QMutexLocker lock(&m_mutex);
    // The views point into url and into the nodes' strings, which the collected list keeps alive
    // for the whole loop.
    const QStringView wanted = withoutTrailingSlashes(url);
    for (const auto &node : collectBookmarks()) {
        if (!node->isFolder && withoutTrailingSlashes(node->url) == wanted)
            return node;
    }
    return {};
}

void UserData::appendNode(
    const std::shared_ptr<Bookmark> &node, const std::shared_ptr<Bookmark> &parent)
{
    // A link cannot hold children in the file; anything put below one would be lost on saving.
    if (parent && parent->isFolder) {
        parent->children.append(node);
        return;
    }
    // A non-null parent that is a link falls back to the top level instead of losing the node.
    if (parent)
        qCWarning(lcUserData) << "bookmark parent is not a folder; adding at the top level";
    m_roots.append(node);
}

QList<std::shared_ptr<Bookmark>> UserData::collectBookmarks() const
{
    QList<std::shared_ptr<Bookmark>> out;
    collect(m_roots, out);
    return out;
}

void UserData::loadBookmarks()
{
    // A missing file, unreadable JSON or a top level that is not an array gives the default links;
    // an empty array gives an empty tree.
    const QJsonDocument document = QJsonDocument::fromJson(readFile(m_folder + bookmarksFile));
    if (!document.isArray()) {
        m_roots = defaultBookmarks();
        return;
    }
    const QJsonArray array = document.array();
    for (const QJsonValue &value : array) {
        if (value.isObject())
            m_roots.append(bookmarkFromJson(value.toObject()));
    }
}

bool UserData::writeBookmarks() const
{
    QJsonArray array;
    // Only the top level is walked here; bookmarkToJson recurses into folders.
    for (const auto &node : m_roots) {
        if (node)
            array.append(bookmarkToJson(*node));
    }
    // The whole file is rebuilt from the tree on every change.
    const bool written = writeFileAtomic(
        m_folder + bookmarksFile, QJsonDocument(array).toJson(QJsonDocument::Indented));
    if (!written)
        qCWarning(lcUserData) << "cannot write" << m_folder + bookmarksFile;
    return written;
}

} // namespace orv::core
