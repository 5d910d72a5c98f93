// Renders the first windows in both designs into PNG files for a visual check:
//   ui_screenshots <output folder>
// Run through tools/screenshots.sh, which sets up a throw-away home and an X server.
#include "app/appsettings.h"
#include "profile/profilestore.h"
#include "profile/profilewindow.h"
#include "ui/dialogs.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QWidget>

using namespace orv::app;

namespace {

QString g_out;

bool save(QWidget *widget, const QString &name)
{
    const QString path = g_out + QLatin1Char('/') + name + QStringLiteral(".png");
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Grabs the next modal dialog once it is on screen, then closes it.
void grabNextModal(const QString &name)
{
    QTimer::singleShot(400, [name] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        save(modal, name);
        modal->close();
    });
}

void iconSheet(const QString &design)
{
    Theme &theme = Theme::instance();
    QWidget sheet;
    sheet.setObjectName(QStringLiteral("Root"));
    auto *grid = new QGridLayout(&sheet);
    const QStringList names = Theme::iconNames();
    for (int i = 0; i < names.size(); ++i) {
        auto *icon = new QLabel(&sheet);
        icon->setPixmap(theme.renderIcon(names[i], 24));
        auto *small = new QLabel(&sheet);
        small->setPixmap(theme.renderIcon(names[i], 16, theme.accent));
        auto *label = new QLabel(names[i], &sheet);
        label->setObjectName(QStringLiteral("Mute"));
        const int row = i / 5, col = (i % 5) * 3;
        grid->addWidget(icon, row, col);
        grid->addWidget(small, row, col + 1);
        grid->addWidget(label, row, col + 2);
    }
    sheet.show();
    QApplication::processEvents();
    save(&sheet, QStringLiteral("icons-") + design);
}

// The welcome page on an empty store, then the unlock page with three profiles listed.
void profilePages(const QString &design)
{
    const orv::core::ProfileStore store;
    for (const auto &profile : store.listProfiles())
        store.removeProfile(profile.id);
    orv::core::AppSettings settings;
    {
        ProfileWindow window(settings);
        window.show();
        QTest::qWait(200);
        save(&window, QStringLiteral("welcome-") + design);
    }
    using orv::core::ProfileProtection;
    store.createProfile(QStringLiteral("Arbeit"), ProfileProtection::LinuxAccount);
    store.createProfile(QStringLiteral("Alter Laptop"), ProfileProtection::WindowsAccount);
    settings.lastProfile =
        store.createProfile(QStringLiteral("Privat"), ProfileProtection::Password).id;
    {
        ProfileWindow window(settings);
        window.show();
        QTest::qWait(200);
        save(&window, QStringLiteral("unlock-") + design);
    }
    for (const auto &profile : store.listProfiles())
        store.removeProfile(profile.id);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(g_out);

    Theme &theme = Theme::instance();
    theme.loadFonts();
    for (const QString design : {"Neon", "Dark"}) {
        theme.apply(design);
        theme.installOn(&app);
        const QString suffix = design.toLower();
        iconSheet(suffix);
        profilePages(suffix);

        grabNextModal(QStringLiteral("message-") + suffix);
        showMessage(nullptr, QStringLiteral("Profil löschen"),
            QStringLiteral("Profil „Privat“ mit allen Lesezeichen, Verlauf, Cookies und "
                           "gespeicherten Logins endgültig löschen?"),
            MessageButtons::YesNo, MessageKind::Warning);
        grabNextModal(QStringLiteral("ask-") + suffix);
        askText(nullptr, QStringLiteral("Ordner umbenennen"), QStringLiteral("Neuer Name:"),
            QStringLiteral("Nachrichten"));
    }
    return 0;
}
