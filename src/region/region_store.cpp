// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_store.h"

#include "region/region_crypto.h"
#include "region/region_qt.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QUuid>

#include <sys/stat.h>

namespace quorvancore {

namespace {

// Keeps the region's settings, key and SQLite database in one data folder, and turns JSON
// descriptions of templates, sizes, services, models and apps into rows. Opening a store prepares
// the folder, reads region.json for the settings, loads or makes the key, opens the database,
// brings its tables up to date and then seeds it once from that same region.json. The functions
// that add rows check their input with the small JSON readers below and write through exec, while
// reads go through query, and both use one named Qt connection. Refused input and failed storage
// alike leave as a RegionError with an HTTP-like status.
const char* const SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS users (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT NULL "
    "UNIQUE COLLATE NOCASE, username TEXT NOT NULL, password_hash TEXT NOT NULL, totp_secret "
    "TEXT, mfa INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS refresh_tokens (token_hash TEXT PRIMARY KEY, user_id INTEGER NOT "
    "NULL, expires_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS otp_used (user_id INTEGER PRIMARY KEY, last_step INTEGER NOT "
    "NULL)",
    "CREATE TABLE IF NOT EXISTS reset_codes (code_hash TEXT PRIMARY KEY, user_id INTEGER NOT "
    "NULL, expires_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS console_sessions (session_hash TEXT PRIMARY KEY, user_id INTEGER "
    "NOT NULL, expires_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS workers (instance_id TEXT PRIMARY KEY, seq INTEGER NOT NULL, name "
    "TEXT NOT NULL, owner_id INTEGER NOT NULL, state TEXT NOT NULL, ready INTEGER NOT NULL "
    "DEFAULT 0, service_type TEXT NOT NULL, instance_type TEXT NOT NULL, instance_template_id "
    "TEXT NOT NULL, auto_shut_down_minutes INTEGER NOT NULL DEFAULT 0, additional_params TEXT NOT "
    "NULL DEFAULT '{}', port INTEGER NOT NULL DEFAULT 0, worker_key TEXT NOT NULL, state_reason "
    "TEXT NOT NULL DEFAULT '', launched_at INTEGER NOT NULL, ended_at INTEGER, service_pid "
    "INTEGER NOT NULL DEFAULT 0, service_started INTEGER NOT NULL DEFAULT 0, region_port INTEGER "
    "NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS instance_templates (instance_template_id TEXT PRIMARY KEY, name "
    "TEXT NOT NULL, version TEXT NOT NULL DEFAULT '', ord INTEGER, description TEXT NOT NULL "
    "DEFAULT '', is_gpu INTEGER NOT NULL DEFAULT 0, min_app_version TEXT, rec_app_version TEXT, "
    "notebook_flavour TEXT NOT NULL DEFAULT 'classic', service_type TEXT NOT NULL DEFAULT "
    "'cloud_worker')",
    "CREATE TABLE IF NOT EXISTS instance_types (instance_type TEXT PRIMARY KEY, is_default "
    "INTEGER NOT NULL DEFAULT 0, cpu_cores REAL NOT NULL, memory_gb REAL NOT NULL, gpu_cores REAL "
    "NOT NULL DEFAULT 0, distributed INTEGER NOT NULL DEFAULT 0, max_process_count INTEGER NOT "
    "NULL DEFAULT 8, disk_gb REAL)",
    "CREATE TABLE IF NOT EXISTS connections (uuid TEXT PRIMARY KEY, owner_id INTEGER NOT NULL, "
    "name TEXT NOT NULL, kind TEXT NOT NULL, conn_conf TEXT NOT NULL, tree_path TEXT NOT NULL "
    "DEFAULT '', can_write INTEGER NOT NULL DEFAULT 1, shared INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS model_prefixes (key TEXT PRIMARY KEY, prefix TEXT NOT NULL, "
    "writers TEXT NOT NULL DEFAULT '[]', readers TEXT NOT NULL DEFAULT '[]')",
    "CREATE TABLE IF NOT EXISTS models (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
    "prefix_key TEXT NOT NULL, UNIQUE (prefix_key, name))",
    "CREATE TABLE IF NOT EXISTS model_versions (id INTEGER PRIMARY KEY AUTOINCREMENT, model_id "
    "INTEGER NOT NULL, version INTEGER NOT NULL, deployment_key TEXT NOT NULL, published INTEGER "
    "NOT NULL DEFAULT 0, stage TEXT NOT NULL DEFAULT '', artefact_dir TEXT NOT NULL DEFAULT '', "
    "artefact_sha256 TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE IF NOT EXISTS model_deployments (key TEXT PRIMARY KEY, name TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS app_prefixes (key TEXT PRIMARY KEY, prefix TEXT NOT NULL, writers "
    "TEXT NOT NULL DEFAULT '[]')",
    "CREATE TABLE IF NOT EXISTS apps (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL "
    "UNIQUE, prefix_key TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS app_versions (id INTEGER PRIMARY KEY AUTOINCREMENT, app_id "
    "INTEGER NOT NULL, version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS workflow_services (key TEXT PRIMARY KEY, name TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS workflow_deployments (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "service_key TEXT NOT NULL, owner_id INTEGER NOT NULL, destination TEXT NOT NULL, dag_id "
    "TEXT NOT NULL, description TEXT NOT NULL DEFAULT '', schedule TEXT NOT NULL DEFAULT '', "
    "UNIQUE (service_key, destination))",
    "CREATE TABLE IF NOT EXISTS experiment_services (key TEXT PRIMARY KEY, name TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS experiments (id INTEGER PRIMARY KEY AUTOINCREMENT, service_key "
    "TEXT NOT NULL, name TEXT NOT NULL, owner_id INTEGER NOT NULL, UNIQUE (service_key, name))",
    "CREATE TABLE IF NOT EXISTS runs (id INTEGER PRIMARY KEY AUTOINCREMENT, experiment_id INTEGER "
    "NOT NULL, parent_run_id INTEGER, params TEXT NOT NULL DEFAULT '{}', metrics TEXT NOT NULL "
    "DEFAULT '{}', model_uri TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE IF NOT EXISTS ai_assistants (key TEXT PRIMARY KEY, name TEXT NOT NULL, "
    "description TEXT NOT NULL DEFAULT '', model_name TEXT NOT NULL DEFAULT '', models TEXT NOT "
    "NULL DEFAULT '[]')",
};

// The value at `key`, or none when it is absent or null. A value `fits` refuses is a bad
// request, whose text says what the value must be.
std::optional<QJsonValue> given(const QJsonObject& obj, const char* key,
                                bool (QJsonValue::*fits)() const, const char* must_be) {
    // QJsonObject::value gives Undefined for a missing key, which is how an absent field is told
    // from one that holds a value.
    const QJsonValue value = obj.value(QLatin1String(key));
    // An explicit null counts as absent, so the caller's fallback applies to both.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    // Types are matched, not converted: for a number, 5 passes and the text "5" is refused with a
    // 400 that names the key.
    if (!(value.*fits)())
        throw RegionError(
            400, QStringLiteral("bad_request"),
            QStringLiteral("\"%1\" must be %2").arg(QLatin1String(key), QLatin1String(must_be)));
    return value;
}

// The fallback stands in for an absent or null value, not for an empty one: with the fallback
// "classic", {} gives "classic" while {"notebook_flavour": ""} gives "".
QString text_of(const QJsonObject& obj, const char* key, const QString& fallback = {}) {
    const std::optional<QJsonValue> value = given(obj, key, &QJsonValue::isString, "text");
    return value ? value->toString() : fallback;
}

// Trims before it checks, so "  " is refused as missing and " team " comes back as "team". A value
// that is not text is refused earlier, by given, with the other message.
QString required_text(const QJsonObject& obj, const char* key) {
    const QString value = text_of(obj, key).trimmed();
    if (value.isEmpty())
        throw RegionError(400, QStringLiteral("bad_request"),
                          QStringLiteral("\"%1\" is required").arg(QLatin1String(key)));
    return value;
}

// Fractions are kept here; callers that need a whole number cast the result, which cuts 2.9 to 2.
double number_of(const QJsonObject& obj, const char* key, double fallback) {
    const std::optional<QJsonValue> value = given(obj, key, &QJsonValue::isDouble, "a number");
    return value ? value->toDouble() : fallback;
}

bool bool_of(const QJsonObject& obj, const char* key, bool fallback) {
    const std::optional<QJsonValue> value = given(obj, key, &QJsonValue::isBool, "true or false");
    return value ? value->toBool() : fallback;
}

// Gives a JSON list or object as compact text for a TEXT column. Absent, null and plain values all
// become "[]", so a column filled through here holds text that parses again.
QString json_text(const QJsonValue& value) {
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    return QStringLiteral("[]");
}

// An empty text is stored as "", never as NULL; only an invalid QVariant is NULL.
QVariant bindable(const QVariant& value) {
    // Qt binds a null QString, such as a default-made one, as SQL NULL, which the many NOT NULL
    // columns would refuse. A literal "" is empty but not null. An invalid QVariant has another
    // type id and passes through to become NULL, which is how callers ask for it.
    if (value.typeId() == QMetaType::QString && value.toString().isNull())
        return QStringLiteral("");
    return value;
}

// For failures of the database itself, kept apart from the 4xx errors that blame the input. Being
// noreturn, it lets callers use it as the last step of a failing branch.
[[noreturn]] void storage_failed(const QString& why) {
    throw RegionError(500, QStringLiteral("storage"),
                      QStringLiteral("The region's storage failed: ") + why);
}

// Prepares `sql` on `q` and binds `binds` to it, in order.
void prepare_bound(QSqlQuery& q, const QString& sql, const QVariantList& binds) {
    // SQLite compiles the statement here, so a wrong table or column name shows up before anything
    // runs.
    if (!q.prepare(sql))
        storage_failed(q.lastError().text());
    for (const QVariant& value : binds)
        q.addBindValue(bindable(value));
}

// Sets POSIX permission bits, with the path encoded the way Qt encodes file names for the system.
// The callers pass 0700 for the folder and 0600 for files, so access is the owner's alone.
void restrict_mode(const QString& path, mode_t mode) {
    ::chmod(QFile::encodeName(path).constData(), mode);
}

} // namespace

// Qt keeps connections in a process-wide table by name, and adding one under a name already there
// replaces it. Two stores alive in one process would therefore share this entry, and the end of
// one would take it from the other.
QString RegionStore::connection_name() {
    return QStringLiteral("quorvan-region");
}

// The order matters: the folder must exist before anything is put in it, the settings are read
// before the key and database are made so that a broken region.json stops the start early, and the
// tables must exist before the seed mark is looked up. The path is made absolute so that a later
// change of working directory does not move the store.
RegionStore::RegionStore(const QString& data_dir)
    : data_dir_(QDir(data_dir).absolutePath()), connection_(connection_name()) {
    // mkpath also succeeds when the folder is already there, so this fails just when the folder
    // cannot be made.
    if (!QDir().mkpath(data_dir_))
        throw RegionError(500, QStringLiteral("data_dir"),
                          QStringLiteral("Cannot make the data folder ") + data_dir_);
    // Done before the key and the database are written, so they are created inside a folder that
    // other accounts cannot enter.
    restrict_mode(data_dir_, 0700);
    for (const char* sub : {"workers", "models", "workflows"})
        QDir().mkpath(data_dir_ + QLatin1Char('/') + QLatin1String(sub));
    // Runs at each start, unlike the seed below, so an edited setting takes effect the next time
    // the store is opened.
    read_settings();

    const QString key_path = data_dir_ + QStringLiteral("/secret.key");
    QFile key_file(key_path);
    // An existing key that cannot be read ends the start. Going on would replace it below, and
    // whatever depends on the old key would stop matching.
    if (key_file.exists()) {
        if (!key_file.open(QIODevice::ReadOnly))
            throw RegionError(500, QStringLiteral("data_dir"),
                              QStringLiteral("Cannot read the key ") + key_path);
        // The file holds the key as hex text, two characters a byte, so 32 bytes are 64
        // characters. Trimming drops a final newline.
        key_ = QByteArray::fromHex(key_file.readAll().trimmed());
    }
    // True when there was no file, since key_ is then still empty, and also when the file decoded
    // to fewer than 32 bytes. In both cases a new key is made and written in its place.
    if (key_.size() < 32) {
        key_ = RegionCrypto::random_bytes(32);
        // QSaveFile writes to a temporary file and puts it in place at commit, so a start that is
        // cut short does not leave half a key behind.
        QSaveFile out(key_path);
        if (!out.open(QIODevice::WriteOnly) || out.write(key_.toHex()) < 0 || !out.commit())
            throw RegionError(500, QStringLiteral("data_dir"),
                              QStringLiteral("Cannot write the key ") + key_path);
    }
    // Applied to an old key as well as a new one, so a mode that was loosened in between is
    // tightened at the next start.
    restrict_mode(key_path, 0600);

    const QString db_path = data_dir_ + QStringLiteral("/region.db");
    // Registers the connection under its name. The other methods hold no handle of their own and
    // look it up by that name at each call, and Qt expects a connection to be used from the thread
    // that made it.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(db_path);
    if (!db.open())
        throw RegionError(500, QStringLiteral("data_dir"),
                          QStringLiteral("Cannot open the database: ") + db.lastError().text());
    // SQLite creates the file when it is opened, so its mode can be set only from here on.
    restrict_mode(db_path, 0600);
    // Has to come before the lookup of the seed mark, which reads the meta table this creates.
    create_schema();
    // Seeded once, in one transaction with its mark, so a failed seed is tried again whole.
    if (!query_one(QStringLiteral("SELECT value FROM meta WHERE key = 'seeded'"))) {
        QFile seed_file(data_dir_ + QStringLiteral("/region.json"));
        // read_settings has already refused a file that cannot be read or parsed, so an empty
        // object here normally means there is no region.json. The seed then adds nothing but the
        // mark is still set: a region.json put there later gives its settings, not its lists.
        const QJsonObject seed_doc = seed_file.open(QIODevice::ReadOnly)
                                         ? QJsonDocument::fromJson(seed_file.readAll()).object()
                                         : QJsonObject();
        transaction();
        try {
            seed(seed_doc);
            // Written inside the transaction, so the rows and the mark are kept or dropped
            // together. Were it written apart, a crash in between would make the next start add
            // the rows again and meet conflicts.
            exec(QStringLiteral("INSERT INTO meta (key, value) VALUES ('seeded', '1')"));
            commit();
        } catch (const RegionError& e) {
            // Undoes the rows added before the bad entry. If the fifth size is refused, the first
            // four go too, and after region.json is corrected the next start can add all five
            // without a conflict.
            rollback();
            // Keeps the status and code and puts the file's name in front, because a text such as
            // "name" is required would not say where to look.
            throw RegionError(e.status, e.code, QStringLiteral("region.json: ") + e.message);
        }
    }
}

RegionStore::~RegionStore() {
    {
        // The inner block ends this handle's life before removeDatabase, which warns and leaves
        // queries unusable if a handle to the connection still exists. The false tells Qt not to
        // open the connection just to close it.
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

// Fills settings_ from region.json, leaving the built-in values when there is no file. A figure
// outside its range is moved to the nearest bound, while a value of the wrong type throws from the
// readers above and so stops the store from opening.
void RegionStore::read_settings() {
    QFile file(data_dir_ + QStringLiteral("/region.json"));
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw RegionError(500, QStringLiteral("data_dir"),
                          QStringLiteral("Cannot read region.json"));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // A file can be valid JSON and still be refused: a top-level list has no named settings to
    // read.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw RegionError(500, QStringLiteral("data_dir"),
                          QStringLiteral("region.json is not a JSON object: ") +
                              error.errorString());
    const QJsonObject obj = doc.object();
    // The present value is passed as the fallback, so a key left out of the file keeps its
    // default.
    settings_.cluster_name = text_of(obj, "cluster_name", settings_.cluster_name);
    settings_.region_name = text_of(obj, "region_name", settings_.region_name);
    // qBound takes the minimum, the value and the maximum in that order: 0 becomes 1, and 20000000
    // becomes 10000000.
    settings_.password_rounds =
        qBound(1, static_cast<int>(number_of(obj, "password_rounds", settings_.password_rounds)),
               10000000);
    // The cost that add_user passes on when it hashes a password. Without a setting it is 2 passes
    // over 64 * 1024 = 65536 KiB, which is 64 MiB; the upper bound of 1024 * 1024 KiB is 1 GiB.
    settings_.password_cost.passes =
        quint64(qBound(1, static_cast<int>(number_of(obj, "password_passes", 2)), 100));
    // Each check in flight holds this much memory, so it stays within a few GiB.
    settings_.password_cost.memory_kib = quint64(
        qBound(8, static_cast<int>(number_of(obj, "password_memory_kib", 64 * 1024)), 1024 * 1024));
    // These three switches are off unless region.json turns them on with a JSON true.
    settings_.allow_sudo = bool_of(obj, "allow_sudo", false);
    settings_.mfa_mandatory = bool_of(obj, "mfa_mandatory", false);
    settings_.sandbox_without_cgroups = bool_of(obj, "sandbox_without_cgroups", false);
    // This one is nested, as {"ai": {"upstream_url": "..."}}. When "ai" is missing or not an
    // object, toObject gives an empty object and the address ends up empty.
    settings_.ai_upstream_url = text_of(obj.value(QStringLiteral("ai")).toObject(), "upstream_url");
    settings_.login_backoff_sec = qBound(
        1, static_cast<int>(number_of(obj, "login_backoff_sec", settings_.login_backoff_sec)),
        3600);
    settings_.auto_shut_down_unit_sec =
        qBound(1,
               static_cast<int>(
                   number_of(obj, "auto_shut_down_unit_sec", settings_.auto_shut_down_unit_sec)),
               3600);
    // The floor of 256 overrides a smaller wish: 100 becomes 256. The ceiling, 1 << 20, is
    // 1048576.
    settings_.model_host_memory_mb = qBound(
        256,
        static_cast<int>(number_of(obj, "model_host_memory_mb", settings_.model_host_memory_mb)),
        1 << 20);
    // Not cast to a whole number, unlike its neighbours, so a fraction such as 0.5 holds; the
    // least is 0.0625, a sixteenth.
    settings_.worker_disk_gb =
        qBound(0.0625, number_of(obj, "worker_disk_gb", settings_.worker_disk_gb), 1048576.0);
    // At least a second and at most a day, 24 * 3600 = 86400 seconds.
    settings_.model_host_predict_sec =
        qBound(1,
               static_cast<int>(
                   number_of(obj, "model_host_predict_sec", settings_.model_host_predict_sec)),
               24 * 3600);
    settings_.model_token_sec =
        qBound(1, static_cast<int>(number_of(obj, "model_token_sec", settings_.model_token_sec)),
               24 * 3600);
    // The list in the file replaces what was there instead of adding to it, and no list means no
    // ports.
    settings_.worker_loopback_ports.clear();
    const QJsonValue ports = obj.value(QStringLiteral("worker_loopback_ports"));
    const QString bad_ports =
        QStringLiteral("region.json's worker_loopback_ports must be a list of "
                       "port numbers from 1 to 65535");
    // Checked apart from the loop because toArray turns a non-list into an empty one, which would
    // let a lone 8080 pass as no ports at all. Here a bad entry is refused, not moved into range.
    if (!ports.isUndefined() && !ports.isNull() && !ports.isArray())
        throw RegionError(500, QStringLiteral("data_dir"), bad_ports);
    for (const QJsonValue& port : ports.toArray()) {
        const double number = port.toDouble(-1);
        // Comparing with the whole part refuses fractions: 8080.5 is cut to 8080, which differs.
        // An entry that is not a number fails the first test.
        if (!port.isDouble() || number != double(int(number)) || number < 1 || number > 65535)
            throw RegionError(500, QStringLiteral("data_dir"), bad_ports);
        // A port named twice is kept once, in the place it first had.
        if (!settings_.worker_loopback_ports.contains(int(number)))
            settings_.worker_loopback_ports << int(number);
    }
}

// Runs at each start, so each step must do no harm when repeated. IF NOT EXISTS leaves an existing
// table as it is, which means that a column added to SCHEMA also needs an ALTER here to reach
// older folders. Some columns, such as users.token_generation, are not in SCHEMA at all, and new
// folders get them from these ALTERs too.
void RegionStore::create_schema() {
    for (const char* statement : SCHEMA)
        exec(QString::fromLatin1(statement));
    // Data folders made before versions recorded the hash of their model file.
    bool has_hash = false;
    for (const QVariantMap& column : query(QStringLiteral("PRAGMA table_info(model_versions)")))
        has_hash =
            has_hash || column.value(QStringLiteral("name")) == QStringLiteral("artefact_sha256");
    if (!has_hash)
        exec(QStringLiteral("ALTER TABLE model_versions ADD COLUMN artefact_sha256 TEXT NOT NULL "
                            "DEFAULT ''"));
    // Data folders made before model prefixes had readers: only their writers read them.
    if (!has_column(QStringLiteral("model_prefixes"), QStringLiteral("readers")))
        exec(QStringLiteral(
            "ALTER TABLE model_prefixes ADD COLUMN readers TEXT NOT NULL DEFAULT '[]'"));
    // A user name names the user's workflows, so it is one user's only. Folders made before
    // may hold a name twice; they still start, and no further user gets a taken name.
    if (query(QStringLiteral("SELECT username FROM users GROUP BY username COLLATE NOCASE "
                             "HAVING COUNT(*) > 1"))
            .isEmpty())
        exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS users_username ON users (username "
                            "COLLATE NOCASE)"));
    // Logins that end: each account's token generation (a new password raises it and so ends
    // its access tokens), whether its one-time code secret has been shown, and the login
    // (family) each refresh token comes from, with whether it was spent.
    if (!has_column(QStringLiteral("users"), QStringLiteral("token_generation")))
        exec(QStringLiteral(
            "ALTER TABLE users ADD COLUMN token_generation INTEGER NOT NULL DEFAULT 0"));
    // The span of logins a worker credential was issued in (raised when the account is left
    // with none); credentials from before it carry none and hold until the next such end.
    if (!has_column(QStringLiteral("users"), QStringLiteral("credential_epoch")))
        exec(QStringLiteral(
            "ALTER TABLE users ADD COLUMN credential_epoch INTEGER NOT NULL DEFAULT 0"));
    // The default of 0 and the update below belong together: without the update, accounts that
    // were made with codes would count as not yet shown their secret.
    if (!has_column(QStringLiteral("users"), QStringLiteral("totp_shown"))) {
        exec(QStringLiteral("ALTER TABLE users ADD COLUMN totp_shown INTEGER NOT NULL DEFAULT 0"));
        // Accounts made with one-time codes had their secret printed when they were made.
        exec(QStringLiteral("UPDATE users SET totp_shown = mfa"));
    }
    // The family column is added without NOT NULL because old rows have no value until the update
    // below gives them one.
    if (!has_column(QStringLiteral("refresh_tokens"), QStringLiteral("family"))) {
        exec(QStringLiteral("ALTER TABLE refresh_tokens ADD COLUMN family TEXT"));
        exec(QStringLiteral("ALTER TABLE refresh_tokens ADD COLUMN used INTEGER NOT NULL "
                            "DEFAULT 0"));
        // Each old token becomes a login of its own. The hash is the table's primary key, so no
        // two of them fall into one family.
        exec(QStringLiteral("UPDATE refresh_tokens SET family = token_hash"));
    }
    // Has to follow the step above, since the index needs the family column, which SCHEMA does not
    // create.
    exec(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS refresh_tokens_family ON refresh_tokens (family)"));
    // Data folders made before sizes had a disk figure: the region's default holds for them.
    if (!has_column(QStringLiteral("instance_types"), QStringLiteral("disk_gb")))
        exec(QStringLiteral("ALTER TABLE instance_types ADD COLUMN disk_gb REAL"));
    // The login each console session was bought with, which ends it; sessions from before
    // end with their account's logins as they did.
    if (!has_column(QStringLiteral("console_sessions"), QStringLiteral("family")))
        exec(QStringLiteral("ALTER TABLE console_sessions ADD COLUMN family TEXT"));
    // What a later start of the region finds a running service by; folders from before
    // start their workers again on their homes.
    if (!has_column(QStringLiteral("workers"), QStringLiteral("service_pid"))) {
        // The three columns are added together, so finding service_pid stands for having all of
        // them. SQL cannot bind a column name, hence the names are put into the text, from this
        // fixed list.
        for (const char* column : {"service_pid", "service_started", "region_port"})
            exec(QStringLiteral("ALTER TABLE workers ADD COLUMN %1 INTEGER NOT NULL DEFAULT 0")
                     .arg(QLatin1String(column)));
    }
}

// The table name goes into the statement as text, because it cannot be bound, so pass fixed names
// and not input. The column name is compared with its case, and a table that does not exist has no
// rows here and gives false.
bool RegionStore::has_column(const QString& table, const QString& column) const {
    for (const QVariantMap& row : query(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
        if (row.value(QStringLiteral("name")) == column)
            return true;
    return false;
}

// Reads the whole result into memory, so large tables need a LIMIT or a WHERE in the SQL. Values
// in binds fill the ? marks from left to right.
QList<QVariantMap> RegionStore::query(const QString& sql, const QVariantList& binds) const {
    QSqlQuery q(QSqlDatabase::database(connection_));
    prepare_bound(q, sql, binds);
    if (!q.exec())
        storage_failed(q.lastError().text());
    QList<QVariantMap> rows;
    while (q.next()) {
        const QSqlRecord record = q.record();
        QVariantMap row;
        // Rows are keyed by column name. Two columns with the same name in a join would leave just
        // the later one, so give them aliases in the SQL.
        for (int i = 0; i < record.count(); ++i)
            row.insert(record.fieldName(i), record.value(i));
        rows << row;
    }
    return rows;
}

// Runs the query to its end and keeps the first row, so SQL that can match several needs an ORDER
// BY to say which one that is. No match is an empty result, not an error.
std::optional<QVariantMap> RegionStore::query_one(const QString& sql,
                                                  const QVariantList& binds) const {
    const QList<QVariantMap> rows = query(sql, binds);
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

// Runs one statement that changes something and gives the id of the row it inserted. The number
// has a meaning after an INSERT; callers of other statements ignore it.
qint64 RegionStore::exec(const QString& sql, const QVariantList& binds) {
    QSqlQuery q(QSqlDatabase::database(connection_));
    prepare_bound(q, sql, binds);
    if (!q.exec()) {
        const QString text = q.lastError().text();
        // SQLite reports a broken unique rule as "UNIQUE constraint failed: ...", for a repeated
        // text primary key too. That is the caller's conflict, a 409, so a template id given twice
        // is not mistaken for a failure of the storage.
        if (text.contains(QLatin1String("UNIQUE")))
            throw RegionError(409, QStringLiteral("conflict"),
                              QStringLiteral("An entry with that name already exists"));
        storage_failed(text);
    }
    return q.lastInsertId().toLongLong();
}

// Later exec and query calls join the transaction without being told, because they use the same
// connection. SQLite does not nest transactions, so do not start one inside another.
void RegionStore::transaction() {
    QSqlDatabase::database(connection_).transaction();
}

void RegionStore::commit() {
    QSqlDatabase::database(connection_).commit();
}

// Drops what was written since transaction(), including the rows of nested helpers such as
// add_app.
void RegionStore::rollback() {
    QSqlDatabase::database(connection_).rollback();
}

// Checks the input before it writes anything and returns the new user's id. An e-mail address
// already in use is not looked up here: the UNIQUE column refuses it, and exec turns that into a
// 409.
qint64 RegionStore::add_user(const QString& email, const QString& password, const QString& username,
                             bool mfa, QString* otp_secret) {
    const QString mail = email.trimmed();
    if (mail.isEmpty() || !mail.contains(QLatin1Char('@')) || mail.size() > 320)
        throw RegionError(400, QStringLiteral("bad_request"),
                          QStringLiteral("An e-mail address is required"));
    if (password.isEmpty())
        throw RegionError(400, QStringLiteral("bad_request"),
                          QStringLiteral("A password is required"));
    // Without a user name, the part of the address before the first @ serves as one.
    const QString name =
        username.trimmed().isEmpty() ? mail.section(QLatin1Char('@'), 0, 0) : username.trimmed();
    // Looked up first so the message can say what to do, and because the unique index on names is
    // missing in a folder that already holds a name twice. Case is ignored, as in the index: "Ana"
    // is taken once "ana" exists.
    if (query_one(QStringLiteral("SELECT id FROM users WHERE username = ? COLLATE NOCASE"), {name}))
        throw RegionError(409, QStringLiteral("conflict"),
                          QStringLiteral("The user name \"%1\" is taken by another user; give "
                                         "this user another one with --username")
                              .arg(name));
    // Made and stored for each new user, with codes or without; mfa decides whether it is handed
    // back to the caller.
    const QString secret = RegionCrypto::new_totp_secret();
    if (otp_secret)
        *otp_secret = mfa ? secret : QString();
    // With one-time codes the secret is printed here, which is its one showing.
    return exec(QStringLiteral("INSERT INTO users (email, username, password_hash, totp_secret, "
                               "mfa, totp_shown) VALUES (?, ?, ?, ?, ?, ?)"),
                {mail, name, RegionCrypto::hash_password(password, settings_.password_cost), secret,
                 mfa ? 1 : 0, mfa ? 1 : 0});
}

// Adds one worker template. The values are read before exec runs, so a refused field writes
// nothing. An order that is not a number, or an app version that is not text, is stored as NULL
// and not refused.
void RegionStore::add_template(const QJsonObject& r) {
    const QJsonValue order = r.value(QStringLiteral("order"));
    exec(QStringLiteral("INSERT INTO instance_templates (instance_template_id, name, version, ord, "
                        "description, is_gpu, min_app_version, rec_app_version, notebook_flavour, "
                        "service_type) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
         {required_text(r, "instance_template_id"), required_text(r, "name"), text_of(r, "version"),
          order.isDouble() ? QVariant(order.toInt()) : QVariant(), text_of(r, "description"),
          bool_of(r, "is_gpu", false) ? 1 : 0,
          r.value(QStringLiteral("min_app_version")).isString()
              ? QVariant(text_of(r, "min_app_version"))
              : QVariant(),
          r.value(QStringLiteral("rec_app_version")).isString()
              ? QVariant(text_of(r, "rec_app_version"))
              : QVariant(),
          text_of(r, "notebook_flavour", QStringLiteral("classic")),
          text_of(r, "service_type", QStringLiteral("cloud_worker"))});
}

void RegionStore::add_type(const QJsonObject& r) {
    // A size without a disk figure takes the region's worker_disk_gb.
    const QJsonValue disk = r.value(QStringLiteral("disk_gb"));
    // A disk_gb of 20 is stored as 20, while 0, a negative number or the text "20" is stored as
    // NULL, the same as no figure. Cores and memory fall back to 1, and a fractional
    // max_process_count is cut down.
    exec(QStringLiteral("INSERT INTO instance_types (instance_type, is_default, cpu_cores, "
                        "memory_gb, gpu_cores, distributed, max_process_count, disk_gb) VALUES "
                        "(?, ?, ?, ?, ?, ?, ?, ?)"),
         {required_text(r, "instance_type"), bool_of(r, "default", false) ? 1 : 0,
          number_of(r, "cpu_cores", 1), number_of(r, "memory_gb", 1), number_of(r, "gpu_cores", 0),
          bool_of(r, "distributed", false) ? 1 : 0,
          static_cast<int>(number_of(r, "max_process_count", 8)),
          disk.isDouble() && disk.toDouble() > 0 ? QVariant(disk.toDouble()) : QVariant()});
}

// The app goes in first, since its new id links the version rows to it. These are several
// statements, so a caller that wants all or nothing wraps them in a transaction, as the seed does.
void RegionStore::add_app(const QJsonObject& r) {
    const qint64 id = exec(QStringLiteral("INSERT INTO apps (name, prefix_key) VALUES (?, ?)"),
                           {required_text(r, "name"), required_text(r, "prefix_key")});
    const QJsonArray versions = r.value(QStringLiteral("versions")).toArray();
    for (const QJsonValue& v : versions)
        exec(QStringLiteral("INSERT INTO app_versions (app_id, version) VALUES (?, ?)"),
             {id, v.toInt()});
}

// Both kinds have the same shape and differ in their table alone. A service without a name is
// called by its key.
void RegionStore::add_service(const QString& kind, const QJsonObject& r) {
    // Needed before the choice below, which would otherwise put any unknown kind among the
    // experiments.
    if (kind != QLatin1String("workflow") && kind != QLatin1String("experiment"))
        throw RegionError(400, QStringLiteral("bad_request"),
                          QStringLiteral("A service is \"workflow\" or \"experiment\""));
    const QString key = required_text(r, "key");
    exec(kind == QLatin1String("workflow")
             ? QStringLiteral("INSERT INTO workflow_services (key, name) VALUES (?, ?)")
             : QStringLiteral("INSERT INTO experiment_services (key, name) VALUES (?, ?)"),
         {key, text_of(r, "name", key)});
}

// Drops empty parts, so "/team//churn/" and "team/churn" are stored alike. A text of slashes alone
// becomes empty.
QString RegionStore::normal_prefix(const QString& prefix) {
    return prefix.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

void RegionStore::add_model_prefix(const QJsonObject& r) {
    const QString prefix = normal_prefix(required_text(r, "prefix"));
    // required_text refuses a blank prefix but lets "/" through; it is empty only after the
    // slashes are dropped.
    if (prefix.isEmpty())
        throw RegionError(400, QStringLiteral("bad_request"),
                          QStringLiteral("A model prefix needs a name, such as \"team\""));
    // Checked here because json_text would quietly turn a lone text into "[]", and the prefix
    // would lose the writer that was meant. Absent or null is accepted and stored as "[]".
    const QJsonValue writers = r.value(QStringLiteral("writers"));
    if (!writers.isUndefined() && !writers.isNull() && !writers.isArray())
        throw RegionError(400, QStringLiteral("bad_request"),
                          QStringLiteral("\"writers\" must be a list of e-mail addresses"));
    const QJsonValue readers = r.value(QStringLiteral("readers"));
    if (!readers.isUndefined() && !readers.isNull() && !readers.isArray())
        throw RegionError(400, QStringLiteral("bad_request"),
                          QStringLiteral("\"readers\" must be a list of e-mail addresses"));
    exec(QStringLiteral(
             "INSERT INTO model_prefixes (key, prefix, writers, readers) VALUES (?, ?, ?, ?)"),
         {required_text(r, "key"), prefix, json_text(writers), json_text(readers)});
}

// A deployment without a name shows its key as its name, as a service does.
void RegionStore::add_model_deployment(const QJsonObject& r) {
    exec(QStringLiteral("INSERT INTO model_deployments (key, name) VALUES (?, ?)"),
         {required_text(r, "key"), text_of(r, "name", text_of(r, "key"))});
}

// The SQL comes from fixed texts: what and kind are compared and do not become part of it. kind
// counts for services alone and is ignored for the rest, and sorting by key keeps the order the
// same between calls.
QJsonArray RegionStore::list(const QString& what, const QString& kind) const {
    QString sql;
    if (what == QLatin1String("prefix"))
        sql =
            QStringLiteral("SELECT key, prefix, writers, readers FROM model_prefixes ORDER BY key");
    else if (what == QLatin1String("deployment"))
        sql = QStringLiteral("SELECT key, name FROM model_deployments ORDER BY key");
    else if (what == QLatin1String("service") && kind == QLatin1String("workflow"))
        sql = QStringLiteral("SELECT key, name FROM workflow_services ORDER BY key");
    else if (what == QLatin1String("service") && kind == QLatin1String("experiment"))
        sql = QStringLiteral("SELECT key, name FROM experiment_services ORDER BY key");
    else if (what == QLatin1String("service"))
        throw RegionError(400, QStringLiteral("bad_request"),
                          QStringLiteral("A service is \"workflow\" or \"experiment\""));
    else
        throw RegionError(400, QStringLiteral("bad_request"),
                          QStringLiteral("Only prefixes, deployments and services are listed"));
    QJsonArray out;
    for (const QVariantMap& row : query(sql)) {
        QJsonObject o;
        // Writers and readers are stored as JSON text and are parsed back here, so the caller gets
        // a real list and not a quoted one. The other columns go out as text.
        for (auto it = row.cbegin(); it != row.cend(); ++it)
            o.insert(it.key(),
                     it.key() == QLatin1String("writers") || it.key() == QLatin1String("readers")
                         ? QJsonValue(QJsonDocument::fromJson(it.value().toByteArray()).array())
                         : QJsonValue(it.value().toString()));
        out.append(o);
    }
    return out;
}

// Expects to run inside the constructor's transaction, as it stops at the first refused entry. A
// section that is missing or not a list adds nothing, while an entry that is not an object reads
// as an empty one and is refused for its first required field. The tables declare no foreign keys,
// so a prefix_key that names no prefix is not noticed here.
void RegionStore::seed(const QJsonObject& s) {
    for (const QJsonValue& v : s.value(QStringLiteral("templates")).toArray())
        add_template(v.toObject());
    for (const QJsonValue& v : s.value(QStringLiteral("types")).toArray())
        add_type(v.toObject());
    for (const QJsonValue& v : s.value(QStringLiteral("workflow_services")).toArray())
        add_service(QStringLiteral("workflow"), v.toObject());
    for (const QJsonValue& v : s.value(QStringLiteral("experiment_services")).toArray())
        add_service(QStringLiteral("experiment"), v.toObject());
    for (const QJsonValue& v : s.value(QStringLiteral("model_deployments")).toArray())
        add_model_deployment(v.toObject());
    for (const QJsonValue& v : s.value(QStringLiteral("model_prefixes")).toArray())
        add_model_prefix(v.toObject());
    for (const QJsonValue& v : s.value(QStringLiteral("app_prefixes")).toArray()) {
        const QJsonObject r = v.toObject();
        exec(QStringLiteral("INSERT INTO app_prefixes (key, prefix, writers) VALUES (?, ?, ?)"),
             {required_text(r, "key"), required_text(r, "prefix"),
              json_text(r.value(QStringLiteral("writers")))});
    }
    // Adds the model's name and prefix alone; unlike an app, it gets no versions from the seed.
    for (const QJsonValue& v : s.value(QStringLiteral("models")).toArray()) {
        const QJsonObject r = v.toObject();
        exec(QStringLiteral("INSERT INTO models (name, prefix_key) VALUES (?, ?)"),
             {required_text(r, "name"), required_text(r, "prefix_key")});
    }
    for (const QJsonValue& v : s.value(QStringLiteral("apps")).toArray())
        add_app(v.toObject());
    // An assistant needs just its key: the name falls back to it, the other texts to "", and
    // models to an empty list.
    for (const QJsonValue& v : s.value(QStringLiteral("assistants")).toArray()) {
        const QJsonObject r = v.toObject();
        exec(QStringLiteral("INSERT INTO ai_assistants (key, name, description, model_name, "
                            "models) VALUES (?, ?, ?, ?, ?)"),
             {required_text(r, "key"), text_of(r, "name", text_of(r, "key")),
              text_of(r, "description"), text_of(r, "model_name"),
              json_text(r.value(QStringLiteral("models")))});
    }
}

} // namespace quorvancore
