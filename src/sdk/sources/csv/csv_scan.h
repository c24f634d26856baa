// SPDX-License-Identifier: GPL-3.0-or-later
// The CSV reader's passes over raw bytes: checks, counts and records' ends, sixteen bytes at a
// time where the machine allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace quorvancore::csvnative {

// Whether [p, e) is well-formed UTF-8.
bool valid_utf8(const unsigned char* p, const unsigned char* e);

// The quotes in [p, e), in one pass that also sees whether a NUL byte or a byte above ASCII is
// there (only then is the text decoded as UTF-8).
int64_t scan_bytes(const char* p, const char* e, bool* nul, bool* high);

// The quotes in [p, e), and `stray` set where one of them stands inside a field's text: neither
// of its neighbours an `edge` byte. Its neighbours are read within [lo, hi), which holds [p, e);
// a quote at either end of that has no neighbour there and is not inside a field.
int64_t count_quotes(const char* p, const char* e, const char* lo, const char* hi,
                     const bool edge[256], bool* stray);

// The whole pages inside [begin, end) handed back; they read as zeros if touched again.
// Returns the range handed back (empty where no whole page lies inside).
std::pair<const char*, const char*> release_pages(const void* begin, const void* end);

// Counts the non-blank records of [p, e), starting outside quotes, stopping after `stop`
// records (below 0: never). Returns where it stopped; `too_long` gets the index of the first
// record longer than `limit`, or -1.
const char* count_records(const char* p, const char* e, int64_t stop, uint64_t limit, int64_t* rows,
                          int64_t* too_long, bool* stopped);

} // namespace quorvancore::csvnative
