// SPDX-License-Identifier: GPL-3.0-or-later
// Compact HS256 tokens: "<header>.<claims>.<HMAC-SHA256>", each part URL-safe Base64 without
// padding. The region, the worker and its credentials all sign and check through here, so a
// token one makes the others read the same way. Qt Core only: the region links it alone.
#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <optional>

namespace quorvancore::hs256_token {

// Longer tokens are refused unread.
inline constexpr qsizetype MAX_TOKEN_BYTES = 8192;

// The claims signed with `key` under the header {"alg":"HS256","typ":"JWT"}.
QByteArray encode(const QJsonObject& claims, const QByteArray& key);
// The signature part for a signing input ("<header>.<claims>").
QByteArray signature(const QByteArray& signing_input, const QByteArray& key);
// The claims when the header names HS256, the signature holds under `key` (never empty) and
// "exp" is a number after `now_sec`; nullopt for anything else, malformed Base64 included.
std::optional<QJsonObject> verify(const QByteArray& token, const QByteArray& key, qint64 now_sec);
// Compares in time independent of where the two differ.
bool equal_constant_time(const QByteArray& a, const QByteArray& b);

} // namespace quorvancore::hs256_token
