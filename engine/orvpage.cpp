/*
 * Sends the web engine's JavaScript dialogs to the program's own message and text dialogs, titled
 * with the requesting origin's host and parented on the tab's dialog parent. It also turns one
 * agreed console message into the tab's drmMissing signal and tells the tab about main-frame
 * navigations before accepting them. Every override dereferences m_tab, so the tab must stay valid
 * for the page's whole life.
 */
#include "engine/orvpage.h"

#include "engine/browsertab.h"
#include "engine/browserview.h"
#include "ui/dialogs.h"

namespace orv::app {

OrvPage::OrvPage(BrowserTab *tab, QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
    , m_tab(tab)
{ }

QWidget *OrvPage::dialogParent() const
{
    return m_tab->dialogParent();
}

void OrvPage::javaScriptAlert(const QUrl &securityOrigin, const QString &msg)
{
    showMessage(dialogParent(), securityOrigin.host() + QStringLiteral(" meldet"), msg,
        MessageButtons::Ok, MessageKind::Info);
}

bool OrvPage::javaScriptConfirm(const QUrl &securityOrigin, const QString &msg)
{
    return showMessage(dialogParent(), securityOrigin.host() + QStringLiteral(" fragt"), msg,
        MessageButtons::OkCancel, MessageKind::Question);
}

bool OrvPage::javaScriptPrompt(
    const QUrl &securityOrigin, const QString &msg, const QString &defaultValue, QString *result)
{
    bool accepted = false;
    const QString text = askText(dialogParent(), securityOrigin.host() + QStringLiteral(" fragt"),
        msg, defaultValue, &accepted);
    // result may be null; it is written only when the user accepted, and the return value reports
    // acceptance either way.
    if (accepted && result)
        *result = text;
    return accepted;
}

void OrvPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
    int lineNumber, const QString &sourceID)
{
    Q_UNUSED(level);
    Q_UNUSED(lineNumber);
    Q_UNUSED(sourceID);
    // Page messages are not logged; one of them reports a page that wanted Widevine.
    if (message == QLatin1String("veilport:drm-missing"))
        Q_EMIT m_tab->drmMissing(m_tab);
}

bool OrvPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // Main-frame data: URLs pass without the tab hearing of them; subframe navigations are never
    // reported.
    if (isMainFrame && url.scheme() != QLatin1String("data")) {
        // When the tab reports that it restarts the load, returning false cancels this request and
        // beginNavigation is not called.
        if (m_tab->restartForScriptlets(url, type))
            return false;
        // Of the navigation type, only whether it is a redirect reaches the tab.
        m_tab->beginNavigation(url, type == NavigationTypeRedirect);
    }
    return true;
}

} // namespace orv::app
