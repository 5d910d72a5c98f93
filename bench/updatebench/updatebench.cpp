// Speed of the update list's signature check: the median time of one verifyUpdateSignature over
// a 4 KiB list, next to OpenSSL's own P-256 verification ("openssl speed ecdsap256") measured in
// the same run. The key pair and the signature are made with the openssl command, so a real,
// valid signature is checked every time.
//
// The last line is one JSON object: verify_us, openssl_verify_us (null without openssl) and
// their ratio.
#include "update/updatesignature.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace orv::core;

namespace {

QByteArray run(const QString &program, const QStringList &arguments, int timeoutMs = 60000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

// Verifications per second of OpenSSL's ecdsap256, as microseconds per verification.
double opensslVerifyMicroseconds(const QString &openssl)
{
    const QByteArray out = run(openssl,
        {QStringLiteral("speed"), QStringLiteral("-seconds"), QStringLiteral("3"),
            QStringLiteral("ecdsap256")},
        120000);
    // "256 bits ecdsa (nistp256)   0.0000s   0.0001s  40000.0  12000.0": sign/s then verify/s.
    static const QRegularExpression line(
        QStringLiteral("nistp256\\)\\s+([0-9.]+)s\\s+([0-9.]+)s\\s+([0-9.]+)\\s+([0-9.]+)"));
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(out));
    if (!match.hasMatch())
        return -1;
    const double perSecond = match.captured(4).toDouble();
    return perSecond > 0 ? 1e6 / perSecond : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        std::fprintf(stderr, "the openssl command is needed to make the key pair\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString keyFile = dir.filePath(QStringLiteral("key.pem"));
    const QString listFile = dir.filePath(QStringLiteral("latest.json"));
    run(openssl,
        {QStringLiteral("ecparam"), QStringLiteral("-name"), QStringLiteral("prime256v1"),
            QStringLiteral("-genkey"), QStringLiteral("-noout"), QStringLiteral("-out"), keyFile});
    const QByteArray spki = run(openssl,
        {QStringLiteral("ec"), QStringLiteral("-in"), keyFile, QStringLiteral("-pubout"),
            QStringLiteral("-outform"), QStringLiteral("DER")});
    if (spki.size() < 65) {
        std::fprintf(stderr, "no key pair\n");
        return 1;
    }
    const QByteArray key = spki.right(64);

    QByteArray list =
        "{\"programs\":[{\"name\":\"Veilport-Linux\",\"version\":\"9.9.9\"}],\"pad\":\"";
    while (list.size() < 4096 - 2)
        list.append('x');
    list.append("\"}");
    QFile file(listFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(list) != list.size())
        return 1;
    file.close();
    const QByteArray signature = run(openssl,
        {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-sign"), keyFile,
            listFile})
                                     .toBase64();
    if (!verifyUpdateSignature(list, signature, key)) {
        std::fprintf(stderr, "the signature does not verify\n");
        return 1;
    }

    // Warm-up (the base point's table is built on the first call), then the timed runs.
    for (int i = 0; i < 20; ++i)
        (void)verifyUpdateSignature(list, signature, key);
    std::vector<double> times;
    const int rounds = 400;
    times.reserve(rounds);
    bool allValid = true;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        allValid = verifyUpdateSignature(list, signature, key) && allValid;
        times.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double reference = opensslVerifyMicroseconds(openssl);

    std::fprintf(stderr, "verifyUpdateSignature over %lld bytes: median %.1f us (%d runs)\n",
        static_cast<long long>(list.size()), median, rounds);
    if (reference > 0)
        std::fprintf(stderr, "openssl speed ecdsap256 verify: %.1f us\n", reference);

    QJsonObject result;
    result.insert(QStringLiteral("verify_us"), median);
    result.insert(QStringLiteral("list_bytes"), list.size());
    result.insert(QStringLiteral("valid"), allValid);
    result.insert(QStringLiteral("openssl_verify_us"),
        reference > 0 ? QJsonValue(reference) : QJsonValue(QJsonValue::Null));
    result.insert(QStringLiteral("ratio"),
        reference > 0 ? QJsonValue(median / reference) : QJsonValue(QJsonValue::Null));
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return allValid ? 0 : 1;
}
