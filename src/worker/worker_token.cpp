// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_token.h"

#include "sdk/core/hs256_token.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <unistd.h>

namespace quorvancore {

// Makes and checks the tokens that open one worker, and loads the key both operations need.
// Signing stores the claims under the names that checking reads back; hs256_token is handed the
// current time along with token and key, while user and worker are compared here. Both key readers
// trim the key, so a trailing newline does not change it.
QByteArray WorkerToken::sign(const QByteArray& key, const WorkerTokenClaims& claims) {
    return hs256_token::encode(QJsonObject{{QStringLiteral("sub"), claims.sub},
                                           {QStringLiteral("instance_id"), claims.instance_id},
                                           {QStringLiteral("exp"), claims.exp}},
                               key);
}

std::optional<WorkerTokenClaims> WorkerToken::verify(const QByteArray& key, const QByteArray& token,
                                                     const QString& instance_id) {
    const std::optional<QJsonObject> payload =
        hs256_token::verify(token, key, QDateTime::currentSecsSinceEpoch());
    if (!payload)
        return std::nullopt;
    WorkerTokenClaims c;
    c.sub = payload->value(QStringLiteral("sub")).toString();
    c.instance_id = payload->value(QStringLiteral("instance_id")).toString();
    c.exp = static_cast<qint64>(payload->value(QStringLiteral("exp")).toDouble());
    // An absent claim reads as an empty string, so a token without a user ends here.
    if (c.sub.isEmpty() || c.instance_id != instance_id)
        return std::nullopt;
    return c;
}

QByteArray WorkerToken::read_key_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(4096).trimmed();
}

QByteArray WorkerToken::read_key_stdin() {
    QByteArray out;
    char chunk[512];
    while (out.size() < 4096) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // A read interrupted by a signal is retried; end of input or another error keeps what came
        // so far.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(chunk, n);
    }
    // The last chunk can overshoot: 4000 bytes held plus 512 read make 4512, cut to 4096.
    return out.left(4096).trimmed();
}

} // namespace quorvancore
