// SPDX-License-Identifier: GPL-3.0-or-later
// A database server of the test's own: PostgreSQL 15 or MariaDB in a temporary folder, listening
// on a free loopback port (and a socket inside that folder for the administrator), seeded with a
// login of its own (a fresh random password each run) and a 5,000-row table in its own schema.
// Run as root, the servers run as the postgres and mysql users. Stopped and removed at the end.
//
//   qvn_test::DbServerFixture db(qvn_test::DbServerKind::PostgreSQL);
//   QVN_START_DB_SERVER(db); // QSKIPs when the server's programs are missing
//   connect to db.host():db.port() as db.user()/db.password(), database db.database();
//   the seeded table is db.schema() + "." + db.table() (columns: id, name, amount, created).
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace qvn_test {

enum class DbServerKind { PostgreSQL, MariaDB };

class DbServerFixture {
public:
    static inline const QString SCHEMA = QStringLiteral("sales");
    static inline const QString TABLE = QStringLiteral("orders");
    static inline const int ROWS = 5000;
    static inline const QString PG_BIN = QStringLiteral("/usr/lib/postgresql/15/bin");

    explicit DbServerFixture(DbServerKind kind) : kind_(kind) {}
    ~DbServerFixture() { stop(); }
    DbServerFixture(const DbServerFixture&) = delete;
    DbServerFixture& operator=(const DbServerFixture&) = delete;

    DbServerKind kind() const { return kind_; }
    // The kind's name as the explorer's connection kinds spell it.
    QString kind_name() const {
        return kind_ == DbServerKind::PostgreSQL ? QStringLiteral("POSTGRESQL")
                                                 : QStringLiteral("MYSQL");
    }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return port_; }
    QString user() const { return QStringLiteral("qvn_tester"); }
    QString password() const { return password_; }
    QString database() const { return QStringLiteral("qvn"); }
    QString schema() const { return SCHEMA; }
    QString table() const { return TABLE; }
    QString folder() const { return dir_ ? dir_->path() : QString(); }
    bool running() const { return process_ && process_->state() == QProcess::Running; }
    QString error() const { return error_; }

    // The first program this kind needs that is not installed; empty when all are.
    static QString missing_program(DbServerKind kind) {
        const QStringList needed = kind == DbServerKind::PostgreSQL
                                       ? QStringList{PG_BIN + QStringLiteral("/initdb"),
                                                     PG_BIN + QStringLiteral("/postgres"),
                                                     PG_BIN + QStringLiteral("/psql")}
                                       : QStringList{QStringLiteral("/usr/bin/mariadb-install-db"),
                                                     QStringLiteral("/usr/sbin/mariadbd"),
                                                     QStringLiteral("/usr/bin/mariadb")};
        if (::geteuid() == 0 && !QFileInfo::exists(QStringLiteral("/usr/bin/setpriv")))
            return QStringLiteral("/usr/bin/setpriv");
        for (const QString& program : needed)
            if (!QFileInfo(program).isExecutable())
                return program;
        if (::geteuid() == 0 &&
            !::getpwnam(kind == DbServerKind::PostgreSQL ? "postgres" : "mysql"))
            return kind == DbServerKind::PostgreSQL ? QStringLiteral("user postgres")
                                                    : QStringLiteral("user mysql");
        return {};
    }

    // Creates, starts and seeds the server; false with error() on a failure.
    bool start() {
        stop();
        error_.clear();
        dir_ = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/qvn-db-XXXXXX"));
        if (!dir_->isValid())
            return fail(QStringLiteral("no temporary folder"));
        if (::geteuid() == 0 && !give_folder_to_service_user())
            return fail(QStringLiteral("cannot hand the folder to the service user"));
        password_ = random_password();
        const bool made = kind_ == DbServerKind::PostgreSQL ? init_postgres() : init_mariadb();
        if (!made)
            return false;
        // The free port is found by binding and releasing it; another process may take it in
        // between, so a few tries.
        for (int attempt = 0; attempt < 3; ++attempt) {
            port_ = free_port();
            if (launch() && wait_ready())
                return seed();
            stop_process();
        }
        return fail(QStringLiteral("the server did not start: ") + log_tail());
    }

    void stop() {
        stop_process();
        dir_.reset();
        port_ = 0;
    }

    // Runs `sql` as the administrator over the server's socket, in the test database; the rows
    // come back tab-separated one a line, without headers. False with `error` on a failure.
    bool run_sql(const QString& sql, QString* out = nullptr, QString* error = nullptr,
                 const QString& database_name = {}) const {
        const QString db = database_name.isEmpty() ? database() : database_name;
        QProcess client;
        if (kind_ == DbServerKind::PostgreSQL)
            client.start(PG_BIN + QStringLiteral("/psql"),
                         {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                          QStringLiteral("-t"), QStringLiteral("-F"), QStringLiteral("\t"),
                          QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                          QStringLiteral("-h"), socket_dir(), QStringLiteral("-p"),
                          QString::number(port_), QStringLiteral("-U"), QStringLiteral("postgres"),
                          QStringLiteral("-d"), db});
        else
            client.start(QStringLiteral("/usr/bin/mariadb"),
                         {QStringLiteral("--no-defaults"), QStringLiteral("--batch"),
                          QStringLiteral("--skip-column-names"), QStringLiteral("--raw"),
                          QStringLiteral("--socket=") + socket_path(), QStringLiteral("-u"),
                          QStringLiteral("root"), db});
        if (!client.waitForStarted(10000)) {
            if (error)
                *error = QStringLiteral("the client did not start");
            return false;
        }
        client.write(sql.toUtf8());
        client.closeWriteChannel();
        client.waitForFinished(120000);
        const QString stdout_text = QString::fromUtf8(client.readAllStandardOutput());
        const QString stderr_text = QString::fromUtf8(client.readAllStandardError());
        if (out)
            *out = stdout_text.endsWith(QLatin1Char('\n')) ? stdout_text.chopped(1) : stdout_text;
        const bool ok = client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
        if (error)
            *error = ok ? QString() : stderr_text.trimmed();
        return ok;
    }

    // The output of `sql` (see run_sql), or "ERROR: <message>".
    QString query(const QString& sql, const QString& database_name = {}) const {
        QString out;
        QString err;
        if (!run_sql(sql, &out, &err, database_name))
            return QStringLiteral("ERROR: ") + err;
        return out;
    }

private:
    bool fail(const QString& message) {
        error_ = message;
        return false;
    }

    QString data_dir() const { return folder() + QStringLiteral("/data"); }
    QString socket_dir() const { return folder(); }
    QString socket_path() const { return folder() + QStringLiteral("/mariadb.sock"); }
    QString log_path() const { return folder() + QStringLiteral("/server.log"); }
    QString service_user() const {
        return kind_ == DbServerKind::PostgreSQL ? QStringLiteral("postgres")
                                                 : QStringLiteral("mysql");
    }

    static QString random_password() {
        static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
        QString out;
        for (int i = 0; i < 24; ++i)
            out += QLatin1Char(
                alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))]);
        return out;
    }

    static int free_port() {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        const int port = probe.serverPort();
        probe.close();
        return port;
    }

    bool give_folder_to_service_user() const {
        const passwd* pw = ::getpwnam(service_user().toLocal8Bit().constData());
        if (!pw)
            return false;
        return ::chown(folder().toLocal8Bit().constData(), pw->pw_uid, pw->pw_gid) == 0;
    }

    // The server's temporary files go in its own folder, which the service user owns; the
    // test's temporary folder is private to the test's user.
    QProcessEnvironment service_environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), folder());
        return env;
    }

    // A program as the service user when run as root, else as is.
    void start_program(QProcess& process, const QString& program, const QStringList& args) const {
        process.setWorkingDirectory(folder());
        process.setProcessEnvironment(service_environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (::geteuid() == 0)
            process.start(QStringLiteral("/usr/bin/setpriv"),
                          QStringList{QStringLiteral("--reuid=") + service_user(),
                                      QStringLiteral("--regid=") + service_user(),
                                      QStringLiteral("--init-groups"), QStringLiteral("--"),
                                      program} +
                              args);
        else
            process.start(program, args);
    }

    bool run_program(const QString& program, const QStringList& args) {
        QProcess p;
        start_program(p, program, args);
        if (!p.waitForStarted(10000) || !p.waitForFinished(180000))
            return fail(program + QStringLiteral(" did not finish"));
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return fail(program + QStringLiteral(" failed: ") +
                        QString::fromLocal8Bit(p.readAll()).right(2000));
        return true;
    }

    bool init_postgres() {
        return run_program(PG_BIN + QStringLiteral("/initdb"),
                           {QStringLiteral("-D"), data_dir(), QStringLiteral("-U"),
                            QStringLiteral("postgres"), QStringLiteral("--no-locale"),
                            QStringLiteral("-E"), QStringLiteral("UTF8"),
                            QStringLiteral("--auth-local=trust"),
                            QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-N")});
    }

    bool init_mariadb() {
        QStringList args{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + data_dir(),
                         QStringLiteral("--auth-root-authentication-method=normal"),
                         QStringLiteral("--skip-test-db")};
        return run_program(QStringLiteral("/usr/bin/mariadb-install-db"), args);
    }

    bool launch() {
        process_ = std::make_unique<QProcess>();
        process_->setStandardOutputFile(log_path(), QIODevice::Append);
        process_->setStandardErrorFile(log_path(), QIODevice::Append);
        process_->setWorkingDirectory(folder());
        process_->setProcessEnvironment(service_environment());
        QString program;
        QStringList args;
        if (kind_ == DbServerKind::PostgreSQL) {
            program = PG_BIN + QStringLiteral("/postgres");
            args = {QStringLiteral("-D"), data_dir(),
                    QStringLiteral("-p"), QString::number(port_),
                    QStringLiteral("-k"), socket_dir(),
                    QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"),
                    QStringLiteral("-c"), QStringLiteral("fsync=off"),
                    QStringLiteral("-c"), QStringLiteral("TimeZone=UTC")};
        } else {
            program = QStringLiteral("/usr/sbin/mariadbd");
            args = {QStringLiteral("--no-defaults"),
                    QStringLiteral("--datadir=") + data_dir(),
                    QStringLiteral("--socket=") + socket_path(),
                    QStringLiteral("--port=") + QString::number(port_),
                    QStringLiteral("--bind-address=127.0.0.1"),
                    QStringLiteral("--skip-name-resolve"),
                    QStringLiteral("--pid-file=") + folder() + QStringLiteral("/mariadb.pid"),
                    QStringLiteral("--innodb-flush-log-at-trx-commit=0"),
                    QStringLiteral("--character-set-server=utf8mb4"),
                    QStringLiteral("--default-time-zone=+00:00")};
        }
        // The server ends with the test process, even when that one crashes.
        const int death_signal = kind_ == DbServerKind::PostgreSQL ? SIGINT : SIGTERM;
        if (::geteuid() == 0) {
            process_->start(QStringLiteral("/usr/bin/setpriv"),
                            QStringList{QStringLiteral("--reuid=") + service_user(),
                                        QStringLiteral("--regid=") + service_user(),
                                        QStringLiteral("--init-groups"),
                                        QStringLiteral("--pdeathsig=") +
                                            (death_signal == SIGINT ? QStringLiteral("INT")
                                                                    : QStringLiteral("TERM")),
                                        QStringLiteral("--"), program} +
                                args);
        } else {
            process_->setChildProcessModifier(
                [death_signal] { ::prctl(PR_SET_PDEATHSIG, death_signal); });
            process_->start(program, args);
        }
        return process_->waitForStarted(10000);
    }

    // Waits (bounded) until the administrator's socket answers.
    bool wait_ready() {
        for (int i = 0; i < 600; ++i) {
            if (!running())
                return false;
            QString out;
            if (run_sql(QStringLiteral("SELECT 1;"), &out, nullptr,
                        kind_ == DbServerKind::PostgreSQL ? QStringLiteral("postgres")
                                                          : QStringLiteral("mysql")) &&
                out.trimmed() == QStringLiteral("1"))
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    bool seed() {
        QString err;
        const QString admin_db = kind_ == DbServerKind::PostgreSQL ? QStringLiteral("postgres")
                                                                   : QStringLiteral("mysql");
        // The password is made of letters and digits only, so it sits in the literal as is.
        const QString setup =
            kind_ == DbServerKind::PostgreSQL
                ? QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2';\n"
                                 "CREATE DATABASE %3 OWNER %1;\n")
                      .arg(user(), password_, database())
                : QStringLiteral("CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2';\n"
                                 "GRANT ALL PRIVILEGES ON *.* TO '%1'@'127.0.0.1';\n"
                                 "CREATE DATABASE %3 CHARACTER SET utf8mb4;\n"
                                 "CREATE DATABASE %4 CHARACTER SET utf8mb4;\n")
                      .arg(user(), password_, database(), SCHEMA);
        if (!run_sql(setup, nullptr, &err, admin_db))
            return fail(QStringLiteral("setting up the login failed: ") + err);
        const QString table =
            kind_ == DbServerKind::PostgreSQL
                ? QStringLiteral(
                      "CREATE SCHEMA %1 AUTHORIZATION %3;\n"
                      "CREATE TABLE %1.%2 (id integer PRIMARY KEY, name text NOT NULL,\n"
                      "  amount numeric(10,2) NOT NULL, created date NOT NULL);\n"
                      "INSERT INTO %1.%2 SELECT g, 'customer ' || g, mod(g, 97) * 1.25,\n"
                      "  DATE '2024-01-01' + mod(g, 365) FROM generate_series(1, %4) AS g;\n"
                      "ALTER TABLE %1.%2 OWNER TO %3;\n")
                      .arg(SCHEMA, TABLE, user())
                      .arg(ROWS)
                : QStringLiteral(
                      "CREATE TABLE %1.%2 (id integer PRIMARY KEY, name varchar(64) NOT NULL,\n"
                      "  amount decimal(10,2) NOT NULL, created date NOT NULL);\n"
                      "INSERT INTO %1.%2 SELECT seq, CONCAT('customer ', seq), MOD(seq, 97) * "
                      "1.25,\n"
                      "  DATE_ADD(DATE '2024-01-01', INTERVAL MOD(seq, 365) DAY)\n"
                      "  FROM seq_1_to_%3;\n")
                      .arg(SCHEMA, TABLE)
                      .arg(ROWS);
        if (!run_sql(table, nullptr, &err))
            return fail(QStringLiteral("seeding the table failed: ") + err);
        return true;
    }

    void stop_process() {
        if (!process_)
            return;
        if (process_->state() != QProcess::NotRunning) {
            // PostgreSQL's fast shutdown is SIGINT (SIGTERM waits for clients); MariaDB's is
            // SIGTERM.
            ::kill(pid_t(process_->processId()),
                   kind_ == DbServerKind::PostgreSQL ? SIGINT : SIGTERM);
            if (!process_->waitForFinished(60000)) {
                process_->kill();
                process_->waitForFinished(10000);
            }
        }
        process_.reset();
    }

    QString log_tail() const {
        QFile log(log_path());
        if (!log.open(QIODevice::ReadOnly))
            return QStringLiteral("(no log)");
        return QString::fromLocal8Bit(log.readAll()).right(2000);
    }

    DbServerKind kind_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> process_;
    QString password_;
    QString error_;
    int port_ = 0;
};

} // namespace qvn_test

// Starts `fixture` inside a test function: QSKIPs when the kind's programs are missing, fails
// the test when the server does not come up.
#define QVN_START_DB_SERVER(fixture)                                                               \
    do {                                                                                           \
        const QString qvn_missing = qvn_test::DbServerFixture::missing_program((fixture).kind());  \
        if (!qvn_missing.isEmpty())                                                                \
            QSKIP(qPrintable(QStringLiteral("not installed: ") + qvn_missing));                    \
        QVERIFY2((fixture).start(), qPrintable((fixture).error()));                                \
    } while (false)
