// SPDX-License-Identifier: GPL-3.0-or-later
// Where a worksheet's data comes from or goes to (connection configurations) and which engine
// runs it (engine configuration).
#pragma once

#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace quorvancore {

class ConnConf;
using ConnConfPtr = std::shared_ptr<ConnConf>;
struct EngConf;
using EngConfPtr = std::shared_ptr<EngConf>;

class ConnConf {
public:
    virtual ~ConnConf() = default;
    virtual QVNConn conn_type() const = 0;
    virtual QString friendly_desc() const = 0;
    virtual QString friendly_long_desc() const { return friendly_desc(); }
    virtual ConnConfPtr clone() const = 0;
    // Same source: kind, location, query and credentials; not sampling or worksheet fields.
    virtual bool operator==(const ConnConf& other) const = 0;
    bool operator!=(const ConnConf& other) const { return !(*this == other); }
    // {"conn_type": "LOCAL_FILE", ...fields}. Secret fields are left out unless
    // `with_secrets` (the worker wire); frames go into `frames` when given.
    virtual QVariantMap to_dict(bool with_secrets = false, FrameRefs* frames = nullptr) const;
    virtual std::optional<QString> file_path_attr() const { return std::nullopt; }

    template <class T> T* as() { return dynamic_cast<T*>(this); }
    template <class T> const T* as() const { return dynamic_cast<const T*>(this); }

    QString ws_uuid;
    QString ws_name;
    std::optional<QString> sampling_method;
    std::optional<qint64> sample_size;
    std::optional<qint64> sample_size_app;

    // Reads the fields every kind shares from a stored dict.
    void read_common(const QVariantMap& d);
};

class LocalFileConnConf : public ConnConf {
public:
    explicit LocalFileConnConf(QString file_path = {}, std::optional<QString> sampling_method = {},
                               std::optional<qint64> sample_size = {});
    QVNConn conn_type() const override { return QVNConn::LOCAL_FILE; }
    QString friendly_desc() const override;
    QString friendly_long_desc() const override;
    ConnConfPtr clone() const override { return std::make_shared<LocalFileConnConf>(*this); }
    bool operator==(const ConnConf& other) const override;
    QVariantMap to_dict(bool with_secrets = false, FrameRefs* frames = nullptr) const override;
    std::optional<QString> file_path_attr() const override { return file_path; }
    QString file_path;
};

class WorkerFileConnConf : public ConnConf {
public:
    explicit WorkerFileConnConf(QString file_path = {});
    QVNConn conn_type() const override { return QVNConn::WORKER_FILE; }
    QString friendly_desc() const override;
    QString friendly_long_desc() const override;
    ConnConfPtr clone() const override { return std::make_shared<WorkerFileConnConf>(*this); }
    bool operator==(const ConnConf& other) const override;
    QVariantMap to_dict(bool with_secrets = false, FrameRefs* frames = nullptr) const override;
    std::optional<QString> file_path_attr() const override { return file_path; }
    QString file_path;
};

class InMemoryConnConf : public ConnConf {
public:
    explicit InMemoryConnConf(QString ws_uuid = {}, DataFramePtr df = {});
    QVNConn conn_type() const override { return QVNConn::IN_MEMORY; }
    QString friendly_desc() const override;
    ConnConfPtr clone() const override { return std::make_shared<InMemoryConnConf>(*this); }
    bool operator==(const ConnConf& other) const override;
    QVariantMap to_dict(bool with_secrets = false, FrameRefs* frames = nullptr) const override;
    DataFramePtr df;
    QString frame_id; // stable name of the carried frame in files
};

struct S3ConnConfInit {
    std::optional<QString> sampling_method = {};
    std::optional<qint64> sample_size = {};
    QString aws_access_key_id = {};
    QString aws_secret_access_key = {};
    std::optional<QString> aws_session_token = {};
    QString s3_bucket = {};
    std::optional<QString> default_prefix = {};
};

// The one list of secret fields: to_dict() without secrets leaves each of them empty, and
// ConnConfSecrets::of() reads the same ones.
struct ConnConfSecretFields {
    // Top-level entries of an S3 source's dict.
    static const QStringList& s3();
    // Entries of a database source's `fields`.
    static const QStringList& relational();
};

class S3ConnConf : public ConnConf {
public:
    using Init = S3ConnConfInit;
    explicit S3ConnConf(const Init& init = {});
    QVNConn conn_type() const override { return QVNConn::S3; }
    QString friendly_desc() const override;
    ConnConfPtr clone() const override { return std::make_shared<S3ConnConf>(*this); }
    bool operator==(const ConnConf& other) const override;
    QVariantMap to_dict(bool with_secrets = false, FrameRefs* frames = nullptr) const override;
    QString s3_bucket;
    QString aws_access_key_id;
    QString aws_secret_access_key;            // secret (ConnConfSecretFields)
    std::optional<QString> aws_session_token; // secret (ConnConfSecretFields)
    std::optional<QString> default_prefix;
    QString endpoint_url;
    QStringList s3_keys;
    QString region_name;
};

// A relational source; the connection fields are kept by name (host, port, database,
// username, password, schema, file_path for SQLite, ...).
class RelationalConnConf : public ConnConf {
public:
    explicit RelationalConnConf(QVNConn kind = QVNConn::SQLITE);
    QVNConn conn_type() const override { return kind_; }
    QString friendly_desc() const override;
    ConnConfPtr clone() const override { return std::make_shared<RelationalConnConf>(*this); }
    bool operator==(const ConnConf& other) const override;
    QVariantMap to_dict(bool with_secrets = false, FrameRefs* frames = nullptr) const override;
    std::optional<QString> file_path_attr() const override;
    void set_target_table_if_exists(const QString& v); // throws ValueError

    QVariantMap fields; // secrets among them: ConnConfSecretFields::relational()
    QString sql_query;
    std::optional<QString> target_table_name;
    std::optional<QString> target_schema;
    QString target_table_if_exists = QStringLiteral("fail");
    std::optional<qint64> chunk_size;
    std::optional<bool> prefer_db_api;

private:
    QVNConn kind_;
};

struct EngConf {
    std::optional<QVNEng> eng_type;
    std::optional<qint64> chunk_size;
    std::optional<bool> prefer_db_api;
    bool run_steps_only_on_cloud = false;

    EngConfPtr clone() const { return std::make_shared<EngConf>(*this); }
    bool operator==(const EngConf& o) const;
    QString text() const { return eng_type ? eng_type->name() : QString(); }
    QVariantMap to_dict() const;
    static EngConfPtr from_dict(const QVariantMap& d);
};

class ConnConfFactory {
public:
    // A ConnConfPtr comes back as it is; a stored dict builds its class. Anything else throws
    // TypeError, an unknown kind ValueError.
    static ConnConfPtr create_or_get(const QVariant& value, const FrameRefs* frames = nullptr);
    static ConnConfPtr from_dict(const QVariantMap& d, const FrameRefs* frames = nullptr);
};

} // namespace quorvancore

Q_DECLARE_METATYPE(quorvancore::ConnConfPtr)
Q_DECLARE_METATYPE(quorvancore::EngConfPtr)
