// SPDX-License-Identifier: GPL-3.0-or-later
// The login configuration of a Kubernetes region and the records its console lists.
#pragma once

#include <QMutex>
#include <QString>

#include <memory>
#include <optional>

namespace quorvancore {

class K8sConfig;
using K8sConfigPtr = std::shared_ptr<K8sConfig>;

struct K8sConfigInit {
    QString host_url = {};
    QString email = {};
    QString refresh_token = {};
    QString username = {};
};

// One region login. Setters and getters are locked, so a job may renew a token while the GUI
// reads the configuration.
class K8sConfig {
public:
    explicit K8sConfig(const K8sConfigInit& init);

    QString host_url() const;
    // The host part of host_url.
    QString host_dns() const;
    QString email() const;
    QString refresh_token() const;
    void set_refresh_token(const QString& token);
    QString username() const;
    QString cluster_name() const;
    void set_cluster_name(const QString& name);
    QString region_name() const;
    void set_region_name(const QString& name);
    std::optional<QString> password() const;
    void set_password(const QString& password);

    // Changes with any stored field (token and password included), so a new login reads as a
    // changed configuration. Salted per process: compare within one run only, never store it.
    QString hash_key() const;
    // Who logs in where: host and email.
    QString identity_key() const;
    K8sConfigPtr clone() const;

private:
    mutable QMutex mutex_;
    QString host_url_;
    QString email_;
    QString refresh_token_;
    QString username_;
    QString cluster_name_;
    QString region_name_;
    std::optional<QString> password_;
};

struct ClusterDefinition {
    QString name = {};
    QString region_name = {};
};

// A workflow service of a region; `key` is matched exactly.
struct WorkflowService {
    QString key = {};
    QString name = {};
    QString url = {};
};

// An experiment tracking service of a region; `key` is matched exactly.
struct ExperimentService {
    QString key = {};
    QString name = {};
    QString url = {};
};

} // namespace quorvancore
