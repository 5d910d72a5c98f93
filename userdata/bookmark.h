#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>

namespace orv::core {

// One node of the bookmark tree: a link (url set) or a folder (children). Nodes are shared with
// the user interface, which renames and reorders them in place and then asks the store to save.
struct Bookmark
{
    QString id;
    QString title;
    QString url;
    bool isFolder = false;
    QList<std::shared_ptr<Bookmark>> children;
    QDateTime added;
};

// A fresh random id: the first 12 hex digits of a random UUID.
QString newId();

// One node and its subtree as stored in "lesezeichen.json".
QJsonObject bookmarkToJson(const Bookmark &node);
// Lenient reverse of bookmarkToJson: a missing id gets a new one, an unreadable time the current
// time, and a node without a string "Url" becomes a folder.
std::shared_ptr<Bookmark> bookmarkFromJson(const QJsonObject &object);

} // namespace orv::core
