// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/conn_conf_schema.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

namespace quorvancore {

namespace {

// Describes the settings of S3 and relational connections as lists of fields, turns typed text
// into connection objects, checks those objects and hides secrets in messages. fields_of()
// supplies the list for a kind, and the factory wraps it in a ConnConfClass that is built once and
// shared. model_validate() converts text by that list, and QVNValidator later walks the same list
// to find missing values, so a field added there reaches both. Conversion and checking are
// separate steps: a converted object can still lack required values. Masking stands apart and
// works on any text, given the secrets that ConnConfSecrets::of() collects.
const QString PORT = QStringLiteral("port");
const QString SQL_QUERY = QStringLiteral("sql_query");
const QString FILE_PATH = QStringLiteral("file_path");

// Only departures from the usual are written: a missing is_required reads as true in validate(),
// and a missing is_password means an ordinary field.
QVariantMap shown(bool required = true, bool password = false) {
    QVariantMap extra{{QStringLiteral("auto_ui"), true}};
    if (!required)
        extra.insert(QStringLiteral("is_required"), false);
    if (password)
        extra.insert(QStringLiteral("is_password"), true);
    return extra;
}

FieldInfo text_field(const QString& name, const QString& title, const QString& description,
                     bool required = true, bool password = false) {
    return {.name = name,
            .title = title,
            .description = description,
            .default_value = {},
            .json_schema_extra = shown(required, password)};
}

// The query is the source panel's, never typed in the dialog.
FieldInfo query_field() {
    return {.name = SQL_QUERY,
            .title = QStringLiteral("SQL query"),
            .description = {},
            .default_value = QString(),
            .json_schema_extra = QVariantMap{{QStringLiteral("auto_ui"), false}}};
}

// The number only prefills the port field. A kind that ends in nullopt starts with a blank port,
// which validate() then reports as missing because the field is required.
std::optional<int> default_port(QVNConn kind) {
    switch (kind) {
    case QVNConn::POSTGRESQL:
        return 5432;
    case QVNConn::MYSQL:
        return 3306;
    case QVNConn::REDSHIFT:
        return 5439;
    case QVNConn::TRINO:
        return 8080;
    case QVNConn::DREMIO:
        return 31010;
    case QVNConn::ORACLE:
        return 1521;
    case QVNConn::MSSQL:
        return 1433;
    case QVNConn::ELASTICSEARCH:
    case QVNConn::OPENSEARCH:
        return 9200;
    case QVNConn::COCKROACHDB:
        return 26257;
    case QVNConn::HANA:
        return 30015;
    case QVNConn::ATHENA:
        return 443;
    case QVNConn::TERADATA:
        return 1025;
    case QVNConn::DB2:
        return 50000;
    case QVNConn::CLOUDERA:
        return 21050;
    case QVNConn::HIVE:
        return 10000;
    default:
        return std::nullopt;
    }
}

QList<FieldInfo> fields_of(QVNConn kind) {
    // The names here must match both the keys model_validate() reads and the entries of
    // S3ConnConf::to_dict(), since validate() looks values up there by field name.
    if (kind == QVNConn::S3)
        return {
            text_field(QStringLiteral("aws_access_key_id"), QStringLiteral("Access key ID"), {}),
            text_field(QStringLiteral("aws_secret_access_key"), QStringLiteral("Secret access key"),
                       {}, true, true),
            text_field(QStringLiteral("s3_bucket"), QStringLiteral("Bucket"), {}),
            text_field(QStringLiteral("endpoint_url"), QStringLiteral("Endpoint URL"),
                       QStringLiteral("For AWS, use https://s3.[region].amazonaws.com"), false),
            text_field(QStringLiteral("default_prefix"), QStringLiteral("S3 prefix"),
                       QStringLiteral("E.g. finance/"), false)};
    if (kind == QVNConn::SQLITE)
        return {text_field(FILE_PATH, QStringLiteral("Database file"),
                           QStringLiteral("Path on the Worker, e.g. /home/ubuntu/data/shop.db")),
                query_field()};
    if (kind == QVNConn::SNOWFLAKE)
        return {text_field(QStringLiteral("account"), QStringLiteral("Account"),
                           QStringLiteral("E.g. xy12345.eu-central-1")),
                text_field(QStringLiteral("username"), QStringLiteral("Username"), {}),
                text_field(QStringLiteral("password"), QStringLiteral("Password"), {}, true, true),
                text_field(QStringLiteral("database"), QStringLiteral("Database"), {}),
                text_field(QStringLiteral("schema"), QStringLiteral("Schema"), {}, false),
                text_field(QStringLiteral("warehouse"), QStringLiteral("Warehouse"), {}, false),
                query_field()};
    // Kinds not handled above share this host and port form; between them, only the port's default
    // differs.
    FieldInfo port{.name = PORT,
                   .title = QStringLiteral("Port"),
                   .description = QStringLiteral("A number from 1 to 65535"),
                   .default_value = {},
                   .json_schema_extra = shown()};
    if (const std::optional<int> p = default_port(kind))
        port.default_value = *p;
    return {text_field(QStringLiteral("host"), QStringLiteral("Host"),
                       QStringLiteral("E.g. db.example.org")),
            port,
            text_field(QStringLiteral("database"), QStringLiteral("Database"), {}),
            text_field(QStringLiteral("username"), QStringLiteral("Username"), {}),
            text_field(QStringLiteral("password"), QStringLiteral("Password"), {}, true, true),
            text_field(QStringLiteral("schema"), QStringLiteral("Schema"), {}, false),
            query_field()};
}

// `absent` answers in both cases, when the field has no extras at all and when the extras lack
// this key.
bool extra_flag(const FieldInfo& f, const QString& key, bool absent) {
    if (!f.json_schema_extra)
        return absent;
    return f.json_schema_extra->value(key, absent).toBool();
}

} // namespace

// The field name and the message are also kept apart, so a handler can tie the message to its
// input without splitting the combined text.
FieldValueError::FieldValueError(const QString& field_, const QString& message_)
    : ValueError(field_ + QStringLiteral(": ") + message_), field(field_), message(message_) {}

ConnConfClass::ConnConfClass(QVNConn kind, QList<FieldInfo> fields)
    : kind_(kind), fields_(std::move(fields)) {}

// The pointer leads into this object's own list, so it must not outlive the object. An unknown
// name gives null.
const FieldInfo* ConnConfClass::field(const QString& name) const {
    for (const FieldInfo& f : fields_)
        if (f.name == name)
            return &f;
    return nullptr;
}

// Defaults take the same route as typed text, so they end up with the same types: 5432 becomes
// "5432" here and the integer 5432 in the result.
ConnConfPtr ConnConfClass::create() const {
    QMap<QString, QString> defaults;
    for (const FieldInfo& f : fields_)
        if (!f.default_value.isNull())
            defaults.insert(f.name, f.default_value.toString());
    return model_validate(defaults);
}

// Throws only for a port that is not a whole number. Missing required values and a port such as
// 70000 pass here and are left to QVNValidator::validate().
ConnConfPtr ConnConfClass::model_validate(const QMap<QString, QString>& values) const {
    if (kind_ == QVNConn::S3) {
        auto conf = std::make_shared<S3ConnConf>();
        conf->aws_access_key_id = values.value(QStringLiteral("aws_access_key_id"));
        conf->aws_secret_access_key = values.value(QStringLiteral("aws_secret_access_key"));
        conf->s3_bucket = values.value(QStringLiteral("s3_bucket"));
        conf->endpoint_url = values.value(QStringLiteral("endpoint_url"));
        // An empty prefix stays nullopt, so "no prefix" has one form only.
        const QString prefix = values.value(QStringLiteral("default_prefix"));
        if (!prefix.isEmpty())
            conf->default_prefix = prefix;
        return conf;
    }
    auto conf = std::make_shared<RelationalConnConf>(kind_);
    // Walking the known fields rather than `values` drops any entry whose name this kind does not
    // have.
    for (const FieldInfo& f : fields_) {
        const auto it = values.constFind(f.name);
        if (it == values.cend())
            continue;
        const QString& text = it.value();
        // The query has its own member and must not land in `fields`. It is handled before the
        // empty check, so an empty query is stored too.
        if (f.name == SQL_QUERY) {
            conf->sql_query = text;
            continue;
        }
        // A blank input leaves its key out of `fields` altogether, and a blank port does not reach
        // the number conversion, where it would throw.
        if (text.isEmpty())
            continue;
        // Stored as an integer, unlike the other fields: " 5432 " becomes 5432, while "54x"
        // throws.
        if (f.name == PORT) {
            bool ok = false;
            const int port = text.trimmed().toInt(&ok);
            if (!ok)
                throw FieldValueError(f.name, QStringLiteral("not a whole number"));
            conf->fields.insert(f.name, port);
            continue;
        }
        conf->fields.insert(f.name, text);
    }
    return conf;
}

const ConnConfClass& ConnConfClassFactory::get_conn_conf_class(QVNConn conn_type) {
    // Filled on the first call and kept for the life of the program, so the returned references
    // stay valid and each kind has a single shared instance.
    static const QHash<int, std::shared_ptr<const ConnConfClass>> classes = [] {
        QHash<int, std::shared_ptr<const ConnConfClass>> out;
        for (const QVNConn& kind : QVNConn::all())
            if (kind == QVNConn::S3 || kind.is_relational())
                out.insert(int(kind.value()),
                           std::make_shared<const ConnConfClass>(kind, fields_of(kind)));
        return out;
    }();
    const auto it = classes.constFind(int(conn_type.value()));
    if (it == classes.cend())
        throw ValueError(QStringLiteral("No settings class for connections of type ") +
                         conn_type.name());
    return **it;
}

QStringList ConnConfSecrets::of(const ConnConf& settings) {
    QStringList out;
    if (const auto* s3 = settings.as<S3ConnConf>()) {
        // The secrets must be asked for explicitly, because the plain dict leaves exactly these
        // entries empty.
        const QVariantMap d = s3->to_dict(true);
        for (const QString& name : ConnConfSecretFields::s3())
            out << d.value(name).toString();
    }
    if (const auto* rel = settings.as<RelationalConnConf>())
        for (const QString& name : ConnConfSecretFields::relational())
            out << rel->fields.value(name).toString();
    // Secrets that were never set arrive as empty strings and are dropped here.
    out.removeAll(QString());
    return out;
}

namespace {

// The length is fixed, so it tells nothing about the secret's. A later pass that matches the mask
// itself just writes the same mask again.
const QString MASK = QStringLiteral("********");

// Has to agree with the character class in the patterns of standing_alone(), which uses it to
// decide where a boundary is needed.
bool is_word_char(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// The secret where it stands alone: not inside a longer word, so a one-letter password leaves
// "OperationalError" and "https" as they are.
QRegularExpression standing_alone(const QString& secret) {
    // The secret must not be empty, since its first and last characters are read below. Escaping
    // makes characters such as "." or "+" match literally.
    QString pattern = QRegularExpression::escape(secret);
    // Each end is guarded only if it is a word character. "p@ss!" is guarded in front but not
    // behind, so "p@ss!2" still becomes "********2".
    if (is_word_char(secret.front()))
        pattern.prepend(QStringLiteral("(?<![\\p{L}\\p{N}_])"));
    if (is_word_char(secret.back()))
        pattern.append(QStringLiteral("(?![\\p{L}\\p{N}_])"));
    return QRegularExpression(pattern);
}

// The password of a URL's user part ("scheme://user:<password>@"), whatever it is, also when
// the driver wrote it encoded.
const QRegularExpression& url_password() {
    static const QRegularExpression re(
        QStringLiteral("[A-Za-z][A-Za-z0-9+.\\-]*://[^\\s:/@]*:([^\\s/@]*)@"));
    return re;
}

// The value of a secret parameter written as "<name>=<value>": inside its quotes, or bare.
const QRegularExpression& secret_parameter() {
    // One group for each way of writing the value: single quotes, double quotes, bare. A backslash
    // keeps an escaped quote inside the value, and a bare value ends at a separator, so
    // "pwd=abc;host=x" loses only "abc".
    static const QRegularExpression re(
        QStringLiteral("(?<![\\p{L}\\p{N}_])(?:password|passwd|pwd|aws_secret_access_key|"
                       "aws_session_token)\\s*=\\s*(?:'((?:[^'\\\\]|\\\\.)*)'|"
                       "\"((?:[^\"\\\\]|\\\\.)*)\"|([^\\s'\",;&)]+))"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// `text` with the span of each match's captured group (the one that took part) masked.
QString mask_captured(const QString& text, const QRegularExpression& re) {
    QString out;
    // End of the last masked span. Text is copied from here, so a skipped match is carried along
    // with the next piece.
    qsizetype from = 0;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        for (int g = 1; g <= re.captureCount(); ++g) {
            // A group that took no part in the match reports -1.
            if (m.capturedStart(g) < 0)
                continue;
            // An empty value hides nothing.
            if (m.capturedLength(g) == 0)
                break;
            // For "password='ab' x" the group starts at 10, so "password='" is copied, then the
            // mask, and "' x" follows at the end.
            out += QStringView(text).mid(from, m.capturedStart(g) - from);
            out += MASK;
            from = m.capturedEnd(g);
            break;
        }
    }
    out += QStringView(text).mid(from);
    return out;
}

} // namespace

QString ConnConfSecrets::masked(QString text, const QStringList& secrets) {
    QStringList longest_first = secrets;
    // An empty secret would stand between every two characters.
    longest_first.removeAll(QString());
    // Longer secrets go first because a shorter one may be part of them. With "abc" and "abc-123",
    // masking "abc" first would turn "abc-123" into "********-123" and leave the rest readable.
    std::stable_sort(longest_first.begin(), longest_first.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& s : longest_first)
        text.replace(standing_alone(s), MASK);
    // These two passes go by the surrounding syntax, so they also catch passwords that are not in
    // `secrets`.
    return mask_captured(mask_captured(text, url_password()), secret_parameter());
}

// Returns the first problem as field name and message; no field name means none was found. Kinds
// without a settings class return early, as the factory would throw for them.
std::pair<std::optional<QString>, QString> QVNValidator::validate(const ConnConf& settings) {
    const QVNConn kind = settings.conn_type();
    if (kind != QVNConn::S3 && !kind.is_relational())
        return {std::nullopt, QString()};
    const ConnConfClass& cls = ConnConfClassFactory::get_conn_conf_class(kind);
    const auto* rel = settings.as<RelationalConnConf>();
    const auto* s3 = settings.as<S3ConnConf>();
    const auto value_of = [&](const QString& name) -> QVariant {
        if (rel)
            return rel->fields.value(name);
        if (!s3)
            return {};
        // Read with secrets included, otherwise a secret key that is set would be reported as
        // missing.
        const QVariantMap d = s3->to_dict(true);
        return d.value(name);
    };
    for (const FieldInfo& f : cls.model_fields()) {
        // Fields not shown in the dialog are passed over, so an empty SQL query is no error here.
        if (!extra_flag(f, QStringLiteral("auto_ui"), false) ||
            !extra_flag(f, QStringLiteral("is_required"), true))
            continue;
        const QVariant v = value_of(f.name);
        if (v.isNull() || v.toString().isEmpty())
            return {f.name, QStringLiteral("A value is required")};
    }
    // Runs only when a port is present; where the form requires one, the loop above has already
    // reported its absence. A port of 0 is not empty text, so it gets this far and fails the
    // range.
    if (rel && rel->fields.contains(PORT)) {
        bool ok = false;
        const int port = rel->fields.value(PORT).toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return {PORT, QStringLiteral("The port must be a number from 1 to 65535")};
    }
    return {std::nullopt, QString()};
}

} // namespace quorvancore
