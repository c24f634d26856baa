// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_attempts.h"

#include <QtGlobal>

namespace quorvancore {

namespace {

// Keeps two tables of failed logins, one by account and one by address, and works out how long
// either must wait. Account names are trimmed and case-folded first, so " Ann" and "ann" share one
// record.
QString account_key(const QString& account) {
    return account.trimmed().toCaseFolded();
}

} // namespace

qint64 RegionAttempts::wait_of(const QHash<QString, Record>& records, const QString& key,
                               qint64 now) {
    const auto it = records.constFind(key);
    return it == records.constEnd() ? 0 : qMax<qint64>(0, it->blocked_until - now);
}

qint64 RegionAttempts::wait_sec(const QString& account, const QString& address, qint64 now) const {
    return qMax(wait_of(accounts_, account_key(account), now), wait_of(addresses_, address, now));
}

void RegionAttempts::count(QHash<QString, Record>& records, const QString& key, int free,
                           qint64 now) {
    // Quiet records are swept only when the table is large, which spares small ones a full scan at
    // each failure.
    if (records.size() > 10000)
        forget_quiet(records, now);
    Record& record = records[key];
    if (record.last > 0 && now - record.last > FORGET_AFTER_SEC)
        record = Record{};
    ++record.failures;
    record.last = now;
    const int over = record.failures - free;
    // With a first wait of 5 seconds, an account's fifth failure gives 5, the sixth 10 and the
    // seventh 20, up to 900. Capping the shift at 20 keeps it from overflowing.
    if (over >= 0)
        record.blocked_until =
            now + qMin<qint64>(MAX_WAIT_SEC, qint64(first_wait_sec_) << qMin(over, 20));
}

void RegionAttempts::failed(const QString& account, const QString& address, qint64 now) {
    count(accounts_, account_key(account), FREE_PER_ACCOUNT, now);
    count(addresses_, address, FREE_PER_ADDRESS, now);
}

void RegionAttempts::succeeded(const QString& account) {
    accounts_.remove(account_key(account));
}

// A record goes only when it is both quiet and no longer blocked.
void RegionAttempts::forget_quiet(QHash<QString, Record>& records, qint64 now) {
    for (auto it = records.begin(); it != records.end();)
        it = now - it->last > FORGET_AFTER_SEC && it->blocked_until <= now ? records.erase(it)
                                                                           : std::next(it);
}

} // namespace quorvancore
