// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/hs256_token.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QList>
#include <QMessageAuthenticationCode>

namespace quorvancore::hs256_token {

namespace {

constexpr auto B64URL = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

std::optional<QByteArray> strict_base64(const QByteArray& part) {
    // Without the abort flag Qt skips characters outside the alphabet and decodes the rest; with
    // it, such a part is refused.
    auto decoded =
        QByteArray::fromBase64Encoding(part, B64URL | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

std::optional<QJsonObject> json_part(const QByteArray& part) {
    const std::optional<QByteArray> decoded = strict_base64(part);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded, &error);
    // A JSON array parses without error but is refused too, since callers look up members by name.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace

bool equal_constant_time(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    // Differences are gathered over the full length instead of stopping at the first, so the time
    // taken does not tell how many leading bytes agree. One unequal pair, such as 0x41 and 0x43,
    // leaves 0x02 in diff for good.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The 32-byte MAC becomes 43 characters, as the padding is dropped.
QByteArray signature(const QByteArray& signing_input, const QByteArray& key) {
    return QMessageAuthenticationCode::hash(signing_input, key, QCryptographicHash::Sha256)
        .toBase64(B64URL);
}

// Claims are signed as given and no expiry is added: the caller must put a numeric "exp" in them,
// or verify() will refuse the token. It also refuses an empty key.
QByteArray encode(const QJsonObject& claims, const QByteArray& key) {
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("HS256")},
                             {QStringLiteral("typ"), QStringLiteral("JWT")}};
    // The MAC covers the encoded text, not the JSON, so verify() can check the received parts
    // without serialising them again. The dot is outside the Base64 alphabet, so it splits
    // cleanly.
    const QByteArray signing_input =
        QJsonDocument(header).toJson(QJsonDocument::Compact).toBase64(B64URL) + '.' +
        QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(B64URL);
    return signing_input + '.' + signature(signing_input, key);
}

std::optional<QJsonObject> verify(const QByteArray& token, const QByteArray& key, qint64 now_sec) {
    // The size bound comes before any splitting, decoding or hashing, which keeps the work on an
    // oversized token small.
    if (key.isEmpty() || token.size() > MAX_TOKEN_BYTES)
        return std::nullopt;
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        return std::nullopt;
    const std::optional<QJsonObject> header = json_part(parts[0]);
    // The algorithm is fixed here and the header can only agree with it, never choose another.
    if (!header || header->value(QStringLiteral("alg")).toString() != QLatin1String("HS256"))
        return std::nullopt;
    // The MAC is compared as bytes, so no second spelling of the same Base64 gets through.
    const std::optional<QByteArray> given = strict_base64(parts[2]);
    const QByteArray expected = QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], key,
                                                                 QCryptographicHash::Sha256);
    if (!given || !equal_constant_time(*given, expected))
        return std::nullopt;
    // Claims are parsed only once the MAC has matched.
    const std::optional<QJsonObject> claims = json_part(parts[1]);
    if (!claims)
        return std::nullopt;
    const QJsonValue exp = claims->value(QStringLiteral("exp"));
    // A missing or textual "exp" is refused. The expiry second itself is already too late: with
    // exp 1000, a token passes at 999 and fails at 1000. Fractions are cut off, so 1000.9 counts
    // as 1000.
    if (!exp.isDouble() || static_cast<qint64>(exp.toDouble()) <= now_sec)
        return std::nullopt;
    return claims;
}

} // namespace quorvancore::hs256_token
