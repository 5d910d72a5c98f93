// The page-level actions of a tab that its view's menu and the main window reach: printing,
// saving as PDF, the page source, the developer tools window and the screen-share picker.

#include "engine/browsertab.h"

#include "engine/browserview.h"
#include "engine/orvpage.h"
#include "engine/webenginecompat.h"
#include "ui/dialogs.h"
#include "ui/theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPageLayout>
#include <QPageRanges>
#include <QPageSize>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace orv::app {

// Each page request is wired once. The print request waits on a zero timer tied to the tab, so a
// tab destroyed before the timer fires never runs print(). Screen-share requests go straight to
// the picker.
void BrowserTab::connectPageActions()
{
    // window.print(): the dialog must not run inside the page's signal.
    connect(m_page, &QWebEnginePage::printRequested, this,
        [this] { QTimer::singleShot(0, this, [this] { print(); }); });
    compat::onDesktopMediaRequested(m_page, this,
        [this](const compat::DesktopMediaRequest &request) { chooseScreenShare(request); });
}

void BrowserTab::print()
{
    if (!m_view)
        return;
    // dialog.exec() runs a nested event loop, and the tab or its view can be destroyed while it
    // runs. The guarded pointer and the second m_view check catch that, and the printer is deleted
    // on every path that does not give it to the view.
    const QPointer<BrowserTab> alive(this);
    auto *printer = new QPrinter(QPrinter::HighResolution);
    QPrintDialog dialog(printer, dialogParent());
    dialog.setWindowTitle(QStringLiteral("Drucken"));
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (!accepted || !alive || !m_view) {
        delete printer;
        return;
    }
    // The view prints asynchronously, so the printer must outlive this method. A single-shot
    // connection on printFinished, tied to the view and made before printing starts, deletes it
    // exactly once.
    connect(
        m_view, &QWebEngineView::printFinished, m_view, [printer] { delete printer; },
        Qt::SingleShotConnection);
    m_view->print(printer);
}

void BrowserTab::printToPdf(const QString &path)
{
    // A4 portrait with 12 mm margins on each side; an empty QPageRanges prints every page.
    const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
        QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter, QMarginsF(0, 0, 0, 0));
    // The outcome arrives as pdfPrintingFinished, which the tab turns into its notice.
    m_page->printToPdf(path, layout, QPageRanges());
}

void BrowserTab::viewSource()
{
    // The source opens in a new foreground tab, built from the fully encoded current address.
    Q_EMIT newTabRequested(this, QStringLiteral("view-source:") + currentUrl(), false);
}

void BrowserTab::openDevTools()
{
    // The tool window deletes itself on close, which empties the guarded m_devTools. While it is
    // open, it is brought to the front instead of a second window being made.
    if (auto *window = qobject_cast<QWidget *>(m_devTools.data())) {
        window->show();
        window->raise();
        window->activateWindow();
        return;
    }
    auto *window = new QWebEngineView;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The inspector page shares the inspected page's profile and is a child of the window, so it
    // goes when the window closes.
    auto *inspector = new QWebEnginePage(m_page->profile(), window);
    window->setPage(inspector);
    m_page->setDevToolsPage(inspector);
    const QString site = host();
    window->setWindowTitle(QStringLiteral("Entwicklertools – ")
        + (site.isEmpty() ? QStringLiteral("Veilport") : site));
    window->setWindowIcon(Theme::instance().appIconOrDefault());
    window->resize(1000, 640);
    window->show();
    m_devTools = window;
}

void BrowserTab::chooseScreenShare(const compat::DesktopMediaRequest &request)
{
    enum Role { SourceRole = Qt::UserRole, RowRole };
    using Source = compat::DesktopMediaRequest::Source;

    QDialog dialog(dialogParent());
    QVBoxLayout *layout = dialogFrame(&dialog, QStringLiteral("Bildschirm teilen"), 22);
    layout->addWidget(wrapLabel(host()
            + QStringLiteral(" möchte deinen Bildschirm oder ein Fenster sehen. Was soll geteilt "
                             "werden?"),
        "Hint", &dialog));
    auto *list = new QListWidget(&dialog);
    // Each item keeps its source kind and its index within that source's list, not its row in the
    // widget. With two screens and three windows, widget row 3 holds Window, index 1.
    const auto addSources = [list](const QStringList &names, const QString &mark, Source source) {
        for (int row = 0; row < names.size(); ++row) {
            auto *item = new QListWidgetItem(mark + names.at(row), list);
            item->setData(SourceRole, int(source));
            item->setData(RowRole, row);
        }
    };
    addSources(request.screens(), QStringLiteral("🖥  "), Source::Screen);
    addSources(request.windows(), QStringLiteral("🗔  "), Source::Window);
    // The first entry starts selected so that Enter shares it at once; an empty list leaves
    // nothing current.
    if (list->count() > 0)
        list->setCurrentRow(0);
    layout->addWidget(list);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *share = new QPushButton(QStringLiteral("Teilen"), &dialog);
    share->setObjectName(QStringLiteral("Primary"));
    share->setDefault(true);
    connect(share, &QPushButton::clicked, &dialog, &QDialog::accept);
    auto *cancel = new QPushButton(QStringLiteral("Abbrechen"), &dialog);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    buttons->addWidget(share);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    const bool accepted = dialog.exec() == QDialog::Accepted;
    const QListWidgetItem *chosen = list->currentItem();
    // Rejecting, an empty list, or a current item the user deselected all end in cancel().
    if (!accepted || !chosen || !chosen->isSelected()) {
        request.cancel();
        return;
    }
    const int row = chosen->data(RowRole).toInt();
    // The web engine asks for the capture permission once the source is chosen: the choice
    // was the user's answer already (see askPermission).
    m_screenShareHost = host();
    // Host and timer are set before the source is handed over, so they already hold when the
    // engine's permission request follows.
    m_screenShareChosen.start();
    if (Source(chosen->data(SourceRole).toInt()) == Source::Screen)
        request.selectScreen(row);
    else
        request.selectWindow(row);
}

} // namespace orv::app
