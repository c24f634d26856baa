// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/core_def.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <boost/stacktrace.hpp>

#include <cxxabi.h>
#include <mutex>
#include <sstream>
#include <typeinfo>

namespace quorvancore {

// ---------------------------------------------------------------------------------------------
// Errors

Error::Error(const QString& text_, const QStringList& codes_)
    : text(text_), trace(StackTrace::capture(1)), codes(codes_), what_(text_.toUtf8()) {}

// Points into what_, the UTF-8 copy made by the constructor, so the pointer lasts as long as the
// error object. Converting here would return a pointer into a temporary.
const char* Error::what() const noexcept {
    return what_.constData();
}

// The Error base still captures a C++ stack here; Err::trace() and Err::format() prefer
// py_traceback whenever it is not empty.
EngineError::EngineError(const QString& py_type_, const QString& text_,
                         const QString& py_traceback_)
    : Error(text_), py_type(py_type_), py_traceback(py_traceback_) {}

namespace {

// __cxa_demangle allocates its result with malloc, so it is released with free, which also accepts
// the null of a failed call. On failure the raw name is returned.
QString demangle(const char* name) {
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString result = QString::fromLatin1(status == 0 && out ? out : name);
    std::free(out);
    return result;
}

// Frame 0 is the innermost. With 10 frames and skip_frames 2 the loop visits 9 down to 2; a stack
// no deeper than skip_frames gives an empty text.
QString stack_text(const boost::stacktrace::stacktrace& st, int skip_frames) {
    QStringList lines;
    // Outermost first, as a Python traceback reads.
    for (std::size_t i = st.size(); i-- > static_cast<std::size_t>(skip_frames);) {
        const auto& frame = st[i];
        std::string fn = frame.name();
        // The C runtime's own start-up frames say nothing about the failure.
        if (fn.empty() || fn == "_start" || fn.rfind("__libc_start", 0) == 0)
            continue;
        QString line = QStringLiteral("  ") + QString::fromStdString(fn);
        // The file is known only when debug information can be found; otherwise the line holds
        // just the function name.
        std::string file = frame.source_file();
        if (!file.empty())
            line += QStringLiteral(" (%1:%2)")
                        .arg(QString::fromStdString(file))
                        .arg(frame.source_line());
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// The frames never change after construction, and text is written only inside call_once on
// resolved. Threads sharing one Data can therefore ask for the text at the same time.
struct StackTrace::Data {
    Data(boost::stacktrace::stacktrace f, int skip) : frames(std::move(f)), skip_frames(skip) {}
    const boost::stacktrace::stacktrace frames;
    const int skip_frames;
    std::once_flag resolved;
    QString text;
};

// Names are looked up later, in text(), so an error nobody prints costs only the stack walk.
// skip_frames counts the caller's own frames: the Error constructor passes 1 for itself, which
// becomes 2 here. A new helper between the two would have to raise that number.
StackTrace StackTrace::capture(int skip_frames) {
    StackTrace t;
    // Addresses only; this function's own frame is skipped too.
    t.d_ = std::make_shared<Data>(boost::stacktrace::stacktrace(), skip_frames + 1);
    return t;
}

// Replaces the captured stack with a ready text. A new Data is made rather than the old one
// changed, so other holders of the old one keep their trace.
StackTrace& StackTrace::operator=(const QString& text) {
    auto d = std::make_shared<Data>(boost::stacktrace::stacktrace(0, 0), 0);
    // Uses up the flag, so that text() returns this text instead of building one from the empty
    // frame list.
    std::call_once(d->resolved, [&] { d->text = text; });
    d_ = std::move(d);
    return *this;
}

QString StackTrace::text() const {
    if (!d_)
        return {};
    Data* d = d_.get();
    // The first call does the slow symbol lookup; calls arriving meanwhile wait for it, and later
    // ones reuse the result.
    std::call_once(d->resolved, [d] { d->text = stack_text(d->frames, d->skip_frames); });
    return d->text;
}

// Has to resolve the stack to answer, because a stack whose frames are all skipped or filtered out
// also counts as empty.
bool StackTrace::isEmpty() const {
    return text().isEmpty();
}

// Unlike StackTrace::capture(), this resolves the names at once. The added 1 hides this function's
// own frame.
QString Err::current_stack(int skip_frames) {
    return stack_text(boost::stacktrace::stacktrace(), skip_frames + 1);
}

// An exception_ptr can be inspected only by rethrowing it, which this and the next functions do.
// The more derived handlers must come first, or the general one would take their exceptions. A
// null pointer gives an empty text.
QString Err::type_name(std::exception_ptr exc) {
    if (!exc)
        return {};
    try {
        std::rethrow_exception(exc);
    } catch (const Error& e) {
        return e.type_name();
    } catch (const std::exception& e) {
        return demangle(typeid(e).name());
    } catch (...) {
        return QStringLiteral("UnknownError");
    }
}

QString Err::text(std::exception_ptr exc) {
    if (!exc)
        return {};
    try {
        std::rethrow_exception(exc);
    } catch (const Error& e) {
        return e.text;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

// Exceptions that are not an Error carry no stack of their own, so they give an empty text.
QString Err::trace(std::exception_ptr exc) {
    if (!exc)
        return {};
    try {
        std::rethrow_exception(exc);
    } catch (const EngineError& e) {
        return e.py_traceback.isEmpty() ? e.trace : e.py_traceback;
    } catch (const Error& e) {
        return e.trace;
    } catch (...) {
        return {};
    }
}

// Gives one of three shapes. An engine error with a Python traceback prints that traceback and
// then "py_type: text"; one with no trace at all prints just that sentence, such as "ValueError:
// bad column". Everything else, including an engine error that has only a C++ stack, falls out of
// the try block to the general form below.
QString Err::format(std::exception_ptr exc) {
    if (!exc)
        return {};
    QString text;
    try {
        std::rethrow_exception(exc);
    } catch (const EngineError& e) {
        if (!e.py_traceback.isEmpty()) {
            text = e.py_traceback;
            if (!text.endsWith(QLatin1Char('\n')))
                text += QLatin1Char('\n');
            return text + e.py_type + QStringLiteral(": ") + e.text;
        }
        // The engine's own user errors come without a trace: their sentence says it all.
        if (e.trace.isEmpty())
            return e.py_type + QStringLiteral(": ") + e.text;
    } catch (...) {
    }
    QString trace_text = trace(exc);
    text = QStringLiteral("Traceback (most recent call last):\n");
    if (!trace_text.isEmpty())
        text += trace_text + QLatin1Char('\n');
    return text + type_name(exc) + QStringLiteral(": ") + Err::text(exc);
}

// Meant for use inside a catch block; elsewhere current_exception() is null and the result is
// empty.
QString Err::get_err_traceback() {
    return format(std::current_exception());
}

// ---------------------------------------------------------------------------------------------
// OPResult

OPResult::OPResult() : status_(QStringLiteral("unknown")) {}

// An explicit status wins over error, and error wins over success; warning matters only together
// with success. With none of them set the status is "error", whereas the default constructor
// leaves "unknown".
OPResult::OPResult(const Init& init)
    : msg(init.msg), msgs(init.msgs), details(init.details), user_error(init.user_error) {
    if (!init.status.isEmpty())
        status_ = init.status;
    else if (init.error.value_or(false))
        status_ = QStringLiteral("error");
    else if (init.success.value_or(false))
        status_ = init.warning ? QStringLiteral("warning") : QStringLiteral("success");
    else
        status_ = QStringLiteral("error");

    // Takes the exception being handled at this moment, so the result must be built inside the
    // catch block. Outside one the pointer is null and nothing is added. The formatted exception
    // goes after the caller's own details.
    if (init.exc_info) {
        exc_info = std::current_exception();
        if (exc_info) {
            const QString formatted = Err::format(exc_info);
            details = details.isEmpty() ? formatted : details + QLatin1Char('\n') + formatted;
            if (!init.exc_msg_in_details_only)
                msgs << Err::text(exc_info);
            // Rethrown to reach the codes of an Error. They join msgs without duplicates, even
            // when exc_msg_in_details_only keeps the exception's text out of it.
            try {
                std::rethrow_exception(exc_info);
            } catch (const Error& e) {
                for (const QString& code : e.codes)
                    if (!msgs.contains(code))
                        msgs << code;
            } catch (...) {
            }
        }
    }
}

OPResult OPResult::error(const QString& msg, const OPResultErrorOptions& options) {
    return OPResult(Init{.error = true,
                         .msg = msg,
                         .details = options.details,
                         .exc_info = options.exc_info,
                         .exc_msg_in_details_only = options.exc_msg_in_details_only});
}

// A warning counts as success too. "unknown" is neither success nor error, so !error() does not
// mean success().
bool OPResult::success() const {
    return status_ == QLatin1String("success") || status_ == QLatin1String("warning");
}
bool OPResult::error() const {
    return status_ == QLatin1String("error");
}
bool OPResult::warning() const {
    return status_ == QLatin1String("warning");
}

// An exception pointer cannot travel in JSON, so its formatted text goes in its place; from_json()
// puts that text into details.
QJsonObject OPResult::to_json() const {
    QJsonObject obj;
    obj[QStringLiteral("status")] = status_;
    obj[QStringLiteral("msg")] = msg;
    obj[QStringLiteral("msgs")] = QJsonArray::fromStringList(msgs);
    obj[QStringLiteral("details")] = details;
    obj[QStringLiteral("user_error")] = user_error;
    obj[QStringLiteral("is_unauthorized")] = is_unauthorized;
    obj[QStringLiteral("exc_text")] = exc_info ? Err::format(exc_info) : QString();
    return obj;
}

// Only status is required. Other missing fields become empty or false, and exc_info stays null
// because the exception itself cannot be rebuilt.
OPResult OPResult::from_json(const QJsonObject& obj) {
    const QJsonValue status = obj.value(QStringLiteral("status"));
    if (!status.isString())
        throw ValueError(QStringLiteral("Outcome without a status"));
    OPResult r;
    r.status_ = status.toString();
    r.msg = obj.value(QStringLiteral("msg")).toString();
    for (const QJsonValue& v : obj.value(QStringLiteral("msgs")).toArray())
        r.msgs << v.toString();
    r.details = obj.value(QStringLiteral("details")).toString();
    const QString exc_text = obj.value(QStringLiteral("exc_text")).toString();
    // The constructor has usually put the same formatted text into details already; the contains()
    // test keeps it from appearing twice after a round trip.
    if (!exc_text.isEmpty() && !r.details.contains(exc_text))
        r.details = r.details.isEmpty() ? exc_text : r.details + QLatin1Char('\n') + exc_text;
    r.user_error = obj.value(QStringLiteral("user_error")).toBool();
    r.is_unauthorized = obj.value(QStringLiteral("is_unauthorized")).toBool();
    return r;
}

OPResult OPResult::from_json(const QString& json_text) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json_text.toUtf8(), &err);
    // A top-level array is valid JSON but no outcome, so it is refused as well.
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        throw ValueError(QStringLiteral("Invalid outcome JSON: ") + err.errorString());
    return from_json(doc.object());
}

// ---------------------------------------------------------------------------------------------
// CoreDef

QString CoreDef::HOME_DIR() {
    return QDir::homePath();
}
QString CoreDef::WORKING_DIR() {
    return HOME_DIR() + QStringLiteral("/quorvan");
}

// Creates the folder on first use and limits it to its owner. A folder that already exists keeps
// the permissions it has.
QString CoreDef::CONFIG_PATH() {
    const QString path = HOME_DIR() + QLatin1Char('/') + CONFIG_DIR;
    if (!QDir(path).exists()) {
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return path;
}

// Makes sure the configuration folder exists, but does not create the autosave folder itself.
QString CoreDef::AUTOSAVE_PATH() {
    return CONFIG_PATH() + QStringLiteral("/autosave");
}

QString CoreDef::RECOVERED_PATH() {
    return WORKING_DIR() + QStringLiteral("/recovered");
}

// Going through CONFIG_PATH() first means the parent already exists with its own permissions
// before mkpath() runs.
QString CoreDef::TEMP_FOLDER() {
    const QString path = CONFIG_PATH() + QStringLiteral("/tmp");
    if (!QDir(path).exists()) {
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return path;
}

// applicationDirPath() needs a QCoreApplication object, so without one the current folder is used.
// The result is a file URL, not a plain path.
QString QVNDocsPageUrl::TUTORIAL() {
    const QString dir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QUrl::fromLocalFile(dir + QStringLiteral("/docs/tutorial.html")).toString();
}

QString CoreDef::APP_HOSTING_BASE_URL() {
    return QStringLiteral("https://apps.quorvan.invalid/");
}

// Each entry in these lists reads "id - label". An id has meaning only within its list: "lr" is
// Logistic Regression here but Linear Regression in the next, and "svm" also differs between
// classification and anomaly detection. The static lists live until the program ends, so the
// returned references stay valid.
const QStringList& CoreDef::MODEL_CLASSIFICATION_ALGO_LIST() {
    static const QStringList v = {
        QStringLiteral("lr - Logistic Regression"), QStringLiteral("rf - Random Forest"),
        QStringLiteral("et - Extra Trees"),         QStringLiteral("gbc - Gradient Boosting"),
        QStringLiteral("dt - Decision Tree"),       QStringLiteral("knn - K Nearest Neighbours"),
        QStringLiteral("nb - Naive Bayes"),         QStringLiteral("svm - Support Vector Machine"),
        QStringLiteral("ridge - Ridge Classifier")};
    return v;
}
const QStringList& CoreDef::MODEL_REGRESSION_ALGO_LIST() {
    static const QStringList v = {
        QStringLiteral("lr - Linear Regression"),     QStringLiteral("ridge - Ridge Regression"),
        QStringLiteral("lasso - Lasso Regression"),   QStringLiteral("en - Elastic Net"),
        QStringLiteral("rf - Random Forest"),         QStringLiteral("et - Extra Trees"),
        QStringLiteral("gbr - Gradient Boosting"),    QStringLiteral("dt - Decision Tree"),
        QStringLiteral("knn - K Nearest Neighbours"), QStringLiteral("huber - Huber Regressor")};
    return v;
}
const QStringList& CoreDef::MODEL_ANOMALY_DETECTION_ALGO_LIST() {
    static const QStringList v = {QStringLiteral("iforest - Isolation Forest"),
                                  QStringLiteral("lof - Local Outlier Factor"),
                                  QStringLiteral("svm - One-class SVM")};
    return v;
}
const QStringList& CoreDef::MODEL_CLUSTERING_ALGO_LIST() {
    static const QStringList v = {
        QStringLiteral("kmeans - K-Means"), QStringLiteral("birch - BIRCH"),
        QStringLiteral("hclust - Agglomerative Clustering"),
        QStringLiteral("meanshift - Mean Shift"), QStringLiteral("dbscan - DBSCAN")};
    return v;
}
const QStringList& CoreDef::MODEL_TIME_SERIES_ALGO_LIST() {
    static const QStringList v = {
        QStringLiteral("ets - Exponential Smoothing"), QStringLiteral("arima - ARIMA"),
        QStringLiteral("theta - Theta Method"), QStringLiteral("naive - Naive Forecast"),
        QStringLiteral("snaive - Seasonal Naive Forecast")};
    return v;
}

// ---------------------------------------------------------------------------------------------
// QVNConn

namespace {

// Indexed by the QVNConn value, so the order must match the enum. COUNT fixes the size: a
// forgotten last entry would compile and leave a null pointer. Extension names and icon files
// derive from these texts, so renaming one changes those too.
const char* const kConnNames[QVNConn::COUNT] = {
    "LOCAL_FILE", "WORKER_FILE",   "IN_MEMORY",  "S3",       "POSTGRESQL",  "MYSQL",
    "SNOWFLAKE",  "REDSHIFT",      "SQLITE",     "TRINO",    "DREMIO",      "ORACLE",
    "MSSQL",      "ELASTICSEARCH", "OPENSEARCH", "DYNAMODB", "COCKROACHDB", "HANA",
    "ATHENA",     "TERADATA",      "DB2",        "CLOUDERA", "HIVE",        "CUSTOM_DB"};

// Same order as kConnNames, entry for entry: index 12 is "MSSQL" there and "SQL Server" here.
const char* const kConnDisplayNames[QVNConn::COUNT] = {
    "Local File", "Worker File",   "In Memory",  "S3",       "PostgreSQL",  "MySQL",
    "Snowflake",  "Redshift",      "SQLite",     "Trino",    "Dremio",      "Oracle",
    "SQL Server", "Elasticsearch", "OpenSearch", "DynamoDB", "CockroachDB", "HANA",
    "Athena",     "Teradata",      "DB2",        "Cloudera", "Hive",        "Custom Database"};

} // namespace

QString QVNConn::name() const {
    return QString::fromLatin1(kConnNames[value_]);
}

// A range test, so it relies on the enum order: whatever stands between POSTGRESQL and CUSTOM_DB
// counts, ELASTICSEARCH and DYNAMODB included. A new type that should not count belongs outside
// that range.
bool QVNConn::is_relational() const {
    return value_ >= POSTGRESQL && value_ <= CUSTOM_DB;
}

bool QVNConn::is_extension() const {
    if (!is_relational())
        return false;
    // Lists the exceptions, so a relational type added to the enum is an extension unless it is
    // named here.
    switch (value_) {
    case POSTGRESQL:
    case MYSQL:
    case SQLITE:
    case REDSHIFT:
    case COCKROACHDB:
        return false;
    default:
        return true;
    }
}

// MSSQL gives "mssql", while POSTGRESQL, which is no extension, gives an empty text.
QString QVNConn::extension_name() const {
    return is_extension() ? name().toLower() : QString();
}

// Compares the whole text with the enum names, not the display names: "mssql" is found, "SQL
// Server" is not.
std::optional<QVNConn> QVNConn::from_str(QStringView text) {
    for (int i = 0; i < COUNT; ++i)
        if (text.compare(QLatin1String(kConnNames[i]), Qt::CaseInsensitive) == 0)
            return QVNConn(static_cast<Value>(i));
    return std::nullopt;
}

QVNConn QVNConn::from_value(const QString& text) {
    if (auto c = from_str(text))
        return *c;
    throw ValueError(QStringLiteral("Unknown connection type: ") + text);
}

QList<QVNConn> QVNConn::all() {
    QList<QVNConn> list;
    for (int i = 0; i < COUNT; ++i)
        list << QVNConn(static_cast<Value>(i));
    return list;
}

QString QVNConnNames::get_name(QVNConn conn) {
    return QString::fromLatin1(kConnDisplayNames[conn.value()]);
}

// The is_extension() test matters for empty input: other types have an empty extension name, so
// without it an empty text would match LOCAL_FILE instead of throwing.
QString QVNConnNames::get_name_with_str(const QString& extension_name) {
    for (const QVNConn& c : QVNConn::all())
        if (c.is_extension() &&
            c.extension_name().compare(extension_name, Qt::CaseInsensitive) == 0)
            return get_name(c);
    throw ValueError(QStringLiteral("Unknown connection type: ") + extension_name);
}

// A path into the Qt resources, such as ":/rc/img/explorer_types/mssql.png" for MSSQL. A new
// connection type needs an image under its lower-case name.
QString QVNConnIcons::get_icon_path(QVNConn conn) {
    return QStringLiteral(":/rc/img/explorer_types/") + conn.name().toLower() +
           QStringLiteral(".png");
}

// ---------------------------------------------------------------------------------------------
// QVNEng

namespace {
// Order must match the QVNEng enum. from_str() stops at RAPIDS_DASK, so an engine added after it
// needs that bound moved as well as a name here.
const char* const kEngNames[] = {"AUTO", "PANDAS", "SPARK", "DASK", "RAPIDS", "RAPIDS_DASK"};
}

QString QVNEng::name() const {
    return QString::fromLatin1(kEngNames[value_]);
}

std::optional<QVNEng> QVNEng::from_str(QStringView text) {
    for (int i = 0; i <= RAPIDS_DASK; ++i)
        if (text.compare(QLatin1String(kEngNames[i]), Qt::CaseInsensitive) == 0)
            return QVNEng(static_cast<Value>(i));
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// ModelType

namespace {
// Order must match the ModelType enum, whose last value, CLUSTERING, bounds the search in
// get_from_str().
const char* const kModelTypeNames[] = {"CLASSIFICATION", "REGRESSION", "TIME_SERIES", "ANOMALY",
                                       "CLUSTERING"};
}

QString ModelType::name() const {
    return QString::fromLatin1(kModelTypeNames[value_]);
}

ModelType ModelType::get_from_str(const QString& text) {
    // Blanks and underscores separate words alike, and repeated ones vanish, so "time series" and
    // "Time__Series" both end as "TIME_SERIES".
    QStringList words = text.simplified()
                            .replace(QLatin1Char('_'), QLatin1Char(' '))
                            .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // "Anomaly Detection" names the same kind as "ANOMALY".
    if (words.size() == 2 &&
        words.at(1).compare(QLatin1String("detection"), Qt::CaseInsensitive) == 0)
        words.removeLast();
    // "anomaly_detection" has lost its second word by now and matches "ANOMALY". A lone
    // "detection" is kept, matches nothing and throws.
    const QString key = words.join(QLatin1Char('_')).toUpper();
    for (int i = 0; i <= CLUSTERING; ++i)
        if (key == QLatin1String(kModelTypeNames[i]))
            return ModelType(static_cast<Value>(i));
    throw ValueError(QStringLiteral("Unknown model type: ") + text);
}

} // namespace quorvancore
