/*
 * Reads a ZIP archive from a seekable QIODevice in two stages. readDirectory finds the end record
 * by scanning the file's tail backwards, follows a ZIP64 locator when a count, size or offset is
 * saturated, and then walks the central directory into m_entries, applying ZIP64 extra fields.
 * extract later seeks to one entry's local header and skips its name and extra field. It then
 * streams stored or raw-deflate data into a target in 64 KiB blocks, accumulating a CRC-32 and
 * byte count that must match the directory. Every failure goes through fail, which records a
 * German message for errorString and returns false.
 */
#include "profile/zipreader.h"

#include "profile/zipformat.h"

#include <QIODevice>

#include <zlib.h>

#include <limits>

namespace orv::core {

using namespace zipformat;

namespace {

constexpr qint64 blockSize = 64 * 1024;
constexpr qint64 endRecordSize = 22;
constexpr qint64 centralHeaderSize = 46;
constexpr qint64 localHeaderSize = 30;
// 65'535 comment bytes plus the 22-byte end record plus the 20-byte ZIP64 locator, so one read
// covers the end record wherever a legal comment puts it, together with the locator just before
// it.
constexpr qint64 tailSize = 65'577; // longest comment + end record + ZIP64 locator

// A DOS date packs year minus 1980 in bits 15–9, month in 8–5 and day in 4–0; the time packs hour,
// minute and seconds halved. Example: date 0x5A21 gives year 1980+45=2025, month 1, day 1. Invalid
// parts such as month 0 fall back to 1980-01-01 or midnight instead of producing an invalid
// QDateTime.
QDateTime fromDos(quint16 time, quint16 date)
{
    QDate d(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
    QTime t(time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
    if (!d.isValid())
        d = QDate(1980, 1, 1);
    if (!t.isValid())
        t = QTime(0, 0);
    return QDateTime(d, t);
}

// Reads exactly length bytes at offset; false when the source has fewer.
bool readAt(QIODevice *source, qint64 offset, qint64 length, QByteArray &out)
{
    // Negative offsets or lengths are rejected before seeking, and a short read is caught by the
    // size comparison, so callers never parse a partial buffer.
    if (offset < 0 || length < 0 || !source->seek(offset))
        return false;
    out = source->read(length);
    return out.size() == length;
}

// Calls inflateEnd on every return out of the deflate branch of extract, so zlib's state is
// released on error paths too.
struct InflateGuard
{
    z_stream *stream;
    ~InflateGuard() { inflateEnd(stream); }
};

} // namespace

ZipReader::ZipReader(QIODevice *source)
    : m_source(source)
{ }

bool ZipReader::fail(const QString &message)
{
    m_error = message;
    return false;
}

bool ZipReader::readDirectory()
{
    // Earlier results are cleared first, so a failed second call leaves neither stale entries nor
    // a stale message.
    m_entries.clear();
    m_error.clear();
    const qint64 size = m_source->size();
    if (size < endRecordSize)
        return fail(QStringLiteral("Kein ZIP-Archiv"));

    // At most tailSize bytes are read from the end; a small archive is read whole.
    const qint64 tailLength = qMin(size, tailSize);
    const qint64 tailStart = size - tailLength;
    QByteArray tail;
    if (!readAt(m_source, tailStart, tailLength, tail))
        return fail(QStringLiteral("ZIP-Verzeichnis fehlt"));
    qint64 end = -1;
    // The scan starts at the last offset where a full 22-byte record fits and moves backwards, so
    // the signature nearest the end of the file is taken.
    for (qint64 i = tailLength - endRecordSize; i >= 0; --i) {
        if (get32(tail.constData() + i) == endRecordSignature) {
            end = i;
            break;
        }
    }
    if (end < 0)
        return fail(QStringLiteral("ZIP-Verzeichnis fehlt"));

    const char *record = tail.constData() + end;
    quint64 count = get16(record + 10);
    quint64 directorySize = get32(record + 12);
    quint64 directoryOffset = get32(record + 16);
    // A field at its maximum means the real value is in the ZIP64 end record. The 20-byte locator
    // must sit directly before the end record, and end >= 20 keeps record - 20 inside the tail
    // buffer. If the ZIP64 record can't be read, the saturated values stay and are checked below.
    if ((count == 0xFFFF || directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu)
        && end >= 20 && get32(record - 20) == zip64LocatorSignature) {
        const quint64 zip64Offset = get64(record - 20 + 8);
        QByteArray zip64;
        if (zip64Offset < quint64(size) && readAt(m_source, qint64(zip64Offset), 56, zip64)
            && get32(zip64.constData()) == zip64EndRecordSignature) {
            // The 56-byte ZIP64 end record holds the total entry count at 32, the directory size
            // at 40 and the directory offset at 48.
            count = get64(zip64.constData() + 32);
            directorySize = get64(zip64.constData() + 40);
            directoryOffset = get64(zip64.constData() + 48);
        }
    }
    // Written as a subtraction so offset plus size cannot overflow. Example: offset 100 and size
    // 50 in a 120-byte file fail, because 50 > 120 - 100.
    if (directoryOffset > quint64(size) || directorySize > quint64(size) - directoryOffset)
        return fail(QStringLiteral("ZIP-Verzeichnis ist beschädigt"));
    // An empty archive succeeds without reading any directory bytes.
    if (count == 0)
        return true;

    QByteArray directory;
    if (!readAt(m_source, qint64(directoryOffset), qint64(directorySize), directory))
        return fail(QStringLiteral("ZIP-Verzeichnis ist beschädigt"));
    const char *base = directory.constData();
    const qint64 total = directory.size();
    qint64 pos = 0;
    // Each central header is 46 fixed bytes followed by name, extra and comment. The loop also
    // stops at a foreign signature or when too few bytes remain; both count as damage unless all
    // count entries were already collected.
    while (total - pos >= centralHeaderSize) {
        const char *h = base + pos;
        if (get32(h) != centralHeaderSignature)
            break;
        const quint16 flags = get16(h + 8);
        ZipEntry entry;
        entry.method = get16(h + 10);
        const quint16 dosTime = get16(h + 12);
        const quint16 dosDate = get16(h + 14);
        entry.crc = get32(h + 16);
        entry.compressedSize = get32(h + 20);
        entry.uncompressedSize = get32(h + 24);
        const qint64 nameLength = get16(h + 28);
        const qint64 extraLength = get16(h + 30);
        const qint64 commentLength = get16(h + 32);
        entry.externalAttributes = get32(h + 38);
        entry.localHeaderOffset = get32(h + 42);
        // Checked before touching name or extra, so no length field can point past the directory
        // buffer.
        if (centralHeaderSize + nameLength + extraLength + commentLength > total - pos)
            return fail(QStringLiteral("ZIP-Eintrag ist beschädigt"));
        const char *name = h + centralHeaderSize;
        // Bit 11 of the general-purpose flags marks a UTF-8 name; any other name is decoded as
        // Latin-1.
        entry.name = (flags & 0x0800) ? QString::fromUtf8(name, nameLength)
                                      : QString::fromLatin1(name, nameLength);

        // ZIP64 extra field: 64-bit values for exactly those fields that read 0xFFFFFFFF.
        const char *extra = name + nameLength;
        qint64 at = 0;
        // Each extra block is a 2-byte tag, a 2-byte length and data. dataEnd is clamped to the
        // extra field so a lying length never reads beyond it, and at advances by the declared
        // length, which ends the loop once it overshoots.
        while (extraLength - at >= 4) {
            const quint16 tag = get16(extra + at);
            const qint64 length = get16(extra + at + 2);
            const qint64 dataStart = at + 4;
            const qint64 dataEnd = qMin(dataStart + length, extraLength);
            if (tag == 0x0001) {
                qint64 field = dataStart;
                // The ZIP64 block lists only the saturated fields, in the order uncompressed size,
                // compressed size, offset, and each takes 8 bytes only when its 32-bit value was
                // 0xFFFFFFFF. Example: if only the offset is saturated, the first 8 data bytes are
                // the offset.
                const auto take = [&](quint64 &value) {
                    if (value != 0xFFFFFFFFu)
                        return;
                    if (dataEnd - field >= 8) {
                        value = get64(extra + field);
                        field += 8;
                    }
                };
                take(entry.uncompressedSize);
                take(entry.compressedSize);
                take(entry.localHeaderOffset);
            }
            at = dataStart + length;
        }
        entry.modified = fromDos(dosTime, dosDate);
        m_entries.append(entry);
        pos += centralHeaderSize + nameLength + extraLength + commentLength;
        // Returns as soon as the announced count is reached, so bytes after the last needed header
        // are ignored.
        if (quint64(m_entries.size()) == count)
            return true;
    }
    // Fewer headers than announced: the partial list is discarded, so entries() never shows a
    // half-read directory.
    m_entries.clear();
    return fail(QStringLiteral("ZIP-Eintrag ist beschädigt"));
}

bool ZipReader::extract(const ZipEntry &entry, QIODevice *target)
{
    const QString broken = QStringLiteral("ZIP-Eintrag ist beschädigt: ") + entry.name;
    QByteArray header;
    // An offset beyond qint64's range could not be seeked to and would turn negative in the cast.
    if (entry.localHeaderOffset > quint64(std::numeric_limits<qint64>::max())
        || !readAt(m_source, qint64(entry.localHeaderOffset), localHeaderSize, header)
        || get32(header.constData()) != localHeaderSignature)
        return fail(broken);
    // The local name length (offset 26) and extra length (offset 28) may differ from the central
    // copy, so the data start uses these. Example: header at 0 with a 9-byte name and no extra
    // puts the data at 39.
    const qint64 dataStart = qint64(entry.localHeaderOffset) + localHeaderSize
        + get16(header.constData() + 26) + get16(header.constData() + 28);
    if (!m_source->seek(dataStart))
        return fail(broken);

    // CRC and count cover the decompressed output; sizes and CRC come from the central directory,
    // not the local header.
    uLong crc = crc32(0, nullptr, 0);
    quint64 count = 0;
    QByteArray in(blockSize, Qt::Uninitialized);
    quint64 remaining = entry.compressedSize;

    if (entry.method == 0) {
        // Exactly compressedSize bytes are copied; a read returning nothing earlier means the
        // source is truncated.
        while (remaining > 0) {
            const qint64 want = qint64(qMin<quint64>(remaining, quint64(blockSize)));
            const qint64 got = m_source->read(in.data(), want);
            if (got <= 0)
                return fail(broken);
            // A stored entry never grows: more bytes than announced is damage.
            crc = crc32(crc, reinterpret_cast<const Bytef *>(in.constData()), uInt(got));
            count += quint64(got);
            if (target->write(in.constData(), got) != got)
                return fail(QStringLiteral("Entpacken fehlgeschlagen: ") + target->errorString());
            remaining -= quint64(got);
        }
    } else if (entry.method == 8) {
        z_stream stream {};
        // Window bits of -15 select raw deflate without the zlib wrapper, which is how ZIP stores
        // data.
        if (inflateInit2(&stream, -15) != Z_OK)
            return fail(QStringLiteral("zlib-Fehler"));
        InflateGuard guard {&stream};
        QByteArray out(blockSize, Qt::Uninitialized);
        bool streamEnd = false;
        while (!streamEnd) {
            if (remaining == 0)
                return fail(broken); // input ended before the stream did
            const qint64 want = qint64(qMin<quint64>(remaining, quint64(blockSize)));
            const qint64 got = m_source->read(in.data(), want);
            if (got <= 0)
                return fail(broken);
            remaining -= quint64(got);
            stream.next_in = reinterpret_cast<Bytef *>(in.data());
            stream.avail_in = uInt(got);
            // Inflate runs until it leaves room in out, because one 64 KiB input block can expand
            // into many output blocks. Z_BUF_ERROR only means no progress with the current buffers
            // and is not treated as fatal.
            do {
                stream.next_out = reinterpret_cast<Bytef *>(out.data());
                stream.avail_out = uInt(blockSize);
                const int rc = inflate(&stream, Z_NO_FLUSH);
                if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                    return fail(broken);
                const qint64 produced = blockSize - qint64(stream.avail_out);
                crc = crc32(crc, reinterpret_cast<const Bytef *>(out.constData()), uInt(produced));
                count += quint64(produced);
                // Output beyond the announced size cannot pass the final check; stop before it
                // fills the disk.
                if (count > entry.uncompressedSize)
                    return fail(QStringLiteral("Prüfsumme stimmt nicht: ") + entry.name);
                if (produced > 0 && target->write(out.constData(), produced) != produced)
                    return fail(broken);
                // Any input after the end of the deflate stream within compressedSize is left
                // unread.
                if (rc == Z_STREAM_END) {
                    streamEnd = true;
                    break;
                }
            } while (stream.avail_out == 0);
        }
    } else {
        return fail(QStringLiteral("Nicht unterstützte Komprimierung: ") + entry.name);
    }

    // The final check also catches a deflate stream that ends short of uncompressedSize and a
    // stored entry whose two sizes disagree.
    if (quint32(crc) != entry.crc || count != entry.uncompressedSize)
        return fail(QStringLiteral("Prüfsumme stimmt nicht: ") + entry.name);
    return true;
}

} // namespace orv::core
