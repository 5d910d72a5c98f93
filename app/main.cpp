// The composition root: one browser process from start to exit. The order of the steps is
// binding, since Chromium reads its switches, sandbox and schemes before the application
// object exists.

#include "app/appsettings.h"
#include "app/chromiumswitches.h"
#include "app/commandline.h"
#include "app/coredumps.h"
#include "app/gpuprobe.h"
#include "app/iconrenderer.h"
#include "app/instancechannel.h"
#include "app/messagelog.h"
#include "app/sandboxprobe.h"
#include "app/sessionbus.h"
#include "app/terminationsignals.h"
#include "engine/browserengine.h"
#include "engine/orvscheme.h"
#include "profile/profilesession.h"
#include "profile/profilewindow.h"
#include "ui/mainwindow.h"
#include "ui/theme.h"
#include "update/companyedition.h"
#include "widevine/widevinelibrary.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocalServer>
#include <QLocale>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QSessionManager>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

using namespace orv;

namespace {

QStringList argumentList(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// Runs the callback once the window is on screen with its first picture drawn.
class ExposureWatch : public QObject
{
public:
    ExposureWatch(QWindow *window, std::function<void()> callback)
        : QObject(window)
        , m_window(window)
        , m_callback(std::move(callback))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && m_window->isExposed()) {
            m_window->removeEventFilter(this);
            // The window draws itself while this event is handled; the callback comes after.
            QTimer::singleShot(0, this, [this] {
                m_callback();
                deleteLater();
            });
        }
        return false;
    }

private:
    QWindow *m_window;
    std::function<void()> m_callback;
};

void whenExposed(QWindow *window, std::function<void()> callback)
{
    if (window)
        new ExposureWatch(window, std::move(callback));
}

void installTranslators(QApplication &application)
{
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const QString &name : {QStringLiteral("qtbase_de"), QStringLiteral("qtwebengine_de")}) {
        auto *translator = new QTranslator(&application);
        if (translator->load(name, directory))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The process holds the profile key and decrypted pages: no core dump, for the web engine's
    // processes neither. And no bus daemon launched on our behalf that would outlive us.
    orv::core::disableCoreDumps();
    orv::core::preventSessionBusLaunch();

    const QStringList arguments = argumentList(argc, argv);

    // "--render-icon" wins over everything else.
    if (const auto iconArgument = core::renderIconArgument(arguments))
        return app::runIconRendering(*iconArgument, argc, argv);

    const core::CommandLine commandLine = core::parseCommandLine(arguments);
    if (commandLine.printVersion) {
        std::printf("Veilport %s\n", ORV_VERSION);
        return 0;
    }

    const bool sandboxUsable = core::probeSandbox();

    bool drm = true;
    QString widevineLibrary;
    {
        core::AppSettings startSettings;
        startSettings.load();
        drm = startSettings.drm;
        if (drm)
            widevineLibrary = core::installedWidevineLibrary();
    }
    // Without a usable GPU every frame would go through the software OpenGL of the graphics
    // library: draw in software directly instead, in Chromium and in Qt Quick.
    const bool softwareRendering =
        core::softwareRenderingChosen(qgetenv("VEILPORT_NO_GPU") == "1", core::probeGpu());
    const QStringList switches =
        core::chromiumSwitches(drm, widevineLibrary, sandboxUsable, softwareRendering)
        + core::chromiumLogSwitches(qgetenv("VEILPORT_DEBUG") == "1");
    core::setWidevineActive(!widevineLibrary.isEmpty()
        && switches.contains(QStringLiteral("--widevine-path=") + widevineLibrary));

    for (const auto &[name, value] :
        core::chromiumEnvironment(switches, qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), sandboxUsable))
        qputenv(name.constData(), value);
    for (const auto &[name, value] : core::renderingEnvironment(
             softwareRendering, qgetenv("QT_QUICK_BACKEND"), qgetenv("QT_XCB_GL_INTEGRATION")))
        qputenv(name.constData(), value);

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    // Shader caches would leave files of the session under ~/.cache.
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache, true);
    qputenv("MESA_SHADER_CACHE_DISABLE", "true");
    app::registerOrvScheme();
    qInstallMessageHandler(core::logMessage);

    auto application = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veilport"));
    QApplication::setOrganizationName(QStringLiteral("Tessmark"));
    QApplication::setApplicationVersion(QStringLiteral(ORV_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("veilport"));
    QApplication::setQuitOnLastWindowClosed(false);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    installTranslators(*application);

    if (app::handOverToRunningInstance(commandLine.startUrls))
        return 0;
    std::unique_ptr<QLocalServer> server = app::listenForInstances();
    // The filter lists belong to no profile: they compile while the profile opens.
    app::BrowserEngine::compileFiltersAhead();

    app::loadCompanyEdition();
    app::Theme &theme = app::Theme::instance();
    app::applyCompanyBranding(theme);
    theme.loadFonts();

    core::AppSettings settings;
    settings.load();
    theme.apply(settings.theme);
    theme.installOn(application.get());

    // The profile window stays on screen while the browser's window is being built.
    std::unique_ptr<app::ProfileWindow> chooser;
    std::unique_ptr<app::ProfileSession> session =
        app::ProfileWindow::chooseSession(settings, commandLine.forceChooser, chooser);
    if (!session) {
        if (server)
            server->close();
        server.reset();
        application.reset();
        return 0;
    }
    settings.lastProfile = session->info().id;
    settings.save();

    // From here on the profile is open. A request to end the process (kill, a closed terminal,
    // Ctrl+C) waits until the window exists and then goes through its close, which saves the
    // profile and removes the working folder, instead of killing the process with the profile
    // decrypted and its last changes unsaved.
    core::TerminationSignals terminationSignals;

    // The engine takes the session over; it saves and closes it when the window shuts it down.
    const bool crashRecovered = session->recovered();
    auto engine = std::make_unique<app::BrowserEngine>(std::move(session));

    auto window = std::make_unique<app::MainWindow>(
        engine.get(), settings, commandLine.startUrls, crashRecovered, sandboxUsable);
    bool profileSwitchRequested = false;
    bool restartRequested = false;
    if (server) {
        app::serveHandOvers(
            server.get(), window.get(), [target = window.get()](const QStringList &urls) {
                target->openFromOtherInstance(urls);
            });
    }
    QObject::connect(
        window.get(), &app::MainWindow::finished, application.get(), [&, target = window.get()] {
            profileSwitchRequested = target->profileSwitchRequested();
            restartRequested = target->restartRequested();
            target->close();
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        });
    QObject::connect(&terminationSignals, &core::TerminationSignals::received, window.get(),
        [target = window.get()](int) { target->requestClose(); });
    // The end of the desktop session: the session manager may end the process as soon as the
    // data is committed, so the profile is saved and closed before answering.
    QObject::connect(application.get(), &QGuiApplication::commitDataRequest, window.get(),
        [target = window.get()](QSessionManager &) { target->closeAndWait(); });
    window->show();
    if (chooser) {
        // Closed once the new window has drawn itself, or after a few seconds at most (a window
        // manager that never shows it must not leave the chooser blocking it).
        app::ProfileWindow *shown = chooser.release();
        shown->setAttribute(Qt::WA_DeleteOnClose);
        const QPointer<app::ProfileWindow> guarded(shown);
        const auto closeChooser = [guarded] {
            if (guarded)
                guarded->close();
        };
        whenExposed(window->windowHandle(), closeChooser);
        QTimer::singleShot(3000, closeChooser);
    }

    const int exitCode = QApplication::exec();

    window.reset();
    engine.reset();
    if (server)
        server->close();
    if (profileSwitchRequested)
        QProcess::startDetached(
            QCoreApplication::applicationFilePath(), {QStringLiteral("--profilwahl")});
    else if (restartRequested)
        QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
    server.reset();
    application.reset();
    return exitCode;
}
