#pragma once

#include <QWebEngineUrlRequestInterceptor>

namespace orv::app {

class BrowserTab;

// Every request of one tab's page: classified, decided by the shields, counted in the tab's
// statistics, and given the privacy headers. Lives as a child of the page.
class TabInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    TabInterceptor(BrowserTab *tab, QObject *parent);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    BrowserTab *m_tab;
};

} // namespace orv::app
