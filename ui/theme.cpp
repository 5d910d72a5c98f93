/*
 * Holds the application's single colour theme and font setup and turns it into a Qt palette, a
 * style sheet, CSS text and icons. apply picks one of two built-in palettes by name, optionally
 * overlays colours from the map given to setCompanyColours, and empties the icon cache; installOn
 * then pushes font, palette, style sheet and window icon to the application, so colours take
 * effect there only after apply has run. The style sheet is a fixed template whose %NAME% markers
 * are replaced from the current colours, some of them mixed or given alpha. Icons are SVG markup
 * from iconMarkup wrapped in a 24-unit frame, rendered at the device pixel ratio and cached by
 * name, size, colour and ratio.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include <array>

// Category for the debug messages logged when a font file fails to register.
Q_LOGGING_CATEGORY(lcTheme, "orv.theme")

// The resources live in a static library; make sure they are registered before first use.
static void initAppResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, hence this free function at global scope;
    // the Theme constructor calls it before anything reads ":/" paths.
    Q_INIT_RESOURCE(orv_app_resources);
}

namespace orv::app {

namespace {

// One palette's colours as text, parsed into QColor members by apply; the shadows flag is copied
// unchanged.
struct Palette
{
    const char *bg0, *bg1, *bg2, *bg3;
    const char *line, *lineBright;
    const char *text, *textDim, *textMute;
    const char *accent, *accent2, *accent3;
    const char *success, *warning, *danger;
    const char *privateAccent;
    bool shadows;
};

// Used for every theme name except "Dark", including an empty or unknown one.
constexpr Palette neonPalette {"#050912", "#0A111F", "#0F1A2D", "#16253F", "#1C2B45", "#2E4568",
    "#E6EDF7", "#9AABC7", "#5E7092", "#00E5FF", "#7C4DFF", "#FF2BD6", "#2BFFA3", "#FFC24D",
    "#FF4D6D", "#B06CFF", true};
// Selected only by the name "Dark" in any letter case; it turns shadows off.
constexpr Palette darkPalette {"#1B1B1F", "#232327", "#2B2B30", "#38383F", "#3A3A42", "#55555F",
    "#E8E8EA", "#B8B8BE", "#85858E", "#4C9DFF", "#7A86FF", "#E06C9F", "#5CCB8A", "#E5B95C",
    "#E5646E", "#A98BFF", false};

// The style sheet of the whole application. The %NAME% placeholders are filled from the
// palette by Theme::styleSheet().
const char styleTemplate[] = R"CSS(
* { font-family: "%UI%"; font-size: 13px; color: %TEXT%; }
QMainWindow, QDialog { background: %BG0%; }
QWidget#Central, QWidget#Root { background: %BG0%; }
QToolTip { background: %BG2%; color: %TEXT%; border: 1px solid %ACCENTA%; padding: 5px 8px; border-radius: 4px; }

/* title bar with tabs */
QWidget#TitleBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %BG0%, stop:1 %BG0B%); }
QLabel#BrandOrv { font-size: 14px; font-weight: 700; letter-spacing: 1px; color: %ACCENT%; }
QLabel#BrandAne { font-size: 14px; font-weight: 300; letter-spacing: 1px; color: %TEXT%; }
QToolButton#ProfileChip { background: %BG2%; border: 1px solid %LINE%; border-radius: 9px; padding: 1px 8px 2px 6px; color: %TEXTDIM%; font-size: 11px; }
QToolButton#ProfileChip:hover { border-color: %ACCENTA%; color: %TEXT%; }
QToolButton#Chrome, QToolButton#ChromeClose { background: transparent; border: none; padding: 0px; min-width: 44px; min-height: 34px; }
QToolButton#Chrome:hover { background: %BG3%; }
QToolButton#ChromeClose:hover { background: %DANGER%; }

/* toolbar and address line */
QWidget#ToolBar { background: %BG1%; border-top: 1px solid %LINE%; }
QToolButton#Nav { background: transparent; border: 1px solid transparent; border-radius: 8px; padding: 5px; }
QToolButton#Nav:hover { background: %BG3%; border-color: %LINEB%; }
QToolButton#Nav:pressed, QToolButton#Nav:checked { background: %ACCENTS%; border-color: %ACCENTA%; }
QToolButton#Nav::menu-indicator { image: none; width: 0px; }
QToolButton#Zoom { background: %BG2%; border: 1px solid %LINE%; border-radius: 10px; padding: 1px 8px; color: %TEXTDIM%; font-size: 11px; }
QToolButton#Zoom:hover { border-color: %ACCENT%; color: %TEXT%; }
QFrame#AddressBox { background: %BG0%; border: 1px solid %LINE%; border-radius: 17px; }
QFrame#AddressBox[focus="true"] { border-color: %ACCENT%; }
QLineEdit#Address { background: transparent; border: none; padding: 0px 2px; font-size: 14px; selection-background-color: %ACCENTS%; }
QWidget#ToolBar[private="true"] { background: %PRIVBG1%; border-top: 1px solid %PRIVA%; }
QFrame#AddressBox[private="true"] { background: %PRIVBG0%; border-color: %PRIVA%; }
QFrame#AddressBox[private="true"][focus="true"] { border-color: %PRIV%; }
QToolButton#PrivateChip { background: %PRIVS%; border: 1px solid %PRIVA%; border-radius: 10px; padding: 1px 8px 1px 5px; color: %PRIV%; font-size: 11px; font-weight: 600; }
QLabel#ShieldBadge { background: %ACCENT3%; color: white; border-radius: 7px; font-size: 9px; font-weight: 700; padding: 0px 3px; }

/* bookmarks bar */
QWidget#BookmarksBar { background: %BG1%; border-bottom: 1px solid %LINE%; }
QToolButton#Bookmark { background: transparent; border: 1px solid transparent; border-radius: 6px; padding: 2px 8px; color: %TEXT%; font-size: 12px; }
QToolButton#Bookmark:hover { background: %BG3%; border-color: %LINE%; }
QToolButton#Bookmark::menu-indicator { image: none; width: 0px; }

/* side panel, find bar and hints */
QFrame#SidePanel { background: %BG1%; border-left: 1px solid %LINE%; }
QLabel#SideTitle { font-size: 16px; font-weight: 600; }
QLabel#Section { color: %TEXTMUTE%; font-size: 10px; font-weight: 600; letter-spacing: 1.4px; padding: 10px 10px 3px 10px; }
QToolButton#Row { background: transparent; border: 1px solid transparent; border-radius: 8px; padding: 6px 8px; text-align: left; }
QToolButton#Row:hover { background: %BG3%; }
QFrame#DownloadCard { background: %BG2%; border: 1px solid %LINE%; border-radius: 10px; }
QFrame#FindBar, QFrame#Popup { background: %BG1%; border: 1px solid %LINEB%; border-radius: 12px; }
QFrame#FindBar QLabel#Mute { color: %TEXT%; font-size: 12px; font-weight: 600; }
QWidget#ExtensionPopup { background: %BG1%; border: 1px solid %LINEB%; }
QFrame#Toast { background: %BG2%; border: 1px solid %ACCENT%; border-radius: 12px; }
QFrame#StatusBubble { background: %BG2%; border-top: 1px solid %LINE%; border-right: 1px solid %LINE%; border-top-right-radius: 8px; }
QLabel#StatusText { color: %TEXTDIM%; font-size: 11px; }
QWidget#SavingOverlay { background: %BG0A%; }

/* texts */
QLabel#Big { font-size: 38px; font-weight: 300; color: %ACCENT%; }
QLabel#Heading { font-size: 19px; font-weight: 600; }
QLabel#Title { font-size: 22px; font-weight: 600; }
QLabel#Hint { color: %TEXTDIM%; }
QLabel#Mute { color: %TEXTMUTE%; font-size: 11px; }
QLabel#Label { color: %TEXTDIM%; font-size: 12px; }
QLabel#Caption { color: %TEXTMUTE%; font-size: 10px; letter-spacing: 1.2px; }
QLabel#Error { color: %DANGER%; }
QLabel#Accent { color: %ACCENT%; }
QLabel#Warn { color: %WARNING%; }
QLabel#Mono { font-family: "%MONO%"; color: %TEXTMUTE%; font-size: 11px; }

/* inputs */
QLineEdit, QSpinBox, QComboBox, QPlainTextEdit, QTextEdit { background: %BG2%; border: 1px solid %LINE%; border-radius: 6px; padding: 6px 8px; selection-background-color: %ACCENTS%; selection-color: %TEXT%; }
QLineEdit:hover, QComboBox:hover, QPlainTextEdit:hover { border-color: %LINEB%; }
QLineEdit:focus, QComboBox:focus, QPlainTextEdit:focus { border-color: %ACCENT%; background: %BG3%; }
QPlainTextEdit#Rules { font-family: "%MONO%"; font-size: 12px; }
QComboBox::drop-down { border: none; width: 22px; }
QComboBox::down-arrow { image: url(:/ui/chevron.svg); width: 12px; height: 12px; }
QComboBox QAbstractItemView { background: %BG2%; border: 1px solid %LINEB%; selection-background-color: %ACCENTS%; outline: none; padding: 4px; }
QCheckBox, QRadioButton { spacing: 9px; color: %TEXT%; }
QCheckBox::indicator { width: 16px; height: 16px; border-radius: 4px; border: 1px solid %LINEB%; background: %BG2%; }
QCheckBox::indicator:hover { border-color: %ACCENT%; }
QCheckBox::indicator:checked { background: %ACCENT%; border-color: %ACCENT%; image: url(:/ui/check.svg); }
QRadioButton::indicator { width: 14px; height: 14px; border-radius: 8px; border: 1px solid %LINEB%; background: %BG2%; }
QRadioButton::indicator:checked { background: %ACCENT%; border: 3px solid %BG2%; width: 10px; height: 10px; }
QPushButton { background: %BG3%; border: 1px solid %LINEB%; border-radius: 8px; padding: 7px 16px; color: %TEXT%; font-weight: 600; }
QPushButton:hover { border-color: %ACCENT%; background: %ACCENTF%; }
QPushButton:pressed { background: %ACCENTS%; }
QPushButton:disabled { color: %TEXTMUTE%; border-color: %LINE%; }
QPushButton#Primary { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %ACCENT%, stop:1 %ACCENT2%); color: %BG0%; border: none; }
QPushButton#Primary:hover { background: %ACCENT%; }
QPushButton#Primary:disabled { background: %BG3%; color: %TEXTMUTE%; }
QPushButton#Nav { background: transparent; border: 1px solid transparent; text-align: left; font-weight: 400; padding: 8px 10px; }
QPushButton#Nav:hover { background: %BG2%; }
QPushButton#Nav:checked { background: %BG3%; border-color: %LINE%; }

/* menus */
QMenu { background: %BG2%; border: 1px solid %LINEB%; border-radius: 8px; padding: 5px; }
QMenu::item { padding: 6px 28px 6px 12px; border-radius: 5px; }
QMenu::item:selected { background: %ACCENTS%; }
QMenu::item:disabled { color: %TEXTMUTE%; }
QMenu::separator { height: 1px; background: %LINE%; margin: 4px 6px; }
QMenu::icon { padding-left: 8px; }

/* scroll bars */
QScrollArea { background: transparent; border: none; }
QScrollArea > QWidget > QWidget { background: transparent; }
QScrollBar:vertical { background: transparent; width: 9px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 9px; margin: 2px; }
QScrollBar::handle { background: %LINEB%; border-radius: 3px; }
QScrollBar::handle:vertical { min-height: 30px; }
QScrollBar::handle:horizontal { min-width: 30px; }
QScrollBar::handle:vertical:hover { background: %ACCENT%; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QProgressBar { background: %BG3%; border: none; border-radius: 2px; max-height: 4px; }
QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %ACCENT%, stop:1 %ACCENT2%); border-radius: 2px; }
)CSS";

// Formats with the fewest digits that still read back as the same double: 0.18 gives "0.18", a
// ratio of 1.5 gives "1.5", not padded forms.
QString shortest(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QIcon defaultAppIcon()
{
    // Loaded once on first call; later calls return copies of the same icon.
    static const QIcon icon(QStringLiteral(":/logo.png"));
    return icon;
}

} // namespace

// Blends each channel, alpha included, linearly from a to b: t = 0 gives a, t = 1 gives b, and t =
// 0.2 keeps 80 percent of a.
QColor mix(const QColor &a, const QColor &b, double t)
{
    const auto channel = [t](float x, float y) { return x + (y - x) * t; };
    return QColor::fromRgbF(channel(a.redF(), b.redF()), channel(a.greenF(), b.greenF()),
        channel(a.blueF(), b.blueF()), channel(a.alphaF(), b.alphaF()));
}

// Builds a CSS rgba() string from c's 0..255 red, green and blue with the given alpha; c's own
// alpha is ignored, so accent at 0.45 becomes "rgba(r,g,b,0.45)".
QString rgba(const QColor &c, double alpha)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(shortest(alpha));
}

Theme &Theme::instance()
{
    // Function-local static: built on the first call, which registers resources and applies the
    // Neon palette.
    static Theme theme;
    return theme;
}

Theme::Theme()
{
    initAppResources();
    apply(QStringLiteral("Neon"));
}

void Theme::loadFonts()
{
    // Static builds, one file per weight the interface uses: Qt registers only the default
    // instance of a variable font, which would draw every weight alike.
    if (m_fontsLoaded)
        return;
    // Set before the loop so files that fail to register are not retried on a later call.
    m_fontsLoaded = true;
    for (const QString &path : fontResources()) {
        // addApplicationFont returns -1 on failure, in which case no family lookup is made.
        const int id = QFontDatabase::addApplicationFont(path);
        const QStringList families =
            id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        // A failed file is only logged; the family it would set keeps its earlier value.
        if (families.isEmpty()) {
            qCDebug(lcTheme) << "font not registered:" << path;
            continue;
        }
        // The family goes by path: every path containing "space" sets the UI family, the last one
        // winning, and any other path sets the mono family.
        if (path.contains(QLatin1String("space")))
            uiFamily = families.first();
        else
            monoFamily = families.first();
    }
}

QStringList Theme::fontResources()
{
    QStringList paths;
    // One file per entry of uiFontWeights, plus one mono file at weight 400.
    for (int weight : uiFontWeights)
        paths << QStringLiteral(":/fonts/space-grotesk-latin-%1-normal.woff2").arg(weight);
    paths << QStringLiteral(":/fonts/jetbrains-mono-latin-400-normal.woff2");
    return paths;
}

QString Theme::webFontFaces()
{
    // Built once: the files never change while the program runs.
    static const QString faces = [] {
        QString css;
        for (int weight : uiFontWeights) {
            QFile file(QStringLiteral(":/fonts/space-grotesk-latin-%1-normal.woff2").arg(weight));
            // A file that cannot be read is skipped, so the CSS simply has no face for that
            // weight.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // Each weight becomes an @font-face rule with the file embedded as a base64 data URL,
            // so the CSS needs no file access to load the font.
            css += QStringLiteral("@font-face{font-family:\"Space Grotesk\";font-style:normal;"
                                  "font-weight:%1;font-display:block;"
                                  "src:url(data:font/woff2;base64,%2) format(\"woff2\")}")
                       .arg(weight)
                       .arg(QLatin1String(file.readAll().toBase64()));
        }
        return css;
    }();
    return faces;
}

void Theme::apply(const QString &name)
{
    // Drops pixmaps rendered for the previous palette, which would otherwise accumulate across
    // theme changes.
    m_pixmapCache.clear();
    // Case-insensitive compare, so "dark" and "DARK" also pick the dark palette.
    isDark = name.compare(QLatin1String("Dark"), Qt::CaseInsensitive) == 0;
    const Palette &p = isDark ? darkPalette : neonPalette;
    bg0 = QColor(p.bg0);
    bg1 = QColor(p.bg1);
    bg2 = QColor(p.bg2);
    bg3 = QColor(p.bg3);
    line = QColor(p.line);
    lineBright = QColor(p.lineBright);
    text = QColor(p.text);
    textDim = QColor(p.textDim);
    textMute = QColor(p.textMute);
    accent = QColor(p.accent);
    accent2 = QColor(p.accent2);
    accent3 = QColor(p.accent3);
    success = QColor(p.success);
    warning = QColor(p.warning);
    danger = QColor(p.danger);
    privateAccent = QColor(p.privateAccent);
    shadows = p.shadows;

    // Overrides are read only here, so a map set by setCompanyColours shows only after the next
    // apply.
    if (!m_companyColours)
        return;
    // Success, warning and danger carry meaning and stay as they are.
    const std::array<std::pair<const char *, QColor *>, 12> overrides {{
        {"Bg0Color", &bg0},
        {"Bg1Color", &bg1},
        {"Bg2Color", &bg2},
        {"Bg3Color", &bg3},
        {"LineColor", &line},
        {"LineBrightColor", &lineBright},
        {"TextColor", &text},
        {"TextDimColor", &textDim},
        {"TextMuteColor", &textMute},
        {"AccentColor", &accent},
        {"Accent2Color", &accent2},
        {"Accent3Color", &accent3},
    }};
    for (const auto &[key, target] : overrides) {
        const auto it = m_companyColours->constFind(QLatin1String(key));
        // Missing keys and invalid colours leave the palette value in place.
        if (it != m_companyColours->constEnd() && it->isValid())
            *target = *it;
    }
}

void Theme::setCompanyColours(std::shared_ptr<const QMap<QString, QColor>> colours)
{
    // Only stores the map; nothing changes until apply runs.
    m_companyColours = std::move(colours);
}

void Theme::installOn(QApplication *app)
{
    // The application font is the UI family at 13 px, weight 400.
    QApplication::setFont(uiFont(13, 400));

    QPalette pal;
    pal.setColor(QPalette::Window, bg0);
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Base, bg2);
    pal.setColor(QPalette::AlternateBase, bg1);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::Button, bg3);
    pal.setColor(QPalette::ButtonText, text);
    // Selection colour is a blend 35 percent of the way from bg2 to the accent.
    pal.setColor(QPalette::Highlight, mix(bg2, accent, 0.35));
    pal.setColor(QPalette::HighlightedText, text);
    pal.setColor(QPalette::ToolTipBase, bg2);
    pal.setColor(QPalette::ToolTipText, text);
    pal.setColor(QPalette::PlaceholderText, textMute);
    pal.setColor(QPalette::Link, accent);
    // Disabled text in all three roles uses the muted colour.
    pal.setColor(QPalette::Disabled, QPalette::Text, textMute);
    pal.setColor(QPalette::Disabled, QPalette::WindowText, textMute);
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, textMute);
    QApplication::setPalette(pal);

    // Font and palette are set through static setters even without an application object; the
    // style sheet needs one.
    if (app)
        app->setStyleSheet(styleSheet());
    QApplication::setWindowIcon(appIconOrDefault());
}

QString Theme::styleSheet() const
{
    QString css = QString::fromUtf8(styleTemplate);
    // Every marker has a % on both sides, so %BG0% never matches inside %BG0B% and %ACCENT% never
    // matches inside %ACCENT2%.
    const std::array<std::pair<const char *, QString>, 27> values {{
        {"%UI%", uiFamily},
        {"%MONO%", monoFamily},
        {"%BG0%", bg0.name()},
        {"%BG1%", bg1.name()},
        {"%BG2%", bg2.name()},
        {"%BG3%", bg3.name()},
        {"%BG0B%", mix(bg0, bg1, 0.5).name()},
        {"%BG0A%", rgba(bg0, 0.82)},
        {"%LINE%", line.name()},
        {"%LINEB%", lineBright.name()},
        {"%TEXT%", text.name()},
        {"%TEXTDIM%", textDim.name()},
        {"%TEXTMUTE%", textMute.name()},
        {"%ACCENT%", accent.name()},
        {"%ACCENT2%", accent2.name()},
        {"%ACCENT3%", accent3.name()},
        {"%ACCENTA%", rgba(accent, 0.45)},
        {"%ACCENTS%", rgba(accent, 0.18)},
        {"%ACCENTF%", rgba(accent, 0.08)},
        {"%SUCCESS%", success.name()},
        {"%WARNING%", warning.name()},
        {"%DANGER%", danger.name()},
        {"%PRIVBG0%", mix(bg0, privateAccent, 0.10).name()},
        {"%PRIVBG1%", mix(bg1, privateAccent, 0.2).name()},
        {"%PRIVA%", rgba(privateAccent, 0.6)},
        {"%PRIVS%", rgba(privateAccent, 0.18)},
        {"%PRIV%", privateAccent.name()},
    }};
    // Each replace rewrites every occurrence; any marker missing from this table stays as literal
    // text in the sheet.
    for (const auto &[placeholder, value] : values)
        css.replace(QLatin1String(placeholder), value);
    return css;
}

QString Theme::cssVariables() const
{
    // Emits CSS custom properties on :root for fifteen colours; the first arg call fills %1 to %9,
    // the second the remaining %10 to %15.
    return QStringLiteral(":root{--bg0:%1;--bg1:%2;--bg2:%3;--bg3:%4;--line:%5;--linebright:%6;"
                          "--text:%7;--textdim:%8;--textmute:%9;--accent:%10;--accent2:%11;"
                          "--accent3:%12;--success:%13;--warning:%14;--danger:%15}")
        .arg(bg0.name(), bg1.name(), bg2.name(), bg3.name(), line.name(), lineBright.name(),
            text.name(), textDim.name(), textMute.name())
        .arg(accent.name(), accent2.name(), accent3.name(), success.name(), warning.name(),
            danger.name());
}

QIcon Theme::appIconOrDefault() const
{
    // Falls back to the bundled logo while no app icon is set.
    return appIcon.isNull() ? defaultAppIcon() : appIcon;
}

QFont Theme::uiFont(int pixelSize, int weight) const
{
    QFont font(uiFamily);
    font.setPixelSize(pixelSize);
    // The weight is cast straight to QFont::Weight, so callers pass values such as 400 or 700.
    font.setWeight(static_cast<QFont::Weight>(weight));
    // No hinting keeps glyph shapes as designed instead of snapped to the pixel grid.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QFont Theme::monoFont(int pixelSize) const
{
    QFont font(monoFamily);
    font.setPixelSize(pixelSize);
    return font;
}

QPixmap Theme::renderIcon(const QString &name, int size, const QColor &colour)
{
    // qobject_cast gives null when no QGuiApplication exists, and a ratio of 1 is used then.
    const auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    const qreal ratio = gui ? gui->devicePixelRatio() : 1.0;
    // An invalid colour means the theme's text colour, and the key uses the resolved colour so
    // both spellings share one entry.
    const QColor effective = colour.isValid() ? colour : text;
    // Example key: "close|14|<rgba value>|1.5"; a change of screen ratio renders a new pixmap.
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(name)
                            .arg(size)
                            .arg(effective.rgba())
                            .arg(shortest(ratio));
    const auto cached = m_pixmapCache.constFind(key);
    if (cached != m_pixmapCache.constEnd())
        return *cached;

    QString body = iconMarkup(name);
    // An unknown name falls back to the "info" markup.
    if (body.isEmpty())
        body = iconMarkup(QStringLiteral("info"));
    const QString colourName = effective.name();
    // Markup marks filled parts with fill="C", which becomes the colour; the wrapper sets the same
    // colour as stroke for the rest.
    body.replace(QLatin1String("fill=\"C\""), QStringLiteral("fill=\"%1\"").arg(colourName));
    const QString svg =
        QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" "
                       "fill=\"none\" stroke=\"%1\" stroke-width=\"1.7\" stroke-linecap=\"round\" "
                       "stroke-linejoin=\"round\">%2</svg>")
            .arg(colourName, body);

    // Device pixels are truncated: 14 px at ratio 1.25 gives 17.5, so a 17 px pixmap.
    const int device = static_cast<int>(size * ratio);
    QPixmap pixmap(device, device);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(svg.toUtf8());
    {
        // The painter lives in its own scope so painting ends before the pixmap is tagged and
        // copied into the cache.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, device, device));
    }
    // The ratio makes the pixmap draw at its logical size, 14 px for a 14 px request.
    pixmap.setDevicePixelRatio(ratio);
    m_pixmapCache.insert(key, pixmap);
    return pixmap;
}

QIcon Theme::themedIcon(const QString &name, const QColor &colour)
{
    QIcon icon;
    // Without a colour, normal icons use the dim text colour and active ones the full text colour.
    const QColor normal = colour.isValid() ? colour : textDim;
    const QColor active = colour.isValid() ? colour : text;
    const QColor disabled = mix(textMute, bg1, 0.35);
    // Six sizes in four states: 24 renders, each stored in the pixmap cache.
    for (const int size : {14, 16, 18, 20, 24, 32}) {
        icon.addPixmap(renderIcon(name, size, normal), QIcon::Normal, QIcon::Off);
        icon.addPixmap(renderIcon(name, size, active), QIcon::Active, QIcon::Off);
        // The checked state always uses the accent, whatever colour was passed.
        icon.addPixmap(renderIcon(name, size, accent), QIcon::Normal, QIcon::On);
        icon.addPixmap(renderIcon(name, size, disabled), QIcon::Disabled, QIcon::Off);
    }
    return icon;
}

} // namespace orv::app
