#pragma once

#include <QWebEngineView>

namespace orv::app {

class BrowserTab;

// Shows a tab's page inside the main window.
class BrowserView : public QWebEngineView
{
    Q_OBJECT
public:
    BrowserView(BrowserTab *tab, QWidget *parent);

    BrowserTab *tab() const { return m_tab; }

private:
    BrowserTab *m_tab;
};

} // namespace orv::app
