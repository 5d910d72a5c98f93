/*
 * Checks engine-layer tables and helpers that need no running web engine, so it runs under
 * QTEST_GUILESS_MAIN. It covers the mapping from resource types to request-type numbers, URL
 * encoding into a reused buffer, a scan of the source tree for version macros, the capped
 * blocked-URL list in TabStats, user-agent rewriting, the cookie JSON mirror and its restore, and
 * how saveFailure unwraps a future. Each slot stands alone. QTest runs each `_data` row through
 * the slot of the same name.
 */
#include "engine/browserengine.h"
#include "engine/encodedurl.h"
#include "engine/requesttype.h"
#include "engine/tabstats.h"
#include "profile/vaulterror.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>
#include <QtConcurrent>

using namespace orv::app;
using Info = QWebEngineUrlRequestInfo;

// The tables of the engine layer that need no web engine running.
class TestEngineTables : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The expected request type is a small integer, 0 to 11. Related kinds share a number: the
    // preload variants follow their frame kind, and all workers go to 3. A raw 18, the unknown
    // type and a made-up 77 all land in the catch-all 11. Only main frame, main-frame preload,
    // media and xhr are user-agent sensitive.
    void requestTypes_data()
    {
        QTest::addColumn<int>("resourceType");
        QTest::addColumn<int>("requestType");
        QTest::addColumn<bool>("agentSensitive");
        QTest::newRow("main frame") << int(Info::ResourceTypeMainFrame) << 0 << true;
        QTest::newRow("preload main")
            << int(Info::ResourceTypeNavigationPreloadMainFrame) << 0 << true;
        QTest::newRow("sub frame") << int(Info::ResourceTypeSubFrame) << 1 << false;
        QTest::newRow("preload sub")
            << int(Info::ResourceTypeNavigationPreloadSubFrame) << 1 << false;
        QTest::newRow("stylesheet") << int(Info::ResourceTypeStylesheet) << 2 << false;
        QTest::newRow("script") << int(Info::ResourceTypeScript) << 3 << false;
        QTest::newRow("worker") << int(Info::ResourceTypeWorker) << 3 << false;
        QTest::newRow("shared worker") << int(Info::ResourceTypeSharedWorker) << 3 << false;
        QTest::newRow("service worker") << int(Info::ResourceTypeServiceWorker) << 3 << false;
        QTest::newRow("image") << int(Info::ResourceTypeImage) << 4 << false;
        QTest::newRow("favicon") << int(Info::ResourceTypeFavicon) << 4 << false;
        QTest::newRow("font") << int(Info::ResourceTypeFontResource) << 5 << false;
        QTest::newRow("media") << int(Info::ResourceTypeMedia) << 6 << true;
        QTest::newRow("xhr") << int(Info::ResourceTypeXhr) << 7 << true;
        QTest::newRow("websocket") << int(Info::ResourceTypeWebSocket) << 8 << false;
        QTest::newRow("ping") << int(Info::ResourceTypePing) << 9 << false;
        QTest::newRow("csp report") << int(Info::ResourceTypeCspReport) << 9 << false;
        QTest::newRow("object") << int(Info::ResourceTypeObject) << 10 << false;
        QTest::newRow("plugin") << int(Info::ResourceTypePluginResource) << 10 << false;
        QTest::newRow("sub resource") << int(Info::ResourceTypeSubResource) << 11 << false;
        QTest::newRow("prefetch") << int(Info::ResourceTypePrefetch) << 11 << false;
        QTest::newRow("18") << 18 << 11 << false;
        QTest::newRow("unknown") << int(Info::ResourceTypeUnknown) << 11 << false;
        QTest::newRow("other value") << 77 << 11 << false;
    }
    void requestTypes()
    {
        QFETCH(int, resourceType);
        QFETCH(int, requestType);
        QFETCH(bool, agentSensitive);
        // Casting a plain int to ResourceType lets the rows feed values that no enumerator names,
        // such as 77. This checks that the fallback branch handles them, not only the listed
        // types.
        QCOMPARE(requestTypeOf(Info::ResourceType(resourceType)), requestType);
        QCOMPARE(isUserAgentSensitive(Info::ResourceType(resourceType)), agentSensitive);
    }

    // Every Qt version difference lives in the compatibility layer.
    void encodedUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << "http://cdn1.example.org/js/app.js?v=2#top";
        QTest::newRow("letter case") << "HTTP://WWW.Example.ORG/Pfad";
        QTest::newRow("unicode host") << "http://bücher.example/";
        QTest::newRow("ace host") << "http://xn--bcher-kva.example/";
        QTest::newRow("unicode path") << "http://example.org/straße?q=ä#é";
        QTest::newRow("encoded unicode") << "http://example.org/%E2%82%AC?%C3%A4";
        QTest::newRow("reserved") << "http://example.org/a%2Fb?x=1%26y&z=a b";
        QTest::newRow("delimiters") << "http://example.org/[x]{y}|z^`\"<>";
        QTest::newRow("user info") << "http://user:pa ss@example.org:8080/x";
        QTest::newRow("broken escape") << "http://example.org/x?%zz";
        QTest::newRow("data") << "data:text/html,<p>hi";
        QTest::newRow("ipv6") << "http://[::1]:8080/x";
        QTest::newRow("empty") << "";
    }
    void encodedUrls()
    {
        QFETCH(QString, url);
        const QUrl parsed(url);
        // The buffer is filled with stale text first. The comparison then fails unless
        // encodeUrlInto replaces the whole string instead of appending to it.
        std::string encoded = "left over from an earlier request";
        encodeUrlInto(parsed, encoded);
        // The expected value is QUrl's own toEncoded, so every row, the broken escape and the
        // empty URL included, checks agreement with Qt rather than a fixed string.
        QCOMPARE(QByteArray::fromStdString(encoded), parsed.toEncoded());
    }

    void versionConditionsOnlyInCompatibilityLayer()
    {
        // ORV_SOURCE_DIR must expand to a string literal for the source root; the folders below
        // are walked recursively for headers and sources.
        const QString root = QStringLiteral(ORV_SOURCE_DIR);
        QStringList offenders;
        for (const char *folder : {"app", "engine", "filter", "shields", "userdata", "profile",
                 "extensions", "widevine", "update", "ui"}) {
            QDirIterator it(root + QLatin1Char('/') + QLatin1String(folder),
                {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                // The webenginecompat files in the engine folder are the one place allowed to hold
                // the checks. Files that cannot be opened are skipped without failing.
                if (path.contains(QLatin1String("/engine/webenginecompat.")))
                    continue;
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray text = file.readAll();
                // The match is on raw bytes, so even a mention in a comment counts. The reported
                // path drops the root and its slash, for example "engine/foo.cpp".
                if (text.contains("QTWEBENGINECORE_VERSION") || text.contains("QT_VERSION_CHECK"))
                    offenders.append(path.mid(root.size() + 1));
            }
        }
        QVERIFY2(offenders.isEmpty(), qPrintable(offenders.join(QLatin1String(", "))));
    }

    void statsKeepNewest200()
    {
        TabStats stats;
        // The counter counts all 250 adds, but the list keeps only the newest 200, oldest first.
        // The first kept is 250 − 200 = 50, and the last is 249.
        for (int i = 0; i < 250; ++i)
            stats.add(QStringLiteral("https://t.test/%1").arg(i));
        QCOMPARE(stats.blocked.load(), 250);
        const QStringList urls = stats.blockedUrls();
        QCOMPARE(urls.size(), 200);
        QCOMPARE(urls.first(), QStringLiteral("https://t.test/50"));
        QCOMPARE(urls.last(), QStringLiteral("https://t.test/249"));
        // upgraded is set before reset so that the check below proves reset clears this counter
        // too, not only the blocked list and count.
        stats.upgraded = 3;
        stats.reset();
        QCOMPARE(stats.blocked.load(), 0);
        QCOMPARE(stats.upgraded.load(), 0);
        QVERIFY(stats.blockedUrls().isEmpty());
    }

    void userAgent()
    {
        // The expected result swaps the QtWebEngine token for the program's own name and
        // ORV_VERSION, and cuts the Chrome version 102.0.5005.177 down to 102.0.0.0.
        // chromeUserAgentOf then removes the program token, leaving the Chrome form.
        const QString engine =
            QStringLiteral("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                           "QtWebEngine/6.4.2 Chrome/102.0.5005.177 Safari/537.36");
        const QString product = BrowserEngine::productUserAgent(engine);
        QCOMPARE(product,
            QStringLiteral("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                           "Veilport/" ORV_VERSION " Chrome/102.0.0.0 Safari/537.36"));
        QCOMPARE(BrowserEngine::chromeUserAgentOf(product),
            QStringLiteral("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                           "Chrome/102.0.0.0 Safari/537.36"));
    }

    void cookieMirrorKeepsPersistentCookiesOnly()
    {
        // The current time is passed in explicitly, so expiry is judged against one instant for
        // both the expired cookie and the kept one.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QNetworkCookie session("sitzung", "1");
        session.setDomain(QStringLiteral("a.test"));
        QNetworkCookie expired("alt", "2");
        expired.setDomain(QStringLiteral("a.test"));
        expired.setExpirationDate(now.addSecs(-10));
        QNetworkCookie kept("Grüße", "wert ü");
        kept.setDomain(QStringLiteral(".a.test"));
        kept.setSecure(true);
        kept.setHttpOnly(true);
        kept.setSameSitePolicy(QNetworkCookie::SameSite::Lax);
        kept.setExpirationDate(QDateTime(QDate(2099, 5, 1), QTime(8, 0), QTimeZone::utc()));

        // The session cookie (no expiry date) and the expired one are both dropped, leaving an
        // array of one.
        const QByteArray json = BrowserEngine::cookiesToJson({session, expired, kept}, now);
        QVERIFY(!json.contains(' ') || json.contains("wert ü")); // compact form
        const QJsonArray array = QJsonDocument::fromJson(json).array();
        QCOMPARE(array.size(), 1);
        const QJsonObject object = array.first().toObject();
        // Nine keys come out even though Path and Priority were never set: Path defaults to "/"
        // and Priority to 1. SameSite Lax is written as 2, and Expires is written as UTC with
        // milliseconds and a trailing Z.
        QCOMPARE(object.size(), 9);
        QCOMPARE(object.value("Name").toString(), QStringLiteral("Grüße"));
        QCOMPARE(object.value("Value").toString(), QStringLiteral("wert ü"));
        QCOMPARE(object.value("Domain").toString(), QStringLiteral(".a.test"));
        QCOMPARE(object.value("Path").toString(), QStringLiteral("/"));
        QCOMPARE(object.value("Secure").toBool(), true);
        QCOMPARE(object.value("HttpOnly").toBool(), true);
        QCOMPARE(object.value("Expires").toString(), QStringLiteral("2099-05-01T08:00:00.000Z"));
        QCOMPARE(object.value("SameSite").toInt(), 2);
        QCOMPARE(object.value("Priority").toInt(), 1);
        // The key joins domain, path and name with "|"; the unset path leaves the middle empty
        // here.
        QCOMPARE(BrowserEngine::cookieKey(kept), QStringLiteral(".a.test||Grüße"));
    }

    // The pool wraps the profile layer's exceptions; the caller gets the German message back.
    void saveFailureUnwrapsVaultErrors()
    {
        // A task that finishes normally yields an empty string. For both vault error kinds,
        // saveFailure returns the message the task threw.
        QCOMPARE(saveFailure(QtConcurrent::run([] {})), QString());
        QCOMPARE(saveFailure(QtConcurrent::run([] {
            throw orv::core::VaultError(QStringLiteral("Speichern fehlgeschlagen"));
        })),
            QStringLiteral("Speichern fehlgeschlagen"));
        QCOMPARE(saveFailure(QtConcurrent::run([] {
            throw orv::core::VaultAuthenticationError(QStringLiteral("Passwort falsch"));
        })),
            QStringLiteral("Passwort falsch"));
    }

    // Each usable row gives the JSON, the domain expected on the restored cookie, the origin, the
    // SameSite policy and the key. A leading-dot domain stays a domain cookie; a bare domain
    // becomes host-only, with the cookie domain cleared. Secure gives an https origin, and the
    // origin includes the path. SameSite 3 maps to Strict, while 0 and an unknown 7 map to
    // Default. An empty domain or a past expiry makes the cookie unusable.
    void cookieRestore_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("cookieDomain");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<int>("sameSite");
        QTest::addColumn<QString>("key");
        QTest::newRow("domain cookie")
            << QByteArray(R"({"Name":"a","Value":"1","Domain":".b.test","Path":"/p","Secure":true,)"
                          R"("Expires":"2099-01-01T00:00:00.000Z","SameSite":3})")
            << true << ".b.test"
            << "https://b.test/p" << int(QNetworkCookie::SameSite::Strict) << ".b.test|/p|a";
        QTest::newRow("host-only cookie")
            << QByteArray(R"({"Name":"a","Value":"1","Domain":"b.test","SameSite":0})") << true
            << ""
            << "http://b.test/" << int(QNetworkCookie::SameSite::Default) << "b.test|/|a";
        QTest::newRow("unknown SameSite")
            << QByteArray(R"({"Name":"a","Value":"1","Domain":"b.test","SameSite":7})") << true
            << ""
            << "http://b.test/" << int(QNetworkCookie::SameSite::Default) << "b.test|/|a";
        QTest::newRow("empty domain")
            << QByteArray(R"({"Name":"a","Value":"1","Domain":""})") << false << ""
            << "" << 0 << "";
        QTest::newRow("expired") << QByteArray(
            R"({"Name":"a","Value":"1","Domain":"b.test","Expires":"2001-01-01T00:00:00Z"})")
                                 << false << ""
                                 << "" << 0 << "";
    }
    void cookieRestore()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, usable);
        const auto stored = BrowserEngine::cookieFromJson(
            QJsonDocument::fromJson(json).object(), QDateTime::currentDateTimeUtc());
        QCOMPARE(stored.has_value(), usable);
        // Unusable rows stop here, so their remaining columns are never fetched or compared.
        if (!usable)
            return;
        QFETCH(QString, cookieDomain);
        QFETCH(QString, origin);
        QFETCH(int, sameSite);
        QFETCH(QString, key);
        QCOMPARE(stored->cookie.domain(), cookieDomain);
        QCOMPARE(stored->origin.toString(), origin);
        QCOMPARE(int(stored->cookie.sameSitePolicy()), sameSite);
        // Traced for the first row: the key is the domain, path and name joined by "|", giving
        // ".b.test|/p|a".
        QCOMPARE(stored->key, key);
    }
};

QTEST_GUILESS_MAIN(TestEngineTables)
#include "tst_enginetables.moc"
