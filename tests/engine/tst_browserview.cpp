// The browser view and the tab's page-level actions on the real web engine: the context menu for
// what lies under the mouse, the PDF export, the developer tools window, the screen-capture
// question and the screen-share picker. Pages come from a local server.

#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/browserview.h"
#include "engine/orvpage.h"
#include "engine/webenginecompat.h"
#include "profile/profilesession.h"
#include "shields/shieldsstore.h"
#include "support/localhttpserver.h"
#include "support/modaldialog.h"
#include "support/webenginetest.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineView>

#include <memory>

using namespace orv;
using namespace orv::app;
using orv::test::evaluate;
using orv::test::HttpResponse;

namespace {

// Port of the local test server, reserved in main before the web engine is prepared, so the host
// mapping handed to prepareWebEngineTest and the server started in initTestCase point at the same
// place; the capture tests also build their localhost addresses from it.
quint16 serverPort = 0;

// Wraps a body fragment in a doctype, an html element and a head that declares UTF-8, so the
// German text and the umlauts in the pages decode correctly; the fragment itself supplies the
// title, styles and body.
HttpResponse html(const QByteArray &body)
{
    HttpResponse response;
    response.body = "<!doctype html><html><head><meta charset=utf-8>" + body + "</html>";
    return response;
}

// Serves a solid 8 × 8 picture encoded as PNG in memory; the menu page stretches it to 40 × 40 CSS
// pixels so a right-click has a real image to land on.
HttpResponse png(const QColor &colour)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    HttpResponse response;
    response.contentType = "image/png";
    response.body = buffer.data();
    return response;
}

// Every element the menu test right-clicks, at fixed places.
const char menuPage[] =
    "<title>Menü</title><style>\n"
    "body { margin: 0; font: 16px sans-serif; }\n"
    "body > * { position: absolute; left: 20px; margin: 0; }\n"
    "img { width: 40px; height: 40px; }\n"
    "</style><body>\n"
    "<a id=link style=\"top: 20px\" href=\"http://site.test/ziel.html?a=b c\">Ein Link</a>\n"
    "<img id=image style=\"top: 60px\" src=\"/bild.png\">\n"
    "<a id=linked style=\"top: 120px\" href=\"http://site.test/ziel.html\"><img id=linkedimage "
    "src=\"/bild.png\"></a>\n"
    "<p id=selection style=\"top: 180px\">Vierzig Zeichen lange Auswahl zum Suchen</p>\n"
    "<input id=field style=\"top: 220px\">\n"
    "<p id=plain style=\"top: 400px\">Hintergrund</p>\n"
    "</body>";

// Asks to capture the screen; the page's title becomes the track's kind or the error's name.
const QString captureScreenScript =
    QStringLiteral("navigator.mediaDevices.getDisplayMedia({video: true})"
                   ".then(s => { document.title = s.getTracks()[0].kind;"
                   " s.getTracks().forEach(t => t.stop()); })"
                   ".catch(e => document.title = e.name); 0");

// Loads the address and waits up to 15 seconds for the first loadingChanged report that is not a
// start, so a failed or stopped load also ends the wait; it returns false only on a timeout. The
// connection is made before load() so a quick finish cannot be missed.
bool loadAndWait(BrowserTab *tab, const QString &url)
{
    bool finished = false;
    const auto watch = QObject::connect(tab->page(), &QWebEnginePage::loadingChanged, tab,
        [&finished](const QWebEngineLoadingInfo &info) {
            // Succeeded, stopped and failed all count as the end of the load.
            if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
                finished = true;
        });
    tab->load(url);
    const bool done = QTest::qWaitFor([&finished] { return finished; }, 15000);
    // The lambda holds the local flag by reference, so it must be disconnected before this
    // function returns; a later load would otherwise write to a stack slot that no longer exists.
    QObject::disconnect(watch);
    return done;
}

// The visible context menu of the view, if one is open.
QMenu *openMenu(BrowserView *view)
{
    // findChildren searches the whole widget tree below the view, and the first visible menu wins,
    // so a menu that is closed but not yet deleted is skipped.
    for (QMenu *menu : view->findChildren<QMenu *>()) {
        if (menu->isVisible())
            return menu;
    }
    return nullptr;
}

// The entries as the user reads them: "-" for a separator, "(aus) " before a disabled entry,
// the shortcut hint after a tab character.
QStringList entries(const QMenu *menu)
{
    // For example, a disabled back action whose text is "Zurück\tAlt+←" becomes "(aus)
    // Zurück\tAlt+←"; the tab and shortcut come from the action's own text.
    QStringList list;
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator())
            list.append(QStringLiteral("-"));
        else
            list.append(
                (action->isEnabled() ? QString() : QStringLiteral("(aus) ")) + action->text());
    }
    return list;
}

// The four link actions and the separator after them, in the order the menu must show them;
// contextMenu_data joins these lists with '|'.
const QString linkEntries =
    QStringLiteral("Link in neuem Tab öffnen|Link in privatem Tab öffnen|Link-Adresse kopieren|"
                   "Link speichern unter …|-");
// The image actions and their separator; for a linked image they follow the link entries.
const QString imageEntries =
    QStringLiteral("Bild in neuem Tab öffnen|Bild speichern unter …|Bild-Adresse kopieren|-");
// Expected as the last entry of every menu in contextMenu_data.
const QString inspectEntry = QStringLiteral("Element untersuchen\tF12");

} // namespace

// One engine, one window and one server serve all tests; m_tab is the only fixture that tests
// replace, and each replacement must get the same 900 × 700 geometry that initTestCase gives the
// first tab.
class TestBrowserView : public QObject
{
    Q_OBJECT
private:
    // Answers by host name; main maps every *.test host to it, and localhost reaches it directly.
    test::LocalHttpServer m_server;
    // Holds the profile session; it is shut down and awaited in cleanupTestCase before it is
    // destroyed.
    std::unique_ptr<BrowserEngine> m_engine;
    // Parent window for each tab, shown once and kept for the whole run.
    std::unique_ptr<QWidget> m_window;
    // Replacing this destroys the previous tab, which the developer tools test relies on.
    std::unique_ptr<BrowserTab> m_tab;
    // Scratch folder for the PDF files; it is removed together with the test object.
    QTemporaryDir m_files;

    // Right-clicks the middle of the element and returns the menu that opened.
    QMenu *rightClick(const QString &id)
    {
        // Asks the page for the element's centre in viewport pixels; the image at left 20, top 60
        // with size 40 × 40 gives (40, 80). The view sits at 0,0 of the window, so these numbers
        // are used directly as widget coordinates.
        const QVariantList centre = evaluate(m_tab->page(),
            QStringLiteral("(() => { const r = document.getElementById('%1')"
                           ".getBoundingClientRect(); return [Math.round(r.left + r.width / 2),"
                           " Math.round(r.top + r.height / 2)]; })()")
                .arg(id))
                                        .toList();
        // A missing element makes the script throw, so the result is not a two-element list and
        // the caller's QVERIFY on the menu fails.
        if (centre.size() != 2)
            return nullptr;
        // Mouse events go to the focus proxy, the widget that receives input for the page, when it
        // exists; contextMenu waits for it before clicking.
        QWidget *target = m_tab->view()->focusProxy() ? m_tab->view()->focusProxy() : m_tab->view();
        const QPoint at(centre.at(0).toInt(), centre.at(1).toInt());
        // Moving first puts the pointer over the element before the button event arrives.
        QTest::mouseMove(target, at);
        QTest::mouseClick(target, Qt::RightButton, {}, at);
        QMenu *menu = nullptr;
        (void)QTest::qWaitFor([&] { return (menu = openMenu(m_tab->view())) != nullptr; }, 10000);
        return menu;
    }

    // Passes only if closing also deletes the menu, so the next rightClick cannot find a leftover
    // menu.
    void closeMenu(QMenu *menu)
    {
        QPointer<QMenu> guard(menu);
        menu->close();
        QTRY_VERIFY(guard.isNull());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        QVERIFY(m_server.listen(serverPort));
        m_server.route("site.test", "/menu.html", html(menuPage));
        m_server.route("site.test", "/bild.png", png(Qt::red));
        m_server.route("site.test", "/druck.html",
            html("<title>Druck</title><body style='margin:0'><div style='width:400px;"
                 "height:300px;background:#000'></div><h1>Gedruckt</h1></body>"));
        m_server.route("localhost", "/teilen.html", html("<title>Teilen</title>"));
        std::unique_ptr<ProfileSession> session =
            ProfileSession::create(QStringLiteral("Ansicht"), false, QStringLiteral("pw-12345"));
        m_engine = std::make_unique<BrowserEngine>(std::move(session));
        core::SiteShields defaults = m_engine->shields().defaults();
        defaults.httpsUpgrade = false;
        m_engine->shields().setDefaults(defaults);
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 700);
        m_tab = std::make_unique<BrowserTab>(m_engine.get(), false, m_window.get());
        m_tab->view()->setGeometry(0, 0, 900, 700);
        m_window->show();
        // Mouse events are only delivered reliably once the window is mapped on screen.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // The tab goes before its parent window, and the engine is shut down and waited for before it
    // is destroyed.
    void cleanupTestCase()
    {
        m_tab.reset();
        m_window.reset();
        QFuture<void> done = m_engine->shutdown();
        done.waitForFinished();
        m_engine.reset();
    }

    // url is the page, element the id to right-click (empty means a blank spot added at run time),
    // prepare a script run first, and expected the menu entries joined with '|'.
    void contextMenu_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("prepare");
        QTest::addColumn<QString>("expected");

        const QString menu = QStringLiteral("http://site.test/menu.html");
        QTest::newRow("link") << menu << "link" << QString()
                              << linkEntries + QLatin1Char('|') + inspectEntry;
        QTest::newRow("image") << menu << "image" << QString()
                               << imageEntries + QLatin1Char('|') + inspectEntry;
        QTest::newRow("linked image")
            << menu << "linkedimage" << QString()
            << linkEntries + QLatin1Char('|') + imageEntries + QLatin1Char('|') + inspectEntry;
        // The 40-character selection is expected in the label as its first 28 characters plus an
        // ellipsis, while menuEntriesAct checks that the search itself gets the whole text.
        QTest::newRow("selection")
            << menu << "selection"
            << "getSelection().selectAllChildren(document.getElementById('selection'))"
            << QStringLiteral("Kopieren\tStrg+C|Mit Suchmaschine nach „Vierzig Zeichen lange "
                              "Auswah…“ suchen|-|")
                + inspectEntry;
        // In an empty focused field undo, cut and copy are off; paste is on because contextMenu
        // puts text on the clipboard before the click.
        QTest::newRow("empty field")
            << menu << "field"
            << "document.getElementById('field').focus()"
            << QStringLiteral("(aus) Rückgängig\tStrg+Z|(aus) Ausschneiden\tStrg+X|(aus) "
                              "Kopieren\tStrg+C|Einfügen\tStrg+V|Alles auswählen\tStrg+A|-|")
                + inspectEntry;
        // The page menu template; %1 stands before the page source entry, empty for a web page and
        // "(aus) " for the start page. Back and forward are off because each row gets a fresh tab.
        const QString page =
            QStringLiteral("(aus) Zurück\tAlt+←|(aus) Vor\tAlt+→|Neu laden\tF5|-|Seite "
                           "speichern unter …|Drucken …\tStrg+P|%1Seitenquelltext "
                           "anzeigen\tStrg+U|-|")
            + inspectEntry;
        QTest::newRow("web page background") << menu << "plain" << QString() << page.arg(QString());
        // No element id, so contextMenu right-clicks an empty spot of the start page.
        QTest::newRow("start page background")
            << "orv://start/" << QString() << QString() << page.arg(QStringLiteral("(aus) "));
    }

    // Builds a new tab for each row, loads the page, prepares the selection or focus, right-clicks
    // the element and compares every entry, including disabled marks and shortcuts.
    void contextMenu()
    {
        QFETCH(QString, url);
        QFETCH(QString, element);
        QFETCH(QString, prepare);
        QFETCH(QString, expected);

        // A fresh tab history, so that back and forward are off.
        m_tab = std::make_unique<BrowserTab>(m_engine.get(), false, m_window.get());
        m_tab->view()->setGeometry(0, 0, 900, 700);
        m_tab->view()->show();
        QVERIFY(loadAndWait(m_tab.get(), url));
        // rightClick sends its events to the focus proxy, which may appear only after the page has
        // loaded.
        QTRY_VERIFY(m_tab->view()->focusProxy());
        // Makes paste available in the "empty field" row.
        QGuiApplication::clipboard()->setText(QStringLiteral("Zwischenablage"));
        if (element.isEmpty()) {
            // Somewhere on the page where nothing is.
            element = QStringLiteral("veilport-leer");
            evaluate(m_tab->page(),
                QStringLiteral("const d = document.createElement('div'); d.id = '%1';"
                               "d.style.cssText = 'position:absolute;left:600px;top:500px;"
                               "width:10px;height:10px'; document.body.appendChild(d); 0")
                    .arg(element));
        }
        if (!prepare.isEmpty())
            evaluate(m_tab->page(), prepare + QStringLiteral("; 0"));

        QMenu *menu = rightClick(element);
        QVERIFY(menu);
        QCOMPARE(entries(menu).join(QLatin1Char('|')), expected);
        closeMenu(menu);
    }

    // Triggers menu entries and checks the signals and clipboard they produce, using the shared
    // tab.
    void menuEntriesAct()
    {
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/menu.html")));
        // Triggers every action whose text begins with the given words, then closes the menu and
        // waits for it to go.
        const auto choose = [this](const QString &element, const QString &entry) {
            QMenu *menu = rightClick(element);
            QVERIFY(menu);
            for (QAction *action : menu->actions()) {
                if (action->text().startsWith(entry))
                    action->trigger();
            }
            closeMenu(menu);
        };

        // The search runs for the whole selection, not the shortened label.
        QSignalSpy searched(m_engine.get(), &BrowserEngine::searchRequested);
        // The selection has to exist before the right-click for the menu to offer the search
        // entry.
        evaluate(m_tab->page(),
            QStringLiteral(
                "getSelection().selectAllChildren(document.getElementById('selection')); 0"));
        choose(QStringLiteral("selection"), QStringLiteral("Mit Suchmaschine"));
        // Exactly one search request, carrying the full 40-character selection.
        QCOMPARE(searched.size(), 1);
        QCOMPARE(searched.at(0).at(0).toString(),
            QStringLiteral("Vierzig Zeichen lange Auswahl zum Suchen"));

        // Links open in a background tab; addresses are copied fully encoded.
        QSignalSpy newTab(m_tab.get(), &BrowserTab::newTabRequested);
        QSignalSpy privateTab(m_engine.get(), &BrowserEngine::openPrivateRequested);
        // Clears the selection so the link's menu is built without it.
        evaluate(m_tab->page(), QStringLiteral("getSelection().removeAllRanges(); 0"));
        choose(QStringLiteral("link"), QStringLiteral("Link in neuem Tab"));
        choose(QStringLiteral("link"), QStringLiteral("Link in privatem Tab"));
        choose(QStringLiteral("link"), QStringLiteral("Link-Adresse kopieren"));
        // The space in the link's href appears as %20; all three link actions must give this same
        // form.
        const QString encoded = QStringLiteral("http://site.test/ziel.html?a=b%20c");
        QCOMPARE(newTab.size(), 1);
        // The second argument is the address and the third is true, the background flag.
        QCOMPARE(newTab.at(0).at(1).toString(), encoded);
        QCOMPARE(newTab.at(0).at(2).toBool(), true);
        QCOMPARE(privateTab.size(), 1);
        QCOMPARE(privateTab.at(0).at(0).toString(), encoded);
        QCOMPARE(QGuiApplication::clipboard()->text(), encoded);

        // The page source opens in a foreground tab.
        m_tab->viewSource();
        // viewSource emits newTabRequested a second time, with the view-source: address and the
        // flag false, for a foreground tab.
        QCOMPARE(newTab.size(), 2);
        QCOMPARE(newTab.at(1).at(1).toString(),
            QStringLiteral("view-source:http://site.test/menu.html"));
        QCOMPARE(newTab.at(1).at(2).toBool(), false);
    }

    // printToPdf works asynchronously and reports only through the toast signal, so the test waits
    // up to 30 seconds for it.
    void saveAsPdf()
    {
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/druck.html")));
        QSignalSpy toasts(m_tab.get(), &BrowserTab::toast);
        const QString path = m_files.filePath(QStringLiteral("seite.pdf"));
        m_tab->printToPdf(path);
        QTRY_COMPARE_WITH_TIMEOUT(toasts.size(), 1, 30000);
        QCOMPARE(toasts.at(0).at(0).toString(), QStringLiteral("Als PDF gespeichert"));

        // The file is a PDF that a PDF renderer draws with ink on its first page.
        const QString prefix = m_files.filePath(QStringLiteral("seite"));
        // pdftoppm renders only page 1 at 30 dpi; with -singlefile the picture is written to the
        // prefix plus ".png", without a page number.
        QProcess render;
        render.start(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QStringLiteral("30"), QStringLiteral("-png"),
                QStringLiteral("-singlefile"), QStringLiteral("-f"), QStringLiteral("1"), path,
                prefix});
        QVERIFY(render.waitForFinished(30000));
        QCOMPARE(render.exitCode(), 0);
        const QImage image(prefix + QStringLiteral(".png"));
        QVERIFY(!image.isNull());
        // A4 portrait.
        QVERIFY(image.height() > image.width());
        // Counts pixels darker than mid-grey. At 96 CSS pixels per inch, 400 × 300 at 30 dpi is
        // about 125 × 94, roughly 11750 pixels, so the 5000 threshold leaves room for scaling and
        // margins.
        int ink = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qGray(image.pixel(x, y)) < 128)
                    ++ink;
            }
        }
        // The black box of 400 × 300 CSS pixels, at 30 dpi about 125 × 94 device pixels.
        QVERIFY2(ink > 5000, qPrintable(QString::number(ink)));

        // A path that cannot be written is reported, not passed off as saved.
        m_tab->printToPdf(QStringLiteral("/nonexistent-folder/seite.pdf"));
        // The failure must arrive as a second toast, with its own text.
        QTRY_COMPARE_WITH_TIMEOUT(toasts.size(), 2, 30000);
        QCOMPARE(toasts.at(1).at(0).toString(), QStringLiteral("PDF konnte nicht erstellt werden"));
    }

    // Lets the page call window.print() and answers the print dialog with a PDF file printer, then
    // checks printFinished and the file header.
    void printThroughTheDialog()
    {
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/druck.html")));
        const QString path = m_files.filePath(QStringLiteral("gedruckt.pdf"));
        QString title;
        // Any modal dialog other than the print dialog is closed so the test cannot hang on it.
        QPointer<QTimer> watch = test::whenModalShown([&](QWidget *dialog) {
            title = dialog->windowTitle();
            auto *print = qobject_cast<QPrintDialog *>(dialog);
            if (!print) {
                dialog->close();
                return;
            }
            // A file printer stands in for a real one.
            print->printer()->setOutputFormat(QPrinter::PdfFormat);
            print->printer()->setOutputFileName(path);
            print->done(QDialog::Accepted);
        });
        QSignalSpy finished(m_tab->view(), &QWebEngineView::printFinished);
        // The page asks for the dialog itself.
        m_tab->page()->runJavaScript(QStringLiteral("window.print()"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        // Deleting the watcher stops it from acting on dialogs of later tests; a QPointer that is
        // already null makes this a no-op.
        delete watch;
        QCOMPARE(title, QStringLiteral("Drucken"));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Every PDF file starts with these five bytes.
        QCOMPARE(file.read(5), QByteArray("%PDF-"));
    }

    // Checks that the inspector opens as a separate top-level window sharing the tab's profile, is
    // reused on a second request, and is deleted when closed or when its tab goes.
    void devToolsOpenInTheirOwnWindow()
    {
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/druck.html")));
        m_tab->openDevTools();
        QPointer<QWebEngineView> tools = qobject_cast<QWebEngineView *>(m_tab->devTools().data());
        QVERIFY(tools);
        QVERIFY(tools->isWindow());
        QVERIFY(tools->isVisible());
        // The title ends with the host of the inspected page.
        QCOMPARE(tools->windowTitle(), QStringLiteral("Entwicklertools – site.test"));
        QCOMPARE(tools->size(), QSize(1000, 640));
        // The window's page is the one linked to the tab's page, and both use the same profile.
        QCOMPARE(m_tab->page()->devToolsPage(), tools->page());
        QCOMPARE(tools->page()->profile(), m_tab->page()->profile());
        // The inspector itself loads into the window.
        QTRY_COMPARE_WITH_TIMEOUT(tools->page()->url().scheme(), QStringLiteral("devtools"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(tools->page(), QStringLiteral("document.readyState"),
                                     QWebEngineScript::MainWorld)
                                     .toString()
                == QLatin1String("complete"),
            15000);

        // A second request brings the same window forward.
        m_tab->openDevTools();
        // The same object comes back, and the loop below confirms there is only one such top-level
        // window.
        QCOMPARE(m_tab->devTools().data(), tools.data());
        int windows = 0;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->windowTitle().startsWith(QLatin1String("Entwicklertools")))
                ++windows;
        }
        QCOMPARE(windows, 1);

        // Closing deletes it.
        tools->close();
        // Closing deletes the window, and the tab's own pointer to it is cleared as well.
        QTRY_VERIFY(tools.isNull());
        QVERIFY(m_tab->devTools().isNull());

        // A closed tab takes its inspector along at once, before the profile can be released.
        m_tab->openDevTools();
        tools = qobject_cast<QWebEngineView *>(m_tab->devTools().data());
        QVERIFY(tools);
        // No events are processed between replacing the tab and this check, so the tab's
        // destructor itself must delete the inspector.
        m_tab = std::make_unique<BrowserTab>(m_engine.get(), false, m_window.get());
        QVERIFY(tools.isNull());
        m_tab->view()->setGeometry(0, 0, 900, 700);
        m_tab->view()->show();
    }

    // The button to click in the question and the title the page ends up with.
    void screenCaptureQuestion_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("granted") << "Ja"
                                 << "video";
        QTest::newRow("denied") << "Nein"
                                << "NotAllowedError";
    }

    // Answers the yes/no capture question and checks its text and the page's result; it runs only
    // where the picker does not exist.
    void screenCaptureQuestion()
    {
        QFETCH(QString, button);
        QFETCH(QString, outcome);
        if (compat::hasDesktopMediaRequests())
            QSKIP("Qt WebEngine 6.7 and later ask through the screen-share picker instead "
                  "(screenSharePickerInPage)");
        // Plain HTTP on localhost is a secure context, where a page may ask to capture.
        QVERIFY(loadAndWait(
            m_tab.get(), QStringLiteral("http://localhost:%1/teilen.html").arg(serverPort)));
        QString question;
        // Collects every label text into the question and clicks the button whose text matches the
        // row.
        QPointer<QTimer> watch = test::whenModalShown([&](QWidget *dialog) {
            for (const QLabel *label : dialog->findChildren<QLabel *>())
                question += label->text();
            for (QPushButton *candidate : dialog->findChildren<QPushButton *>()) {
                if (candidate->text() == button)
                    candidate->click();
            }
        });
        // Runs in the main world, where the page's navigator.mediaDevices lives; the title becomes
        // "video" or the error name.
        evaluate(m_tab->page(), captureScreenScript, QWebEngineScript::MainWorld);
        QTRY_COMPARE_WITH_TIMEOUT(m_tab->title(), outcome, 20000);
        delete watch;
        QCOMPARE(question, QStringLiteral("localhost möchte deinen Bildschirm aufnehmen."));
    }

    // A page's request to capture reaches the picker, which answers it both ways.
    void screenSharePickerInPage_data()
    {
        QTest::addColumn<bool>("share");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("shared") << true << "video";
        QTest::newRow("cancelled") << false << "AbortError";
    }

    // Lets the page ask for capture with the picker in place, answers it, and checks that only one
    // dialog appears.
    void screenSharePickerInPage()
    {
        QFETCH(bool, share);
        QFETCH(QString, outcome);
        if (!compat::hasDesktopMediaRequests())
            QSKIP("Qt WebEngine 6.4 has no screen-share picker: it asks a yes/no question "
                  "(screenCaptureQuestion)");
        QVERIFY(loadAndWait(
            m_tab.get(), QStringLiteral("http://localhost:%1/teilen.html").arg(serverPort)));
        QStringList shown;
        QStringList titles;
        QTimer watch;
        QPointer<QWidget> answered;
        // Polls every 10 ms for the active modal dialog; answered keeps each dialog from being
        // handled twice.
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, this, [&] {
            QWidget *dialog = QApplication::activeModalWidget();
            if (!dialog || !dialog->isVisible() || dialog == answered)
                return;
            answered = dialog;
            titles.append(dialog->windowTitle());
            auto *list = dialog->findChild<QListWidget *>();
            for (int row = 0; list && row < list->count(); ++row)
                shown.append(list->item(row)->text());
            for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                // A "Nein" click would refuse any follow-up permission question, which would also
                // show up as a second title.
                if (button->text() == (share ? QLatin1String("Teilen") : QLatin1String("Abbrechen"))
                    || button->text() == QLatin1String("Nein"))
                    button->click();
            }
        });
        watch.start();
        evaluate(m_tab->page(), captureScreenScript, QWebEngineScript::MainWorld);
        // Sharing gives a video track; cancelling rejects with AbortError.
        QTRY_COMPARE_WITH_TIMEOUT(m_tab->title(), outcome, 20000);
        watch.stop();
        // One question: the choice in the picker is the answer, no permission is asked after it.
        QCOMPARE(titles, QStringList {QStringLiteral("Bildschirm teilen")});
        // The X server's screen is on offer.
        QVERIFY2(!shown.isEmpty() && shown.first().startsWith(QStringLiteral("🖥  ")),
            qPrintable(shown.join(QLatin1Char('|'))));
    }

    // Screen and window names for the request, the row to pick, which button to press and the
    // single answer the request must receive.
    void screenSharePicker_data()
    {
        QTest::addColumn<QStringList>("screens");
        QTest::addColumn<QStringList>("windows");
        QTest::addColumn<int>("pick"); // list row to choose, -1 for none
        QTest::addColumn<bool>("share"); // "Teilen" rather than "Abbrechen"
        QTest::addColumn<QString>("answer");

        const QStringList screens {QStringLiteral("Bildschirm 1"), QStringLiteral("Bildschirm 2")};
        const QStringList windows {QStringLiteral("Editor")};
        QTest::newRow("first screen preselected") << screens << windows << 0 << true << "screen 0";
        // Rows list screens first and windows after them, so with two screens row 2 is window 0.
        QTest::newRow("a window") << screens << windows << 2 << true << "window 0";
        QTest::newRow("screens without windows")
            << screens << QStringList() << 1 << true << "screen 1";
        QTest::newRow("cancelled") << screens << windows << 1 << false << "cancel";
        // With nothing on offer, pressing "Teilen" still ends in a cancel.
        QTest::newRow("nothing to share")
            << QStringList() << QStringList() << -1 << true << "cancel";
    }

    void screenSharePicker()
    {
        QFETCH(QStringList, screens);
        QFETCH(QStringList, windows);
        QFETCH(int, pick);
        QFETCH(bool, share);
        QFETCH(QString, answer);

        QStringList shown;
        QString hint;
        // Reads the list and the label named Hint, sets the row to pick, then presses "Teilen" or
        // "Abbrechen".
        QPointer<QTimer> watch = test::whenModalShown([&](QWidget *dialog) {
            auto *list = dialog->findChild<QListWidget *>();
            for (int row = 0; row < list->count(); ++row)
                shown.append(list->item(row)->text());
            hint = dialog->findChild<QLabel *>(QStringLiteral("Hint"))->text();
            if (pick >= 0)
                list->setCurrentRow(pick);
            for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                if (button->text()
                    == (share ? QLatin1String("Teilen") : QLatin1String("Abbrechen")))
                    button->click();
            }
        });
        QStringList answers;
        // The request carries two callbacks: one for a chosen source and row, one for a cancel;
        // the test expects exactly one of them to be called, once.
        const compat::DesktopMediaRequest request(
            screens, windows,
            [&answers](compat::DesktopMediaRequest::Source source, int row) {
                answers.append((source == compat::DesktopMediaRequest::Source::Screen
                        ? QStringLiteral("screen %1")
                        : QStringLiteral("window %1"))
                                   .arg(row));
            },
            [&answers] { answers.append(QStringLiteral("cancel")); });
        // The dialog has been shown and answered by the time this returns, since the answers are
        // compared right after it.
        m_tab->chooseScreenShare(request);
        delete watch;

        QCOMPARE(answers, QStringList {answer});
        QStringList expected;
        // Each screen row is the screen sign plus two spaces and the name, each window row the
        // window sign plus two spaces.
        for (const QString &name : screens)
            expected.append(QStringLiteral("🖥  ") + name);
        for (const QString &name : windows)
            expected.append(QStringLiteral("🗔  ") + name);
        QCOMPARE(shown, expected);
        // The hint starts with the host of the page that asks.
        QCOMPARE(hint,
            m_tab->host()
                + QStringLiteral(" möchte deinen Bildschirm oder ein Fenster sehen. Was soll "
                                 "geteilt werden?"));
    }
};

// Reserves the port first so the host-resolver rule can send every *.test name to the local server
// before the web engine starts.
int main(int argc, char **argv)
{
    serverPort = test::reserveLocalPort();
    test::prepareWebEngineTest(QStringLiteral("MAP *.test 127.0.0.1:%1").arg(serverPort));
    return test::runWebEngineTest<TestBrowserView>(argc, argv);
}

#include "tst_browserview.moc"
