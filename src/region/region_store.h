// SPDX-License-Identifier: GPL-3.0-or-later
// The region's data folder: its settings (region.json), its key, its SQLite database and the
// folders for workers, models and workflows. Every statement binds its values.
#pragma once

#include "region/region_crypto.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <stdexcept>

namespace quorvancore {

// A failure the region reports to its caller as {"error", "message", "codes"}.
class RegionError : public std::runtime_error {
public:
    RegionError(int status, QString code, QString message, QStringList codes = {})
        : std::runtime_error(message.toStdString()), status(status), code(std::move(code)),
          message(std::move(message)), codes(std::move(codes)) {}
    int status;
    QString code;
    QString message;
    QStringList codes;
};

struct RegionSettings {
    QString cluster_name = QStringLiteral("local-cluster");
    QString region_name = QStringLiteral("Local region");
    // PBKDF2 rounds of hashes made before Argon2id; new hashes take `password_cost`.
    int password_rounds = 200000;
    RegionCrypto::PasswordCost password_cost = {};
    bool allow_sudo = false;
    bool mfa_mandatory = false;
    QString ai_upstream_url = {};
    // Seconds in one minute of a worker's auto shut-down; tests make it short.
    int auto_shut_down_unit_sec = 60;
    // How long logins are refused after the free failed attempts; it doubles with each further
    // failure. Tests make it short.
    int login_backoff_sec = 5;
    // What one model host may spend: its address space, and the seconds of one prediction.
    int model_host_memory_mb = 4096;
    int model_host_predict_sec = 60;
    // What a worker's home may hold when its size names no disk figure of its own.
    double worker_disk_gb = 20;
    // How long a model token holds; tests make it short.
    int model_token_sec = 15 * 60;
    // The host's loopback ports a Worker (its service, its startup script and the code they
    // run) may reach besides the region: a database or an object store on this machine.
    QList<int> worker_loopback_ports = {};
    // Whether user code runs, each of its processes bounded alone, where the region cannot make
    // the cgroups that bound a sandbox's memory, processes and CPU share together.
    bool sandbox_without_cgroups = false;
};

class RegionStore {
public:
    // Makes the folder (0700), the key (0600) and the database (0600) when missing and seeds
    // the catalogues from region.json on first start. Throws RegionError when it cannot.
    explicit RegionStore(const QString& data_dir);
    ~RegionStore();
    RegionStore(const RegionStore&) = delete;
    RegionStore& operator=(const RegionStore&) = delete;

    // A model prefix's text as models are addressed under it: no empty segments, so "team/"
    // and "/team" are "team" and the application shows no unnamed folder.
    static QString normal_prefix(const QString& prefix);

    const QString& data_dir() const { return data_dir_; }
    const RegionSettings& settings() const { return settings_; }
    const QByteArray& signing_key() const { return key_; }

    // Rows as maps of column name to value.
    QList<QVariantMap> query(const QString& sql, const QVariantList& binds = {}) const;
    std::optional<QVariantMap> query_one(const QString& sql, const QVariantList& binds = {}) const;
    // Returns the last inserted row id.
    qint64 exec(const QString& sql, const QVariantList& binds = {});
    void transaction();
    void commit();
    void rollback();

    // Admin commands. Each returns what it made (an id, a key) or throws RegionError.
    qint64 add_user(const QString& email, const QString& password, const QString& username,
                    bool mfa, QString* otp_secret);
    void add_template(const QJsonObject& record);
    void add_type(const QJsonObject& record);
    void add_app(const QJsonObject& record);
    void add_service(const QString& kind, const QJsonObject& record);
    void add_model_prefix(const QJsonObject& record);
    void add_model_deployment(const QJsonObject& record);
    // The entries of "prefix", "deployment" or "service" (of `kind`), as the admin lists them.
    QJsonArray list(const QString& what, const QString& kind = {}) const;

    static QString connection_name();

private:
    void read_settings();
    void create_schema();
    bool has_column(const QString& table, const QString& column) const;
    void seed(const QJsonObject& seed);

    QString data_dir_;
    QString connection_;
    RegionSettings settings_;
    QByteArray key_;
};

} // namespace quorvancore
