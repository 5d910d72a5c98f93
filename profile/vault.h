#pragma once

#include "profile/vaulterror.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The encrypted profile container: a ZIP archive of a folder, encrypted with AES-256-GCM in
// independently authenticated chunks of 1 MiB behind a 41-byte header.
//
//   "ORVANEP1" | version 1 | iterations (u32 LE) | salt (16) | nonce base (12) | chunks...
//   chunk: plaintext length (u32 LE, at most 1 MiB) | ciphertext | tag (16)
//
// Chunk i uses the nonce base with its last eight bytes (big-endian) XORed with i, and as
// additional data the header, i (u64 BE) and a flag byte that is 1 only for the final chunk.
namespace orv::core {

struct VaultHeader
{
    qint32 iterations = 0;
    QByteArray salt; // 16 bytes
    QByteArray nonceBase; // 12 bytes
};

// Decides whether a path relative to the packed folder stays out of the container.
using VaultFilter = std::function<bool(const QString &relativePath)>;

inline constexpr int vaultHeaderSize = 41;
inline constexpr int vaultChunkSize = 1024 * 1024;
inline constexpr int vaultDefaultIterations = 600'000;

// Throws VaultError with the crypto provider's message when libcrypto is unusable.
void ensureCrypto();

// Fresh random salt and nonce base.
VaultHeader newVaultHeader(int iterations);
// The 41 header bytes of a header.
QByteArray vaultHeaderBytes(const VaultHeader &header);
// The header of an existing container; throws VaultError.
VaultHeader readVaultHeader(const QString &path);
// PBKDF2-HMAC-SHA256 of the password's UTF-8 bytes; 32 bytes; throws VaultError.
QByteArray deriveVaultKey(const QString &password, const VaultHeader &header);
// Whether the key authenticates the container's first chunk. Only that chunk is decrypted.
bool keyOpensVault(const QString &path, const QByteArray &key);

// Packs and encrypts sourceDir into target + ".neu", syncs it and renames it over target. On
// any failure the previous target stays untouched and no ".neu" remains. An empty filter means
// defaultExcluded. Throws VaultError.
void writeVault(const QString &sourceDir, const QString &target, const QByteArray &key,
    const VaultHeader &header, const VaultFilter &excluded = {});
// Decrypts and unpacks the container into targetDir. Entries that would land outside the
// folder are skipped. Throws VaultError or VaultAuthenticationError.
void openVault(const QString &path, const QByteArray &key, const QString &targetDir);

// The web engine's caches, crash reports and lock files.
bool defaultExcluded(const QString &relativePath);

} // namespace orv::core
