/*
 * Checks that a filter engine written out by store and read back through EngineFile and
 * FilterEngine::load answers every query exactly like the engine it came from. It also checks that
 * altered or mismatched files are refused, and that buildFilterEngine reuses, replaces or rewrites
 * its stored file on disk. compiled() builds the reference engine from the shared rule text.
 * Loaded copies stored bytes into 8-byte words before loading them. describe turns a decision into
 * one string, so QCOMPARE can show both sides. A file is accepted only when the identity bytes
 * given to load match those given to store.
 */
#include "filter/enginefile.h"
#include "filter/filterengine.h"
#include "filter/filterliststore.h"
#include "filter/filterparser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <cstring>

using namespace orv::core;

namespace {

// Every kind of table the engine keeps: host rules, tokens, page domains, exceptions,
// important rules, redirects with priorities, pop-ups, removed parameters, request methods and
// hosts, hiding rules with their exceptions, and scriptlets with theirs.
constexpr std::string_view Rules = R"(||ads.example^
||tracker.net^$third-party,script
|https://start.example/ad*
/banner/*/img^
-ad-$image,domain=example.org|~shop.example.org
/banner\d+/$script
@@||ads.example^$script
@@||example.com^$document
@@||example.net^$generichide
||important.example^$important
@@||important.example^
||cdn.example.com/*.js$match-case
||media.example^$media,redirect=noopmp3-0.1s
||media.example^$media,redirect=noop.txt:10
$removeparam=utm_source
||shop.example^$removeparam=/^ref/
||pop.example^$popup
||api.example^$method=post,denyallow=ok.api.example
example.org##.ad
##.banner
example.org#@#.banner
~shop.example.org##.sidebar-ad
example.*##.entity
example.org##.card:has-text(Anzeige):upward(1)
example.org##+js(set, adsEnabled, false)
##+js(nowoif)
shop.example.org#@#+js(nowoif)
tracker.net#@#+js()
)";

// Builds a fresh engine from the single rule text on each call, so every test compares against its
// own instance.
std::shared_ptr<const FilterEngine> compiled()
{
    std::vector<ParsedList> lists;
    lists.push_back(parseFilterText(Rules));
    return FilterEngine::build(std::move(lists));
}

// Thirty-two 'x' bytes serve as the default identity for both store and load. refusesForeignFiles
// changes the first byte to 'y' to show that a different identity is refused.
const QByteArray inputs(32, 'x');

// The file bytes as a stored engine, read in place from memory aligned like a mapping.
struct Loaded
{
    // uint64_t storage makes the copied bytes start on an 8-byte boundary. size/8+1 words always
    // cover the byte count: 100 bytes give 13 words, which is 104 bytes. Declared before engine,
    // so it is destroyed after the engine.
    std::vector<uint64_t> words;
    std::shared_ptr<const FilterEngine> engine;

    // identity defaults to inputs. Tests pass another value to act as a file stored for other
    // inputs.
    explicit Loaded(const QByteArray &bytes, const QByteArray &identity = inputs)
        : words(size_t(bytes.size()) / 8 + 1)
    {
        // Only the byte count is copied. The vector's value-initialised words leave any padding in
        // the last word zero.
        std::memcpy(words.data(), bytes.constData(), size_t(bytes.size()));
        // load yields a null engine when the file is refused, which the tests check for.
        engine = FilterEngine::load(
            EngineFile::fromBytes(reinterpret_cast<const unsigned char *>(words.data()),
                size_t(bytes.size()), identity, true));
    }
};

// Joins blocked, text and redirect so that any mismatch shows all three fields at once. The text
// views are converted with explicit lengths, so they need no terminator.
QString describe(const FilterDecision &decision)
{
    return QStringLiteral("%1 %2 %3")
        .arg(decision.blocked)
        .arg(QString::fromUtf8(decision.text.data(), qsizetype(decision.text.size())))
        .arg(QString::fromUtf8(decision.redirect.data(), qsizetype(decision.redirect.size())));
}

} // namespace

class TestStoredEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row is meant to reach one kind of rule in Rules. "exception" hits the @@ script rule
    // for ads.example, "excluded page" hits the ~shop.example.org exclusion, and "method not
    // listed" repeats "method" with GET. The type is passed on as an int.
    void decidesAsCompiled_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("post");
        const struct
        {
            const char *name, *url, *page;
            ResourceType type;
            bool post;
        } rows[] = {
            {"host rule", "https://sub.ads.example/x.png", "https://news.example/",
                ResourceType::Image, false},
            {"exception", "https://ads.example/x.js", "https://news.example/", ResourceType::Script,
                false},
            {"third party only", "https://tracker.net/t.js", "https://news.example/",
                ResourceType::Script, false},
            {"first party", "https://tracker.net/t.js", "https://tracker.net/",
                ResourceType::Script, false},
            {"anchored", "https://start.example/ad/1", "https://news.example/", ResourceType::Other,
                false},
            {"wildcard", "https://cdn.example/banner/7/img.gif", "https://news.example/",
                ResourceType::Image, false},
            {"page domain", "https://img.example/x-ad-.png", "https://www.example.org/",
                ResourceType::Image, false},
            {"excluded page", "https://img.example/x-ad-.png", "https://shop.example.org/",
                ResourceType::Image, false},
            {"expression", "https://x.example/banner42.js", "https://news.example/",
                ResourceType::Script, false},
            {"important", "https://important.example/a", "https://news.example/",
                ResourceType::Script, false},
            {"match case", "https://cdn.example.com/A.js", "https://news.example/",
                ResourceType::Script, false},
            {"redirect", "https://media.example/a.mp3", "https://news.example/",
                ResourceType::Media, false},
            {"parameters", "https://shop.example/p?utm_source=a&ref=b&id=1",
                "https://shop.example/", ResourceType::Document, false},
            {"method", "https://api.example/v1", "https://news.example/",
                ResourceType::XmlHttpRequest, true},
            {"method not listed", "https://api.example/v1", "https://news.example/",
                ResourceType::XmlHttpRequest, false},
            {"denied host", "https://ok.api.example/v1", "https://news.example/",
                ResourceType::XmlHttpRequest, true},
            {"pop-up", "https://pop.example/", "https://news.example/", ResourceType::Document,
                false},
            {"nothing", "https://plain.example/", "https://plain.example/", ResourceType::Document,
                false},
        };
        for (const auto &row : rows)
            QTest::newRow(row.name) << QString::fromUtf8(row.url) << QString::fromUtf8(row.page)
                                    << int(row.type) << row.post;
    }
    // Asserts only that the stored and compiled engines agree on decide, removeParams, decidePage,
    // decidePopup, isPageAllowed, cosmetics, scriptlets and rule counts. It does not assert what
    // the answers are.
    void decidesAsCompiled()
    {
        QFETCH(QString, url);
        QFETCH(QString, page);
        QFETCH(int, type);
        QFETCH(bool, post);
        const std::shared_ptr<const FilterEngine> engine = compiled();
        // Stores with the inputs identity, which Loaded also uses by default, so the file must
        // load.
        const Loaded loaded(engine->store(inputs));
        QVERIFY(loaded.engine);

        // u and p stay alive for the whole test, for the request and for the page queries below.
        const std::string u = url.toStdString(), p = page.toStdString();
        MatchRequest request(u, p, type);
        // The $method=post rule only applies to POST, so the "method" and "method not listed" rows
        // differ only here.
        request.method = post ? MethodPost : MethodGet;
        QCOMPARE(describe(loaded.engine->decide(request)), describe(engine->decide(request)));
        // Each engine writes its cleaned URL into its own string. Both the returned values and the
        // strings are compared.
        std::string cleanedA, cleanedB;
        QCOMPARE(loaded.engine->removeParams(request, cleanedB),
            engine->removeParams(request, cleanedA));
        QCOMPARE(cleanedB, cleanedA);
        QCOMPARE(describe(loaded.engine->decidePage(u)), describe(engine->decidePage(u)));
        QCOMPARE(describe(loaded.engine->decidePopup(u, p)), describe(engine->decidePopup(u, p)));
        QCOMPARE(loaded.engine->isPageAllowed(u), engine->isPageAllowed(u));
        // Queries run for both the URL and the page. Rows whose page lies on example.org or
        // shop.example.org then reach the domain-limited hiding and scriptlet rules.
        for (const std::string &at : {u, p}) {
            const CosmeticResult stored = loaded.engine->cosmeticFor(at);
            const CosmeticResult fresh = engine->cosmeticFor(at);
            QCOMPARE(stored.selectors, fresh.selectors);
            QCOMPARE(stored.procedural, fresh.procedural);
            const std::vector<ScriptletCall> storedCalls = loaded.engine->scriptletsFor(at);
            const std::vector<ScriptletCall> freshCalls = engine->scriptletsFor(at);
            // Comparing the sizes first makes a count mismatch show the two numbers before the
            // element comparison.
            QCOMPARE(storedCalls.size(), freshCalls.size());
            QVERIFY(storedCalls == freshCalls);
        }
        QCOMPARE(loaded.engine->scriptletRuleCount(), engine->scriptletRuleCount());
        QCOMPARE(loaded.engine->networkRuleCount(), engine->networkRuleCount());
        QCOMPARE(loaded.engine->cosmeticRuleCount(), engine->cosmeticRuleCount());
    }

    // A file that is not exactly what this build stored for these inputs is refused.
    void refusesForeignFiles_data()
    {
        // Each code selects one alteration in refusesForeignFiles: 0 truncates, 1 flips a middle
        // byte, 2 bumps byte 8, 3 changes the identity, 4 flips byte 32, 5 empties the file.
        QTest::addColumn<int>("change");
        QTest::newRow("truncated") << 0;
        QTest::newRow("flipped byte") << 1;
        QTest::newRow("other format version") << 2;
        QTest::newRow("other inputs") << 3;
        QTest::newRow("other build") << 4;
        QTest::newRow("empty") << 5;
    }
    // Every alteration, whether of the bytes or only of the identity used to load them, must leave
    // Loaded with a null engine.
    void refusesForeignFiles()
    {
        QFETCH(int, change);
        QByteArray bytes = compiled()->store(inputs);
        QByteArray identity = inputs;
        switch (change) {
        case 0:
            // Drops the last 64 bytes, so the length no longer matches what was stored.
            bytes.chop(64);
            break;
        case 1:
            // Flips bit 0x20 of the middle byte; for a 1000-byte file that is index 500.
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x20);
            break;
        case 2:
            bytes[8] = char(bytes[8] + 1);
            break;
        case 3:
            // The bytes stay intact; only the identity given to load differs.
            identity[0] = 'y';
            break;
        case 4:
            bytes[32] = char(bytes[32] ^ 1);
            break;
        default:
            bytes.clear();
        }
        // A temporary Loaded is enough, since only its engine's nullness matters.
        QVERIFY(!Loaded(bytes, identity).engine);
    }

    // The compile stores its engine; the next one with the same inputs uses that file, and a
    // changed list makes it compile and store again.
    void storedBetweenStarts()
    {
        // Holds both the list and the stored engine; both are removed when the test ends.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString list = dir.filePath(QStringLiteral("easylist.txt"));
        QFile file(list);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("||first.example^\nexample.org##.first\n");
        file.close();
        FilterInputs in;
        in.listPaths = {list};
        // buildFilterEngine reads and writes its compiled engine at this path.
        in.storedEnginePath = dir.filePath(QStringLiteral("regeln-kompiliert.bin"));

        // The same request is reused throughout to tell which engine answered.
        const MatchRequest first("https://first.example/", "https://news.example/", 3);
        // No stored file exists yet, so this build compiles the list and writes the file.
        QVERIFY(buildFilterEngine(in)->decide(first).blocked);
        const QFileInfo stored(in.storedEnginePath);
        QVERIFY(stored.exists());
        // The masked permissions must be empty: neither group nor others may read the stored
        // engine.
        QCOMPARE(
            stored.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        // An engine stored for these inputs from other rules shows that the file is used.
        std::vector<ParsedList> lists;
        // A different rule set is stored under the identity of the real list. A later build that
        // blocks marked.example but not first.example can therefore only have loaded the file.
        lists.push_back(parseFilterText("||marked.example^\n"));
        // Given the list's bytes and the inputs, this must equal the identity buildFilterEngine
        // computes itself, or the file would be refused.
        const QByteArray identity =
            filterInputsIdentity({QByteArray("||first.example^\nexample.org##.first\n")}, in);
        QVERIFY(writeEngineFile(
            in.storedEnginePath, FilterEngine::build(std::move(lists))->store(identity)));
        const MatchRequest marked("https://marked.example/", "https://news.example/", 3);
        const std::shared_ptr<const FilterEngine> again = buildFilterEngine(in);
        QVERIFY(again->decide(marked).blocked);
        QVERIFY(!again->decide(first).blocked);

        // Changed inputs: compiled again, the file replaced.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("||second.example^\n");
        file.close();
        const MatchRequest secondRequest("https://second.example/", "https://news.example/", 3);
        // The new list text changes the identity, so the stored file no longer matches. The build
        // compiles again, and the next check shows the file now carries the new identity.
        const std::shared_ptr<const FilterEngine> changed = buildFilterEngine(in);
        QVERIFY(changed->decide(secondRequest).blocked);
        QVERIFY(!changed->decide(first).blocked);
        const QByteArray changedIdentity =
            filterInputsIdentity({QByteArray("||second.example^\n")}, in);
        QVERIFY(EngineFile::open(in.storedEnginePath, changedIdentity));

        // Own rules belong to the profile's container: compiled, but never written beside the
        // lists, and the lists' stored engine stays as it was.
        in.ownRules = "||own.example^\n";
        const MatchRequest own("https://own.example/", "https://news.example/", 3);
        // With ownRules set, the build still blocks own.example.
        QVERIFY(buildFilterEngine(in)->decide(own).blocked);
        // The identity including ownRules must not open the file, while the old one still does, so
        // the file was left unchanged; its bytes also lack the own rule.
        QVERIFY(!EngineFile::open(
            in.storedEnginePath, filterInputsIdentity({QByteArray("||second.example^\n")}, in)));
        QVERIFY(EngineFile::open(in.storedEnginePath, changedIdentity));
        QFile storedFile(in.storedEnginePath);
        QVERIFY(storedFile.open(QIODevice::ReadOnly));
        QVERIFY(!storedFile.readAll().contains("own.example"));
        storedFile.close();
        // Cleared so the remaining steps compute the same identity as changedIdentity.
        in.ownRules.clear();

        // A damaged file is set aside: compiled again and stored anew.
        QFile damaged(in.storedEnginePath);
        QVERIFY(damaged.open(QIODevice::ReadWrite));
        // Overwrites seven bytes at offset 200 in place, keeping the file's length.
        damaged.seek(200);
        damaged.write("garbage");
        damaged.close();
        // The damaged file is refused. The build then compiles again and writes a file that opens
        // with the same identity.
        QVERIFY(!EngineFile::open(in.storedEnginePath, changedIdentity));
        QVERIFY(buildFilterEngine(in)->decide(secondRequest).blocked);
        QVERIFY(EngineFile::open(in.storedEnginePath, changedIdentity));
    }

    // A compile for the browser returns its engine before the file is written; the file then
    // holds the engine of the last compile, whatever order the writes ran in.
    void storedInBackground_data()
    {
        // One compile runs for each list text in turn, and the stored file is read only after all
        // of them.
        QTest::addColumn<QByteArrayList>("versions"); // the list's text at each compile
        QTest::addColumn<QByteArray>("storedHost"); // blocked by the stored engine alone

        QTest::newRow("one compile")
            << QByteArrayList {"||first.example^\n"} << QByteArray("first.example");
        QTest::newRow("three compiles in a row")
            << QByteArrayList {"||first.example^\n", "||second.example^\n", "||third.example^\n"}
            << QByteArray("third.example");
    }

    // Each InBackground build must already block its own host when it returns. After the pool
    // drains, the file must hold only the last version's engine.
    void storedInBackground()
    {
        QFETCH(QByteArrayList, versions);
        QFETCH(QByteArray, storedHost);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        FilterInputs in;
        in.listPaths = {dir.filePath(QStringLiteral("easylist.txt"))};
        in.storedEnginePath = dir.filePath(QStringLiteral("regeln-kompiliert.bin"));
        // Extracts the host between "||" and '^'. For "||first.example^\n", '^' is at index 15, so
        // mid(2, 13) gives "first.example".
        const auto request = [](const QByteArray &text) {
            const QByteArray host = text.mid(2, text.indexOf('^') - 2);
            return MatchRequest("https://" + host.toStdString() + "/", "https://news.example/", 3);
        };
        for (const QByteArray &text : versions) {
            QFile list(in.listPaths.first());
            // Truncate replaces the whole list, so each build sees only the current version.
            QVERIFY(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
            list.write(text);
            list.close();
            QVERIFY(
                buildFilterEngine(in, EngineStoring::InBackground)->decide(request(text)).blocked);
        }
        // Waits for every task on Qt's global thread pool, where the test expects the background
        // writes to run, before reading the file.
        QThreadPool::globalInstance()->waitForDone();

        // Opened with the last version's identity only. A file left by an earlier compile would be
        // refused, and stored would be null.
        const std::shared_ptr<const FilterEngine> stored = FilterEngine::load(
            EngineFile::open(in.storedEnginePath, filterInputsIdentity({versions.last()}, in)));
        QVERIFY(stored);
        for (const QByteArray &text : versions) {
            // Only the last host may be blocked. With three compiles, first.example and
            // second.example must pass, whatever order the writes finished in.
            const bool last = text.contains(storedHost);
            QCOMPARE(stored->decide(request(text)).blocked, last);
        }
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestStoredEngine)
#include "tst_storedengine.moc"
