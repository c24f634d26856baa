// SPDX-License-Identifier: GPL-3.0-or-later
// Local TCP forwards to services of workers: a listener on 127.0.0.1 whose connections are
// piped to a remote host and port. One forward per (worker, service) is opened and reused.
#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace quorvancore {

class CloudNode;
using CloudNodePtr = std::shared_ptr<CloudNode>;

struct KnownServiceOptions {
    QString svc_name = {};
    CloudNodePtr node = {};
    bool auto_start_after_failure = false;
    bool singleton_service_per_node = true;
    QString url_suffix = {};
};

struct KnownServiceResult {
    bool healthy = false;
    int local_port = 0;
    std::optional<QVariantMap> options = {};
};

// The local address of a worker's service, before its tunnel exists.
class TCPTunnel {
public:
    // "http://127.0.0.1:{port}/" and the service's path below it; the notebook's documents
    // open in its classic pages, and "?token={token}" is added when token_auth_required.
    static QString generate_ext_svc_url(const QString& svc_name, const CloudNodePtr& node,
                                        const QString& url_suffix, bool token_auth_required);
};

class TCPTunnelManager {
public:
    // The flag is handed to services that have a theme.
    explicit TCPTunnelManager(bool is_dark_mode);
    ~TCPTunnelManager();
    TCPTunnelManager(const TCPTunnelManager&) = delete;
    TCPTunnelManager& operator=(const TCPTunnelManager&) = delete;

    bool is_dark_mode() const { return is_dark_mode_; }

    // The local port of the forward of (instance_id, svc_name) to remote_host:remote_port,
    // opened on a free loopback port when there is none yet (an open forward to another
    // target is replaced). Thread-safe. Throws SystemError when no listener can be opened.
    int open_tunnel(const QString& instance_id, const QString& svc_name, const QString& remote_host,
                    quint16 remote_port);
    // Starts the service on the worker when it is not running and opens (or reuses) a local
    // forward to it through the worker service's "/tunnel" channel; healthy when the local
    // port answers HTTP within 10 s. An unavailable service gives (false, 0, {"reason"}).
    KnownServiceResult get_or_start_known_service(const KnownServiceOptions& options);
    std::optional<int> find_tunnel(const QString& instance_id, const QString& svc_name) const;
    // Only that worker's forwards, or all; returns after the listeners are closed.
    void disconnect_all_tcp_tunnels(std::optional<QString> instance_id = {});
    int tunnel_count() const;

private:
    struct Private;
    bool is_dark_mode_;
    std::unique_ptr<Private> d_;
};

} // namespace quorvancore
