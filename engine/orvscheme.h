#pragma once

#include <QString>
#include <QWebEngineUrlSchemeHandler>

namespace orv::app {

class BrowserEngine;

// Registers the internal "orv" URL scheme with the web engine. Must run before the
// application object exists.
void registerOrvScheme();

// Serves the internal "orv" pages from memory: "orv://start", the start page of private tabs
// "orv://privat" and, for every other internal
// address, the error page. Web pages can neither open nor embed them. The start page's box sends
// its text to "orv://suche", which forwards to the address or the search the text stands for.
class OrvScheme : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    explicit OrvScheme(BrowserEngine *engine, QObject *parent = nullptr);

    void requestStarted(QWebEngineUrlRequestJob *job) override;

    // The start page with the engine's current figures.
    QString startPage() const;
    // The start page of private tabs, which says what private means here.
    QString privatePage() const;
    // The error page in the current theme; tabs show it for failed loads and crashes too.
    static QString errorPage(const QString &address, const QString &message, const QString &detail);
    // What the start page's box opens for the text: an address or a search with the
    // configured engine, as the address box resolves typed text (a word is never looked up as a
    // file in the working directory); empty for blank text.
    QString startInputTarget(const QString &text) const;

private:
    void openStartInput(QWebEngineUrlRequestJob *job, const QUrl &initiator);
    static void replyHtml(QWebEngineUrlRequestJob *job, const QString &html);
    // A neutral stand-in for a blocked request ("orv-neutral://r/<key>/<file>", the key handed
    // out for the browser's redirect of it).
    static void replyNeutral(QWebEngineUrlRequestJob *job);

    BrowserEngine *m_engine;
};

} // namespace orv::app
