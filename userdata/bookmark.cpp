/*
 * Converts one bookmark node and its subtree to and from the JSON objects kept in the bookmark
 * file, recursing through folders in both directions. Every node carries Id, Title and AddedUtc. A
 * folder adds Children and a link adds Url. Reading fills in an id or a time that is missing or
 * unreadable.
 */
#include "userdata/bookmark.h"

#include "app/isotime.h"

#include <QJsonArray>
#include <QUuid>

namespace orv::core {

QString newId()
{
    // Id128 yields 32 hex digits with no braces or dashes, so left(12) keeps 12 hex digits;
    // nothing here checks the id against ids already in the tree.
    return QUuid::createUuid().toString(QUuid::Id128).left(12);
}

QJsonObject bookmarkToJson(const Bookmark &node)
{
    QJsonObject object {
        {QStringLiteral("Id"), node.id},
        {QStringLiteral("Title"), node.title},
        {QStringLiteral("AddedUtc"), toIsoUtc(node.added)},
    };
    if (node.isFolder) {
        QJsonArray children;
        for (const auto &child : node.children) {
            // Null children are skipped rather than written, so a null entry vanishes from the
            // tree after the next load.
            if (child)
                children.append(bookmarkToJson(*child));
        }
        object.insert(QStringLiteral("Children"), children);
    } else {
        object.insert(QStringLiteral("Url"), node.url);
    }
    return object;
}

std::shared_ptr<Bookmark> bookmarkFromJson(const QJsonObject &object)
{
    auto node = std::make_shared<Bookmark>();
    node->id = object.value(QLatin1String("Id")).toString();
    if (node->id.isEmpty())
        node->id = newId();
    node->title = object.value(QLatin1String("Title")).toString();
    node->added = parseIsoUtc(object.value(QLatin1String("AddedUtc")).toString());
    if (!node->added.isValid())
        node->added = QDateTime::currentDateTimeUtc();

    const QJsonValue url = object.value(QLatin1String("Url"));
    // A string Url makes the node a link even if the object also has Children; those children are
    // then ignored.
    if (url.isString()) {
        node->url = url.toString();
        return node;
    }
    node->isFolder = true;
    const QJsonArray children = object.value(QLatin1String("Children")).toArray();
    for (const QJsonValue &child : children) {
        // Non-object entries in Children are dropped silently.
        if (child.isObject())
            node->children.append(bookmarkFromJson(child.toObject()));
    }
    return node;
}

} // namespace orv::core
