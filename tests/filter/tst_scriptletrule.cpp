// Scriptlet lines: how their arguments are read, which lines are kept, and which calls a
// frame host gets from an engine.

#include "filter/filterengine.h"
#include "filter/filterparser.h"
#include "filter/scriptletindex.h"
#include "filter/scriptletlibrary.h"
#include "filter/scriptletrule.h"

#include <QTest>

using namespace orv::core;

namespace {

// Builds an engine from one list parsed from text; the trusted flag decides whether trusted-only
// scriptlets are kept.
std::shared_ptr<const FilterEngine> engineOf(const QByteArray &text, bool trusted = false)
{
    std::vector<ParsedList> lists;
    lists.push_back(
        parseFilterText(std::string_view(text.constData(), size_t(text.size())), trusted));
    return FilterEngine::build(std::move(lists));
}

// The calls for a page as "name(arg|arg)" texts, in order.
QStringList callsFor(const std::shared_ptr<const FilterEngine> &engine, const char *url)
{
    QStringList out;
    for (const ScriptletCall &call : engine->scriptletsFor(url)) {
        // The JSON text holds the arguments: ["name","a","b"].
        QStringList args;
        const QByteArray json = QByteArray::fromStdString(call.json);
        // The outer brackets are cut and the rest is split on commas, so only arguments without
        // commas or quotes come back intact, as in the rows below.
        const QList<QByteArray> parts = json.mid(1, json.size() - 2).split(',');
        // The loop starts at 1 to skip the name. For example, ["set-constant","a","1"] becomes
        // set-constant(a|1).
        for (qsizetype i = 1; i < parts.size(); ++i)
            args << QString::fromUtf8(parts[i]).remove(QLatin1Char('"'));
        out << QString::fromStdString(call.name) + "(" + args.join("|") + ")";
    }
    return out;
}

} // namespace

class TestScriptletRule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void arguments_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("args");

        // A name alias stays as written here; splitting does not resolve aliases.
        QTest::newRow("plain") << "aopr, foo.bar" << QStringList {"aopr", "foo.bar"};
        QTest::newRow("blanks trimmed") << "  set ,  a.b ,  1  " << QStringList {"set", "a.b", "1"};
        // Empty text yields no arguments at all, not one empty argument.
        QTest::newRow("empty text") << "" << QStringList {};
        // Outer single quotes are removed, and double quotes inside them are kept.
        QTest::newRow("single quotes")
            << "rmnt, script, '\"v4ac1eiZr0\"'" << QStringList {"rmnt", "script", "\"v4ac1eiZr0\""};
        QTest::newRow("empty quoted")
            << "set, gnt.x.adm, ''" << QStringList {"set", "gnt.x.adm", ""};
        // A comma inside quotes belongs to the argument.
        QTest::newRow("quoted comma")
            << "acs, atob, \"a, b\"" << QStringList {"acs", "atob", "a, b"};
        QTest::newRow("back-ticks") << "nostif, `x,y`" << QStringList {"nostif", "x,y"};
        // A backslash before a quote inside quotes gives a literal quote, and a quoted empty
        // argument is kept.
        QTest::newRow("escaped quote inside")
            << "rpnt, script, 'it\\'s', ''" << QStringList {"rpnt", "script", "it's", ""};
        // A backslash before a comma keeps the comma in the argument and drops the backslash.
        QTest::newRow("escaped comma")
            << "aeld, /^load[A-Za-z]{12\\,}/" << QStringList {"aeld", "/^load[A-Za-z]{12,}/"};
        // An opening quote with no closing one is kept as plain text.
        QTest::newRow("unbalanced quote is text") << "nostif, '0x" << QStringList {"nostif", "'0x"};
        // A quote that does not start the argument opens no quoted part, so the commas after it
        // still split.
        QTest::newRow("quote inside a word")
            << "rpnt, script, \"a\":true, \"a\":false"
            << QStringList {"rpnt", "script", "\"a\":true", "\"a\":false"};
        QTest::newRow("empty middle argument") << "x, , y" << QStringList {"x", "", "y"};
    }

    void arguments()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, args);
        QStringList got;
        const QByteArray bytes = text.toUtf8();
        for (const std::string &arg :
            splitScriptletArguments(std::string_view(bytes.constData(), size_t(bytes.size()))))
            got << QString::fromStdString(arg);
        QCOMPARE(got, args);
    }

    void lines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("trusted");
        // The verdict is stored as an int so it can travel in a row column.
        QTest::addColumn<int>("verdict"); // ScriptletVerdict
        QTest::addColumn<QString>("name"); // the scriptlet's own name when kept
        QTest::addColumn<QStringList>("include");
        QTest::addColumn<QStringList>("exclude");
        QTest::addColumn<bool>("exception");

        const int kept = int(ScriptletVerdict::Kept);
        // The alias is replaced by the full scriptlet name.
        QTest::newRow("alias") << "example.com##+js(aopr, foo)" << false << kept
                               << "abort-on-property-read" << QStringList {"example.com"}
                               << QStringList {} << false;
        // A trailing ".js" is dropped from the name.
        QTest::newRow("own name with .js")
            << "example.com##+js(set-constant.js, a, 1)" << false << kept << "set-constant"
            << QStringList {"example.com"} << QStringList {} << false;
        QTest::newRow("generic") << "##+js(nowebrtc)" << false << kept << "nowebrtc"
                                 << QStringList {} << QStringList {} << false;
        // Entity domains such as postazap.* are kept as written, and negated domains go to the
        // exclude list without their "~".
        QTest::newRow("entity and negated domains")
            << "~encurtador.postazap.com,postazap.*##+js(nano-sib, timer, *, 0.001)" << false
            << kept << "nano-setInterval-booster" << QStringList {"postazap.*"}
            << QStringList {"encurtador.postazap.com"} << false;
        QTest::newRow("exception") << "uii.io#@#+js(noeval)" << false << kept << "noeval"
                                   << QStringList {"uii.io"} << QStringList {} << true;
        // An empty call in an exception is kept and stands for every scriptlet, with an empty
        // name.
        QTest::newRow("exception for every scriptlet")
            << "o2.pl,wp.pl#@#+js()" << false << kept << "" << QStringList {"o2.pl", "wp.pl"}
            << QStringList {} << true;
        QTest::newRow("trusted from a trusted list")
            << "bild.de##+js(trusted-replace-argument, JSON.parse, 0, '')" << true << kept
            << "trusted-replace-argument" << QStringList {"bild.de"} << QStringList {} << false;
        // Trusted-only scriptlets from a list that is not trusted are refused.
        QTest::newRow("trusted from another list")
            << "bild.de##+js(trusted-set-cookie, a, b)" << false << int(ScriptletVerdict::Untrusted)
            << "" << QStringList {} << QStringList {} << false;
        // Exceptions for trusted-only scriptlets are kept from any list, and the alias trusted-set
        // resolves to trusted-set-constant.
        QTest::newRow("exception of a trusted one from any list")
            << "bild.de#@#+js(trusted-set, a, 1)" << false << kept << "trusted-set-constant"
            << QStringList {"bild.de"} << QStringList {} << true;
        QTest::newRow("unknown name")
            << "example.com##+js(no-such-thing, a)" << false << int(ScriptletVerdict::UnknownName)
            << "" << QStringList {} << QStringList {} << false;
        // An empty call outside an exception is malformed.
        QTest::newRow("empty call")
            << "example.com##+js()" << false << int(ScriptletVerdict::Malformed) << ""
            << QStringList {} << QStringList {} << false;
        // A Unicode domain is stored in ACE form.
        QTest::newRow("unicode domain")
            << "пример.рф##+js(aopr, x)" << false << kept << "abort-on-property-read"
            << QStringList {"xn--e1afmkfd.xn--p1ai"} << QStringList {} << false;
    }

    void lines()
    {
        QFETCH(QString, line);
        QFETCH(bool, trusted);
        QFETCH(int, verdict);
        QFETCH(QString, name);
        QFETCH(QStringList, include);
        QFETCH(QStringList, exclude);
        QFETCH(bool, exception);

        const QByteArray bytes = line.toUtf8();
        const std::string_view text(bytes.constData(), size_t(bytes.size()));
        const size_t at = scriptletMarkerAt(text);
        // Every row must contain a scriptlet marker.
        QVERIFY(at != std::string_view::npos);
        ScriptletRule rule;
        QCOMPARE(int(parseScriptletRule(text, at, trusted, rule)), verdict);
        ParsedList list;
        list.trusted = trusted;
        // Both the direct parser and parseFilterLine must agree: the line is accepted only when
        // the verdict is Kept.
        QCOMPARE(parseFilterLine(text, list), verdict == int(ScriptletVerdict::Kept));
        if (verdict != int(ScriptletVerdict::Kept))
            return;
        QCOMPARE(list.scriptletRules.size(), size_t(1));
        // A kept line lands only among the scriptlet rules.
        QVERIFY(list.cosmeticRules.empty() && list.networkRules.empty());
        QCOMPARE(QString::fromStdString(rule.name), name);
        // A missing domain list and an empty one both map to an empty QStringList.
        const auto toList = [](const std::optional<std::vector<std::string>> &domains) {
            QStringList out;
            if (domains) {
                for (const std::string &domain : *domains)
                    out << QString::fromStdString(domain);
            }
            return out;
        };
        QCOMPARE(toList(rule.includeDomains), include);
        QCOMPARE(toList(rule.excludeDomains), exclude);
        QCOMPARE(rule.exception, exception);
    }

    void selection_data()
    {
        QTest::addColumn<QByteArray>("rules");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("calls");

        const QByteArray base = "example.com##+js(aopr, ads)\n"
                                "##+js(nowebrtc)\n";
        // Calls from host-specific rules come before generic ones, and a subdomain of example.com
        // matches.
        QTest::newRow("specific before generic")
            << base << "https://www.example.com/"
            << QStringList {"abort-on-property-read(ads)", "nowebrtc()"};
        QTest::newRow("other host: generic only")
            << base << "https://example.org/" << QStringList {"nowebrtc()"};
        // Aliases are resolved before comparing, so an exception by full name cancels a rule
        // written as aopr.
        QTest::newRow("exception by alias")
            << base + "example.com#@#+js(abort-on-property-read, ads)\n"
            << "https://example.com/" << QStringList {"nowebrtc()"};
        // An exception cancels only a call with the same arguments.
        QTest::newRow("exception with other arguments leaves it")
            << base + "example.com#@#+js(aopr, other)\n"
            << "https://example.com/" << QStringList {"abort-on-property-read(ads)", "nowebrtc()"};
        // An empty exception cancels every call on that domain and its subdomains, generic calls
        // included.
        QTest::newRow("exception for every scriptlet")
            << base + "example.com#@#+js()\n"
            << "https://a.example.com/" << QStringList {};
        // A generic exception cancels that scriptlet on every host.
        QTest::newRow("generic exception")
            << base + "#@#+js(nowebrtc)\n"
            << "https://example.com/" << QStringList {"abort-on-property-read(ads)"};
        // $generichide drops only generic scriptlets, while $elemhide below drops all of them.
        QTest::newRow("generichide")
            << base + "@@||example.com^$generichide\n"
            << "https://example.com/" << QStringList {"abort-on-property-read(ads)"};
        QTest::newRow("elemhide") << base + "@@||example.com^$elemhide\n"
                                  << "https://example.com/" << QStringList {};
        QTest::newRow("entity") << QByteArray("example.*##+js(set, a, 1)\n")
                                << "https://www.example.co.uk/"
                                << QStringList {"set-constant(a|1)"};
        // The negated subdomain wins over the included parent domain.
        QTest::newRow("negated subdomain")
            << QByteArray("~shop.example.com,example.com##+js(set, a, 1)\n")
            << "https://shop.example.com/" << QStringList {};
        // Both rules resolve to the same name and arguments, so the call appears once.
        QTest::newRow("same call from two rules once")
            << QByteArray("example.com##+js(set, a, 1)\nwww.example.com##+js(set-constant, a, 1)\n")
            << "https://www.example.com/" << QStringList {"set-constant(a|1)"};
        // A URL without a host gets no calls.
        QTest::newRow("no host") << base << "data:text/html,x" << QStringList {};
    }

    void selection()
    {
        QFETCH(QByteArray, rules);
        QFETCH(QString, url);
        QFETCH(QStringList, calls);
        QCOMPARE(callsFor(engineOf(rules), url.toUtf8().constData()), calls);
    }

    // A stored engine takes the section back exactly; damaged bytes are refused.
    void storedSection()
    {
        std::vector<ParsedList> lists;
        lists.push_back(parseFilterText("example.com,~a.example.com##+js(set, x, 1)\n"
                                        "example.*##+js(acs, atob, \"a, b\")\n"
                                        "##+js(nowebrtc)\n"
                                        "b.example.com#@#+js(nowebrtc)\n"));
        const auto engine = FilterEngine::build(std::move(lists));
        QByteArray bytes;
        // Serialize and load, then compare the selections for hosts that hit an include, an
        // exclude, an exception and no rule.
        engine->scriptletIndex().serialize(bytes);
        ScriptletIndex loaded;
        QVERIFY(loaded.load(bytes));
        for (const char *host : {"example.com", "a.example.com", "b.example.com", "example.de"}) {
            QCOMPARE(loaded.select(host, false, false),
                engine->scriptletIndex().select(host, false, false));
        }
        // A truncated section fails to load and leaves the index empty.
        QByteArray cut = bytes.left(bytes.size() - 3);
        QVERIFY(!loaded.load(cut));
        QVERIFY(loaded.empty());
        QByteArray wrong = bytes;
        // Changing the first byte alone is enough to make the load fail.
        wrong[0] = 'X';
        QVERIFY(!loaded.load(wrong));
    }

    // The page script carries the part of every scriptlet a call names, and only those.
    void pageScriptParts()
    {
        // Each known name, when called for a host, must bring its own part, keyed as F['name'],
        // into the script.
        for (const std::string_view name : scriptletNames()) {
            ScriptletPageData data;
            data.hosts.push_back(
                {"example.com", {{std::string(name), "[\"" + std::string(name) + "\"]"}}});
            const std::string script = buildScriptletScript(data);
            const std::string part = "F['" + std::string(name) + "']";
            QVERIFY2(script.find(part) != std::string::npos, name.data());
        }
        ScriptletPageData one;
        one.generic.push_back({"nowebrtc", "[\"nowebrtc\"]"});
        const std::string script = buildScriptletScript(one);
        QVERIFY(script.find("F['nowebrtc']") != std::string::npos);
        // Parts of scriptlets that are never called are left out.
        QVERIFY(script.find("F['set-constant']") == std::string::npos);
        // Page data with no calls gives an empty script.
        QVERIFY(buildScriptletScript(ScriptletPageData()).empty());
    }
};

QTEST_GUILESS_MAIN(TestScriptletRule)
#include "tst_scriptletrule.moc"
