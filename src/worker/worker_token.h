// SPDX-License-Identifier: GPL-3.0-or-later
// Worker tokens: HS256 JWTs signed with the worker's key, which the region also signs that
// worker's tokens with. A token is good for one worker and until its expiry.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quorvancore {

struct WorkerTokenClaims {
    QString sub = {};         // the user the token acts for
    QString instance_id = {}; // the one worker it opens
    qint64 exp = 0;           // seconds since the epoch
};

class WorkerToken {
public:
    static QByteArray sign(const QByteArray& key, const WorkerTokenClaims& claims);
    // The claims of a token signed with `key` for `instance_id` and not expired; nullopt for
    // anything else (wrong signature, algorithm, worker, expiry or form).
    static std::optional<WorkerTokenClaims> verify(const QByteArray& key, const QByteArray& token,
                                                   const QString& instance_id);
    // The key in a key file (surrounding white space dropped); empty when unreadable.
    static QByteArray read_key_file(const QString& path);
    // The same read from standard input, to its end.
    static QByteArray read_key_stdin();
};

} // namespace quorvancore
