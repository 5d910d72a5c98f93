#pragma once

#include <QIcon>
#include <QMap>
#include <QString>

#include <optional>

// The company edition: a company's colours, icon and update channel, loaded once at start.
//
// Stand-in: the company folder is not read yet, so the browser always runs as the plain
// edition. The calls and their place in the start-up are final.
namespace orv::app {

struct CompanyTheme
{
    int version = 0;
    QString companyId;
    QString companyName;
    QMap<QString, quint32> colors; // palette colour name -> ARGB
};

void loadCompanyEdition();
bool companyActive();
std::optional<CompanyTheme> companyTheme();
QString companyName();
// The company's icon when one was loaded, else a null icon.
QIcon applicationIcon();

} // namespace orv::app
