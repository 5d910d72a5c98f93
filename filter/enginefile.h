#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

// The stored form of a compiled filter engine: one file of sections, each written and read by
// the table it belongs to, whose arrays are used where they lie in the mapped file.
//
// Layout (all numbers little-endian, as this machine writes them):
//   0    "VPFILTER"
//   8    u32 format version           12  u32 number of sections
//   16   u64 file size                24  u64 checksum of the bytes from offset 32 on
//   32   32 bytes build identity      64  32 bytes identity of the inputs
//   96   reserved (zero) up to 128
//   128  the section table: per section u32 tag, u32 zero, u64 offset, u64 size
//   then the sections, each starting on a 64-byte boundary.
// Within a section, an array is its element count (u64) followed, on the next 16-byte
// boundary of the file, by its elements.
namespace orv::core {

constexpr uint32_t engineFileVersion = 2;

constexpr uint32_t sectionTag(const char (&name)[5])
{
    return uint32_t(uint8_t(name[0])) | uint32_t(uint8_t(name[1])) << 8
        | uint32_t(uint8_t(name[2])) << 16 | uint32_t(uint8_t(name[3])) << 24;
}

// The checksum the file carries: a fast 64-bit hash of the bytes.
uint64_t engineFileChecksum(const unsigned char *data, size_t size);

// 32 bytes that change with every build of the program (its version and the linker's build id).
QByteArray engineBuildIdentity();

// Collects the sections of one file.
class EngineFileWriter
{
public:
    // Everything written until the next beginSection() belongs to this one.
    void beginSection(uint32_t tag);

    void u64(uint64_t value) { raw(&value, sizeof value); }
    template<typename T>
    void array(std::span<const T> items)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        u64(items.size());
        align(16);
        raw(items.data(), items.size_bytes());
    }
    template<typename T>
    void array(const std::vector<T> &items)
    {
        array(std::span<const T>(items));
    }

    // The whole file.
    QByteArray finish(const QByteArray &buildIdentity, const QByteArray &inputsIdentity) const;

private:
    void raw(const void *data, size_t size);
    void align(size_t boundary);

    struct Section
    {
        uint32_t tag;
        std::vector<unsigned char> bytes;
    };
    // Sections are laid out at offsets that depend only on the sizes before them, so each one
    // is written as if it started at a 64-byte boundary (which it will).
    std::vector<Section> m_sections;
};

// Reads one section; every read is checked against the section's end. A failed read
// returns nothing and makes ok() false for good.
class EngineFileReader
{
public:
    EngineFileReader() = default;
    EngineFileReader(const unsigned char *begin, size_t size)
        : m_begin(begin)
        , m_size(size)
    { }

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_at == m_size; }
    void fail() { m_ok = false; }

    uint64_t u64()
    {
        uint64_t value = 0;
        if (!take(sizeof value))
            return 0;
        std::memcpy(&value, m_begin + m_at - sizeof value, sizeof value);
        return value;
    }
    template<typename T>
    std::span<const T> array()
    {
        static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 16);
        const uint64_t count = u64();
        if (!m_ok)
            return {};
        m_at = (m_at + 15) & ~size_t(15);
        if (m_at > m_size || count > (m_size - m_at) / sizeof(T)) {
            m_ok = false;
            m_at = m_size;
            return {};
        }
        const T *items = reinterpret_cast<const T *>(m_begin + m_at);
        m_at += size_t(count) * sizeof(T);
        return {items, size_t(count)};
    }

private:
    bool take(size_t size)
    {
        if (!m_ok || size > m_size - m_at) {
            m_ok = false;
            return false;
        }
        m_at += size;
        return true;
    }

    const unsigned char *m_begin = nullptr;
    size_t m_size = 0;
    size_t m_at = 0;
    bool m_ok = true;
};

// A stored engine file, mapped read-only. Opening checks the header, size, identities and
// checksum; the tables then validate their own sections.
class EngineFile
{
public:
    ~EngineFile();
    EngineFile(const EngineFile &) = delete;
    EngineFile &operator=(const EngineFile &) = delete;

    // Null with the reason in why when the file is missing, short, damaged, of another format
    // or build, or made from other inputs.
    static std::shared_ptr<const EngineFile> open(
        const QString &path, const QByteArray &inputsIdentity, QString *why = nullptr);
    // The same on bytes in memory (kept by the caller as long as the result lives). With
    // checkIdentity false, the build and input identities are not compared.
    static std::shared_ptr<const EngineFile> fromBytes(const unsigned char *data, size_t size,
        const QByteArray &inputsIdentity, bool checkIdentity, QString *why = nullptr);

    // A reader of the section; a reader that is not ok() when the file has none.
    EngineFileReader section(uint32_t tag) const;

private:
    EngineFile() = default;

    const unsigned char *m_data = nullptr;
    size_t m_size = 0;
    void *m_mapping = nullptr; // what to unmap, null for bytes in memory
};

// Writes the bytes to path through a temporary file in the same folder and a rename, readable
// by the owner only.
bool writeEngineFile(const QString &path, const QByteArray &bytes);

} // namespace orv::core
