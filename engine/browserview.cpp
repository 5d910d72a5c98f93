#include "engine/browserview.h"

namespace orv::app {

BrowserView::BrowserView(BrowserTab *tab, QWidget *parent)
    : QWebEngineView(parent)
    , m_tab(tab)
{ }

} // namespace orv::app
