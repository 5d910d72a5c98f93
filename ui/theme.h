#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QMap>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

class QApplication;

namespace orv::app {

// The weights of the interface font that the style sheet and the internal pages use; each has
// its own embedded file.
inline constexpr std::array<int, 4> uiFontWeights {300, 400, 600, 700};

// Blends two colours channel by channel (alpha included): a + (b - a) * t.
QColor mix(const QColor &a, const QColor &b, double t);
// "rgba(r,g,b,alpha)" for style sheets, alpha in the shortest general form.
QString rgba(const QColor &c, double alpha);

// The process-wide look: palette, fonts, application icon and the line icons. Widgets read the
// colours when they paint, so switching the design only needs apply() and installOn() again.
// GUI thread only.
class Theme
{
public:
    static Theme &instance();

    Theme(const Theme &) = delete;
    Theme &operator=(const Theme &) = delete;

    // Registers the embedded fonts once; the families that load replace the built-in names.
    void loadFonts();
    // The embedded font files, one per weight of the interface font, then the monospace font.
    static QStringList fontResources();
    // "@font-face" rules that give internal web pages the interface font in every weight of
    // uiFontWeights, the files inlined as data addresses: the pages need no font address of
    // their own that a web page could probe.
    static QString webFontFaces();
    // Selects the palette ("Dark" in any case, anything else is "Neon") and lays the company
    // colours over it. Rendered icons are dropped.
    void apply(const QString &name);
    // Application font, QPalette, style sheet and window icon.
    void installOn(QApplication *app);

    [[nodiscard]] QString styleSheet() const;
    [[nodiscard]] QString cssVariables() const;
    [[nodiscard]] QIcon appIconOrDefault() const;
    [[nodiscard]] QFont uiFont(int pixelSize, int weight) const;
    [[nodiscard]] QFont monoFont(int pixelSize) const;

    // One line icon at size x size logical pixels; an invalid colour means the text colour.
    QPixmap renderIcon(const QString &name, int size, const QColor &colour = QColor());
    // The icon in the usual sizes and in the normal, hover, checked and disabled looks; an
    // invalid colour means the default colours.
    QIcon themedIcon(const QString &name, const QColor &colour = QColor());

    // Company colours by key ("AccentColor", ...), laid over the palette by the next apply().
    // Null removes the overrides.
    void setCompanyColours(std::shared_ptr<const QMap<QString, QColor>> colours);
    [[nodiscard]] std::shared_ptr<const QMap<QString, QColor>> companyColours() const
    {
        return m_companyColours;
    }
    // A company's application icon; a null icon brings the default back.
    void setAppIcon(const QIcon &icon) { appIcon = icon; }

    // The names of the built-in line icons and the SVG body of one (empty when unknown).
    static QStringList iconNames();
    static QString iconMarkup(const QString &name);

    QColor bg0, bg1, bg2, bg3;
    QColor line, lineBright;
    QColor text, textDim, textMute;
    QColor accent, accent2, accent3;
    QColor success, warning, danger;
    // The accent of private tabs: their tab, the toolbar and the address box while one is
    // current, and their start page.
    QColor privateAccent;
    bool shadows = true;
    bool isDark = false;
    QString uiFamily = QStringLiteral("Space Grotesk");
    QString monoFamily = QStringLiteral("JetBrains Mono");
    QIcon appIcon;

private:
    Theme();

    std::shared_ptr<const QMap<QString, QColor>> m_companyColours;
    bool m_fontsLoaded = false;
    QHash<QString, QPixmap> m_pixmapCache;
};

} // namespace orv::app
