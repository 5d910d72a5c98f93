#pragma once

#include <QByteArray>

namespace orv::core {

// A key in memory of its own: one page that is locked against swapping (mlock), left out of
// core dumps, and zero-filled before it is given back. The bytes are handed out without a
// copy; a QByteArray taken from bytes() must not outlive the key or its next assignment.
class LockedKey
{
public:
    LockedKey() = default;
    // Copies the key into the locked page; the caller wipes its own buffer.
    explicit LockedKey(const QByteArray &key);
    // Copies the key into the locked page and wipes the buffer it came in.
    static LockedKey takeFrom(QByteArray &buffer);
    ~LockedKey();
    LockedKey(LockedKey &&other) noexcept;
    LockedKey &operator=(LockedKey &&other) noexcept;
    LockedKey(const LockedKey &) = delete;
    LockedKey &operator=(const LockedKey &) = delete;

    // The key without a copy (empty when there is none).
    QByteArray bytes() const;
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // Whether the page is locked in memory (mlock can be refused by the memory limit).
    bool isLocked() const { return m_locked; }
    // Zero-fills the page; the key is empty afterwards. The page itself is given back when the
    // key is destroyed or assigned.
    void wipe();

    // The page's address (kept by wipe()), for tests that check the wipe; null when none.
    const char *data() const { return m_page; }

private:
    // Wipes, unlocks and unmaps the page.
    void release();

    char *m_page = nullptr;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
    bool m_locked = false;
};

} // namespace orv::core
