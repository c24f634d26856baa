// SPDX-License-Identifier: GPL-3.0-or-later
// Worksheet files from someone else: steps that reach outside the worksheet's own data are held
// on open, after a resave and in copies, and run only once the user allows them. Crafted files
// are signed with another user's key; a loopback HTTP server counts what is sent and marker
// files show what is written.
#include "support/job_runner.h"
#include "support/qvn_test_core.h"
#include "support/wsm_probe.h"

#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/engine/step_runner.h"
#include "sdk/ws/wsfile.h"
#include "sdk/ws/wsm.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <thread>

#include "support/python_eval.h"

using namespace quorvancore;
using qvn_test::in_job;
namespace py = pybind11;

namespace {

// Only builds a path below the shared test data folder and does not check that the file exists, so
// a wrong name shows up later as a failed load.
QString fixture(const QString& name) {
    return qvn_test::data_dir(QStringLiteral("sdk/data")) + QLatin1Char('/') + name;
}

// A file that cannot be opened gives the same empty result as an empty file, so compare the result
// with known content to prove that a file was left alone.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QVERIFY needs a function that returns void, and on failure it returns from this helper alone.
// The caller carries on, so a test that depends on the write has to look at
// QTest::currentTestFailed(). The bytes reach the disk when f is closed at the end of the scope.
void write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A prediction service on loopback that answers every request with one prediction per record
// and counts the requests it got.
class CountingServer {
public:
    // The thread starts last, once the socket is listening and port_ is set, so url() is right as
    // soon as the object exists. A client that connects before the thread reaches accept waits in
    // the listen queue.
    CountingServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the system picks a free one and test programs running side by side
        // do not clash. getsockname then reads back which port was given, and url() hands it out.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    ~CountingServer() {
        // The flag is set before the socket is shut down, so the loop in serve() ends whether the
        // thread is blocked in accept, which then fails, or is just finishing a reply. The join is
        // required: destroying a std::thread that is still joinable ends the whole program.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/predict").arg(port_); }
    int requests() const { return requests_; }

private:
    // Runs on thread_ and handles one connection at a time, start to finish. A client that
    // connects meanwhile waits until the current one has its answer.
    void serve() {
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            QByteArray in;
            char buf[4096];
            // body_at stays -1 until the blank line that ends the headers has arrived. Both values
            // live outside the read loop because headers and body may be split over several recv
            // calls.
            qsizetype body_at = -1, length = 0;
            while (true) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                in.append(buf, n);
                if (body_at < 0 && (body_at = in.indexOf("\r\n\r\n")) >= 0) {
                    body_at += 4;
                    // Header names may come in any letter case, so the search runs on a lower-case
                    // copy while the value is cut from the original bytes. The searched text is 15
                    // characters long: "Content-Length: 42" leaves " 42" before the carriage
                    // return, which trims to 42. With no such header the length is 0 and the
                    // request ends at the blank line.
                    const qsizetype at = in.toLower().indexOf("content-length:");
                    length = at < 0
                                 ? 0
                                 : in.mid(at + 15, 12).split('\r').value(0).trimmed().toLongLong();
                }
                // HTTP clients may keep the connection open while they wait for the reply, so the
                // end of the request is worked out from the length. Waiting for the peer to close
                // would leave both sides waiting.
                if (body_at >= 0 && in.size() - body_at >= length)
                    break;
            }
            // Counted before the reply is sent, so a client that has its answer is already in the
            // count when the test thread reads requests(). A connection that closes early or sends
            // bad JSON counts too, which makes a count of 0 mean that nobody connected at all.
            ++requests_;
            const QJsonArray records = QJsonDocument::fromJson(in.mid(body_at))
                                           .object()
                                           .value(QStringLiteral("records"))
                                           .toArray();
            QJsonArray predictions;
            for (qsizetype i = 0; i < records.size(); ++i)
                predictions << 7;
            // Three records give {"predictions":[7,7,7]}. A body that is not the expected JSON
            // parses to an empty object and so gets an empty list back.
            const QByteArray body = QJsonDocument(QJsonObject{{"predictions", predictions}})
                                        .toJson(QJsonDocument::Compact);
            const QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                   "Connection: close\r\nContent-Length: " +
                                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
            ::send(c, out.constData(), static_cast<size_t>(out.size()), 0);
            ::close(c);
        }
    }

    int fd_ = -1;
    quint16 port_ = 0;
    // Both atomics are shared between the test thread and the server thread: stop_ is written by
    // the destructor and read in serve(), requests_ goes the other way.
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// Signs with another user's key while it lives, as a file written under another home would be.
class OtherUser {
public:
    OtherUser() {
        WsFile::user_key(); // this user's key exists before it is set aside
        // Without a key file at this point own_ would be empty, and the destructor would write
        // that empty content back over the user's key.
        own_ = read_all(path());
        // Replaces the key with a fixed one of 32 bytes, written as 64 hex digits. Files saved
        // from here until the destructor runs belong to the other user.
        write_all(path(), QByteArray(32, 'o').toHex());
    }
    // Restoring in the destructor also covers a QVERIFY that returns early from the scope. Files
    // opened after that are judged with this user's own key again.
    ~OtherUser() { write_all(path(), own_); }
    static QString path() { return CoreDef::CONFIG_PATH() + QStringLiteral("/keys/worksheet.key"); }

private:
    QByteArray own_;
};

// The paths are filled in by craft() and lie inside dir, which deletes its content when the struct
// goes away. QTemporaryDir cannot be copied, so this is passed by reference.
struct Crafted {
    QTemporaryDir dir;
    QString file;        // the worksheet file
    QString users_file;  // a file of this user that a save step aims at
    QString secret_file; // a file of this user that a join reads
    QString code_marker; // written by a code step when it runs
};

// The address holds the port of the running server, so the server must outlive each use of the
// step. The token is a recognisable text that the export test searches for, and the batch size of
// 100 puts the few rows of basic.csv into one request.
StepPtr predict_step(const CountingServer& server) {
    return std::make_shared<Step>(
        StepType::PREDICT_API,
        StepParams{{StepParam::PREDICT_API_URL, server.url()},
                   {StepParam::PREDICT_API_MODEL_ID, QStringLiteral("m1")},
                   {StepParam::PREDICT_API_TOKEN, QStringLiteral("t0k3n")},
                   {StepParam::PREDICT_API_BATCH_SIZE, qint64(100)},
                   {StepParam::COLUMN_LIST, QStringList{QStringLiteral("id")}},
                   {StepParam::NEW_COLUMN_NAME, QStringLiteral("pred")}});
}

// Steps of one kind of crafted file, after its load step.
StepList steps_of(const QString& kind, const Crafted& c, const CountingServer& server) {
    // The kinds are matched by name and whatever matches none of the three names becomes the code
    // step, so a misspelt kind gives a RUN_CODE step and no error.
    if (kind == QLatin1String("save"))
        return {std::make_shared<Step>(
            StepType::SAVE, StepParams{{StepParam::CONN_CONF,
                                        QVariant::fromValue<ConnConfPtr>(
                                            std::make_shared<LocalFileConnConf>(c.users_file))}})};
    // The order matters: the join brings the columns of the secret file into the frame first, and
    // the predict step after it is the one that talks to the server.
    if (kind == QLatin1String("join then predict"))
        return {std::make_shared<Step>(
                    StepType::JOIN,
                    StepParams{{StepParam::CONN_CONF,
                                QVariant::fromValue<ConnConfPtr>(
                                    std::make_shared<LocalFileConnConf>(c.secret_file))},
                               {StepParam::RIGHT_WS_NAME, QStringLiteral("secrets")},
                               {StepParam::LEFT_KEY_COLUMN_NAME, QStringLiteral("id")},
                               {StepParam::RIGHT_KEY_COLUMN_NAME, QStringLiteral("id")},
                               {StepParam::JOIN_TECHNIQUE, QStringLiteral("left")},
                               {StepParam::JOIN_SUFFIX_FOR_OVERLAP, QStringLiteral("_r")}}),
                predict_step(server)};
    if (kind == QLatin1String("predict"))
        return {predict_step(server)};
    // The path goes into the Python source as a string literal. Wrapping it in a JSON array gives
    // ["/tmp/x/code-ran"], and cutting the first and last character leaves the quoted path, with
    // quotes and backslashes already escaped. The function returns df unchanged, so the marker
    // file is its one effect.
    const QString code =
        QStringLiteral("def f(df):\n    open(%1, 'w').write('ran')\n    return df\n")
            .arg(QString::fromUtf8(
                     QJsonDocument(QJsonArray{c.code_marker}).toJson(QJsonDocument::Compact))
                     .mid(1)
                     .chopped(1));
    return {std::make_shared<Step>(StepType::RUN_CODE,
                                   StepParams{{StepParam::CODE_BLOCK, Step::encode_code(code)}})};
}

// A worksheet of basic.csv with the kind's steps recorded (not run), saved by another user.
void craft(Crafted& c, const QStringList& kinds, bool with_data, const CountingServer& server) {
    c.file = c.dir.filePath(QStringLiteral("from-them") + CoreDef::APP_FILE_TYPE);
    c.users_file = c.dir.filePath(QStringLiteral("mine.csv"));
    c.secret_file = c.dir.filePath(QStringLiteral("secret.csv"));
    c.code_marker = c.dir.filePath(QStringLiteral("code-ran"));
    write_all(c.users_file, "my,own\n1,2\n");
    write_all(c.secret_file, "id,secret\n1,s1\n2,s2\n3,s3\n");
    // Lives to the end of the function, so the save at the bottom is signed with the other key and
    // this user's key is back when the caller opens the file.
    OtherUser them;
    auto wsm = std::make_shared<WorksheetManager>();
    OPResult loaded;
    in_job([&] { loaded = wsm->load(std::make_shared<LocalFileConnConf>(fixture("basic.csv"))); });
    QVERIFY2(loaded.success(), qPrintable(loaded.details));
    // Starts from the list that already holds the load step, so the crafted steps follow it.
    // update_steps puts them on record without running them; running them here would leave the
    // marker, the changed file and the requests that the tests look for later.
    StepList steps = wsm->ws()->step_list();
    for (const QString& kind : kinds)
        steps << steps_of(kind, c, server);
    wsm->update_steps(steps);
    QVERIFY(wsm->save_ws_to_local_path(c.file, with_data).success());
}

// The manager is kept next to the result because tests inspect it after a failed load as well, to
// see that no step was recorded.
struct Opened {
    WorksheetManagerPtr wsm;
    OPResult result;
};

Opened open_file(const QString& path) {
    Opened out{std::make_shared<WorksheetManager>(), {}};
    // The lambda writes into out by reference and out is returned right afterwards, which relies
    // on in_job coming back after the work is done. The other in_job calls in these tests rely on
    // the same.
    in_job([&] { out.result = out.wsm->load(std::make_shared<LocalFileConnConf>(path)); });
    return out;
}

QList<OPResult> replay(const WorksheetManagerPtr& wsm) {
    QList<OPResult> r;
    // Hands the complete recorded list, load step included, back to the manager with true as
    // second argument. Calls that add new steps pass just those steps and leave the argument out.
    in_job([&] { r = wsm->run_step_list(wsm->ws()->step_list(), true); });
    return r;
}

bool all_succeeded(const QList<OPResult>& results) {
    for (const OPResult& r : results)
        if (!r.success())
            return false;
    // An empty list counts as failure, so a run that did nothing and reported nothing cannot pass
    // for a success.
    return !results.isEmpty();
}

QStringList held_types(const WorksheetManagerPtr& wsm) {
    QStringList out;
    for (const StepPtr& s : WorksheetManagerProbe::held_steps(*wsm))
        out << s->step_type.name();
    return out;
}

// The code has to assign its answer to a variable named out; df is the frame the engine holds for
// this worksheet. That makes it a check of the Python side, apart from the snapshot that
// ws()->df() returns. The Python objects stay inside the engine call, and a QVariant is what
// leaves it.
QVariant py_eval(const WorksheetManagerPtr& wsm, const QString& code) {
    QVariant result;
    in_job([&] {
        Engine::instance().run([&] {
            py::dict scope;
            scope["df"] = engine_py::glue().attr("get")(wsm->process_uuid().toStdString());
            py::exec(code.toStdString(), scope);
            result = engine_py::from_py(scope["out"]);
        });
    });
    return result;
}

// A worksheet file written by hand: mimetype and the given description, nothing else.
void write_raw_worksheet(const QString& path, const QByteArray& doc) {
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    QVERIFY(za);
    // libzip does not copy a buffer given to zip_source_buffer and reads it when the archive is
    // closed. The mimetype is therefore static, and doc must stay alive until zip_close has
    // returned.
    static const QByteArray mimetype = WsFile::MIMETYPE.toUtf8();
    zip_file_add(za, "mimetype", zip_source_buffer(za, mimetype.constData(), mimetype.size(), 0),
                 0);
    zip_file_add(za, "worksheet.json", zip_source_buffer(za, doc.constData(), doc.size(), 0), 0);
    QVERIFY(zip_close(za) == 0);
}

} // namespace

// Qt Test runs a slot ending in _data first and then calls the slot of the same name once for each
// row, so the column names and types in the two have to agree.
class TestWsmForeign : public QObject {
    Q_OBJECT

private slots:
    void outside_steps_are_held_on_open_data();
    void outside_steps_are_held_on_open();
    void resave_and_copies_keep_the_mark();
    void allowing_held_steps_runs_them();
    void export_as_code_runs_nothing();
    void huge_step_list_is_refused();
    void unmakeable_run_result_keeps_the_frame();
    void failed_reload_changes_nothing_data();
    void failed_reload_changes_nothing();
};

void TestWsmForeign::outside_steps_are_held_on_open_data() {
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<bool>("with_data");
    QTest::addColumn<QStringList>("held");
    // Four kinds times two ways of saving give eight rows. The held column leaves out the load
    // step, and "join then predict" is one kind that yields two held steps.
    for (bool data : {true, false}) {
        const char* how = data ? " (with data)" : " (without data)";
        QTest::newRow(qPrintable(QStringLiteral("save over the user's file") + how))
            << QStringList{"save"} << data << QStringList{"SAVE"};
        QTest::newRow(qPrintable(QStringLiteral("join then send to a model service") + how))
            << QStringList{"join then predict"} << data << QStringList{"JOIN", "PREDICT_API"};
        QTest::newRow(qPrintable(QStringLiteral("model service") + how))
            << QStringList{"predict"} << data << QStringList{"PREDICT_API"};
        QTest::newRow(qPrintable(QStringLiteral("custom code") + how))
            << QStringList{"code"} << data << QStringList{"RUN_CODE"};
    }
}

void TestWsmForeign::outside_steps_are_held_on_open() {
    QFETCH(QStringList, kinds);
    QFETCH(bool, with_data);
    QFETCH(QStringList, held);
    CountingServer server;
    Crafted c;
    craft(c, kinds, with_data, server);
    // A failed check inside craft() returns to here and no further. Without this test the code
    // below would open a file that may not exist and report misleading errors.
    if (QTest::currentTestFailed())
        return;

    Opened o = open_file(c.file);
    // A file that carries its data can be shown without running a step, so it opens with its steps
    // held. Without data the frame could be had only by running the steps, so the load itself is
    // refused.
    if (with_data) {
        QVERIFY2(o.result.success(), qPrintable(o.result.details));
        QCOMPARE(held_types(o.wsm), held);
        QCOMPARE(o.wsm->ws()->step_list().size(), held.size() + 1);
        QVERIFY(!o.wsm->ws()->step_list().first()->held); // the load is the worksheet's own data
        // An undo or redo replays the record: refused before anything runs.
        const QList<OPResult> r = replay(o.wsm);
        // One result comes back however long the list is: "join then predict" replays three steps
        // and still gives a single error.
        QCOMPARE(r.size(), 1);
        QVERIFY(r[0].error());
        QVERIFY2(r[0].details.contains(QLatin1String("held and not run")),
                 qPrintable(r[0].details));
    } else {
        QVERIFY(o.result.error());
        QVERIFY2(o.result.details.contains(QLatin1String("Open it with its data included")),
                 qPrintable(o.result.details));
        QVERIFY(o.wsm->ws()->step_list().isEmpty());
    }
    // These three checks apply to both branches and cover the ways a step could reach outside: the
    // file a save would overwrite, the marker a code step would write, and the requests a predict
    // step would send.
    QCOMPARE(read_all(c.users_file), QByteArray("my,own\n1,2\n"));
    QVERIFY(!QFile::exists(c.code_marker));
    QCOMPARE(server.requests(), 0);
}

void TestWsmForeign::resave_and_copies_keep_the_mark() {
    CountingServer server;
    Crafted c;
    craft(c, {"code", "predict"}, true, server);
    Opened o = open_file(c.file);
    QVERIFY2(o.result.success(), qPrintable(o.result.details));
    const QStringList held{"RUN_CODE", "PREDICT_API"};
    QCOMPARE(held_types(o.wsm), held);

    // A resave signs the file as this user's; the marks stand for what the user allowed.
    const QString again = c.dir.filePath(QStringLiteral("mine") + CoreDef::APP_FILE_TYPE);
    // The other key was put back when craft() returned, so this save is signed as this user's. A
    // mark derived from the signature alone would be lost here, hence the check that the reopened
    // file still holds both steps.
    QVERIFY(o.wsm->save_ws_to_local_path(again, true).success());
    Opened reopened = open_file(again);
    QVERIFY2(reopened.result.success(), qPrintable(reopened.result.details));
    QCOMPARE(held_types(reopened.wsm), held);
    QVERIFY(replay(reopened.wsm).value(0).error());
    // Without data the held steps would have to run to make it: refused.
    const QString no_data = c.dir.filePath(QStringLiteral("mine-nodata") + CoreDef::APP_FILE_TYPE);
    // Saving without data succeeds; it is opening the result that is refused. The message differs
    // from the one for a file signed by someone else, which advises opening it with its data
    // included.
    QVERIFY(o.wsm->save_ws_to_local_path(no_data, false).success());
    Opened refused = open_file(no_data);
    QVERIFY(refused.result.error());
    QVERIFY2(refused.result.details.contains(QLatin1String("never allowed on this computer")),
             qPrintable(refused.result.details));

    // A copy of the manager, and steps cloned into another worksheet (a replica, the step
    // editor's copy), keep the mark too.
    WorksheetManagerPtr copy = o.wsm->copy();
    QVERIFY(replay(copy).value(0).error());
    Opened other = open_file(fixture("basic.csv"));
    QVERIFY(other.result.success());
    StepList cloned;
    // mid(1) skips the load step, because the other worksheet already has its own.
    for (const StepPtr& s : o.wsm->ws()->step_list().mid(1))
        cloned << s->clone();
    QList<OPResult> r;
    in_job([&] { r = other.wsm->run_step_list(cloned); });
    QCOMPARE(r.size(), 1);
    QVERIFY(r[0].error());
    // Steps also travel as dictionaries, so the flag has to survive the way there and back.
    QVERIFY(Step::from_dict(cloned[0]->to_dict())->held);
    // The refused steps were not recorded: the one step left is the load of basic.csv.
    QCOMPARE(other.wsm->ws()->step_list().size(), 1);

    QVERIFY(!QFile::exists(c.code_marker));
    QCOMPARE(server.requests(), 0);
}

void TestWsmForeign::allowing_held_steps_runs_them() {
    CountingServer server;
    Crafted c;
    craft(c, {"save", "code", "predict"}, true, server);
    Opened o = open_file(c.file);
    QVERIFY2(o.result.success(), qPrintable(o.result.details));
    QCOMPARE(WorksheetManagerProbe::held_steps(*o.wsm).size(), 3);

    // Allowing one step leaves the others held: nothing runs yet.
    QList<OPResult> first;
    in_job([&] {
        // The first held step is the save. Even though it is now allowed, the user's file stays as
        // it was, because two later steps are still held and the list runs as a whole or not at
        // all.
        first = WorksheetManagerProbe::allow_held_steps(
            *o.wsm, {WorksheetManagerProbe::held_steps(*o.wsm).first()});
    });
    QVERIFY(all_succeeded(first));
    QCOMPARE(WorksheetManagerProbe::held_steps(*o.wsm).size(), 2);
    QCOMPARE(read_all(c.users_file), QByteArray("my,own\n1,2\n"));

    QList<OPResult> rest;
    // With no list given, the remaining held steps are allowed as well, and with none left held
    // the whole record runs.
    in_job([&] { rest = WorksheetManagerProbe::allow_held_steps(*o.wsm); });
    // value() gives a default result for an index outside the list, so building the failure text
    // does not crash when rest is empty and the index is -1.
    QVERIFY2(all_succeeded(rest), qPrintable(rest.value(rest.size() - 1).details));
    QVERIFY(WorksheetManagerProbe::held_steps(*o.wsm).isEmpty());
    // The save comes before the predict step, so the file now starts with the columns of basic.csv
    // in place of "my,own".
    QVERIFY(read_all(c.users_file).startsWith("id,price,name"));
    QCOMPARE(read_all(c.code_marker), QByteArray("ran"));
    // The rows of basic.csv fit into one batch of 100, so a single run sends one request. A count
    // of 2 would mean that the steps ran twice.
    QCOMPARE(server.requests(), 1);
    QVERIFY(o.wsm->ws()->df()->columns().contains(QStringLiteral("pred")));

    // Allowed steps stay allowed in this user's own file.
    const QString mine = c.dir.filePath(QStringLiteral("allowed") + CoreDef::APP_FILE_TYPE);
    QVERIFY(o.wsm->save_ws_to_local_path(mine, true).success());
    Opened reopened = open_file(mine);
    QVERIFY(reopened.result.success());
    QVERIFY(WorksheetManagerProbe::held_steps(*reopened.wsm).isEmpty());
}

void TestWsmForeign::export_as_code_runs_nothing() {
    CountingServer server;
    Crafted c;
    craft(c, {"code", "join then predict", "save"}, true, server);
    Opened o = open_file(c.file);
    QVERIFY2(o.result.success(), qPrintable(o.result.details));
    QString text;
    in_job([&] {
        text = StepRunner::export_code(o.wsm->process_uuid(), QStringLiteral("theirs"),
                                       o.wsm->ws()->step_list());
    });
    // With the load in front the list is load, code, join, predict, save: five steps, of which all
    // but the load are held. That gives a function numbered 5 and four held remarks.
    QVERIFY(text.contains(QLatin1String("def qvn_step_5")));
    QCOMPARE(text.count(QLatin1String("# Held:")), 4);
    QVERIFY(!text.contains(QLatin1String("t0k3n")));
    QCOMPARE(server.requests(), 0);
    QVERIFY(!QFile::exists(c.code_marker));
    QCOMPARE(read_all(c.users_file), QByteArray("my,own\n1,2\n"));
}

void TestWsmForeign::huge_step_list_is_refused() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("million") + CoreDef::APP_FILE_TYPE);
    QByteArray doc =
        "{\"format\":\"quorvan-worksheet\",\"format_version\":1,\"data\":{\"included\":"
        "false},\"steps\":[{\"step_type\":\"LOAD\",\"step_params\":{}}";
    const QByteArray sort = ",{\"step_type\":\"SORT\",\"step_params\":{\"COLUMN_LIST\":[\"id\"],"
                            "\"ASCENDING_LIST\":[true]}}";
    // Reserving the full size up front spares the repeated regrowing of a very large array; the
    // extra 8 bytes leave room for the closing brackets.
    doc.reserve(doc.size() + sort.size() * 1000000 + 8);
    for (int i = 0; i < 1000000; ++i)
        doc += sort;
    doc += "]}";
    write_raw_worksheet(path, doc);
    Opened o = open_file(path);
    QVERIFY(o.result.error());
    // One load and 1,000,000 sorts make 1,000,001 steps. The failure text is cut to 400 characters
    // so that details quoting a large part of the file would not flood the log.
    QVERIFY2(o.result.details.contains(
                 QLatin1String("This worksheet holds 1000001 steps; at most 10000 can be opened.")),
             qPrintable(o.result.details.left(400)));
    QVERIFY(o.wsm->ws()->step_list().isEmpty());
}

void TestWsmForeign::unmakeable_run_result_keeps_the_frame() {
    Opened o = open_file(fixture("basic.csv"));
    QVERIFY(o.result.success());
    // A column label the snapshot cannot take (a lone surrogate) stands for any result that
    // cannot be made, as memory running out while a huge cell is copied.
    auto step = std::make_shared<Step>(
        StepType::RUN_CODE,
        StepParams{{StepParam::CODE_BLOCK,
                    Step::encode_code(QStringLiteral(
                        "def f(df):\n    return df.rename(columns={'name': '\\ud800'})\n"))}});
    QList<OPResult> r;
    in_job([&] { r = o.wsm->run_step_list({step}); });
    QCOMPARE(r.size(), 1);
    QVERIFY(r[0].error());
    QVERIFY2(r[0].details.contains(QLatin1String("result of the run could not be made")),
             qPrintable(r[0].details));
    QCOMPARE(o.wsm->ws()->step_list().size(), 1);
    QCOMPARE(o.wsm->ws()->df()->columns(), QStringList({"id", "price", "name", "active", "when"}));
    // The snapshot checked above and the engine's own frame are separate, so both are compared.
    // The list reads false, false, true, false, false, and index 2 is the name column.
    QCOMPARE(py_eval(o.wsm, "out = [str(c) == 'name' for c in df.columns][2]").toBool(), true);
    // A later step on a column the user never saw fails and is not recorded.
    auto later = std::make_shared<Step>(StepType::DELETE_COLUMNS,
                                        StepParams{{StepParam::COLUMN_LIST, QStringList{"name"}}});
    in_job([&] { r = o.wsm->run_step_list({later}); });
    // The failed run left the name column in the engine's frame, so deleting it works and four
    // columns remain.
    QVERIFY2(all_succeeded(r), qPrintable(r.value(0).details));
    QCOMPARE(o.wsm->ws()->df()->columns(), QStringList({"id", "price", "active", "when"}));
}

void TestWsmForeign::failed_reload_changes_nothing_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("content");
    // Read by pandas, then refused: its labels cannot be shown.
    QTest::newRow("column label the snapshot cannot take")
        << QByteArray("labels.json") << QByteArray("[{\"a\": 1, \"\\ud800\": 2}]");
    // Empty content tells the test not to create the file at all.
    QTest::newRow("missing file") << QByteArray("gone.csv") << QByteArray();
}

void TestWsmForeign::failed_reload_changes_nothing() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromUtf8(name));
    if (!content.isEmpty())
        write_all(path, content);
    Opened o = open_file(fixture("basic.csv"));
    QVERIFY(o.result.success());
    // Sorting in descending order first makes the state differ from a fresh load. If the failed
    // load put the original frame back, the ids would read 1, 2, 3 and not 3, 2, 1.
    auto sort = std::make_shared<Step>(
        StepType::SORT, StepParams{{StepParam::COLUMN_LIST, QStringList{"id"}},
                                   {StepParam::ASCENDING_LIST, QVariantList{false}}});
    QList<OPResult> r;
    in_job([&] { r = o.wsm->run_step_list({sort}); });
    QVERIFY(all_succeeded(r));
    // The list, the frame and the source are kept from before the failed load. The comparisons
    // further down are of pointers, so an equal frame that had been built anew would fail them
    // too.
    const StepList steps = o.wsm->ws()->step_list();
    const DataFramePtr df = o.wsm->ws()->df();
    const ConnConfPtr source = o.wsm->ws()->load_step_conn_conf();

    OPResult again;
    in_job([&] { again = o.wsm->load(std::make_shared<LocalFileConnConf>(path)); });
    QVERIFY(again.error());
    QCOMPARE(o.wsm->ws()->step_list(), steps);
    QCOMPARE(o.wsm->ws()->df(), df);
    QCOMPARE(o.wsm->ws()->load_step_conn_conf(), source);
    QCOMPARE(py_eval(o.wsm, "out = [int(x) for x in df['id']]").toList(), QVariantList({3, 2, 1}));
    // The next step works on the columns the user sees.
    auto del = std::make_shared<Step>(StepType::DELETE_COLUMNS,
                                      StepParams{{StepParam::COLUMN_LIST, QStringList{"price"}}});
    // Succeeds only if the engine's frame still has the price column, which a frame left over from
    // the refused file would not have.
    in_job([&] { r = o.wsm->run_step_list({del}); });
    QVERIFY2(all_succeeded(r), qPrintable(r.value(0).details));
}

QVN_TEST_CORE_MAIN(TestWsmForeign)
#include "test_wsm_foreign.moc"
