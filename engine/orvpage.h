#pragma once

#include <QWebEnginePage>

namespace orv::app {

class BrowserTab;

// The page of one tab: the program's own JavaScript dialogs, the Widevine console report, and
// the start of every main-frame navigation.
class OrvPage : public QWebEnginePage
{
    Q_OBJECT
public:
    OrvPage(BrowserTab *tab, QWebEngineProfile *profile, QObject *parent);

    BrowserTab *tab() const { return m_tab; }

protected:
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg,
        const QString &defaultValue, QString *result) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
        int lineNumber, const QString &sourceID) override;
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    QWidget *dialogParent() const;

    BrowserTab *m_tab;
};

} // namespace orv::app
