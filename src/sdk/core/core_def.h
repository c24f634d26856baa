// SPDX-License-Identifier: GPL-3.0-or-later
// The SDK's shared vocabulary: the outcome of an operation, the error classes, the constants and
// the connection kinds.
#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <concepts>
#include <exception>
#include <memory>
#include <optional>

namespace quorvancore {

// ---------------------------------------------------------------------------------------------
// Errors. Each records the stack trace where it was thrown.

// The stack where an error was made: only the frame addresses are taken then, since looking up
// names and source lines reads the debug data of every loaded library. They are looked up the
// first time the text is asked for (a trace shown or logged), once, and shared by copies.
class StackTrace {
public:
    StackTrace() = default;
    // The calling thread's stack, without its innermost `skip_frames` frames.
    static StackTrace capture(int skip_frames = 0);
    // A trace known only as text (one taken over from elsewhere, or combined).
    StackTrace& operator=(const QString& text);

    // One frame a line, outermost first, as a Python traceback reads.
    QString text() const;
    operator QString() const { return text(); }
    bool isEmpty() const;

private:
    struct Data;
    std::shared_ptr<Data> d_;
};

template <class L>
requires std::convertible_to<L, QString> QString operator+(const L& lhs, const StackTrace& trace) {
    QString out(lhs);
    out += trace.text();
    return out;
}
template <class R>
requires std::convertible_to<R, QString> QString operator+(const StackTrace& trace, const R& rhs) {
    QString out = trace.text();
    out += QString(rhs);
    return out;
}

class Error : public std::exception {
public:
    explicit Error(const QString& text = {}, const QStringList& codes = {});
    const char* what() const noexcept override;
    virtual QString type_name() const { return QStringLiteral("Error"); }

    QString text;
    StackTrace trace;
    QStringList codes;

private:
    QByteArray what_;
};

#define QVN_DECLARE_ERROR(Name)                                                                    \
    class Name : public Error {                                                                    \
    public:                                                                                        \
        using Error::Error;                                                                        \
        QString type_name() const override { return QStringLiteral(#Name); }                       \
    };

QVN_DECLARE_ERROR(SystemError)
QVN_DECLARE_ERROR(NotImplementedError)
QVN_DECLARE_ERROR(TypeError)
QVN_DECLARE_ERROR(ValueError)
QVN_DECLARE_ERROR(KeyError)
QVN_DECLARE_ERROR(IndexError)
QVN_DECLARE_ERROR(TimeoutError)
// A programming error, never a user's (a broken declaration, a use before set-up).
QVN_DECLARE_ERROR(AssertionError)
#undef QVN_DECLARE_ERROR

// An error raised inside the data engine's Python code.
class EngineError : public Error {
public:
    EngineError(const QString& py_type, const QString& text, const QString& py_traceback = {});
    QString type_name() const override { return py_type; }
    QString py_type;
    QString py_traceback;
};

// Formats failures as a Python-style traceback.
class Err {
public:
    // Inside a catch: "Traceback (most recent call last):\n" + stack + "\n<Type>: <text>";
    // outside a catch, the empty text.
    static QString get_err_traceback();
    static QString format(std::exception_ptr exc);
    // The type and text of a failure, for log records and message boxes.
    static QString type_name(std::exception_ptr exc);
    static QString text(std::exception_ptr exc);
    static QString trace(std::exception_ptr exc);
    // The current stack, one frame a line, innermost last (as Python prints it).
    static QString current_stack(int skip_frames = 0);
};

// ---------------------------------------------------------------------------------------------
// OPResult: the outcome of an operation.

struct OPResultInit {
    std::optional<bool> success = {};
    std::optional<bool> error = {};
    bool warning = false;
    QString msg = {};
    QStringList msgs = {};
    QString details = {};
    bool exc_info = false;
    bool exc_msg_in_details_only = false;
    QString status = {};
    bool user_error = false;
};

struct OPResultErrorOptions {
    bool exc_info = false;
    bool exc_msg_in_details_only = false;
    QString details = {};
};

class OPResult {
public:
    using Init = OPResultInit;

    // Status "unknown": neither a success nor an error.
    OPResult();
    explicit OPResult(const Init& init);

    static OPResult error(const QString& msg, const OPResultErrorOptions& options = {});
    static OPResult from_json(const QJsonObject& obj);
    static OPResult from_json(const QString& json_text);
    QJsonObject to_json() const;

    bool success() const;
    bool error() const;
    bool warning() const;
    QString status() const { return status_; }

    QString msg;
    QStringList msgs;
    QString details;
    std::exception_ptr exc_info;
    bool user_error = false;
    bool is_unauthorized = false;

private:
    QString status_;
};

// ---------------------------------------------------------------------------------------------
// Constants.

struct CoreDef {
    static inline const QString APP_FILE_TYPE = QStringLiteral(".qvn");
    static inline const QString CONFIG_DIR = QStringLiteral(".quorvan");
    static QString HOME_DIR();
    static QString WORKING_DIR();
    static QString CONFIG_PATH(); // home/CONFIG_DIR, created 0700 on first use
    static QString AUTOSAVE_PATH();
    // Where kept work is copied to when it is reopened after a run that did not end cleanly.
    static QString RECOVERED_PATH();
    static QString TEMP_FOLDER();
    static QString APP_HOSTING_BASE_URL();
    static inline const QString NODE_HOME_PATH = QStringLiteral("/home/ubuntu");
    static inline const QString UPLOAD_FOLDER_IN_NODE = QStringLiteral("/home/ubuntu/uploads");
    static inline const QString DATA_PROFILE_DIR = QStringLiteral("profiles");
    static inline const int PROC_HEART_BEAT_SEC = 60;
    static inline const int MAX_EXCEL_ROWS = 1048575;
    static inline const int DO_NOT_COMPRESS_IF_ROW_COUNT_LESS_THAN = 1000;
    static inline const QString MODEL_CONF_JSON_FILE_NAME = QStringLiteral("model.json");
    static inline const QString MODEL_STATE_COMPLETED = QStringLiteral("COMPLETED");
    static inline const QString MODELS_DIR = QStringLiteral("models");
    static inline const QString MODEL_NOTEBOOK_NAME = QStringLiteral("model.ipynb");
    static inline const QString MODEL_EXPERIMENT_DIR = QStringLiteral("experiment");
    static inline const QString MODEL_LOG_FILE = QStringLiteral("build.log");
    static inline const int MODEL_BUILD_DEFAULT_NUM_CLUSTERS = 4;
    static inline const int MODEL_BUILD_TIME_SERIES_FORECAST_HORIZON_DEFAULT_VALUE = 12;
    static inline const int PREDICT_API_DEFAULT_BATCH_SIZE = 1000;
    static inline const double LOW_DISK_WARNING_LEVEL_PERCENTAGE = 10.0;
    static inline const double LOW_MEMORY_WARNING_LEVEL_PERCENTAGE = 10.0;
    static inline const QString SAAS_SERVICE_URL = QStringLiteral("https://hosted.quorvan.invalid");
    static inline const qint64 SAMPLING_SIZE_DEFAULT_WORKER = 1000000;
    static inline const qint64 SAMPLING_SIZE_DEFAULT_APP = 100000;
    static inline const double SAMPLING_SIZE_INTERACTIVE_MEMORY_MULTIPLIER = 3.0;
    static inline const QString SAMPLING_SQL_DB_API = QStringLiteral("DB_API");
    static inline const QString SAMPLING_SQL_SQL_ALCHEMY = QStringLiteral("SQL_ALCHEMY");
    static inline const QString TEST_SNIPPET_FUNC_NAME = QStringLiteral("qvn_test_snippet");
    static inline const QString FORMULA_MISSING_PARAM_PLACEHOLDER = QStringLiteral("___MISSING___");
    static const QStringList& MODEL_CLASSIFICATION_ALGO_LIST();
    static const QStringList& MODEL_REGRESSION_ALGO_LIST();
    static const QStringList& MODEL_ANOMALY_DETECTION_ALGO_LIST();
    static const QStringList& MODEL_CLUSTERING_ALGO_LIST();
    static const QStringList& MODEL_TIME_SERIES_ALGO_LIST();
};

// The documentation pages that ship with the application, beside its executable.
struct QVNDocsPageUrl {
    // The file address of docs/tutorial.html; it loads offline.
    static QString TUTORIAL();
    static inline const bool DISPLAY_TUTORIAL_IN_BROWSER = false;
};

// ---------------------------------------------------------------------------------------------
// Connection kinds, their names and icons; engines.

class QVNConn {
public:
    enum Value {
        LOCAL_FILE,
        WORKER_FILE,
        IN_MEMORY,
        S3,
        POSTGRESQL,
        MYSQL,
        SNOWFLAKE,
        REDSHIFT,
        SQLITE,
        TRINO,
        DREMIO,
        ORACLE,
        MSSQL,
        ELASTICSEARCH,
        OPENSEARCH,
        DYNAMODB,
        COCKROACHDB,
        HANA,
        ATHENA,
        TERADATA,
        DB2,
        CLOUDERA,
        HIVE,
        CUSTOM_DB
    };
    static constexpr int COUNT = CUSTOM_DB + 1;

    QVNConn() = default;
    constexpr QVNConn(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }
    Value value() const { return value_; }

    QString name() const;
    bool is_relational() const;
    bool is_extension() const;
    QString extension_name() const;
    static QVNConn from_value(const QString& text); // throws ValueError
    static std::optional<QVNConn> from_str(QStringView text);
    static QList<QVNConn> all();

private:
    Value value_ = LOCAL_FILE;
};

class QVNConnNames {
public:
    static QString get_name(QVNConn conn);
    static QString get_name_with_str(const QString& extension_name); // throws ValueError
};

class QVNConnIcons {
public:
    static QString get_icon_path(QVNConn conn);
};

class QVNEng {
public:
    enum Value { AUTO, PANDAS, SPARK, DASK, RAPIDS, RAPIDS_DASK };
    QVNEng() = default;
    constexpr QVNEng(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }
    QString name() const;
    static std::optional<QVNEng> from_str(QStringView text);

private:
    Value value_ = AUTO;
};

// ---------------------------------------------------------------------------------------------
// Model kinds.

class ModelType {
public:
    enum Value { CLASSIFICATION, REGRESSION, TIME_SERIES, ANOMALY, CLUSTERING };
    ModelType() = default;
    constexpr ModelType(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }
    QString name() const;
    // The name ("TIME_SERIES") or its words in any case, blanks or underscores between them
    // ("time series", "Anomaly Detection"); throws ValueError for any other text.
    static ModelType get_from_str(const QString& text);

private:
    Value value_ = CLASSIFICATION;
};

} // namespace quorvancore

Q_DECLARE_METATYPE(quorvancore::OPResult)
Q_DECLARE_METATYPE(quorvancore::QVNConn)
Q_DECLARE_METATYPE(quorvancore::QVNEng)
Q_DECLARE_METATYPE(quorvancore::ModelType)
