/*
 * Exercises the application's Theme singleton through Qt Test: palette choice by name, colour
 * helpers, the generated style sheet and CSS variables, the bundled fonts and their weights, and
 * the icon table with its rendering, caching and icon states. Every test shares the one instance
 * held in the fixture, so init clears company colours and reapplies Neon before each case. Each
 * test that installs the sheet on the application clears it again at its end. A message handler
 * chained in front of the previous one turns style sheet parse warnings into a failure. A
 * constructor function forces a scale factor of 2 before the application exists, so icon sizes are
 * checked in device pixels.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using orv::app::Theme;

// Run on a "screen" with device pixel ratio 2, so that icon sizes are checked in device pixels.
static void scaleScreen()
{
    // Q_CONSTRUCTOR_FUNCTION runs this before main, so the variable is in place before QTEST_MAIN
    // constructs the application that reads it; iconsHonourDevicePixelRatio relies on the
    // resulting ratio of 2.
    qputenv("QT_SCALE_FACTOR", "2");
}
Q_CONSTRUCTOR_FUNCTION(scaleScreen)

namespace {

// Messages gathered while collectWarnings is installed; the test empties the list before
// installing the handler, so only its own warnings are judged.
QStringList g_warnings;
// Handler that was active before collectWarnings; collectWarnings forwards to it, and the test
// reinstalls it when done.
QtMessageHandler g_previous = nullptr;

void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Only warnings and criticals are recorded, so debug or info output never fails the test.
    if (type == QtWarningMsg || type == QtCriticalMsg)
        g_warnings << message;
    // Forwarding keeps every message visible in the usual test log as well.
    g_previous(type, context, message);
}

// The share of pixels that the icon paints at all.
double coverage(const QImage &image)
{
    // Counts pixels with any alpha above zero, so anti-aliased edges count as painted; e.g. 100
    // painted pixels of a 48x48 image give 100/2304, about 0.043.
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            painted += qAlpha(image.pixel(x, y)) > 0;
    return double(painted) / (image.width() * image.height());
}

// How much a widget draws over its own background: each pixel's brightness distance from the
// corner pixel, summed. Thicker stems of the same text give more.
double ink(QWidget &widget)
{
    // Converting to RGB32 drops alpha, so qGray sees the colours as drawn; the pixel at (0, 0) is
    // taken as the background, which holds while no glyph reaches that corner.
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int background = qGray(image.pixel(0, 0));
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += std::abs(qGray(image.pixel(x, y)) - background);
    return sum;
}

// Shared text for the weight tests, so every compared label draws the same glyphs and only the
// weight differs.
const QString sample = QStringLiteral("Hamburgefonstiv Lesezeichen 0123");

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT
private:
    // Reference to the shared singleton: whatever one test applies persists into the next unless
    // init resets it.
    Theme &theme = Theme::instance();

private Q_SLOTS:
    void init()
    {
        // Clears the override first, since apply reads company colours, as companyColoursOverride
        // shows; without this an earlier test's overrides would leak into Neon.
        theme.setCompanyColours(nullptr);
        theme.apply(QStringLiteral("Neon"));
    }

    void paletteByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("bg0");
        QTest::addColumn<QString>("accent");
        // Empty and unknown names are expected to land on Neon's values, and the lower-case row
        // expects "dark" to select Dark.
        QTest::newRow("Neon") << "Neon" << false << "#050912"
                              << "#00e5ff";
        QTest::newRow("Dark") << "Dark" << true << "#1b1b1f"
                              << "#4c9dff";
        QTest::newRow("lower-case dark") << "dark" << true << "#1b1b1f"
                                         << "#4c9dff";
        QTest::newRow("empty") << "" << false << "#050912"
                               << "#00e5ff";
        QTest::newRow("unknown") << "Pastell" << false << "#050912"
                                 << "#00e5ff";
    }
    void paletteByName()
    {
        QFETCH(QString, name);
        QFETCH(bool, dark);
        QFETCH(QString, bg0);
        QFETCH(QString, accent);
        theme.apply(name);
        QCOMPARE(theme.isDark, dark);
        // Shadows are expected exactly when the palette is light, so one column checks both flags.
        QCOMPARE(theme.shadows, !dark);
        QCOMPARE(theme.bg0.name(), bg0);
        QCOMPARE(theme.accent.name(), accent);
    }

    void colourHelpers()
    {
        // Channels are printed as decimal integers and the alpha factor as given: #050912 becomes
        // 5, 9, 18.
        QCOMPARE(orv::app::rgba(QColor("#050912"), 0.82), QStringLiteral("rgba(5,9,18,0.82)"));
        QCOMPARE(orv::app::rgba(QColor("#00E5FF"), 0.45), QStringLiteral("rgba(0,229,255,0.45)"));
        // Mixing transparent black with opaque white at 0.5 gives 127.5 for red and alpha, which
        // the helper is expected to turn into 128.
        const QColor half = orv::app::mix(QColor(0, 0, 0, 0), QColor(255, 255, 255, 255), 0.5);
        QCOMPARE(half.red(), 128);
        QCOMPARE(half.alpha(), 128);
    }

    void styleSheetIsFilled()
    {
        // A %NAME% token left in the sheet is a template placeholder that apply did not fill; the
        // failure message shows the first one found.
        for (const QString name : {"Neon", "Dark"}) {
            theme.apply(name);
            const QString css = theme.styleSheet();
            const QRegularExpression leftover(QStringLiteral("%[A-Z0-9]+%"));
            QVERIFY2(!leftover.match(css).hasMatch(), qPrintable(leftover.match(css).captured()));
            QVERIFY(css.contains(QStringLiteral("background: %1;").arg(theme.bg0.name())));
        }
        theme.apply(QStringLiteral("Neon"));
        // Neon's bg0 #050912 at alpha 0.82, in the format the rgba helper produces.
        QVERIFY(theme.styleSheet().contains(QStringLiteral("background: rgba(5,9,18,0.82);")));
        // The family is written in quotes, so names containing spaces stay one value.
        QVERIFY(
            theme.styleSheet().contains(QStringLiteral("font-family: \"%1\"").arg(theme.uiFamily)));
    }

    void companyColoursOverride()
    {
        auto colours = std::make_shared<QMap<QString, QColor>>();
        colours->insert(QStringLiteral("AccentColor"), QColor("#123456"));
        colours->insert(QStringLiteral("SuccessColor"), QColor("#abcdef"));
        // An invalid QColor is expected to be ignored: bg1 keeps the Dark value #232327 checked
        // below.
        colours->insert(QStringLiteral("Bg1Color"), QColor());
        theme.setCompanyColours(colours);
        theme.apply(QStringLiteral("Dark"));

        QCOMPARE(theme.accent.name(), QStringLiteral("#123456"));
        // SuccessColor was supplied as #abcdef yet Dark's #5ccb8a stays, so not every key in the
        // map overrides its colour.
        QCOMPARE(theme.success.name(), QStringLiteral("#5ccb8a"));
        QCOMPARE(theme.bg1.name(), QStringLiteral("#232327"));
        const QString css = theme.styleSheet();
        QVERIFY(css.contains(QStringLiteral("color: #123456;")));
        // #123456 is 18, 52, 86 in decimal; the accent's translucent variants at alphas 0.45, 0.18
        // and 0.08 must follow the override.
        QVERIFY(css.contains(QStringLiteral("rgba(18,52,86,0.45)")));
        QVERIFY(css.contains(QStringLiteral("rgba(18,52,86,0.18)")));
        QVERIFY(css.contains(QStringLiteral("rgba(18,52,86,0.08)")));
        // No trace of the built-in Dark accent may remain anywhere in the sheet.
        QVERIFY(!css.contains(QStringLiteral("#4c9dff")));
        QVERIFY(theme.cssVariables().contains(QStringLiteral("--accent:#123456;")));

        // Clearing here, not only in init, checks that a reapply without overrides restores the
        // built-in accent.
        theme.setCompanyColours(nullptr);
        theme.apply(QStringLiteral("Dark"));
        QCOMPARE(theme.accent.name(), QStringLiteral("#4c9dff"));
    }

    void cssVariablesInOrder()
    {
        // Neon is active from init; the string fixes both the values and the order of the fifteen
        // variables, with no semicolon after the last.
        QCOMPARE(theme.cssVariables(),
            QStringLiteral(":root{--bg0:#050912;--bg1:#0a111f;--bg2:#0f1a2d;--bg3:#16253f;"
                           "--line:#1c2b45;--linebright:#2e4568;--text:#e6edf7;"
                           "--textdim:#9aabc7;--textmute:#5e7092;--accent:#00e5ff;"
                           "--accent2:#7c4dff;--accent3:#ff2bd6;--success:#2bffa3;"
                           "--warning:#ffc24d;--danger:#ff4d6d}"));
    }

    void fontsLoadFromResources()
    {
        // loadFonts fills uiFamily and monoFamily; QFontInfo then checks the families actually
        // resolve to those fonts, not merely that QFont was asked for them.
        theme.loadFonts();
        // The variable build names its default instance, so the family may carry a style word.
        QVERIFY2(
            theme.uiFamily.startsWith(QLatin1String("Space Grotesk")), qPrintable(theme.uiFamily));
        QCOMPARE(theme.monoFamily, QStringLiteral("JetBrains Mono"));
        QCOMPARE(QFontInfo(theme.uiFont(13, 400)).family(), theme.uiFamily);
        QCOMPARE(QFontInfo(theme.monoFont(12)).family(), theme.monoFamily);
        // Weight 600 on the CSS scale is expected to map onto QFont::DemiBold, and UI fonts to ask
        // for no hinting.
        QCOMPARE(theme.uiFont(13, 600).weight(), QFont::DemiBold);
        QCOMPARE(theme.uiFont(13, 400).hintingPreference(), QFont::PreferNoHinting);
    }

    // Each weight the interface asks for is drawn from its own file: stems get darker from Light
    // to Bold, where one default instance would draw Light for 300 to 600 alike.
    void labelsDrawTheirWeight()
    {
        theme.loadFonts();
        QList<double> inks;
        // Weights are taken in the order of uiFontWeights; the step check below expects ink to
        // rise along that order.
        for (int weight : orv::app::uiFontWeights) {
            QLabel label(sample);
            label.setFont(theme.uiFont(20, weight));
            // adjustSize fits the label to its text, so each ink sum covers the same text at a
            // different weight.
            label.adjustSize();
            const QFontInfo info(label.font());
            QCOMPARE(info.family(), theme.uiFamily);
            // QFontInfo reports the weight of the font actually matched, so a file of the wrong
            // weight fails here before any pixels are compared.
            QCOMPARE(info.weight(), weight);
            inks << ink(label);
        }
        // Measured here: x1.27 from 300 to 400, x1.37 to 600, x1.08 to 700; one file for all
        // weights gives x1.00.
        for (qsizetype i = 1; i < inks.size(); ++i) {
            // Each neighbouring pair must darken by more than 3 percent; e.g. ink 1000 followed by
            // 1270 gives a step of 1.27.
            const double step = inks[i] / inks[i - 1];
            QVERIFY2(step > 1.03,
                qPrintable(QStringLiteral("weight %1 to %2: ink x%3")
                               .arg(orv::app::uiFontWeights[i - 1])
                               .arg(orv::app::uiFontWeights[i])
                               .arg(step)));
        }
        // Across the whole range the heaviest weight must carry over 1.6 times the ink of the
        // lightest.
        QVERIFY2(inks.last() / inks.first() > 1.6,
            qPrintable(QString::number(inks.last() / inks.first())));
    }

    // The weights of the style sheet reach the glyphs: the two halves of the brand name differ
    // only in weight (700 and 300).
    void styleSheetWeightsReachTheGlyphs()
    {
        theme.loadFonts();
        // installOn puts the generated sheet on the application; its rules for the objects named
        // BrandOrv and BrandAne supply the weights checked below.
        theme.installOn(qApp);
        QLabel bold(sample);
        bold.setObjectName(QStringLiteral("BrandOrv"));
        QLabel light(sample);
        light.setObjectName(QStringLiteral("BrandAne"));
        for (QLabel *label : {&bold, &light}) {
            // The same colours on both labels leave weight as the only difference in ink.
            label->setStyleSheet(QStringLiteral("color: white; background: black;"));
            // ensurePolished applies the style sheets now, so font() already carries the weight
            // before adjustSize measures the text.
            label->ensurePolished();
            label->adjustSize();
        }
        QCOMPARE(bold.font().weight(), QFont::Bold);
        QCOMPARE(light.font().weight(), QFont::Light);
        const double ratio = ink(bold) / ink(light);
        // Cleared before the ratio check, so the sheet is gone even if that check fails.
        qApp->setStyleSheet(QString());
        QVERIFY2(ratio > 1.6, qPrintable(QString::number(ratio)));
    }

    // Every widget class and sub-control of the template is polished with the generated sheet;
    // Qt reports a sheet it cannot parse as a warning.
    void styleSheetParsesWithoutWarnings()
    {
        // The list is emptied and the handler chained before any sheet is applied, so warnings
        // from both designs are gathered.
        g_warnings.clear();
        g_previous = qInstallMessageHandler(collectWarnings);
        for (const QString name : {"Neon", "Dark"}) {
            theme.apply(name);
            theme.installOn(qApp);
            // Rebuilt for each design; the object names Root, Address, Primary, Nav and Mono match
            // names the sheet is expected to select.
            QWidget root;
            root.setObjectName(QStringLiteral("Root"));
            auto *layout = new QVBoxLayout(&root);
            auto *address = new QLineEdit(&root);
            address->setObjectName(QStringLiteral("Address"));
            layout->addWidget(address);
            auto *combo = new QComboBox(&root);
            combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
            layout->addWidget(combo);
            layout->addWidget(new QSpinBox(&root));
            auto *check = new QCheckBox(QStringLiteral("c"), &root);
            check->setChecked(true);
            layout->addWidget(check);
            layout->addWidget(new QRadioButton(QStringLiteral("r"), &root));
            auto *primary = new QPushButton(QStringLiteral("p"), &root);
            primary->setObjectName(QStringLiteral("Primary"));
            layout->addWidget(primary);
            auto *nav = new QToolButton(&root);
            nav->setObjectName(QStringLiteral("Nav"));
            layout->addWidget(nav);
            auto *bar = new QProgressBar(&root);
            bar->setValue(40);
            layout->addWidget(bar);
            auto *scroll = new QScrollArea(&root);
            // Forty lines give the scroll area content to scroll; its scroll bar is painted
            // further down.
            auto *inner = new QLabel(QStringLiteral("x\n").repeated(40));
            inner->setObjectName(QStringLiteral("Mono"));
            scroll->setWidget(inner);
            layout->addWidget(scroll);
            // Showing and waiting for exposure makes Qt polish and paint each widget with the
            // sheet, which is when a bad rule is reported.
            root.show();
            QVERIFY(QTest::qWaitForWindowExposed(&root));
            QMenu menu;
            menu.addAction(QStringLiteral("eins"));
            menu.addSeparator();
            // A separator and a disabled entry bring the menu's separator and disabled-item rules
            // into play.
            menu.addAction(QStringLiteral("zwei"))->setEnabled(false);
            menu.popup(QPoint(10, 10));
            QVERIFY(QTest::qWaitForWindowExposed(&menu));
            combo->showPopup();
            // The short wait lets the combo popup show and paint before it is hidden.
            QTest::qWait(50);
            combo->hidePopup();
            // grab paints the scroll bar off screen, reaching its sub-control rules without user
            // interaction.
            scroll->verticalScrollBar()->grab();
        }
        qInstallMessageHandler(g_previous);
        // All collected warnings are joined into the failure message.
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
        qApp->setStyleSheet(QString());
    }

    void iconTableIsComplete()
    {
        const QStringList names = Theme::iconNames();
        // The table is pinned at 49 names, so adding or removing an icon must update this count.
        QCOMPARE(names.size(), 49);
        QSet<QString> drawings;
        for (const QString &name : names) {
            const QString markup = Theme::iconMarkup(name);
            QVERIFY2(!markup.isEmpty(), qPrintable(name));
            // A set of markup strings: if two names share one drawing the set ends smaller than
            // the list.
            drawings.insert(markup);
            // At device pixel ratio 2 the 24 px icon is a 48x48 image; painting between 3 and 70
            // percent of it rules out blank and solid-filled results.
            const double painted = coverage(theme.renderIcon(name, 24).toImage());
            QVERIFY2(painted > 0.03 && painted < 0.7, qPrintable(name));
        }
        QCOMPARE(drawings.size(), names.size());
    }

    void unknownIconDrawsInfo()
    {
        // Unknown names are expected to fall back to the info drawing, identical pixel for pixel
        // at the same size and colour.
        const QImage info = theme.renderIcon(QStringLiteral("info"), 20, theme.accent).toImage();
        const QImage unknown =
            theme.renderIcon(QStringLiteral("no-such-icon"), 20, theme.accent).toImage();
        QCOMPARE(unknown, info);
    }

    void filledStarUsesIconColour()
    {
        const QImage star =
            theme.renderIcon(QStringLiteral("star-filled"), 24, theme.warning).toImage();
        const QImage outline =
            theme.renderIcon(QStringLiteral("star"), 24, theme.warning).toImage();
        // Two pixels below the middle of the 48x48 image, i.e. (24, 26): inside the filled star,
        // but transparent in the outline.
        const QPoint centre(star.width() / 2, star.height() / 2 + 2);
        // QColor built from a QRgb ignores alpha, so only the RGB part must equal the warning
        // colour.
        QCOMPARE(QColor(star.pixel(centre)).name(), theme.warning.name());
        QCOMPARE(qAlpha(outline.pixel(centre)), 0);
        QVERIFY(coverage(star) > coverage(outline));
    }

    void iconsAreCachedUntilApply()
    {
        const QPixmap first = theme.renderIcon(QStringLiteral("home"), 16, theme.accent);
        // Equal cache keys mean the same cached pixmap came back; another size is a separate
        // entry, and apply drops the cache even when it reapplies the same design.
        QCOMPARE(theme.renderIcon(QStringLiteral("home"), 16, theme.accent).cacheKey(),
            first.cacheKey());
        QVERIFY(theme.renderIcon(QStringLiteral("home"), 18, theme.accent).cacheKey()
            != first.cacheKey());
        theme.apply(QStringLiteral("Neon"));
        QVERIFY(theme.renderIcon(QStringLiteral("home"), 16, theme.accent).cacheKey()
            != first.cacheKey());
    }

    void iconsHonourDevicePixelRatio()
    {
        // Holds only because scaleScreen set the scale factor to 2 before the application started.
        QCOMPARE(qApp->devicePixelRatio(), 2.0);
        const QPixmap icon = theme.renderIcon(QStringLiteral("search"), 16);
        // 16 logical pixels times ratio 2 give 32 device pixels.
        QCOMPARE(icon.size(), QSize(32, 32));
        QCOMPARE(icon.deviceIndependentSize(), QSizeF(16, 16));
    }

    void themedIconStates()
    {
        const QIcon icon = theme.themedIcon(QStringLiteral("star"));
        QCOMPARE(icon.availableSizes(QIcon::Normal, QIcon::Off).size(), 6);
        // Returns the colour of the first fully opaque pixel in row order, or an empty string if
        // none; partly transparent edge pixels are skipped so blending cannot shift the answer.
        const auto dominant = [](const QPixmap &pixmap) {
            const QImage image = pixmap.toImage();
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) == 255)
                        return QColor(image.pixel(x, y)).name();
            return QString();
        };
        QCOMPARE(
            dominant(icon.pixmap(QSize(24, 24), QIcon::Normal, QIcon::Off)), theme.textDim.name());
        QCOMPARE(
            dominant(icon.pixmap(QSize(24, 24), QIcon::Active, QIcon::Off)), theme.text.name());
        QCOMPARE(
            dominant(icon.pixmap(QSize(24, 24), QIcon::Normal, QIcon::On)), theme.accent.name());
        // Disabled is textMute moved 35 percent toward bg1.
        QCOMPARE(dominant(icon.pixmap(QSize(24, 24), QIcon::Disabled, QIcon::Off)),
            orv::app::mix(theme.textMute, theme.bg1, 0.35).name());
    }

    void installOnSetsPaletteAndIcon()
    {
        theme.apply(QStringLiteral("Dark"));
        theme.installOn(qApp);
        const QPalette pal = QApplication::palette();
        QCOMPARE(pal.color(QPalette::Window), theme.bg0);
        QCOMPARE(pal.color(QPalette::Base), theme.bg2);
        QCOMPARE(pal.color(QPalette::Disabled, QPalette::Text), theme.textMute);
        // Highlight is bg2 moved 35 percent toward the accent, not the raw accent.
        QCOMPARE(pal.color(QPalette::Highlight), orv::app::mix(theme.bg2, theme.accent, 0.35));
        QVERIFY(!QApplication::windowIcon().isNull());
        // installOn sets exactly the generated sheet on the application.
        QCOMPARE(qApp->styleSheet(), theme.styleSheet());
        qApp->setStyleSheet(QString());
    }
};

// The application created here already sees the scale factor set by scaleScreen.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
