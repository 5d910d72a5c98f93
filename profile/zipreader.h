#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

class QIODevice;

namespace orv::core {

struct ZipEntry
{
    QString name;
    quint16 method = 0;
    quint32 crc = 0;
    quint64 compressedSize = 0;
    quint64 uncompressedSize = 0;
    quint64 localHeaderOffset = 0;
    quint32 externalAttributes = 0; // Unix mode in the upper half when made on Unix
    QDateTime modified; // local time
};

// Reads ZIP archives from a seekable device: stored and deflated entries, ZIP64 sizes and
// offsets, UTF-8 or Latin-1 names. Names are returned as stored; the caller decides where an
// entry may go.
class ZipReader
{
public:
    explicit ZipReader(QIODevice *source);

    [[nodiscard]] bool readDirectory();
    const QList<ZipEntry> &entries() const { return m_entries; }
    // Decompresses one entry into target and checks its CRC-32 and size.
    [[nodiscard]] bool extract(const ZipEntry &entry, QIODevice *target);

    QString errorString() const { return m_error; }

private:
    bool fail(const QString &message);

    QIODevice *m_source;
    QList<ZipEntry> m_entries;
    QString m_error;
};

} // namespace orv::core
