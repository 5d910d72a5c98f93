/*
 * Keeps a key in an anonymous page-aligned mapping of its own, locked with mlock when the limit
 * allows and marked MADV_DONTDUMP. The constructor maps and fills the page, and bytes() lends it
 * without a copy. wipe() zeroes the page but keeps it; release(), run by the destructor and by
 * move assignment, zeroes, unlocks and unmaps it. Moves hand the page over and leave the source
 * empty, so only one object ever frees a page.
 */
#include "profile/lockedkey.h"

#include "profile/cryptolibrary.h"

#include <QLoggingCategory>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>

Q_LOGGING_CATEGORY(lcLockedKey, "orv.profile.key")

namespace orv::core {

namespace {

void zeroFill(char *data, qsizetype size)
{
    volatile char *p = data;
    for (qsizetype i = 0; i < size; ++i)
        p[i] = 0;
}

} // namespace

LockedKey::LockedKey(const QByteArray &key)
{
    if (key.isEmpty())
        return;
    const qsizetype pageSize = qsizetype(::sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages. With 4096-byte pages, a 32-byte key takes 4096 bytes and a
    // 4097-byte key takes 8192.
    const qsizetype capacity = (key.size() + pageSize - 1) / pageSize * pageSize;
    // A page of its own, so that unlocking it never unlocks a neighbour's memory.
    void *page = ::mmap(
        nullptr, size_t(capacity), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        throw std::bad_alloc();
    m_page = static_cast<char *>(page);
    m_capacity = capacity;
    // A refused lock is not an error: the key is still kept, and isLocked() reports false.
    m_locked = ::mlock(page, size_t(capacity)) == 0;
    if (!m_locked)
        qCDebug(lcLockedKey) << "key memory not locked (memory lock limit)";
    (void)::madvise(page, size_t(capacity), MADV_DONTDUMP);
    std::memcpy(m_page, key.constData(), size_t(key.size()));
    m_size = key.size();
}

// The buffer is wiped only after the copy. If the constructor throws bad_alloc, the caller's
// buffer stays intact.
LockedKey LockedKey::takeFrom(QByteArray &buffer)
{
    LockedKey key(buffer);
    secureWipe(buffer);
    return key;
}

LockedKey::~LockedKey()
{
    release();
}

LockedKey::LockedKey(LockedKey &&other) noexcept
    : m_page(std::exchange(other.m_page, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_capacity(std::exchange(other.m_capacity, 0))
    , m_locked(std::exchange(other.m_locked, false))
{ }

// The self check keeps release() from freeing the very page that is about to be taken.
LockedKey &LockedKey::operator=(LockedKey &&other) noexcept
{
    if (this != &other) {
        release();
        m_page = std::exchange(other.m_page, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_locked = std::exchange(other.m_locked, false);
    }
    return *this;
}

QByteArray LockedKey::bytes() const
{
    if (!m_page || m_size == 0)
        return {};
    return QByteArray::fromRawData(m_page, m_size);
}

// Zeroes the whole capacity, not just m_size bytes, and keeps the mapping.
void LockedKey::wipe()
{
    if (m_page)
        zeroFill(m_page, m_capacity);
    m_size = 0;
}

void LockedKey::release()
{
    if (!m_page)
        return;
    zeroFill(m_page, m_capacity);
    if (m_locked)
        ::munlock(m_page, size_t(m_capacity));
    ::munmap(m_page, size_t(m_capacity));
    m_page = nullptr;
    m_size = 0;
    m_capacity = 0;
    m_locked = false;
}

} // namespace orv::core
