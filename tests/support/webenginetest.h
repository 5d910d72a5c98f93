#pragma once

#include "engine/orvscheme.h"

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <functional>
#include <memory>

namespace orv::test {

// Prepares a web-engine test process before its application object exists: the Chromium
// switches of the environment (set by the test registration) plus the extra ones and the
// host-resolver rules that send the test's host names to local servers, and the "orv" scheme.
// Qt's, Mesa's and Chromium's shader caches are switched off as the program's start-up does:
// they are no browsing data, but would land in the home folder on the engine's own schedule.
// Header only: for tests that link the web engine.
inline void prepareWebEngineTest(const QString &hostRules, const QByteArray &extraSwitches = {})
{
    QByteArray switches =
        qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --disable-gpu-shader-disk-cache";
    if (!extraSwitches.isEmpty())
        switches += ' ' + extraSwitches;
    switches += " --host-resolver-rules=\"" + hostRules.toUtf8() + '"';
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", switches);
    qputenv("MESA_SHADER_CACHE_DISABLE", "true");
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    app::registerOrvScheme();
}

// Runs the script in the page and waits for its answer (10 s at most).
inline QVariant evaluate(
    QWebEnginePage *page, const QString &script, quint32 world = QWebEngineScript::ApplicationWorld)
{
    // The answer goes into shared state: a page answers every script still pending when it is
    // deleted, and an answer after the wait must not write into this finished call's frame.
    struct Answer
    {
        QVariant value;
        bool done = false;
    };
    const auto answer = std::make_shared<Answer>();
    page->runJavaScript(script, world, [answer](const QVariant &value) {
        answer->value = value;
        answer->done = true;
    });
    if (!QTest::qWaitFor([&] { return answer->done; }, 10000))
        qWarning("script did not answer: %s", qPrintable(script));
    return answer->value;
}

// Runs the test object in an application named like the program; started runs once the
// application exists.
template<class Test>
int runWebEngineTest(int argc, char **argv, const std::function<void()> &started = {})
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veilport"));
    QApplication::setOrganizationName(QStringLiteral("Tessmark"));
    if (started)
        started();
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace orv::test
