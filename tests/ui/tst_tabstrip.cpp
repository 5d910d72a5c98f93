// The painted tab row with real tabs of a temporary profile: geometry, what each mouse button
// does where, dragging, tooltips, the loading spinner and what gets painted. Pages come from a
// local server; the loading tab waits on a second one that accepts and never answers.

#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/orvpage.h"
#include "engine/orvscheme.h"
#include "profile/profilesession.h"
#include "support/localhttpserver.h"
#include "support/webenginetest.h"
#include "ui/tabstrip.h"
#include "ui/theme.h"

#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QHelpEvent>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolTip>
#include <QWebEngineProfile>

#include <memory>
#include <vector>

using namespace orv;
using namespace orv::app;
using orv::test::HttpRequest;
using orv::test::HttpResponse;

namespace {

// Ports are filled in by main before the test object exists, so initTestCase listens on ports that
// main has already written into the host mapping rules.
quint16 serverPort = 0;
quint16 stallPort = 0;

// Expected tooltip texts, compared whole against QToolTip::text() in tooltips.
const QString closeTip = QStringLiteral("Tab schließen (Strg+W)");
const QString plusTip = QStringLiteral("Neuer Tab (Strg+T) – Rechtsklick: privater Tab");

// Page titles by host; the favicon host also serves a plain green icon.
const QList<QPair<QByteArray, QByteArray>> pages = {
    {"nachrichten.test", "Nachrichten des Tages – Überblick"},
    {"wetter.test", "Wetter"},
    {"karten.test", "Karten"},
    {"privat.test", "Privates Fenster"},
};
// Its name() string is compared with the pixel read inside tab 2's favicon square in
// paintsFromTheTheme.
const QColor faviconColour(0x22, 0xaa, 0x44);

// A single-coloured 16×16 PNG, so any pixel of the painted favicon has exactly faviconColour.
QByteArray faviconPng()
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(faviconColour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Arms the spy before calling load so a quickly finished load is still caught; returns false if no
// loadFinished comes within 15 seconds.
bool loadAndWait(BrowserTab *tab, const QString &url)
{
    QSignalSpy finished(tab->page(), &QWebEnginePage::loadFinished);
    tab->load(url);
    return finished.wait(15000);
}

// Sends a bare MouseMove with no button held, which the strip sees as hovering rather than
// dragging.
void hover(QWidget *widget, const QPoint &pos)
{
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
        Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// Colours are compared as "#rrggbb" names so that a mismatch prints readably in QCOMPARE.
QString pixel(const QImage &image, int x, int y)
{
    return image.pixelColor(x, y).name();
}

// A strip as the main window uses it: every signal is written to a log with the tab's index in
// the fixed tab list, and moveTab reorders the list and hands it back at once.
struct Harness
{
    // Geometry, signals and painting are all read from this widget; the harness sets it to 42 px
    // high.
    TabStrip strip;
    // Never reordered; log entries name tabs by their index here, and a tab listed twice is named
    // by its first index.
    QList<BrowserTab *> all;
    // The list handed to setTabs, reordered by moveTab and edited directly by tests that simulate
    // the window closing tabs.
    QList<BrowserTab *> order;
    BrowserTab *current = nullptr;
    QStringList log;
    // The press point in strip coordinates, against which the menu signals' global positions are
    // checked.
    QPoint clicked;

    // currentIndex of -1 leaves no current tab; the strip is synced before show so it never paints
    // an empty list.
    Harness(const QList<BrowserTab *> &tabs, int width, int currentIndex = -1)
        : all(tabs)
        , order(tabs)
        , current(currentIndex >= 0 ? tabs[currentIndex] : nullptr)
    {
        auto name = [this](BrowserTab *tab) { return QString::number(all.indexOf(tab)); };
        QObject::connect(&strip, &TabStrip::activateTab,
            [this, name](BrowserTab *tab) { log << QStringLiteral("activate ") + name(tab); });
        QObject::connect(&strip, &TabStrip::closeTab,
            [this, name](BrowserTab *tab) { log << QStringLiteral("close ") + name(tab); });
        // The suffix " elsewhere" appears only when the reported global position, mapped back, is
        // not the click point, so a test expecting plain "menu N" also checks the position.
        QObject::connect(&strip, &TabStrip::tabMenu, [this, name](BrowserTab *tab, QPoint pos) {
            log << QStringLiteral("menu ") + name(tab)
                    + (strip.mapFromGlobal(pos) == clicked ? QString()
                                                           : QStringLiteral(" elsewhere"));
        });
        QObject::connect(&strip, &TabStrip::newTab, [this] { log << QStringLiteral("newTab"); });
        QObject::connect(&strip, &TabStrip::newTabMenu, [this](QPoint pos) {
            log << QStringLiteral("newTabMenu")
                    + (strip.mapFromGlobal(pos) == clicked ? QString()
                                                           : QStringLiteral(" elsewhere"));
        });
        QObject::connect(
            &strip, &TabStrip::dragWindow, [this] { log << QStringLiteral("dragWindow"); });
        QObject::connect(
            &strip, &TabStrip::toggleMaximize, [this] { log << QStringLiteral("toggleMaximize"); });
        // The move is logged even when out of range, but only valid indices reorder the list and
        // resync, as the window would.
        QObject::connect(&strip, &TabStrip::moveTab, [this](int from, int to) {
            log << QStringLiteral("move %1 %2").arg(from).arg(to);
            if (from < 0 || to < 0 || from >= order.size() || to >= order.size())
                return;
            order.move(from, to);
            sync();
        });
        strip.setGeometry(0, 0, width, 42);
        sync();
        strip.show();
    }

    // Every change to order or current reaches the strip only through this call; the strip is not
    // expected to notice changes on its own.
    void sync() { strip.setTabs(order, current); }

    // "tab N" (the middle of the tab), "close N" (its close box, drawn or not), "above N"
    // (empty space over the tab), "gap N" (between tab N and the next one), "plus", "empty"
    // (right of "+").
    QPoint point(const QString &where) const
    {
        const QStringList parts = where.split(QLatin1Char(' '));
        const int index = parts.value(1).toInt();
        if (parts[0] == QLatin1String("tab"))
            return strip.tabRect(index).center();
        if (parts[0] == QLatin1String("close"))
            return strip.closeRect(index).center();
        if (parts[0] == QLatin1String("above"))
            return {strip.tabRect(index).center().x(), 3};
        // Two pixels right of the tab's last column falls inside the 3 px spacing between slots,
        // e.g. x 190 after tab 0 at 188 px width.
        if (parts[0] == QLatin1String("gap"))
            return {strip.tabRect(index).right() + 2, 20};
        if (parts[0] == QLatin1String("plus"))
            return strip.plusRect().center();
        // Anything not named above, including "empty", means six pixels past the plus button.
        return {strip.plusRect().right() + 6, 20};
    }
};

} // namespace

class TestTabStrip : public QObject
{
    Q_OBJECT
private:
    // Serves the four test pages and the favicon; main's host rules send every .test host except
    // langsam.test here.
    test::LocalHttpServer m_server;
    // Listens but never reads or answers, so a load of langsam.test stays in progress until
    // stopped.
    QTcpServer m_stall;
    std::unique_ptr<BrowserEngine> m_engine;
    // Owns the tabs; m_tabs holds plain pointers into it and is cleared first in cleanupTestCase.
    std::vector<std::unique_ptr<BrowserTab>> m_owned;
    QList<BrowserTab *> m_tabs; // four ordinary tabs, the last one private

    // Repeats the four tabs cyclically, so counts above four put the same BrowserTab in the list
    // more than once; for example tabs(6) is tabs 0, 1, 2, 3, 0, 1.
    QList<BrowserTab *> tabs(int count) const
    {
        QList<BrowserTab *> list;
        for (int i = 0; i < count; ++i)
            list.append(m_tabs[i % m_tabs.size()]);
        return list;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The real pointer stays away from the strips, which sit in the top left corner.
        QCursor::setPos(1270, 1000);
        QVERIFY(m_server.listen(serverPort));
        m_server.setHandler([](const HttpRequest &request) {
            HttpResponse response;
            // Only karten.test gets an icon; the other hosts answer 404, which keeps tab 0's icon
            // null as checked at the end.
            if (request.path() == "/favicon.ico") {
                if (request.host != "karten.test") {
                    response.status = 404;
                    return response;
                }
                response.contentType = "image/png";
                response.body = faviconPng();
                return response;
            }
            // A host not in the list falls through with an empty body and the response's default
            // status.
            for (const auto &[host, title] : pages) {
                if (request.host == host)
                    response.body = "<!doctype html><title>" + title + "</title><p>x</p>";
            }
            return response;
        });
        // Connections to the stalled host are accepted and then left waiting.
        QVERIFY(m_stall.listen(QHostAddress::LocalHost, stallPort));

        // A fresh password-protected profile named "Tabs", so the test never touches a real user
        // profile.
        std::unique_ptr<ProfileSession> session =
            ProfileSession::create(QStringLiteral("Tabs"), false, QStringLiteral("passwort-123"));
        QVERIFY(session);
        m_engine = std::make_unique<BrowserEngine>(std::move(session));
        // The start-up list downloads go to a closed local port, never to the list publishers.
        m_engine->setFilterListServer(QUrl(QStringLiteral("http://127.0.0.1:9")));
        core::SiteShields defaults = m_engine->shields().defaults();
        defaults.httpsUpgrade = false;
        m_engine->shields().setDefaults(defaults);

        // Only the last page, privat.test, is opened in a private tab, which makes m_tabs[3] the
        // private one.
        for (int i = 0; i < pages.size(); ++i) {
            const bool isPrivate = i == pages.size() - 1;
            m_owned.push_back(std::make_unique<BrowserTab>(m_engine.get(), isPrivate, nullptr));
            m_tabs.append(m_owned.back().get());
            QVERIFY(loadAndWait(m_tabs.last(),
                QStringLiteral("http://%1/").arg(QString::fromLatin1(pages[i].first))));
            QTRY_COMPARE(m_tabs.last()->title(), QString::fromUtf8(pages[i].second));
        }
        // The favicon arrives after loadFinished, hence the separate wait with its own timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!m_tabs[2]->icon().isNull(), 15000);
        QVERIFY(m_tabs[0]->icon().isNull());
        QVERIFY(m_tabs[3]->isPrivate());
    }

    void cleanupTestCase()
    {
        // Pointers are dropped and the tabs destroyed before the engine shuts down, since each tab
        // was built on m_engine.
        m_tabs.clear();
        m_owned.clear();
        if (m_engine) {
            // saveFailure yields an empty string when shutdown saved everything, so a failure
            // shows up as readable text in the comparison.
            QCOMPARE(saveFailure(m_engine->shutdown()), QString());
            m_engine.reset();
        }
    }

    void init()
    {
        // paintsFromTheTheme switches to "Dark", so every test starts again from the Neon design,
        // and any tooltip left by the previous test is hidden.
        Theme::instance().apply(QStringLiteral("Neon"));
        QToolTip::hideText();
    }

    void tabWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("expected");
        // With no tab or one to four tabs the width stays at 232; from five tabs it shrinks until
        // the 56 px floor.
        QTest::newRow("one tab, 1000 px") << 1000 << 1 << 232;
        QTest::newRow("no tab, 1000 px") << 1000 << 0 << 232;
        QTest::newRow("four tabs still at the cap") << 1000 << 4 << 232;
        QTest::newRow("five tabs, 1000 px") << 1000 << 5 << 188;
        QTest::newRow("fifteen tabs") << 1000 << 15 << 60;
        QTest::newRow("sixteen tabs reach the floor") << 1000 << 16 << 56;
        QTest::newRow("twenty tabs stay at the floor") << 1000 << 20 << 56;
        QTest::newRow("narrow strip, one tab") << 100 << 1 << 197;
        QTest::newRow("narrow strip, two tabs") << 100 << 2 << 97;
        // 241 px gives the same 97 px for two tabs as a 100 px strip, per the row name.
        QTest::newRow("241 px counts as 200") << 241 << 2 << 97;
        QTest::newRow("300 px, two tabs") << 300 << 2 << 126;
        QTest::newRow("502 px, five tabs") << 502 << 5 << 89;
        QTest::newRow("507 px, five tabs") << 507 << 5 << 90;
    }

    void tabWidth()
    {
        QFETCH(int, width);
        QFETCH(int, count);
        QFETCH(int, expected);
        // tabs(count) with count 0 gives an empty list, so the "no tab" row still builds a strip.
        Harness h(tabs(count), width);
        QCOMPARE(h.strip.tabWidth(), expected);
        // The row runs on past the right edge when the tabs do not fit; nothing scrolls.
        if (count > 0)
            QCOMPARE(h.strip.tabRect(count - 1).left(), (count - 1) * (expected + 3));
        // Each slot is the tab width plus 3 px and the plus button starts 2 px after the last
        // slot; five tabs of 188 give 5 × 191 + 2 = 957, matching geometry.
        QCOMPARE(h.strip.plusRect().left(), count * (expected + 3) + 2);
    }

    void geometry()
    {
        Harness h(tabs(5), 1000);
        QCOMPARE(h.strip.height(), 42);
        QCOMPARE(h.strip.sizeHint(), QSize(400, 42));
        QCOMPARE(h.strip.minimumSizeHint(), QSize(120, 42));
        QCOMPARE(h.strip.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(h.strip.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QVERIFY(h.strip.hasMouseTracking());

        // Tabs span y 8 to 41 with the 3 px gap between slots, so tab 2 starts at 2 × 191 = 382
        // and ends at column 569.
        QCOMPARE(h.strip.tabRect(0), QRect(0, 8, 188, 34));
        QCOMPARE(h.strip.tabRect(2), QRect(382, 8, 188, 34));
        // The 20 px close box ends 5 px inside the tab: 569 − 5 = 564 = 545 + 19.
        QCOMPARE(h.strip.closeRect(2), QRect(545, 15, 20, 20));
        QCOMPARE(h.strip.closeRect(2).right(), h.strip.tabRect(2).right() - 5);
        QCOMPARE(h.strip.plusRect(), QRect(957, 10, 30, 28));

        // Tab 0 covers x 0 to 187 and y 8 to 41; columns 188 to 190 are the gap, so 191 is tab 1
        // again.
        QCOMPARE(h.strip.tabAt({0, 8}), 0);
        QCOMPARE(h.strip.tabAt({187, 41}), 0);
        QCOMPARE(h.strip.tabAt({188, 20}), -1);
        QCOMPARE(h.strip.tabAt({190, 20}), -1);
        QCOMPARE(h.strip.tabAt({191, 20}), 1);
        // y 7 is above the tabs' top edge at 8, so no tab is hit.
        QCOMPARE(h.strip.tabAt({100, 7}), -1);
        // Tab 4 starts at 4 × 191 = 764 and ends at 951, the last hit column.
        QCOMPARE(h.strip.tabAt({951, 20}), 4);
        QCOMPARE(h.strip.tabAt({952, 20}), -1);
        QCOMPARE(h.strip.tabAt({-1, 20}), -1);
    }

    void mouseButtons_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("hovered");
        QTest::addColumn<QString>("where");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("expected");

        const auto left = Qt::LeftButton;
        const auto middle = Qt::MiddleButton;
        const auto right = Qt::RightButton;
        const QString press = QStringLiteral("press");
        const QString click = QStringLiteral("click");
        const QString dclick = QStringLiteral("dclick");
        const QStringList none;
        // 1000 px: tabs of 188 px always show their close box; 400 px: 68 px tabs do not.
        QTest::newRow("left press on a tab")
            << 1000 << -1 << -1 << "tab 2" << left << press << QStringList {"activate 2"};
        QTest::newRow("left click on a tab")
            << 1000 << 0 << -1 << "tab 2" << left << click << QStringList {"activate 2"};
        QTest::newRow("close box of a wide tab")
            << 1000 << -1 << -1 << "close 2" << left << press << QStringList {"close 2"};
        QTest::newRow("close box at 90 px")
            << 507 << -1 << -1 << "close 2" << left << press << QStringList {"close 2"};
        QTest::newRow("hidden close area at 89 px")
            << 502 << -1 << -1 << "close 2" << left << press << QStringList {"activate 2"};
        QTest::newRow("hidden close area of a narrow tab")
            << 400 << -1 << -1 << "close 2" << left << press << QStringList {"activate 2"};
        QTest::newRow("narrow current tab closes")
            << 400 << 2 << -1 << "close 2" << left << press << QStringList {"close 2"};
        QTest::newRow("narrow hovered tab closes")
            << 400 << -1 << 2 << "close 2" << left << press << QStringList {"close 2"};
        QTest::newRow("another tab hovered")
            << 400 << 0 << 1 << "close 2" << left << press << QStringList {"activate 2"};
        QTest::newRow("middle click closes a narrow tab")
            << 400 << -1 << -1 << "tab 2" << middle << click << QStringList {"close 2"};
        QTest::newRow("middle click on the hidden close area")
            << 400 << -1 << -1 << "close 2" << middle << click << QStringList {"close 2"};
        QTest::newRow("middle press alone")
            << 400 << -1 << -1 << "tab 2" << middle << press << none;
        QTest::newRow("middle click on empty space")
            << 1000 << -1 << -1 << "empty" << middle << click << none;
        QTest::newRow("middle click on plus")
            << 1000 << -1 << -1 << "plus" << middle << click << none;
        QTest::newRow("right click on a tab")
            << 1000 << -1 << -1 << "tab 3" << right << click << QStringList {"menu 3"};
        QTest::newRow("right click on a close box")
            << 1000 << 3 << -1 << "close 3" << right << click << QStringList {"menu 3"};
        QTest::newRow("right press alone") << 1000 << -1 << -1 << "tab 3" << right << press << none;
        QTest::newRow("left press on plus")
            << 1000 << -1 << -1 << "plus" << left << press << QStringList {"newTab"};
        QTest::newRow("right press on plus")
            << 1000 << -1 << -1 << "plus" << right << press << QStringList {"newTabMenu"};
        QTest::newRow("right click on plus")
            << 1000 << -1 << -1 << "plus" << right << click << QStringList {"newTabMenu"};
        QTest::newRow("left press on empty space")
            << 1000 << -1 << -1 << "empty" << left << press << QStringList {"dragWindow"};
        QTest::newRow("left press above a tab")
            << 1000 << -1 << -1 << "above 1" << left << press << QStringList {"dragWindow"};
        QTest::newRow("left press between tabs")
            << 1000 << -1 << -1 << "gap 1" << left << press << QStringList {"dragWindow"};
        QTest::newRow("right click on empty space")
            << 1000 << -1 << -1 << "empty" << right << click << none;
        QTest::newRow("double click on empty space")
            << 1000 << -1 << -1 << "empty" << left << dclick << QStringList {"toggleMaximize"};
        QTest::newRow("double click above a tab")
            << 1000 << -1 << -1 << "above 2" << left << dclick << QStringList {"toggleMaximize"};
        QTest::newRow("double click on a tab")
            << 1000 << -1 << -1 << "tab 2" << left << dclick << none;
        QTest::newRow("double click on plus")
            << 1000 << -1 << -1 << "plus" << left << dclick << none;
        QTest::newRow("right double click on empty space")
            << 1000 << -1 << -1 << "empty" << right << dclick << none;
    }

    void mouseButtons()
    {
        QFETCH(int, width);
        QFETCH(int, current);
        QFETCH(int, hovered);
        QFETCH(QString, where);
        QFETCH(Qt::MouseButton, button);
        QFETCH(QString, action);
        QFETCH(QStringList, expected);

        // Five tabs, the fifth being m_tabs[0] again, give 188 px tabs at 1000 px and 68 px tabs
        // at 400 px; every expected log names index 2 or 3, which are unique.
        Harness h(tabs(4) << m_tabs[0], width, current);
        // Hovering happens before the button event, so the strip's notion of the hovered tab
        // decides whether a narrow tab's close box counts.
        if (hovered >= 0)
            hover(&h.strip, h.point(QStringLiteral("tab %1").arg(hovered)));
        h.clicked = h.point(where);
        if (action == QLatin1String("press"))
            QTest::mousePress(&h.strip, button, {}, h.clicked);
        else if (action == QLatin1String("click"))
            QTest::mouseClick(&h.strip, button, {}, h.clicked);
        else
            QTest::mouseDClick(&h.strip, button, {}, h.clicked);
        // Compared right after the press or double click, so only what that action emits is
        // checked and the release below adds nothing to the test.
        QCOMPARE(h.log, expected);
        // A press or double click leaves the button down; releasing it keeps the widget from
        // carrying a held button into destruction.
        if (action != QLatin1String("click"))
            QTest::mouseRelease(&h.strip, button, {}, h.clicked);
    }

    void leavingForgetsTheHover()
    {
        // Five tabs at 400 px are 68 px wide, narrow enough that the close box only takes clicks
        // on a hovered or current tab.
        Harness h(tabs(5), 400);
        hover(&h.strip, h.point(QStringLiteral("tab 2")));
        // After Leave the strip has no hovered tab, so the click on tab 2's close area activates
        // instead of closing.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&h.strip, &leave);
        QTest::mouseClick(&h.strip, Qt::LeftButton, {}, h.point(QStringLiteral("close 2")));
        QCOMPARE(h.log, QStringList {"activate 2"});
    }

    void newListRechecksWhatIsUnderThePointer()
    {
        // Four tabs of 86 px: the pointer rests in the title of tab 2. A fifth tab narrows
        // them to 68 px and puts the close box of tab 3 under the pointer; that tab is the
        // hovered one now, so its close box shows and takes the click.
        Harness h(tabs(4), 400);
        const QPoint resting(260, 25);
        hover(&h.strip, resting);
        h.order.append(m_tabs[0]);
        // setTabs runs while the pointer has not moved; the expected "close 3" shows the strip
        // re-evaluates the hover from the resting position.
        h.sync();
        QCOMPARE(h.strip.tabAt(resting), 3);
        QVERIFY(h.strip.closeRect(3).contains(resting));
        QTest::mouseClick(&h.strip, Qt::LeftButton, {}, resting);
        QCOMPARE(h.log, QStringList {"close 3"});
    }

    void dragThreshold_data()
    {
        QTest::addColumn<QList<QPoint>>("moves");
        QTest::addColumn<QStringList>("expected");
        // The press is on the last pixel column of tab 0; one pixel further is slot 1.
        QTest::newRow("8 px right") << QList<QPoint> {{8, 0}} << QStringList {};
        // The press is at x 231; 9 px takes the pointer to 240, inside slot 1, which starts at
        // 235.
        QTest::newRow("9 px right") << QList<QPoint> {{9, 0}} << QStringList {"move 0 1"};
        // The rows show the threshold counts horizontal and vertical distance together: 4 + 4 = 8
        // does not start a drag, while 5 + 4 and 4 + 5 both do.
        QTest::newRow("4 right, 4 down") << QList<QPoint> {{4, 4}} << QStringList {};
        QTest::newRow("5 right, 4 down") << QList<QPoint> {{5, 4}} << QStringList {"move 0 1"};
        QTest::newRow("4 right, 5 up") << QList<QPoint> {{4, -5}} << QStringList {"move 0 1"};
        QTest::newRow("8 px, then 9 px")
            << QList<QPoint> {{8, 0}, {9, 0}} << QStringList {"move 0 1"};
        // Moving 8 px out and back never crosses the threshold, and the final {7, 1} again totals
        // 8.
        QTest::newRow("8 px and back") << QList<QPoint> {{8, 0}, {0, 0}, {7, 1}} << QStringList {};
        // The drag starts at −9 px, still inside tab 0, and then a point only 4 px from the press
        // crosses into slot 1 and moves the tab; once started, the threshold no longer applies.
        QTest::newRow("a started drag goes on near the press")
            << QList<QPoint> {{-9, 0}, {4, 0}} << QStringList {"move 0 1"};
    }

    void dragThreshold()
    {
        QFETCH(QList<QPoint>, moves);
        QFETCH(QStringList, expected);
        Harness h(tabs(4), 1000);
        // Column 231 is tab 0's last, so the smallest crossing into slot 1 needs only a few
        // pixels.
        const QPoint press(h.strip.tabRect(0).right(), 20);
        QCOMPARE(h.strip.tabWidth(), 232);
        QTest::mousePress(&h.strip, Qt::LeftButton, {}, press);
        for (const QPoint &move : moves)
            QTest::mouseMove(&h.strip, press + move);
        QTest::mouseRelease(&h.strip, Qt::LeftButton, {}, press + moves.last());
        // The press always activates tab 0 first; any move follows it in the log.
        QCOMPARE(h.log, QStringList {"activate 0"} + expected);
    }

    void dragStopsAtBothEnds()
    {
        Harness h(tabs(4) << m_tabs[0], 1000); // 188 px tabs, 191 px slots
        // x 241 lies in tab 1 (191 to 378), so the press activates 1.
        QTest::mousePress(&h.strip, Qt::LeftButton, {}, {241, 20});
        // x 990 is past the last tab's end at 951, so the target is clamped to the last slot, 4;
        // the move to 2000 changes nothing more and logs nothing.
        QTest::mouseMove(&h.strip, {990, 20});
        QTest::mouseMove(&h.strip, {2000, 20});
        QTest::mouseMove(&h.strip, {700, 20});
        // x 700 lies in slot 3 (573 to 763), moving the tab back one; x −300 is clamped to slot 0
        // and the later −5 stays there.
        QTest::mouseMove(&h.strip, {-300, 20});
        QTest::mouseMove(&h.strip, {-5, 20});
        QTest::mouseRelease(&h.strip, Qt::LeftButton, {}, {-5, 20});
        // order goes [0,1,2,3,0] → move 1 4 → [0,2,3,0,1] → move 4 3 → [0,2,3,1,0] → move 3 0 →
        // [1,0,2,3,0].
        QCOMPARE(h.log, (QStringList {"activate 1", "move 1 4", "move 4 3", "move 3 0"}));
        QCOMPARE(
            h.order, (QList<BrowserTab *> {m_tabs[1], m_tabs[0], m_tabs[2], m_tabs[3], m_tabs[0]}));

        // After the release a move is a hover again and reorders nothing.
        h.log.clear();
        // Hovering over the region that earlier triggered "move 1 4" would log a move if the drag
        // were still live.
        hover(&h.strip, {990, 20});
        QVERIFY(h.log.isEmpty());
    }

    void hoverFollowsTheDroppedTab()
    {
        Harness h(tabs(4) << m_tabs[0], 400); // 68 px tabs, 71 px slots
        const Theme &theme = Theme::instance();
        const QPoint start = h.point(QStringLiteral("tab 0"));
        const QPoint drop = h.point(QStringLiteral("tab 2"));
        hover(&h.strip, start);
        QTest::mousePress(&h.strip, Qt::LeftButton, {}, start);
        QTest::mouseMove(&h.strip, drop);
        QTest::mouseRelease(&h.strip, Qt::LeftButton, {}, drop);
        QCOMPARE(h.log, (QStringList {"activate 0", "move 0 2"}));

        // The highlight sits on the dropped tab under the pointer, not on its old slot.
        const QImage image = h.strip.grab().toImage();
        // Row 40 lies inside the tabs but below their content; bg2 there marks the hovered tab, as
        // paintsFromTheTheme also checks.
        QCOMPARE(pixel(image, drop.x(), 40), theme.bg2.name());
        QVERIFY(pixel(image, start.x(), 40) != theme.bg2.name());
    }

    void dragFollowsItsTabThroughANewList()
    {
        Harness h(tabs(4), 1000); // 232 px tabs, 235 px slots
        // 520 lies in tab 2 (470 to 701) and 755 in slot 3, giving "move 2 3" and an order of tabs
        // 0, 1, 3, 2.
        QTest::mousePress(&h.strip, Qt::LeftButton, {}, {2 * 235 + 50, 20});
        QTest::mouseMove(&h.strip, {3 * 235 + 50, 20});
        QCOMPARE(h.log, (QStringList {"activate 2", "move 2 3"}));

        // The window closes the first tab in the middle of the drag: the dragged tab is at 2.
        h.order.removeFirst();
        h.sync();
        QTest::mouseMove(&h.strip, {10, 20});
        QCOMPARE(h.log.last(), QStringLiteral("move 2 0"));
        QCOMPARE(h.order.first(), m_tabs[2]);

        // Once the dragged tab itself is gone the drag is over.
        h.order.removeFirst();
        h.sync();
        h.log.clear();
        QTest::mouseMove(&h.strip, {400, 20});
        QTest::mouseMove(&h.strip, {10, 20});
        QTest::mouseRelease(&h.strip, Qt::LeftButton, {}, {10, 20});
        // No move and, on release, no other signal either: the drag ended when its tab left the
        // list.
        QVERIFY(h.log.isEmpty());
    }

    void tooltips_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("expected");
        QTest::newRow("title") << 1000 << "tab 0" << QString::fromUtf8(pages[0].second);
        QTest::newRow("private tab's title")
            << 1000 << "tab 3" << QString::fromUtf8(pages[3].second);
        QTest::newRow("close box") << 1000 << "close 1" << closeTip;
        QTest::newRow("hidden close area") << 400 << "close 1" << closeTip;
        QTest::newRow("plus") << 1000 << "plus" << plusTip;
        QTest::newRow("empty space") << 1000 << "empty" << QString();
        QTest::newRow("between tabs") << 1000 << "gap 0" << QString();
    }

    void tooltips()
    {
        QFETCH(int, width);
        QFETCH(QString, where);
        QFETCH(QString, expected);
        // Five tabs make 1000 px tabs 188 wide and 400 px tabs narrow, so "close 1" at 400 is an
        // area where no close box is drawn.
        Harness h(tabs(4) << m_tabs[1], width);
        QVERIFY(QTest::qWaitForWindowExposed(&h.strip));

        // Some tip is up before, so that "hidden" is seen to happen.
        QToolTip::showText(h.strip.mapToGlobal(QPoint(5, 5)), QStringLiteral("vorher"), &h.strip);
        const QPoint pos = h.point(where);
        QHelpEvent help(QEvent::ToolTip, pos, h.strip.mapToGlobal(pos));
        // sendEvent returns true only if the strip accepted the help event, including the cases
        // that end with the tip hidden.
        QVERIFY(QApplication::sendEvent(&h.strip, &help));
        // Hiding may not happen at once, so the empty case waits with QTRY instead of checking
        // immediately.
        if (expected.isEmpty()) {
            QTRY_VERIFY(!QToolTip::isVisible());
        } else {
            QVERIFY(QToolTip::isVisible());
            QCOMPARE(QToolTip::text(), expected);
        }
    }

    void deadTabsTakeTheirSlotAndDoNothing()
    {
        // A tab with nothing loaded, built only to be destroyed while the strip still lists it.
        auto doomed = std::make_unique<BrowserTab>(m_engine.get(), false, nullptr);
        Harness h(QList<BrowserTab *> {doomed.get(), m_tabs[0]}, 1000, 0);
        // The strip is not resynced, so its list still holds the destroyed tab in slot 0.
        doomed.reset();
        QCOMPARE(h.strip.tabAt(h.point(QStringLiteral("tab 0"))), 0);
        for (const char *where : {"tab 0", "close 0"})
            QTest::mouseClick(&h.strip, Qt::LeftButton, {}, h.point(QLatin1String(where)));
        QTest::mouseClick(&h.strip, Qt::MiddleButton, {}, h.point(QStringLiteral("tab 0")));
        QTest::mouseClick(&h.strip, Qt::RightButton, {}, h.point(QStringLiteral("tab 0")));
        QTest::mousePress(&h.strip, Qt::LeftButton, {}, h.point(QStringLiteral("tab 0")));
        QTest::mouseMove(&h.strip, h.point(QStringLiteral("tab 1")));
        QTest::mouseRelease(&h.strip, Qt::LeftButton, {}, h.point(QStringLiteral("tab 1")));
        QVERIFY(h.log.isEmpty());
        // Painting with a destroyed tab in the list must still produce an image.
        QVERIFY(!h.strip.grab().isNull());
        // The live tab beside it still activates, and is named 1 by its position in the harness
        // list.
        QTest::mouseClick(&h.strip, Qt::LeftButton, {}, h.point(QStringLiteral("tab 1")));
        QCOMPARE(h.log, QStringList {"activate 1"});
    }

    void spinnerRunsWhileATabLoads()
    {
        BrowserTab loading(m_engine.get(), false, nullptr);
        Harness h(tabs(2) << &loading, 1000, 0);
        QVERIFY(!h.strip.spinnerRunning());

        // langsam.test is mapped to the stall port, so this load starts but never finishes.
        loading.load(QStringLiteral("http://langsam.test/"));
        QTRY_VERIFY(loading.isLoading());
        // The strip learns that the tab is loading only through setTabs, so the spinner starts
        // here and not on its own.
        h.sync();
        QVERIFY(h.strip.spinnerRunning());
        // The spinner turns: two frames a few timer periods apart differ in the favicon square.
        const QRect square = h.strip.tabRect(2).adjusted(10, 9, 0, 0);
        const QImage before = h.strip.grab(QRect(square.topLeft(), QSize(16, 16))).toImage();
        QTRY_VERIFY(h.strip.grab(QRect(square.topLeft(), QSize(16, 16))).toImage() != before);
        // Syncing again with the tab still loading must not stop the running spinner.
        h.sync();
        QVERIFY(h.strip.spinnerRunning());

        loading.page()->triggerAction(QWebEnginePage::Stop);
        QTRY_VERIFY(!loading.isLoading());
        // Stopping the load changes nothing in the strip until the next setTabs; only that call
        // stops the spinner.
        QVERIFY(h.strip.spinnerRunning()); // until the window hands the new state over
        h.sync();
        QVERIFY(!h.strip.spinnerRunning());
    }

    void paintsFromTheTheme()
    {
        // Tab 1 is current and tab 3, the private one, gets hovered; tab 0 is neither.
        Harness h(tabs(4) << m_tabs[0], 1000, 1);
        Theme &theme = Theme::instance();
        hover(&h.strip, h.point(QStringLiteral("tab 3")));
        const int bottom = 40;
        auto middle = [&h](int index) { return h.strip.tabRect(index).center().x(); };
        auto tile = [&h](int index) { return h.strip.tabRect(index).topLeft() + QPoint(10, 17); };

        QImage image = h.strip.grab().toImage();
        // The current tab is painted in bg1 at its bottom row.
        QCOMPARE(pixel(image, middle(1), bottom), theme.bg1.name());
        // The hovered tab is private: its own accent tints the hover colour.
        QCOMPARE(pixel(image, middle(3), bottom), mix(theme.bg2, theme.privateAccent, 0.12).name());
        // A tab that is neither current nor hovered is painted in neither the current nor the
        // hover colour.
        QVERIFY(pixel(image, middle(0), bottom) != theme.bg1.name());
        QVERIFY(pixel(image, middle(0), bottom) != theme.bg2.name());
        // Tab 0 has no favicon, so its icon square shows the bg3 tile; the private tab's tile is
        // in its accent colour instead.
        QCOMPARE(pixel(image, tile(0).x(), tile(0).y()), theme.bg3.name());
        QCOMPARE(pixel(image, tile(3).x(), tile(3).y()), theme.privateAccent.name());
        // The plain green favicon of tab 2 is drawn a few pixels into the square.
        QCOMPARE(pixel(image, tile(2).x() + 8, tile(2).y()), faviconColour.name());
        const QRect plus = h.strip.plusRect();
        // Without hover the plus button has no bg3 background near its left edge.
        QVERIFY(pixel(image, plus.left() + 4, plus.center().y()) != theme.bg3.name());

        // Moving onto plus takes the hover from tab 3, whose bottom then no longer shows bg2.
        hover(&h.strip, plus.center());
        image = h.strip.grab().toImage();
        QCOMPARE(pixel(image, plus.left() + 4, plus.center().y()), theme.bg3.name());
        QVERIFY(pixel(image, middle(3), bottom) != theme.bg2.name());

        // A design switch shows at the next repaint.
        hover(&h.strip, h.point(QStringLiteral("tab 3")));
        // Applying the theme is enough; the grab repaints, and the private hover tint is still
        // mixed at 0.12 from the Dark design's own colours.
        theme.apply(QStringLiteral("Dark"));
        image = h.strip.grab().toImage();
        QCOMPARE(pixel(image, middle(3), bottom),
            mix(QColor(QStringLiteral("#2b2b30")), theme.privateAccent, 0.12).name());
        QCOMPARE(pixel(image, middle(1), bottom), QStringLiteral("#232327"));
    }
};

int main(int argc, char **argv)
{
    // Both ports are reserved before the web engine is prepared, since the mapping rules below are
    // built from them.
    serverPort = test::reserveLocalPort();
    stallPort = test::reserveLocalPort();
    // langsam.test goes to the silent server and every other .test host to the page server, which
    // the spinner test relies on.
    const QString rules = QStringLiteral("MAP langsam.test 127.0.0.1:%1, MAP *.test 127.0.0.1:%2")
                              .arg(stallPort)
                              .arg(serverPort);
    test::prepareWebEngineTest(rules);
    // Fonts are loaded through the Theme singleton in the callback handed to runWebEngineTest,
    // along with the test class and arguments.
    return test::runWebEngineTest<TestTabStrip>(argc, argv, [] { Theme::instance().loadFonts(); });
}

#include "tst_tabstrip.moc"
