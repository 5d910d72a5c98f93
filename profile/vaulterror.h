#pragma once

#include <QString>

#include <stdexcept>

namespace orv::core {

// Every failure of the profile layer except a failed authentication; the message is German
// and meant for display.
class VaultError : public std::runtime_error
{
public:
    explicit VaultError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    { }
    QString message() const { return m_message; }

private:
    QString m_message;
};

// A chunk of a container was truncated, too long or did not authenticate (wrong key, damage,
// tampering).
class VaultAuthenticationError : public std::runtime_error
{
public:
    explicit VaultAuthenticationError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    { }
    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace orv::core
