#include "engine/orvscheme.h"

#include <QWebEngineUrlScheme>

namespace orv::app {

void registerOrvScheme()
{
    QWebEngineUrlScheme scheme("orv");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme
        | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

} // namespace orv::app
