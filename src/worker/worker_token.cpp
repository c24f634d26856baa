// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_token.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>

namespace quorvancore {

namespace {

constexpr auto B64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray mac(const QByteArray& key, const QByteArray& data) {
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256);
}

// Compares without stopping at the first difference, so timing tells nothing of the MAC.
bool same_bytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<QJsonObject> json_part(const QByteArray& part) {
    auto decoded =
        QByteArray::fromBase64Encoding(part, B64 | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError err;
    QJsonDocument doc = QJsonDocument::fromJson(*decoded, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace

QByteArray WorkerToken::sign(const QByteArray& key, const WorkerTokenClaims& claims) {
    const QByteArray header =
        QJsonDocument(QJsonObject{{"alg", "HS256"}, {"typ", "JWT"}}).toJson(QJsonDocument::Compact);
    const QByteArray payload = QJsonDocument(QJsonObject{{"sub", claims.sub},
                                                         {"instance_id", claims.instance_id},
                                                         {"exp", claims.exp}})
                                   .toJson(QJsonDocument::Compact);
    const QByteArray signing = header.toBase64(B64) + '.' + payload.toBase64(B64);
    return signing + '.' + mac(key, signing).toBase64(B64);
}

std::optional<WorkerTokenClaims> WorkerToken::verify(const QByteArray& key, const QByteArray& token,
                                                     const QString& instance_id) {
    if (key.isEmpty() || token.size() > 8192)
        return std::nullopt;
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        return std::nullopt;
    const std::optional<QJsonObject> header = json_part(parts[0]);
    if (!header || header->value(QStringLiteral("alg")).toString() != QLatin1String("HS256"))
        return std::nullopt;
    auto sig =
        QByteArray::fromBase64Encoding(parts[2], B64 | QByteArray::AbortOnBase64DecodingErrors);
    if (!sig || !same_bytes(*sig, mac(key, parts[0] + '.' + parts[1])))
        return std::nullopt;
    const std::optional<QJsonObject> payload = json_part(parts[1]);
    if (!payload)
        return std::nullopt;
    WorkerTokenClaims c;
    c.sub = payload->value(QStringLiteral("sub")).toString();
    c.instance_id = payload->value(QStringLiteral("instance_id")).toString();
    c.exp = static_cast<qint64>(payload->value(QStringLiteral("exp")).toDouble());
    if (c.sub.isEmpty() || c.instance_id != instance_id ||
        c.exp <= QDateTime::currentSecsSinceEpoch())
        return std::nullopt;
    return c;
}

QByteArray WorkerToken::read_key_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(4096).trimmed();
}

} // namespace quorvancore
