/*
 * Encodes and decodes the unsigned little-endian integers of ZIP records, and names the record
 * signatures so the writer and reader agree byte for byte. put16 and put32 append the low byte
 * first. get16, get32 and get64 assemble values from bytes the caller must already have
 * bounds-checked; get64 joins two get32 halves.
 */
#pragma once

#include <QByteArray>

// Little-endian field helpers and signatures shared by the ZIP writer and reader.
namespace orv::core::zipformat {

constexpr quint32 localHeaderSignature = 0x04034B50;
constexpr quint32 dataDescriptorSignature = 0x08074B50;
constexpr quint32 centralHeaderSignature = 0x02014B50;
constexpr quint32 endRecordSignature = 0x06054B50;
constexpr quint32 zip64LocatorSignature = 0x07064B50;
constexpr quint32 zip64EndRecordSignature = 0x06064B50;

inline void put16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

inline void put32(QByteArray &out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

inline quint16 get16(const char *p)
{
    // Reading through unsigned char keeps bytes of 0x80 and above from sign-extending into the
    // upper bits.
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return quint16(u[0] | (u[1] << 8));
}

inline quint32 get32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return quint32(u[0]) | (quint32(u[1]) << 8) | (quint32(u[2]) << 16) | (quint32(u[3]) << 24);
}

inline quint64 get64(const char *p)
{
    return quint64(get32(p)) | (quint64(get32(p + 4)) << 32);
}

} // namespace orv::core::zipformat
