// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/defined_conn.h"

#include "sdk/cloud/cloud_def.h"

namespace quorvancore {

// Connections built from a ready-made description, moved in whole and read through accessors; the
// derived kinds add a node or a URL.
DefinedConnection::DefinedConnection(DefinedConnectionInit init) : init_(std::move(init)) {}

QString DefinedConnection::key() const {
    // Without a tree path the connection stands directly under its region.
    if (init_.tree_path.isEmpty())
        return init_.name;
    // A tree path of a/b and a name of c give a/b/c.
    return init_.tree_path + QLatin1Char('/') + init_.name;
}

std::optional<QVNConn> DefinedConnection::conn_type() const {
    return init_.conn_type;
}

WorkerFileConnection::WorkerFileConnection(DefinedConnectionInit init, CloudNodePtr node)
    : DefinedConnection(std::move(init)), node_(std::move(node)) {}

std::optional<QString> WorkerFileConnection::node_instance_id() const {
    // The node may be null: there is then no instance id, and ready() is false.
    if (!node_)
        return std::nullopt;
    return node_->instance_id();
}

bool WorkerFileConnection::ready() const {
    return node_ && node_->ready();
}

ServiceConnection::ServiceConnection(DefinedConnectionInit init, QString url)
    : DefinedConnection(std::move(init)), url_(std::move(url)) {}

} // namespace quorvancore
