#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLocalServer;
class QObject;

// The single-instance channel: a second start hands its addresses to the running browser over
// a local socket that only the same user can reach.
namespace orv::app {

// "Veilport-" + $USER, or the numeric user id when USER is unset.
QString instanceServerName();

// The start URLs joined by line feeds and ended by one; a lone line feed without URLs.
QByteArray handOverMessage(const QStringList &urls);
// The URLs of a received message: trimmed, split at line feeds, empty lines dropped.
QStringList parseHandOver(const QByteArray &message);

// Connects to a running instance (1500 ms) and sends the URLs (2000 ms), with existing files
// named by absolute "file" URLs. False when no instance answered; true once connected, even
// when the write timed out.
bool handOverToRunningInstance(const QStringList &urls);

// Removes a stale socket and listens for hand-overs, same user only. Null when listening
// failed: the browser then runs without accepting hand-overs.
std::unique_ptr<QLocalServer> listenForInstances();

// Serves every connection of `server`: each whole message is parsed and given to `receiver`
// (called in the context of `context`, so it stops when that object is gone).
void serveHandOvers(
    QLocalServer *server, QObject *context, std::function<void(const QStringList &)> receiver);

} // namespace orv::app
