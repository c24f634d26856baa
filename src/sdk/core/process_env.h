// SPDX-License-Identifier: GPL-3.0-or-later
// The one writer of the process environment once threads run. getenv() in any library reads
// the environment without a lock, and the C library's setenv() may free the array such a
// reader is walking; so a change here publishes a new array and keeps every earlier array and
// entry. The engine routes Python's os.environ writes through here too.
#pragma once

#include <QByteArray>
#include <QString>

namespace quorvancore::process_env {

// Empty on success, else why not (a name that is empty or holds '=' or a zero byte).
QString set(const QByteArray& name, const QByteArray& value);
QString unset(const QByteArray& name);

} // namespace quorvancore::process_env
