#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

class QIODevice;

namespace orv::core {

// Writes a ZIP archive as a stream: deflated entries (level 1) with data descriptors and
// UTF-8 names, no ZIP64. Never seeks, so the sink may be sequential. Memory stays at two 64 KiB
// buffers whatever the file sizes. Bytes already written are not undone on failure: the caller
// throws the whole output away.
class ZipWriter
{
public:
    explicit ZipWriter(QIODevice *sink);

    // Appends one deflated entry read from source; name is stored as given.
    [[nodiscard]] bool addFile(const QString &name, QIODevice *source, const QDateTime &modified);
    // Writes the central directory and the end record, once, after the last addFile.
    [[nodiscard]] bool finish();

    QString errorString() const { return m_error; }
    quint64 bytesWritten() const { return m_written; }

private:
    struct Record
    {
        QByteArray name;
        quint32 crc = 0;
        quint64 compressedSize = 0;
        quint64 uncompressedSize = 0;
        quint64 offset = 0;
        quint16 dosTime = 0;
        quint16 dosDate = 0;
    };

    bool writeBlock(const char *data, qint64 length);
    bool writeBlock(const QByteArray &block) { return writeBlock(block.constData(), block.size()); }

    QIODevice *m_sink;
    quint64 m_written = 0;
    QList<Record> m_records;
    QString m_error;
};

} // namespace orv::core
