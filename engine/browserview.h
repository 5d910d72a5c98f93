#pragma once

#include <QWebEngineView>

class QMenu;
class QWebEngineContextMenuRequest;

namespace orv::app {

class BrowserTab;

// Shows a tab's page inside the main window, with the program's own German context menu in
// place of the web engine's.
class BrowserView : public QWebEngineView
{
    Q_OBJECT
public:
    BrowserView(BrowserTab *tab, QWidget *parent);

    BrowserTab *tab() const { return m_tab; }

    // The context menu for what the request points at: link, image, selection, editable field
    // or the page itself, and always the inspector. A child of the view that deletes itself when
    // closed; null without a request.
    QMenu *createContextMenu(const QWebEngineContextMenuRequest *request);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    BrowserTab *m_tab;
};

} // namespace orv::app
