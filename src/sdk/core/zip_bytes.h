// SPDX-License-Identifier: GPL-3.0-or-later
// In-memory archives: worksheet files, frames on the wire and uploaded folders are all written
// into a libzip buffer source and read back from it whole.
#pragma once

#include <QByteArray>

typedef struct zip_source zip_source_t;

namespace quorvancore {

// The bytes of a finished in-memory archive (its buffer source after zip_close); empty when
// they cannot be read. Frees the source either way.
QByteArray take_zip_source_bytes(zip_source_t* src);

} // namespace quorvancore
