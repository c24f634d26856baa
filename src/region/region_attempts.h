// SPDX-License-Identifier: GPL-3.0-or-later
// Failed login attempts, counted per account and per client address: after a few free ones
// the key is refused for a while, twice as long with each further failure. Counted whether or
// not the account exists, so the refusal gives no account away.
#pragma once

#include <QHash>
#include <QString>

namespace quorvancore {

class RegionAttempts {
public:
    static inline const int FREE_PER_ACCOUNT = 5;
    static inline const int FREE_PER_ADDRESS = 20;
    static inline const qint64 MAX_WAIT_SEC = 15 * 60;
    // A key quiet this long starts again from nothing.
    static inline const qint64 FORGET_AFTER_SEC = 60 * 60;

    explicit RegionAttempts(int first_wait_sec) : first_wait_sec_(first_wait_sec) {}

    // Seconds the account or the address must still wait (0: it may try now). The FREE_PER_*th
    // failure starts the first wait.
    qint64 wait_sec(const QString& account, const QString& address, qint64 now) const;
    // Counts a check that failed. Only a failure counts, so right passwords checked at once
    // never refuse each other; the caller asks `wait_sec` again once a check is done, so
    // guesses sent at once are judged no more often than one after another.
    void failed(const QString& account, const QString& address, qint64 now);
    // A right password clears the account's count; the address keeps its failures.
    void succeeded(const QString& account);

private:
    struct Record {
        int failures = 0;
        qint64 last = 0;
        qint64 blocked_until = 0;
    };
    void count(QHash<QString, Record>& records, const QString& key, int free, qint64 now);
    static qint64 wait_of(const QHash<QString, Record>& records, const QString& key, qint64 now);
    static void forget_quiet(QHash<QString, Record>& records, qint64 now);

    const int first_wait_sec_;
    QHash<QString, Record> accounts_;
    QHash<QString, Record> addresses_;
};

} // namespace quorvancore
