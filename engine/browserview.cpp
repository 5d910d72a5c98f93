/*
 * Builds the right-click menu of a tab's web view from the engine's context-menu request. The menu
 * is put together in sections, chosen by whether the click hit a link, an image, a text selection
 * or an editable field. Navigation and page entries appear only when none of these applies, and
 * inspecting the element always comes last. Each entry's command triggers one of the page's own
 * web actions, calls the tab, or emits a tab or engine signal for the rest of the program to
 * answer.
 */
#include "engine/browserview.h"

#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/orvpage.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QWebEngineContextMenuRequest>

#include <functional>

namespace orv::app {

namespace {

// An entry whose shortcut hint shows in the menu's shortcut column; the keys themselves belong
// to the main window.
QAction *addEntry(QMenu *menu, const QString &label, std::function<void()> command,
    const QString &hint = QString())
{
    // Qt menus show the text after a tab character in the shortcut column, as in
    // "Kopieren\tStrg+C". Because the menu is the connection context, the command goes away with
    // the menu.
    QAction *action = menu->addAction(hint.isEmpty() ? label : label + QLatin1Char('\t') + hint);
    QObject::connect(
        action, &QAction::triggered, menu, [command = std::move(command)] { command(); });
    return action;
}

// The selection as the search entry names it: at most 28 characters, then an ellipsis.
QString searchLabel(const QString &trimmed)
{
    // A selection of exactly 28 characters stays whole. One of 40 is cut to 28, its trailing
    // spaces are removed, and then the ellipsis is added.
    if (trimmed.size() <= 28)
        return trimmed;
    return trimmed.left(28).trimmed() + QStringLiteral("…");
}

} // namespace

BrowserView::BrowserView(BrowserTab *tab, QWidget *parent)
    : QWebEngineView(parent)
    , m_tab(tab)
{ }

void BrowserView::contextMenuEvent(QContextMenuEvent *event)
{
    // lastContextMenuRequest() may be null, and then no menu appears. popup() does not block, and
    // the menu deletes itself when closed.
    QMenu *menu = createContextMenu(lastContextMenuRequest());
    if (menu)
        menu->popup(event->globalPos());
}

QMenu *BrowserView::createContextMenu(const QWebEngineContextMenuRequest *request)
{
    if (!request)
        return nullptr;
    const QUrl link = request->linkUrl();
    // Only images count: a video or audio element under the pointer adds no media entries.
    const QUrl image = request->mediaType() == QWebEngineContextMenuRequest::MediaTypeImage
        ? request->mediaUrl()
        : QUrl();
    const QString selected = request->selectedText();
    const QString trimmed = selected.trimmed();
    const bool editable = request->isContentEditable();
    const auto flags = request->editFlags();
    const bool hasLink = link.isValid() && !link.isEmpty();
    const bool hasImage = image.isValid() && !image.isEmpty();

    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    BrowserTab *tab = m_tab;
    QWebEnginePage *webPage = page();
    const auto pageAction = [webPage](QWebEnginePage::WebAction action) {
        return [webPage, action] { webPage->triggerAction(action); };
    };
    const auto copyText = [](const QUrl &url) {
        return [url] { QGuiApplication::clipboard()->setText(QString::fromUtf8(url.toEncoded())); };
    };
    // Links and images are passed on and copied in encoded form, so spaces and non-ASCII
    // characters stay percent-encoded.
    const QString linkText = QString::fromUtf8(link.toEncoded());
    const QString imageText = QString::fromUtf8(image.toEncoded());

    // Link and image sections can both appear, for an image inside a link. Links and images open
    // in background tabs.
    if (hasLink) {
        addEntry(menu, QStringLiteral("Link in neuem Tab öffnen"),
            [tab, linkText] { Q_EMIT tab->newTabRequested(tab, linkText, true); });
        addEntry(menu, QStringLiteral("Link in privatem Tab öffnen"),
            [tab, linkText] { Q_EMIT tab->engine()->openPrivateRequested(linkText); });
        addEntry(menu, QStringLiteral("Link-Adresse kopieren"), copyText(link));
        addEntry(menu, QStringLiteral("Link speichern unter …"),
            [webPage, link] { webPage->download(link); });
        menu->addSeparator();
    }
    if (hasImage) {
        addEntry(menu, QStringLiteral("Bild in neuem Tab öffnen"),
            [tab, imageText] { Q_EMIT tab->newTabRequested(tab, imageText, true); });
        addEntry(menu, QStringLiteral("Bild speichern unter …"),
            [webPage, image] { webPage->download(image); });
        addEntry(menu, QStringLiteral("Bild-Adresse kopieren"), copyText(image));
        menu->addSeparator();
    }
    // Selection entries are for read-only text; in an editable field, the edit section offers
    // copying instead. The label shows the shortened, trimmed selection, while the search gets the
    // selection unchanged.
    if (!editable && !trimmed.isEmpty()) {
        addEntry(menu, QStringLiteral("Kopieren"), pageAction(QWebEnginePage::Copy),
            QStringLiteral("Strg+C"));
        addEntry(menu,
            QStringLiteral("Mit Suchmaschine nach „%1“ suchen").arg(searchLabel(trimmed)),
            [tab, selected] { Q_EMIT tab->engine()->searchRequested(selected); });
        menu->addSeparator();
    }
    if (editable) {
        using Flag = QWebEngineContextMenuRequest::EditFlag;
        // Each edit entry is greyed out unless the engine's edit flags allow it; Select All is
        // always offered.
        addEntry(menu, QStringLiteral("Rückgängig"), pageAction(QWebEnginePage::Undo),
            QStringLiteral("Strg+Z"))
            ->setEnabled(flags.testFlag(Flag::CanUndo));
        addEntry(menu, QStringLiteral("Ausschneiden"), pageAction(QWebEnginePage::Cut),
            QStringLiteral("Strg+X"))
            ->setEnabled(flags.testFlag(Flag::CanCut));
        addEntry(menu, QStringLiteral("Kopieren"), pageAction(QWebEnginePage::Copy),
            QStringLiteral("Strg+C"))
            ->setEnabled(flags.testFlag(Flag::CanCopy));
        addEntry(menu, QStringLiteral("Einfügen"), pageAction(QWebEnginePage::Paste),
            QStringLiteral("Strg+V"))
            ->setEnabled(flags.testFlag(Flag::CanPaste));
        addEntry(menu, QStringLiteral("Alles auswählen"), pageAction(QWebEnginePage::SelectAll),
            QStringLiteral("Strg+A"));
        menu->addSeparator();
    }
    // This section needs a click on plain page content. It tests the untrimmed selection, so a
    // whitespace-only selection shows neither the selection section nor this one.
    if (!hasLink && !hasImage && !editable && selected.isEmpty()) {
        // Back and Forward copy the enabled state of the page's own actions, so each is disabled
        // at its end of the history.
        addEntry(menu, QStringLiteral("Zurück"), pageAction(QWebEnginePage::Back),
            QStringLiteral("Alt+←"))
            ->setEnabled(webPage->action(QWebEnginePage::Back)->isEnabled());
        addEntry(menu, QStringLiteral("Vor"), pageAction(QWebEnginePage::Forward),
            QStringLiteral("Alt+→"))
            ->setEnabled(webPage->action(QWebEnginePage::Forward)->isEnabled());
        addEntry(
            menu, QStringLiteral("Neu laden"), [tab] { tab->reload(false); }, QStringLiteral("F5"));
        menu->addSeparator();
        addEntry(
            menu, QStringLiteral("Seite speichern unter …"), pageAction(QWebEnginePage::SavePage));
        addEntry(
            menu, QStringLiteral("Drucken …"), [tab] { tab->print(); }, QStringLiteral("Strg+P"));
        // The source view is disabled on the program's internal pages.
        addEntry(
            menu, QStringLiteral("Seitenquelltext anzeigen"), [tab] { tab->viewSource(); },
            QStringLiteral("Strg+U"))
            ->setEnabled(!tab->isInternal());
        menu->addSeparator();
    }
    addEntry(
        menu, QStringLiteral("Element untersuchen"),
        [tab, webPage] {
            tab->openDevTools();
            webPage->triggerAction(QWebEnginePage::InspectElement);
        },
        QStringLiteral("F12"));
    return menu;
}

} // namespace orv::app
