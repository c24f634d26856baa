// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/conn_conf.h"

#include <QFileInfo>
#include <QUuid>

namespace quorvancore {

namespace {

// Converts connection and engine settings to QVariantMaps and back. Each connection type's
// to_dict() starts from the base's shared keys and adds its own; the factory picks the type by
// "conn_type", fills its fields and reads the shared keys last. An unset optional is written as a
// null value under its key, and the readers take null and a missing key alike. Data frames do not
// go into the map: it holds a name, and the frame travels beside it in FrameRefs.
template <class T> void put_opt(QVariantMap& d, const QString& key, const std::optional<T>& v) {
    d.insert(key, v ? QVariant::fromValue(*v) : QVariant());
}

// An empty string that is present still counts as set; only a missing or null value gives nullopt.
std::optional<QString> opt_text(const QVariantMap& d, const QString& key) {
    QVariant v = d.value(key);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

std::optional<qint64> opt_int(const QVariantMap& d, const QString& key) {
    QVariant v = d.value(key);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    // Text such as "12" is accepted as 12, while "abc" throws with the key's name, so that a bad
    // value does not pass for an unset one.
    bool ok = false;
    qint64 n = v.toLongLong(&ok);
    if (!ok)
        throw ValueError(QStringLiteral("%1: not a whole number").arg(key));
    return n;
}

std::optional<bool> opt_bool(const QVariantMap& d, const QString& key) {
    QVariant v = d.value(key);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    // By QVariant's rules the texts "", "0" and "false" are false and any other text is true.
    return v.toBool();
}

} // namespace

QVariantMap ConnConf::to_dict(bool, FrameRefs*) const {
    QVariantMap d;
    // The name written here is what ConnConfFactory::from_dict() chooses the type by when the map
    // is read back.
    d.insert(QStringLiteral("conn_type"), conn_type().name());
    d.insert(QStringLiteral("ws_uuid"), ws_uuid);
    d.insert(QStringLiteral("ws_name"), ws_name);
    put_opt(d, QStringLiteral("sampling_method"), sampling_method);
    put_opt(d, QStringLiteral("sample_size"), sample_size);
    put_opt(d, QStringLiteral("sample_size_app"), sample_size_app);
    return d;
}

// Overwrites all five shared fields, those a constructor has set included: a key missing from the
// map leaves an empty string or nullopt.
void ConnConf::read_common(const QVariantMap& d) {
    ws_uuid = d.value(QStringLiteral("ws_uuid")).toString();
    ws_name = d.value(QStringLiteral("ws_name")).toString();
    sampling_method = opt_text(d, QStringLiteral("sampling_method"));
    sample_size = opt_int(d, QStringLiteral("sample_size"));
    sample_size_app = opt_int(d, QStringLiteral("sample_size_app"));
}

// ---------------------------------------------------------------------------------------------

LocalFileConnConf::LocalFileConnConf(QString path, std::optional<QString> method,
                                     std::optional<qint64> size)
    : file_path(std::move(path)) {
    sampling_method = std::move(method);
    sample_size = size;
}

QString LocalFileConnConf::friendly_desc() const {
    // A path ending in a slash has no file name, so "/data/" is shown as "Local File".
    QString name = QFileInfo(file_path).fileName();
    return name.isEmpty() ? QStringLiteral("Local File") : name;
}

QString LocalFileConnConf::friendly_long_desc() const {
    return QStringLiteral("Local File: ") + file_path;
}

// Compares the type and the path only; two configurations that differ in sampling or workspace are
// equal, so this cannot tell whether those have changed.
bool LocalFileConnConf::operator==(const ConnConf& other) const {
    const auto* o = other.as<LocalFileConnConf>();
    return o && o->file_path == file_path;
}

QVariantMap LocalFileConnConf::to_dict(bool with_secrets, FrameRefs* frames) const {
    QVariantMap d = ConnConf::to_dict(with_secrets, frames);
    d.insert(QStringLiteral("file_path"), file_path);
    return d;
}

WorkerFileConnConf::WorkerFileConnConf(QString path) : file_path(std::move(path)) {}

QString WorkerFileConnConf::friendly_desc() const {
    // The text after the last '/', whatever system this runs on: "/data/a.csv" gives "a.csv", and
    // "/data/" gives nothing and so the general name.
    QString name = file_path.section(QLatin1Char('/'), -1);
    return name.isEmpty() ? QStringLiteral("Worker File") : name;
}

QString WorkerFileConnConf::friendly_long_desc() const {
    return QStringLiteral("Worker File: ") + file_path;
}

bool WorkerFileConnConf::operator==(const ConnConf& other) const {
    const auto* o = other.as<WorkerFileConnConf>();
    return o && o->file_path == file_path;
}

QVariantMap WorkerFileConnConf::to_dict(bool with_secrets, FrameRefs* frames) const {
    QVariantMap d = ConnConf::to_dict(with_secrets, frames);
    d.insert(QStringLiteral("file_path"), file_path);
    return d;
}

// Each construction draws a new frame_id, so two configurations made from the same frame are
// unequal until the id is copied, as from_dict() does.
InMemoryConnConf::InMemoryConnConf(QString uuid, DataFramePtr frame)
    : df(std::move(frame)), frame_id(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    ws_uuid = std::move(uuid);
}

QString InMemoryConnConf::friendly_desc() const {
    return ws_name.isEmpty() ? QStringLiteral("In Memory")
                             : QStringLiteral("In Memory: ") + ws_name;
}

bool InMemoryConnConf::operator==(const ConnConf& other) const {
    const auto* o = other.as<InMemoryConnConf>();
    // Both the id and the frame must match: a configuration read back without its frame differs
    // from the one that still holds it.
    return o && o->frame_id == frame_id && o->df == df;
}

QVariantMap InMemoryConnConf::to_dict(bool with_secrets, FrameRefs* frames) const {
    QVariantMap d = ConnConf::to_dict(with_secrets, frames);
    const QString name = QStringLiteral("inmem-") + frame_id;
    d.insert(QStringLiteral("frame_id"), frame_id);
    // The frame is handed over under the same name the map carries, and from_dict() needs both to
    // join them again. Without `frames`, or with no frame held, "frame" is null and only the id
    // survives the round trip.
    if (frames && df) {
        frames->frames.insert(name, df);
        d.insert(QStringLiteral("frame"), name);
    } else {
        d.insert(QStringLiteral("frame"), QVariant());
    }
    return d;
}

S3ConnConf::S3ConnConf(const Init& init)
    : s3_bucket(init.s3_bucket), aws_access_key_id(init.aws_access_key_id),
      aws_secret_access_key(init.aws_secret_access_key), aws_session_token(init.aws_session_token),
      default_prefix(init.default_prefix) {
    sampling_method = init.sampling_method;
    sample_size = init.sample_size;
}

QString S3ConnConf::friendly_desc() const {
    return QStringLiteral("s3://") + s3_bucket +
           (s3_keys.isEmpty() ? QString() : QLatin1Char('/') + s3_keys.join(QStringLiteral(", ")));
}

// Sampling, the session token and the region are not compared; the order of the keys in s3_keys
// counts.
bool S3ConnConf::operator==(const ConnConf& other) const {
    const auto* o = other.as<S3ConnConf>();
    return o && o->s3_bucket == s3_bucket && o->s3_keys == s3_keys &&
           o->aws_access_key_id == aws_access_key_id &&
           o->aws_secret_access_key == aws_secret_access_key && o->endpoint_url == endpoint_url &&
           o->default_prefix == default_prefix;
}

// The map keys that S3ConnConf::to_dict() blanks. A new secret field must be added here as well,
// or it is written out even when secrets are not wanted.
const QStringList& ConnConfSecretFields::s3() {
    static const QStringList names{QStringLiteral("aws_secret_access_key"),
                                   QStringLiteral("aws_session_token")};
    return names;
}

const QStringList& ConnConfSecretFields::relational() {
    static const QStringList names{QStringLiteral("password")};
    return names;
}

QVariantMap S3ConnConf::to_dict(bool with_secrets, FrameRefs* frames) const {
    QVariantMap d = ConnConf::to_dict(with_secrets, frames);
    d.insert(QStringLiteral("s3_bucket"), s3_bucket);
    d.insert(QStringLiteral("aws_access_key_id"), aws_access_key_id);
    d.insert(QStringLiteral("aws_secret_access_key"), aws_secret_access_key);
    d.insert(QStringLiteral("aws_session_token"),
             aws_session_token ? QVariant(*aws_session_token) : QVariant());
    // Has to follow the inserts above, since it replaces their values with null. The keys stay in
    // the map, and so does the access key id, which is not in the list.
    if (!with_secrets)
        for (const QString& name : ConnConfSecretFields::s3())
            d.insert(name, QVariant());
    put_opt(d, QStringLiteral("default_prefix"), default_prefix);
    d.insert(QStringLiteral("endpoint_url"), endpoint_url);
    d.insert(QStringLiteral("s3_keys"), s3_keys);
    d.insert(QStringLiteral("region_name"), region_name);
    return d;
}

RelationalConnConf::RelationalConnConf(QVNConn kind) : kind_(kind) {}

QString RelationalConnConf::friendly_desc() const {
    QString where = fields.value(QStringLiteral("database")).toString();
    // Connections without a database name are labelled by their file: "/x/shop.db" shows as
    // "shop.db". With neither, the label ends after the colon.
    if (where.isEmpty())
        where = QFileInfo(fields.value(QStringLiteral("file_path")).toString()).fileName();
    return QVNConnNames::get_name(kind_) + QStringLiteral(": ") + where;
}

bool RelationalConnConf::operator==(const ConnConf& other) const {
    const auto* o = other.as<RelationalConnConf>();
    // The target table, its schema, the chunk size and the sampling are left out of the
    // comparison.
    return o && o->kind_ == kind_ && o->fields == fields && o->sql_query == sql_query;
}

std::optional<QString> RelationalConnConf::file_path_attr() const {
    // For SQLite a missing path comes back as an empty string, not as nullopt, which is kept for
    // the other kinds.
    if (kind_ == QVNConn::SQLITE)
        return fields.value(QStringLiteral("file_path")).toString();
    return std::nullopt;
}

void RelationalConnConf::set_target_table_if_exists(const QString& v) {
    // Checked before the assignment, so a refused value leaves the earlier one in place. The
    // comparison is case-sensitive: "Replace" throws.
    if (v != QLatin1String("fail") && v != QLatin1String("replace") && v != QLatin1String("append"))
        throw ValueError(QStringLiteral("target_table_if_exists must be fail, replace or append"));
    target_table_if_exists = v;
}

QVariantMap RelationalConnConf::to_dict(bool with_secrets, FrameRefs* frames) const {
    QVariantMap d = ConnConf::to_dict(with_secrets, frames);
    // A copy, so that blanking the password for the map leaves this object's own one usable.
    QVariantMap f = fields;
    if (!with_secrets)
        for (const QString& name : ConnConfSecretFields::relational())
            if (f.contains(name))
                f.insert(name, QVariant());
    d.insert(QStringLiteral("fields"), f);
    d.insert(QStringLiteral("sql_query"), sql_query);
    put_opt(d, QStringLiteral("target_table_name"), target_table_name);
    put_opt(d, QStringLiteral("target_schema"), target_schema);
    d.insert(QStringLiteral("target_table_if_exists"), target_table_if_exists);
    put_opt(d, QStringLiteral("chunk_size"), chunk_size);
    put_opt(d, QStringLiteral("prefer_db_api"), prefer_db_api);
    return d;
}

// ---------------------------------------------------------------------------------------------

bool EngConf::operator==(const EngConf& o) const {
    // Engines are compared by name, with an unset one standing as the empty name.
    auto name = [](const std::optional<QVNEng>& e) { return e ? e->name() : QString(); };
    return name(eng_type) == name(o.eng_type) && chunk_size == o.chunk_size &&
           prefer_db_api == o.prefer_db_api && run_steps_only_on_cloud == o.run_steps_only_on_cloud;
}

QVariantMap EngConf::to_dict() const {
    QVariantMap d;
    d.insert(QStringLiteral("eng_type"), eng_type ? QVariant(eng_type->name()) : QVariant());
    put_opt(d, QStringLiteral("chunk_size"), chunk_size);
    put_opt(d, QStringLiteral("prefer_db_api"), prefer_db_api);
    d.insert(QStringLiteral("run_steps_only_on_cloud"), run_steps_only_on_cloud);
    return d;
}

EngConfPtr EngConf::from_dict(const QVariantMap& d) {
    auto e = std::make_shared<EngConf>();
    if (std::optional<QString> t = opt_text(d, QStringLiteral("eng_type"))) {
        e->eng_type = QVNEng::from_str(*t);
        // A name that is given but not known throws, whereas a missing one leaves the engine
        // unset.
        if (!e->eng_type)
            throw ValueError(QStringLiteral("Unknown engine: ") + *t);
    }
    e->chunk_size = opt_int(d, QStringLiteral("chunk_size"));
    e->prefer_db_api = opt_bool(d, QStringLiteral("prefer_db_api"));
    // A missing key reads as false, as an invalid QVariant converts to false.
    e->run_steps_only_on_cloud = d.value(QStringLiteral("run_steps_only_on_cloud")).toBool();
    return e;
}

// Takes either a finished configuration or its map. A finished one is returned as the same shared
// object, so a change made through the result is seen by every holder.
ConnConfPtr ConnConfFactory::create_or_get(const QVariant& value, const FrameRefs* frames) {
    // The exact type is asked for too, because canConvert() alone also accepts types that merely
    // have a conversion.
    if (value.canConvert<ConnConfPtr>() && value.typeId() == qMetaTypeId<ConnConfPtr>())
        return value.value<ConnConfPtr>();
    if (value.typeId() == QMetaType::QVariantMap)
        return from_dict(value.toMap(), frames);
    throw TypeError(QStringLiteral("Not a connection configuration"));
}

ConnConfPtr ConnConfFactory::from_dict(const QVariantMap& d, const FrameRefs* frames) {
    const QVNConn kind = QVNConn::from_value(d.value(QStringLiteral("conn_type")).toString());
    ConnConfPtr out;
    switch (kind) {
    case QVNConn::LOCAL_FILE:
        out = std::make_shared<LocalFileConnConf>(d.value(QStringLiteral("file_path")).toString());
        break;
    case QVNConn::WORKER_FILE:
        out = std::make_shared<WorkerFileConnConf>(d.value(QStringLiteral("file_path")).toString());
        break;
    case QVNConn::IN_MEMORY: {
        auto m = std::make_shared<InMemoryConnConf>();
        QString id = d.value(QStringLiteral("frame_id")).toString();
        // Without an id in the map, the new one drawn by the constructor stays.
        if (!id.isEmpty())
            m->frame_id = id;
        QString name = d.value(QStringLiteral("frame")).toString();
        // Without `frames` the name cannot be resolved, and the configuration comes back with its
        // id but no frame.
        if (frames && !name.isEmpty())
            m->df = frames->frames.value(name);
        out = m;
        break;
    }
    case QVNConn::S3: {
        auto s = std::make_shared<S3ConnConf>();
        s->s3_bucket = d.value(QStringLiteral("s3_bucket")).toString();
        s->aws_access_key_id = d.value(QStringLiteral("aws_access_key_id")).toString();
        // A secret blanked by to_dict() comes back as an empty string here, and the session token
        // as nullopt.
        s->aws_secret_access_key = d.value(QStringLiteral("aws_secret_access_key")).toString();
        s->aws_session_token = opt_text(d, QStringLiteral("aws_session_token"));
        s->default_prefix = opt_text(d, QStringLiteral("default_prefix"));
        s->endpoint_url = d.value(QStringLiteral("endpoint_url")).toString();
        s->s3_keys = d.value(QStringLiteral("s3_keys")).toStringList();
        s->region_name = d.value(QStringLiteral("region_name")).toString();
        out = s;
        break;
    }
    // Every kind not named above is read as a relational one, so a new kind with fields of its own
    // needs a case here.
    default: {
        auto r = std::make_shared<RelationalConnConf>(kind);
        r->fields = d.value(QStringLiteral("fields")).toMap();
        r->sql_query = d.value(QStringLiteral("sql_query")).toString();
        r->target_table_name = opt_text(d, QStringLiteral("target_table_name"));
        r->target_schema = opt_text(d, QStringLiteral("target_schema"));
        // A missing, null or empty value becomes "fail"; any other text goes through the setter,
        // which throws unless it is one of the three allowed.
        QString exists =
            d.value(QStringLiteral("target_table_if_exists"), QStringLiteral("fail")).toString();
        r->set_target_table_if_exists(exists.isEmpty() ? QStringLiteral("fail") : exists);
        r->chunk_size = opt_int(d, QStringLiteral("chunk_size"));
        r->prefer_db_api = opt_bool(d, QStringLiteral("prefer_db_api"));
        out = r;
        break;
    }
    }
    // Runs for every type after its own fields, so the shared keys are read in one place and no
    // case has to repeat them.
    out->read_common(d);
    return out;
}

} // namespace quorvancore
