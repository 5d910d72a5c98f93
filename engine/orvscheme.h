#pragma once

#include <QString>
#include <QWebEngineUrlSchemeHandler>

namespace orv::app {

class BrowserEngine;

// Registers the internal "orv" URL scheme with the web engine. Must run before the
// application object exists.
void registerOrvScheme();

// Serves the internal "orv" pages from memory: "orv://start" and, for every other internal
// address, the error page. Web pages can neither open nor embed them.
class OrvScheme : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    explicit OrvScheme(BrowserEngine *engine, QObject *parent = nullptr);

    void requestStarted(QWebEngineUrlRequestJob *job) override;

    // The start page with the engine's current figures.
    QString startPage() const;
    // The error page in the current theme; tabs show it for failed loads and crashes too.
    static QString errorPage(const QString &address, const QString &message, const QString &detail);

private:
    BrowserEngine *m_engine;
};

} // namespace orv::app
