// SPDX-License-Identifier: GPL-3.0-or-later
// The region's cryptography: password hashes, token hashes, signed tokens and one-time codes.
// Only Qt Core and Network primitives, so every piece can be checked against published vectors.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quorvancore {

class RegionCrypto {
public:
    // Argon2id's passes and memory for a new password hash.
    struct PasswordCost {
        quint64 passes = 2;
        quint64 memory_kib = 64 * 1024;
    };
    // "argon2id$v=19$m=<KiB>,t=<passes>,p=1$<salt>$<hash>" (libsodium's string without its
    // leading "$").
    static QString hash_password(const QString& password, const PasswordCost& cost);
    // "pbkdf2_sha256$<rounds>$<salt>$<hash>" (salt and hash in Base64): the form of hashes
    // made before; they still verify.
    static QString hash_password(const QString& password, int rounds);
    static bool verify_password(const QString& password, const QString& stored);
    // Whether a hash that verified should be made again: another scheme or another cost.
    static bool needs_rehash(const QString& stored, const PasswordCost& cost);

    // Hex SHA-256, for refresh tokens, reset codes and console sessions kept only hashed.
    static QString sha256_hex(const QString& text);
    // Random bytes from the system generator, as URL-safe Base64 without padding.
    static QString random_token(int bytes = 32);
    static QByteArray random_bytes(int bytes);
    // Compares in time independent of where the two differ.
    static bool equal_constant_time(const QByteArray& a, const QByteArray& b);

    // Compact HS256 tokens.
    static QString sign_jwt(const QJsonObject& claims, const QByteArray& key);
    // The claims when the signature holds and "exp" lies in the future; nullopt otherwise.
    static std::optional<QJsonObject> verify_jwt(const QString& token, const QByteArray& key,
                                                 qint64 now_sec);

    // One-time codes (30 s steps, 6 digits, HMAC-SHA1) over a Base32 secret.
    static QString new_totp_secret();
    static QString totp_code(const QByteArray& key, qint64 time_sec, int step_sec = 30,
                             int digits = 6);
    // Accepts the code of the current step and of one step either side (clock drift).
    static bool verify_totp(const QString& secret_b32, const QString& code, qint64 now_sec);
    // The time step (seconds / 30) whose code this is, within one step of now; none otherwise.
    static std::optional<qint64> totp_step(const QString& secret_b32, const QString& code,
                                           qint64 now_sec);
    static QByteArray base32_decode(const QString& text);
    static QString base32_encode(const QByteArray& bytes);
};

} // namespace quorvancore
