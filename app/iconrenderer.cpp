/*
 * Renders the application icon to a PNG file without a display. An offscreen Qt application loads
 * the resources and the company edition. It then takes the edition's icon, or the built-in logo
 * when that icon is null, and scales it to the requested square.
 */
#include "app/iconrenderer.h"

#include "update/companyedition.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>

// The resources live in a static library: their initialiser must be called by name, from
// outside any namespace.
static void initAppResources()
{
    Q_INIT_RESOURCE(orv_app_resources);
}

namespace orv::app {

std::pair<int, QString> parseIconArgument(const QString &argument)
{
    // Only the first colon splits, so the path may hold colons, e.g. "64:/tmp/a:b.png" gives (64,
    // "/tmp/a:b.png"). A plain "64" gives an empty path, which runIconRendering rejects.
    const qsizetype colon = argument.indexOf(QLatin1Char(':'));
    const QString sizeText = colon < 0 ? argument : argument.left(colon);
    const QString path = colon < 0 ? QString() : argument.mid(colon + 1);
    bool ok = false;
    const int size = sizeText.toInt(&ok);
    return {ok ? size : 0, path};
}

int runIconRendering(const QString &argument, int &argc, char **argv)
{
    // Set before the application object is built, so no display connection is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    initAppResources();
    loadCompanyEdition();

    const auto [size, path] = parseIconArgument(argument);
    const QIcon companyIcon = applicationIcon();
    const QImage source = companyIcon.isNull() ? QImage(QStringLiteral(":/logo.png"))
                                               : companyIcon.pixmap(512, 512).toImage();
    if (size <= 0 || source.isNull() || path.isEmpty())
        return 1;
    const QImage scaled = source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return scaled.save(path, "PNG") ? 0 : 1;
}

} // namespace orv::app
