/*
 * Builds the Chromium switches and environment variables that must be written before the
 * application object exists, and keeps a process-wide flag for whether a Widevine path was among
 * them. chromiumSwitches gives the fixed list plus the conditional switches. chromiumFlagsValue
 * joins a list into one flag string with the user's former flags behind it. chromiumEnvironment
 * wraps that string together with the sandbox and log-level variables.
 */
#include "app/chromiumswitches.h"

namespace orv::core {

namespace {
// File-local, so only setWidevineActive and widevineActive touch it; false until set.
bool widevineActiveFlag = false;
}

QStringList chromiumSwitches(
    bool drm, const QString &widevineLibrary, bool sandboxUsable, bool noGpu)
{
    QStringList switches {
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-domain-reliability"),
        QStringLiteral("--no-pings"),
        QStringLiteral("--disable-client-side-phishing-detection"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--disable-breakpad"),
        QStringLiteral("--disable-crash-reporter"),
        QStringLiteral("--metrics-recording-only"),
        QStringLiteral("--disable-default-apps"),
        QStringLiteral("--safebrowsing-disable-auto-update"),
        QStringLiteral("--disable-spell-checking-service"),
        QStringLiteral("--disable-features=OptimizationHints,OptimizationGuideModelDownloading,"
                       "MediaRouter,DialMediaRouteProvider,Translate,AutofillServerCommunication,"
                       "InterestFeedContentSuggestions,CertificateTransparencyComponentUpdater,"
                       "PrivacySandboxSettings4,FedCm,BrowsingTopics,"
                       "AttributionReportingCrossAppWeb,InterestGroupStorage,Fledge,"
                       "SpareRendererForSitePerProcess"),
        QStringLiteral("--force-webrtc-ip-handling-policy=default_public_interface_only"),
        QStringLiteral("--enable-features=ReduceUserAgentMinorVersion"),
        QStringLiteral("--lang=de"),
        // The GPU process would otherwise write its shader cache into the working folder,
        // even after the session has removed it.
        QStringLiteral("--disable-gpu-shader-disk-cache"),
    };
    // Once the list is joined with blanks, a blank in the path would split this switch in two.
    // Such a path is left out and Widevine stays off, e.g. "/opt/my lib/libwidevinecdm.so" is
    // never passed.
    if (drm && !widevineLibrary.isEmpty() && !widevineLibrary.contains(QLatin1Char(' ')))
        switches.append(QStringLiteral("--widevine-path=") + widevineLibrary);
    // The conditional switches always follow the fixed ones, in this order: Widevine, sandbox,
    // GPU.
    if (!sandboxUsable)
        switches.append(QStringLiteral("--no-sandbox"));
    if (noGpu)
        switches.append(QStringLiteral("--disable-gpu"));
    return switches;
}

QStringList chromiumLogSwitches(bool debug)
{
    if (debug)
        return {};
    return {QStringLiteral("--log-level=3")};
}

QByteArray chromiumFlagsValue(const QStringList &switches, const QByteArray &formerValue)
{
    // Joined by single blanks in the local 8-bit encoding, e.g. {"--a", "--b"} with former value
    // "--c" gives "--a --b --c".
    QByteArray value = switches.join(QLatin1Char(' ')).toLocal8Bit();
    // An empty former value adds nothing, so the value never ends in a blank.
    if (!formerValue.isEmpty())
        value += ' ' + formerValue;
    return value;
}

QList<QPair<QByteArray, QByteArray>> chromiumEnvironment(
    const QStringList &switches, const QByteArray &formerFlags, bool sandboxUsable)
{
    // The flags variable always comes first, because callers write the variables in list order.
    QList<QPair<QByteArray, QByteArray>> environment {
        {"QTWEBENGINE_CHROMIUM_FLAGS", chromiumFlagsValue(switches, formerFlags)}};
    if (!sandboxUsable)
        environment.append(qMakePair(QByteArray("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("1")));
    // The log-level variable is added in every case, whatever the debug setting of the switches.
    environment.append(qMakePair(QByteArray("QTWEBENGINE_CHROMIUM_LOG_LEVEL"), QByteArray("3")));
    return environment;
}

void setWidevineActive(bool active)
{
    widevineActiveFlag = active;
}

bool widevineActive()
{
    return widevineActiveFlag;
}

} // namespace orv::core
