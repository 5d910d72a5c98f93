#include "update/companyedition.h"

namespace orv::app {

void loadCompanyEdition() { }

bool companyActive()
{
    return false;
}

std::optional<CompanyTheme> companyTheme()
{
    return std::nullopt;
}

QString companyName()
{
    return {};
}

QIcon applicationIcon()
{
    return {};
}

} // namespace orv::app
