/*
 * Writes a ZIP archive strictly forwards. For each entry, addFile emits a local header with zeroed
 * CRC and sizes, deflates the source in 64 KiB blocks while counting bytes and CRC, then appends a
 * data descriptor with the real values and keeps a Record. finish turns the Records into the
 * central directory and the end record. m_written is advanced only by writeBlock and doubles as
 * the offset of the next local header, so every byte of output must pass through writeBlock.
 */
#include "profile/zipwriter.h"

#include "profile/zipformat.h"

#include <QIODevice>

#include <zlib.h>

namespace orv::core {

using namespace zipformat;

namespace {

constexpr qsizetype blockSize = 64 * 1024;
// One below the 32-bit maximum, because 0xFFFFFFFF in a size or offset field tells readers to look
// for ZIP64 data, which this writer never emits.
constexpr quint64 maxEntrySize = 0xFFFFFFFEu;
// Likewise one below the 16-bit entry-count maximum.
constexpr qsizetype maxEntries = 0xFFFE;

struct DosStamp
{
    quint16 time = 0;
    quint16 date = 0;
};

// An invalid time takes the current time. Years before 1980 are written as 1980 but keep their
// month and day, and seconds lose their lowest bit. Example: 14:30:59 becomes time
// (14<<11)|(30<<5)|29.
DosStamp dosStamp(const QDateTime &modified)
{
    const QDateTime local =
        modified.isValid() ? modified.toLocalTime() : QDateTime::currentDateTime();
    const QDate d = local.date();
    const QTime t = local.time();
    const int year = d.year() < 1980 ? 0 : d.year() - 1980;
    DosStamp stamp;
    stamp.date = quint16((year << 9) | (d.month() << 5) | d.day());
    stamp.time = quint16((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    return stamp;
}

// Ends the deflate stream on every path.
struct DeflateGuard
{
    z_stream *stream;
    ~DeflateGuard() { deflateEnd(stream); }
};

} // namespace

ZipWriter::ZipWriter(QIODevice *sink)
    : m_sink(sink)
{ }

bool ZipWriter::writeBlock(const char *data, qint64 length)
{
    // Empty blocks succeed without touching the sink. A short write records the sink's error and
    // leaves m_written unchanged.
    if (length <= 0)
        return true;
    const qint64 done = m_sink->write(data, length);
    if (done != length) {
        m_error = QStringLiteral("Schreiben fehlgeschlagen: ") + m_sink->errorString();
        return false;
    }
    m_written += quint64(length);
    return true;
}

bool ZipWriter::addFile(const QString &name, QIODevice *source, const QDateTime &modified)
{
    Record record;
    record.name = name.toUtf8();
    // The entry's local header starts at the current byte count, which finish later writes as its
    // offset.
    record.offset = m_written;
    const DosStamp stamp = dosStamp(modified);
    record.dosTime = stamp.time;
    record.dosDate = stamp.date;

    QByteArray header;
    header.reserve(30 + record.name.size());
    put32(header, localHeaderSignature);
    // Version 20 needed; flags 0x0808 set bit 3 (sizes follow in a data descriptor) and bit 11
    // (UTF-8 name); method 8 is deflate. CRC and both sizes are written as zero because they are
    // unknown until all the data has passed through.
    put16(header, 20);
    put16(header, 0x0808);
    put16(header, 8);
    put16(header, record.dosTime);
    put16(header, record.dosDate);
    put32(header, 0);
    put32(header, 0);
    put32(header, 0);
    put16(header, quint16(record.name.size()));
    put16(header, 0);
    header.append(record.name);
    if (!writeBlock(header))
        return false;

    z_stream stream {};
    // Compression level 1, raw deflate (window bits -15) without the zlib wrapper, memory level 8.
    if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        m_error = QStringLiteral("zlib-Fehler");
        return false;
    }
    DeflateGuard guard {&stream};

    QByteArray in(blockSize, Qt::Uninitialized);
    QByteArray out(blockSize, Qt::Uninitialized);
    uLong crc = crc32(0, nullptr, 0);
    bool streamEnd = false;
    while (!streamEnd) {
        const qint64 got = source->read(in.data(), blockSize);
        if (got < 0) {
            m_error = QStringLiteral("Lesen fehlgeschlagen: ") + source->errorString();
            return false;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef *>(in.constData()), uInt(got));
        record.uncompressedSize += quint64(got);
        // Z_FINISH is requested on the block that reaches the end, or on an empty read, so an
        // empty source still produces a valid empty deflate stream.
        const int flush = (got == 0 || source->atEnd()) ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef *>(in.data());
        stream.avail_in = uInt(got);
        // Output is drained until deflate leaves room in out; with Z_FINISH the outer loop repeats
        // until Z_STREAM_END.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(out.data());
            stream.avail_out = uInt(blockSize);
            const int rc = deflate(&stream, flush);
            if (rc == Z_STREAM_ERROR) {
                m_error = QStringLiteral("zlib-Fehler");
                return false;
            }
            const qint64 produced = blockSize - qint64(stream.avail_out);
            if (!writeBlock(out.constData(), produced))
                return false;
            record.compressedSize += quint64(produced);
            if (rc == Z_STREAM_END)
                streamEnd = true;
        } while (stream.avail_out == 0);
    }
    record.crc = quint32(crc);

    // The limits are checked only after the entry's data has been written; on failure the caller
    // discards the whole output.
    if (record.uncompressedSize > maxEntrySize || record.compressedSize > maxEntrySize) {
        m_error = QStringLiteral("Datei zu groß für das Profil (über 4 GB): ") + name;
        return false;
    }

    QByteArray descriptor;
    descriptor.reserve(16);
    // A 16-byte descriptor with signature and 32-bit sizes, matching the no-ZIP64 limit checked
    // above.
    put32(descriptor, dataDescriptorSignature);
    put32(descriptor, record.crc);
    put32(descriptor, quint32(record.compressedSize));
    put32(descriptor, quint32(record.uncompressedSize));
    if (!writeBlock(descriptor))
        return false;
    m_records.append(record);
    return true;
}

bool ZipWriter::finish()
{
    // The whole directory, plus the end record appended below, is built in memory and written with
    // one writeBlock.
    QByteArray directory;
    for (const Record &r : std::as_const(m_records)) {
        put32(directory, centralHeaderSignature);
        // Version made by 0x031E: the upper byte 3 marks Unix and the lower byte 30 the spec
        // version 3.0, so readers take the upper half of the external attributes as a Unix mode.
        put16(directory, 0x031E);
        put16(directory, 20);
        put16(directory, 0x0808);
        put16(directory, 8);
        put16(directory, r.dosTime);
        put16(directory, r.dosDate);
        put32(directory, r.crc);
        put32(directory, quint32(r.compressedSize));
        put32(directory, quint32(r.uncompressedSize));
        put16(directory, quint16(r.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // Upper half 0x81A4 is octal 100644: a regular file with mode 0644.
        put32(directory, 0x81A40000u);
        put32(directory, quint32(r.offset));
        directory.append(r.name);
    }
    const quint64 directoryOffset = m_written;
    const quint32 directorySize = quint32(directory.size());
    // The end record holds the directory size and offset in 32 bits, so the archive up to the end
    // of the directory must stay within maxEntrySize.
    if (directoryOffset + quint64(directory.size()) > maxEntrySize
        || m_records.size() > maxEntries) {
        m_error = QStringLiteral("Profil ist zu groß (über 4 GB bzw. 65 535 Dateien)");
        return false;
    }
    put32(directory, endRecordSignature);
    // Both disk numbers are zero, the entry count is given for this disk and in total, and the
    // archive has no comment.
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, quint16(m_records.size()));
    put16(directory, quint16(m_records.size()));
    put32(directory, directorySize);
    put32(directory, quint32(directoryOffset));
    put16(directory, 0);
    return writeBlock(directory);
}

} // namespace orv::core
