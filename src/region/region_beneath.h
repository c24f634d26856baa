// SPDX-License-Identifier: GPL-3.0-or-later
// Writing, as the region, into a folder a user can write: every name is opened relative to its
// parent's descriptor without following a link, so nothing a user planted there (a link to a
// folder elsewhere, a file made beforehand) can turn the region's write into one outside it.
#pragma once

#include <QString>

namespace quorvancore::region_beneath {

// Makes `base`/`relative` (each level made when missing, none a link) and copies the files and
// folders of `from` into it; a link in `from` is skipped. Files are created new, never opened
// when there. False with `*error` set when anything is in the way.
bool copy_folder(const QString& from, const QString& base, const QString& relative, QString* error);

} // namespace quorvancore::region_beneath
