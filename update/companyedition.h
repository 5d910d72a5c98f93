#pragma once

#include <QByteArray>
#include <QIcon>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

// The company edition: a company's colours, icon and update channel from the folder "company"
// next to the installation's program folder, loaded once at start. Process-wide state; only
// loadCompanyEdition changes it.
namespace orv::app {

class Theme;

struct CompanyTheme
{
    int version = 0;
    QString companyId;
    QString companyName;
    QMap<QString, quint32> colors; // palette colour name -> ARGB
};

// Reads "company.json", the theme archives and the icon. Silent: whatever is missing or broken
// leaves the plain edition (a broken "company.json" is logged as a warning).
void loadCompanyEdition();
// The same from another company folder; for tests.
void loadCompanyEditionFrom(const QString &companyDir);

// The description names an https feed.
bool companyActive();
// feed + "download/latest.json" when active, else empty.
QString companyUpdateUrl();
std::optional<CompanyTheme> companyTheme();
// The active theme's company name, or empty.
QString companyName();
// The company's icon when one was loaded, else a null icon.
QIcon applicationIcon();

// Hands the company colours (opaque: the alpha byte is dropped) and icon to the theme, before
// it is applied.
void applyCompanyBranding(Theme &theme);

// Looks on the feed for a newer theme and stores it in dataDir() + "/theme.zip" for the next
// start. done gets the new theme's version, or 0 when there is none (or anything failed).
void refreshCompanyTheme(std::function<void(int)> done);

namespace detail {
// A colour string: "#"s and white space stripped, RRGGBB (opaque) or AARRGGBB.
std::optional<quint32> parseThemeColour(const QString &text);
// A theme archive whose "theme.json" is valid and names companyId.
std::optional<CompanyTheme> parseThemeArchive(const QByteArray &archive, const QString &companyId);
} // namespace detail

} // namespace orv::app
