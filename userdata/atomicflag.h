#pragma once

#include <atomic>

namespace orv::core {

// A bool that one thread may change while another reads it, with plain bool syntax on both
// sides: `flag = false;` and `if (flag)`. A reader sees either the old or the new value.
class AtomicFlag
{
public:
    constexpr AtomicFlag(bool value = false) noexcept
        : m_value(value)
    { }
    AtomicFlag(const AtomicFlag &other) noexcept
        : m_value(other.load())
    { }
    AtomicFlag &operator=(const AtomicFlag &other) noexcept
    {
        store(other.load());
        return *this;
    }
    AtomicFlag &operator=(bool value) noexcept
    {
        store(value);
        return *this;
    }
    operator bool() const noexcept { return load(); }

    bool load() const noexcept { return m_value.load(std::memory_order_relaxed); }
    void store(bool value) noexcept { m_value.store(value, std::memory_order_relaxed); }

private:
    std::atomic<bool> m_value;
};

} // namespace orv::core
