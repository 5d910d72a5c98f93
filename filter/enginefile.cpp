/*
 * Writes and checks the single-file stored form of a compiled engine. EngineFileWriter collects
 * each section as its own byte vector, and finish() lays the sections out after a 128-byte header
 * and a section table, each on a 64-byte boundary, then stamps the checksum last. EngineFile::open
 * maps a file read-only and hands it to fromBytes, which checks the magic, version, size,
 * identities, table bounds, checksum and every section's extent before any object exists.
 * section() then gives an EngineFileReader over one section's bytes. engineBuildIdentity ties a
 * file to this program build, and writeEngineFile stores the bytes through QSaveFile.
 */
#include "filter/enginefile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::core {

namespace {

// The eight bytes at offset 0, compared first by fromBytes before any other header field is read.
constexpr char magic[8] = {'V', 'P', 'F', 'I', 'L', 'T', 'E', 'R'};
// The section table begins here; the build identity (32) and inputs identity (64) fields lie
// inside this span.
constexpr size_t headerSize = 128;
// One table entry: u32 tag, u32 zero, u64 offset, u64 size.
constexpr size_t sectionEntrySize = 24;
constexpr size_t sectionAlignment = 64;
// Caps the count read from a file, so headerSize + count * 24 stays a small number before it is
// compared with the file size.
constexpr uint32_t maxSections = 4096;

// memcpy reads from any offset without an alignment requirement, in the machine's own byte order.
uint32_t readU32(const unsigned char *at)
{
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
uint64_t readU64(const unsigned char *at)
{
    uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
void putU32(QByteArray &out, size_t at, uint32_t value)
{
    std::memcpy(out.data() + at, &value, sizeof value);
}
void putU64(QByteArray &out, size_t at, uint64_t value)
{
    std::memcpy(out.data() + at, &value, sizeof value);
}
// Rounds up to a multiple of boundary, e.g. alignUp(130, 64) = 193 / 64 * 64 = 192, and
// alignUp(128, 64) = 128.
size_t alignUp(size_t value, size_t boundary)
{
    return (value + boundary - 1) / boundary * boundary;
}

// The GNU build id of the program, found among the notes of its first loaded object.
QByteArray programBuildId()
{
    QByteArray id;
    // The callback returns 1 on every path, which ends the walk after the first object visited.
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) -> int {
            auto *out = static_cast<QByteArray *>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &header = info->dlpi_phdr[i];
                if (header.p_type != PT_NOTE)
                    continue;
                const auto *at =
                    reinterpret_cast<const unsigned char *>(info->dlpi_addr + header.p_vaddr);
                // Notes are packed one after another: a header, then the name and the descriptor,
                // each padded to 4 bytes.
                size_t left = header.p_memsz;
                while (left >= sizeof(ElfW(Nhdr))) {
                    ElfW(Nhdr) note;
                    std::memcpy(&note, at, sizeof note);
                    const size_t name = alignUp(note.n_namesz, 4);
                    const size_t desc = alignUp(note.n_descsz, 4);
                    const size_t total = sizeof note + name + desc;
                    // A note that would run past the segment ends the scan of this segment.
                    if (total > left)
                        break;
                    // A name size of 4 covers "GNU" plus its terminating NUL; the descriptor that
                    // follows is the id bytes.
                    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4
                        && std::memcmp(at + sizeof note, "GNU", 4) == 0) {
                        out->append(reinterpret_cast<const char *>(at + sizeof note + name),
                            qsizetype(note.n_descsz));
                        return 1;
                    }
                    at += total;
                    left -= total;
                }
            }
            return 1; // only the program itself
        },
        &id);
    return id;
}

} // namespace

// Whole 32-byte blocks feed the four lanes one 8-byte word each. The lanes are then folded into h
// together with the size, the remaining size % 32 bytes are mixed in one by one, and a final
// shift-and-multiply pass spreads the bits. For 40 bytes, one block goes through the lanes and 8
// bytes through the tail loop.
uint64_t engineFileChecksum(const unsigned char *data, size_t size)
{
    // Four independent lanes of multiply and rotate, eight bytes each, then the tail.
    constexpr uint64_t k1 = 0x9e3779b97f4a7c15ull, k2 = 0xc2b2ae3d27d4eb4full;
    uint64_t lanes[4] = {k1, k2, k1 ^ 0x5555, k2 ^ 0xaaaa};
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        for (int l = 0; l < 4; ++l) {
            uint64_t word;
            std::memcpy(&word, data + i + 8 * l, 8);
            lanes[l] = (lanes[l] ^ word) * k2;
            lanes[l] = (lanes[l] << 31) | (lanes[l] >> 33);
        }
    }
    uint64_t h = uint64_t(size) * k1;
    for (int l = 0; l < 4; ++l)
        h = (h ^ lanes[l]) * k1 + (h >> 29);
    for (; i < size; ++i)
        h = (h ^ data[i]) * k2 + (h >> 31);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

QByteArray engineBuildIdentity()
{
    // A function-local static, computed once on the first call; later calls return the same 32
    // bytes.
    static const QByteArray identity = [] {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(QByteArrayView(ORV_VERSION));
        // The format version is hashed in, so a format change alone gives files a new identity.
        hash.addData(QByteArray::number(engineFileVersion));
        // Pointer size is included, so builds for different word sizes never accept each other's
        // files.
        hash.addData(QByteArray::number(qulonglong(sizeof(void *))));
        QByteArray id = programBuildId();
        if (id.isEmpty()) {
            // No build id: the program file's size and time stand in for it.
            struct stat info
            { };
            // If stat fails as well, id stays empty and only version, format and pointer size go
            // into the hash.
            if (::stat("/proc/self/exe", &info) == 0)
                id = QByteArray::number(qlonglong(info.st_size)) + ' '
                    + QByteArray::number(qlonglong(info.st_mtim.tv_sec)) + ' '
                    + QByteArray::number(qlonglong(info.st_mtim.tv_nsec));
        }
        hash.addData(id);
        // SHA-256 yields 32 bytes, the length finish() copies and fromBytes requires.
        return hash.result();
    }();
    return identity;
}

void EngineFileWriter::beginSection(uint32_t tag)
{
    // A repeated tag adds another section; section() returns only the first entry with a given
    // tag.
    m_sections.push_back({tag, {}});
}

void EngineFileWriter::raw(const void *data, size_t size)
{
    // Bytes written before any beginSection() go into a section with tag 0.
    if (m_sections.empty())
        beginSection(0);
    std::vector<unsigned char> &bytes = m_sections.back().bytes;
    const auto *from = static_cast<const unsigned char *>(data);
    bytes.insert(bytes.end(), from, from + size);
}

void EngineFileWriter::align(size_t boundary)
{
    if (m_sections.empty())
        beginSection(0);
    std::vector<unsigned char> &bytes = m_sections.back().bytes;
    // Padding within a section matches padding in the file, because every section starts on a
    // 64-byte boundary and 16 divides 64. After an array's 8-byte count, align(16) pads the
    // section to 16 bytes.
    bytes.resize(alignUp(bytes.size(), boundary), 0);
}

QByteArray EngineFileWriter::finish(
    const QByteArray &buildIdentity, const QByteArray &inputsIdentity) const
{
    // Offsets depend only on the sizes before them. With two sections of 100 and 0 bytes: tableEnd
    // = 128 + 48 = 176, the first offset is 192, size becomes alignUp(292, 64) = 320, and the
    // empty second section sits at offset 320, equal to the file size.
    const size_t tableEnd = headerSize + m_sections.size() * sectionEntrySize;
    size_t size = alignUp(tableEnd, sectionAlignment);
    std::vector<size_t> offsets;
    for (const Section &section : m_sections) {
        offsets.push_back(size);
        size = alignUp(size + section.bytes.size(), sectionAlignment);
    }
    // Zero-filled, so the reserved header bytes, the u32 after each tag and all padding are zero.
    QByteArray out(qsizetype(size), '\0');
    std::memcpy(out.data(), magic, sizeof magic);
    putU32(out, 8, engineFileVersion);
    putU32(out, 12, uint32_t(m_sections.size()));
    putU64(out, 16, size);
    // An identity shorter than 32 bytes leaves the rest zero; anything beyond 32 bytes is not
    // stored.
    std::memcpy(out.data() + 32, buildIdentity.constData(), size_t(qMin(buildIdentity.size(), 32)));
    std::memcpy(
        out.data() + 64, inputsIdentity.constData(), size_t(qMin(inputsIdentity.size(), 32)));
    for (size_t s = 0; s < m_sections.size(); ++s) {
        const size_t entry = headerSize + s * sectionEntrySize;
        putU32(out, entry, m_sections[s].tag);
        putU64(out, entry + 8, offsets[s]);
        putU64(out, entry + 16, m_sections[s].bytes.size());
        if (!m_sections[s].bytes.empty())
            std::memcpy(
                out.data() + offsets[s], m_sections[s].bytes.data(), m_sections[s].bytes.size());
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(out.constData());
    // Written last, once every other byte is in place. The checksum covers offset 32 to the end,
    // so identities, table and sections are included, while magic, version, count and size are
    // checked separately.
    putU64(out, 24, engineFileChecksum(bytes + 32, size - 32));
    return out;
}

EngineFile::~EngineFile()
{
    // Only an object made by open() owns a mapping; one made by fromBytes leaves the caller's
    // bytes alone.
    if (m_mapping)
        ::munmap(m_mapping, m_size);
}

std::shared_ptr<const EngineFile> EngineFile::fromBytes(const unsigned char *data, size_t size,
    const QByteArray &inputsIdentity, bool checkIdentity, QString *why)
{
    // Stores the reason only when the caller asked for one, and yields the null result.
    const auto refuse = [why](const char *reason) -> std::shared_ptr<const EngineFile> {
        if (why)
            *why = QString::fromLatin1(reason);
        return nullptr;
    };
    // The size check comes first, so every later header read at offsets below 128 stays in bounds.
    if (size < headerSize || std::memcmp(data, magic, sizeof magic) != 0)
        return refuse("no engine file");
    if (readU32(data + 8) != engineFileVersion)
        return refuse("other format version");
    // The stored size must equal the real one; a truncated or extended file is refused before any
    // offset is used.
    if (readU64(data + 16) != size)
        return refuse("wrong size");
    // fromBytes callers may skip this; open() always passes true.
    if (checkIdentity) {
        const QByteArray build = engineBuildIdentity();
        if (build.size() != 32 || std::memcmp(data + 32, build.constData(), 32) != 0)
            return refuse("other build");
        if (inputsIdentity.size() != 32
            || std::memcmp(data + 64, inputsIdentity.constData(), 32) != 0)
            return refuse("other inputs");
    }
    const uint32_t sections = readU32(data + 12);
    // The whole table must fit inside the file before its entries are read.
    if (sections > maxSections || headerSize + size_t(sections) * sectionEntrySize > size)
        return refuse("bad section table");
    // The checksum reads the whole file, so cheaper header checks run before it.
    if (readU64(data + 24) != engineFileChecksum(data + 32, size - 32))
        return refuse("checksum mismatch");
    const size_t tableEnd = headerSize + size_t(sections) * sectionEntrySize;
    for (uint32_t s = 0; s < sections; ++s) {
        const unsigned char *entry = data + headerSize + size_t(s) * sectionEntrySize;
        const uint64_t offset = readU64(entry + 8);
        const uint64_t length = readU64(entry + 16);
        // Every section must start on a 64-byte boundary after the table and end within the file.
        // The length test is written as size - offset, which offset <= size keeps from wrapping,
        // instead of offset + length.
        if (offset % sectionAlignment || offset < tableEnd || offset > size
            || length > size - offset)
            return refuse("bad section");
    }
    // The constructor is private, so the object is made with new here instead of through
    // make_shared.
    std::shared_ptr<EngineFile> file(new EngineFile);
    file->m_data = data;
    file->m_size = size;
    return file;
}

std::shared_ptr<const EngineFile> EngineFile::open(
    const QString &path, const QByteArray &inputsIdentity, QString *why)
{
    // Converts the path to the local file-name encoding used by the system open().
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (why)
            *why = QStringLiteral("missing");
        return nullptr;
    }
    struct stat info
    { };
    // Directories, devices and files shorter than the header are refused before mapping.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < off_t(headerSize)) {
        ::close(fd);
        if (why)
            *why = QStringLiteral("too short");
        return nullptr;
    }
    const size_t size = size_t(info.st_size);
    // MAP_POPULATE faults the pages in at once. The descriptor is closed right after, and the
    // mapping stays valid without it.
    void *mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED) {
        if (why)
            *why = QStringLiteral("cannot map");
        return nullptr;
    }
    std::shared_ptr<const EngineFile> checked =
        fromBytes(static_cast<const unsigned char *>(mapping), size, inputsIdentity, true, why);
    // On refusal no object owns the mapping yet, so it is released here.
    if (!checked) {
        ::munmap(mapping, size);
        return nullptr;
    }
    // The mapping is recorded only after the checks pass, so the destructor unmaps it. The object
    // was created non-const in fromBytes, which makes this const_cast defined.
    const_cast<EngineFile *>(checked.get())->m_mapping = mapping;
    return checked;
}

EngineFileReader EngineFile::section(uint32_t tag) const
{
    // The table was bounds-checked in fromBytes, so the offsets and sizes read here lie within the
    // file; the first entry with the tag wins.
    const uint32_t sections = readU32(m_data + 12);
    for (uint32_t s = 0; s < sections; ++s) {
        const unsigned char *entry = m_data + headerSize + size_t(s) * sectionEntrySize;
        if (readU32(entry) == tag)
            return EngineFileReader(m_data + readU64(entry + 8), size_t(readU64(entry + 16)));
    }
    // A missing section yields a failed reader, so the caller's ok() test refuses it.
    EngineFileReader none;
    none.fail();
    return none;
}

bool writeEngineFile(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and replaces path only on commit().
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write cancels, so any existing file at path is left as it was.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace orv::core
