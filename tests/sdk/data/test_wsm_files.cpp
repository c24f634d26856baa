// SPDX-License-Identifier: GPL-3.0-or-later
// Saving worksheet files: wide worksheets come back the same, and a save whose file would not
// open again fails and leaves the earlier file.
#include "support/job_runner.h"
#include "support/qvn_test_core.h"

#include "sdk/engine/engine.h"
#include "sdk/ws/wsfile.h"
#include "sdk/ws/wsm.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace quorvancore;
using qvn_test::in_job;

namespace {

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Opened {
    WorksheetManagerPtr wsm;
    OPResult result;
};

Opened open_conf(const ConnConfPtr& conf) {
    Opened out{std::make_shared<WorksheetManager>(), {}};
    in_job([&] { out.result = out.wsm->load(conf); });
    return out;
}

} // namespace

class TestWsmFiles : public QObject {
    Q_OBJECT

private slots:
    void wide_worksheet_saves_and_reopens_data();
    void wide_worksheet_saves_and_reopens();
    void save_that_would_not_open_keeps_the_earlier_file();
    void a_load_cancelled_with_its_thread_unwinds();
    void a_replayed_worksheet_stops_at_its_cancel();
};

void TestWsmFiles::wide_worksheet_saves_and_reopens_data() {
    QTest::addColumn<int>("columns");
    QTest::newRow("100 columns") << 100;
    QTest::newRow("50,000 columns") << 50000;
}

void TestWsmFiles::wide_worksheet_saves_and_reopens() {
    QFETCH(int, columns);
    QList<ColumnPtr> cols;
    for (int i = 0; i < columns; ++i) {
        if (i % 2)
            cols << Column::make_int(QStringLiteral("c%1").arg(i), {i, -i});
        else
            cols << Column::make_text(QStringLiteral("c%1").arg(i),
                                      {QString::number(i), QStringLiteral("x")});
    }
    auto df = std::make_shared<const DataFrame>(cols);
    Opened o = open_conf(std::make_shared<InMemoryConnConf>(QString(), df));
    QVERIFY2(o.result.success(), qPrintable(o.result.details));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wide") + CoreDef::APP_FILE_TYPE);
    const OPResult saved = o.wsm->save_ws_to_local_path(path, true);
    QVERIFY2(saved.success(), qPrintable(saved.details));

    Opened back = open_conf(std::make_shared<LocalFileConnConf>(path));
    QVERIFY2(back.result.success(), qPrintable(back.result.details));
    const DataFramePtr got = back.wsm->ws()->df();
    QCOMPARE(got->columns(), df->columns());
    QCOMPARE(got->row_count(), 2);
    for (int i : {0, 1, columns / 2, columns - 1}) {
        QCOMPARE(got->dtype_name(i), df->dtype_name(i));
        QCOMPARE(got->cell(0, i).text(), df->cell(0, i).text());
        QCOMPARE(got->cell(1, i).text(), df->cell(1, i).text());
    }
}

void TestWsmFiles::save_that_would_not_open_keeps_the_earlier_file() {
    Opened o = open_conf(std::make_shared<LocalFileConnConf>(
        qvn_test::data_dir(QStringLiteral("sdk/data")) + QStringLiteral("/basic.csv")));
    QVERIFY(o.result.success());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept") + CoreDef::APP_FILE_TYPE);
    QVERIFY(o.wsm->save_ws_to_local_path(path, true).success());
    const QByteArray earlier = read_all(path);

    // A parameter nested deeper than a worksheet description may be: written, it would not
    // be read back.
    QVariant nested = QStringLiteral("x");
    for (int i = 0; i < 3000; ++i)
        nested = QVariantList{nested};
    StepList steps = o.wsm->ws()->step_list();
    steps << std::make_shared<Step>(
        StepType::RUN_CODE,
        StepParams{{StepParam::CODE_BLOCK, Step::encode_code(QStringLiteral("df = df\n"))},
                   {StepParam::SNIPPET_PATH, QStringLiteral("user:deep.py")},
                   {StepParam::SNIPPET_PARAMS, QVariantMap{{"deep", nested}}}});
    o.wsm->update_steps(steps);
    for (bool with_data : {true, false}) {
        const OPResult saved = o.wsm->save_ws_to_local_path(path, with_data);
        QVERIFY(saved.error());
        QVERIFY2(saved.details.contains(QLatin1String("the file would not open again")),
                 qPrintable(saved.details));
    }
    QCOMPARE(read_all(path), earlier);
    Opened back = open_conf(std::make_shared<LocalFileConnConf>(path));
    QVERIFY2(back.result.success(), qPrintable(back.result.details));
    QCOMPARE(back.wsm->ws()->step_list().size(), 1);
}

// A job thread stopped (QThread::terminate) unwinds from the first point where it may stop,
// here the load's first system call; the load must let that unwind pass, or the process
// aborts. The stop is asked for while the thread spins without such a point, so it is pending
// when the load starts.
void TestWsmFiles::a_load_cancelled_with_its_thread_unwinds() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("rides.csv"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("city,rides\nOslo,3\n");
    }
    auto wsm = std::make_shared<WorksheetManager>();
    const auto conf = std::make_shared<LocalFileConnConf>(path);
    std::atomic<bool> spinning = false;
    std::atomic<bool> go = false;
    std::atomic<bool> returned = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        spinning = true;
        while (!go)
            ;
        wsm->load(conf);
        returned = true;
    }));
    thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(spinning, 30000);
    thread->terminate();
    go = true;
    QVERIFY(thread->wait(30000));
    QVERIFY(!returned);
    QCOMPARE(wsm->ws()->step_list().size(), 0);
}

// A worksheet file kept without data opens by reading its source and running its steps again:
// a Cancel stops that replay where it stands, as it stops a fresh load or step run. Before, the
// replay ran outside the cancel, and a long step held the open to its end.
void TestWsmFiles::a_replayed_worksheet_stops_at_its_cancel() {
    Opened o = open_conf(std::make_shared<LocalFileConnConf>(
        qvn_test::data_dir(QStringLiteral("sdk/data")) + QStringLiteral("/basic.csv")));
    QVERIFY(o.result.success());
    StepList steps = o.wsm->ws()->step_list();
    steps << std::make_shared<Step>(
        StepType::RUN_CODE,
        StepParams{{StepParam::CODE_BLOCK,
                    Step::encode_code(QStringLiteral("import time\ntime.sleep(3600)\n"))}});
    o.wsm->update_steps(steps);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("replayed") + CoreDef::APP_FILE_TYPE);
    QVERIFY(o.wsm->save_ws_to_local_path(path, false).success());

    auto wsm = std::make_shared<WorksheetManager>();
    RunCancel cancel;
    OPResult result;
    std::atomic<bool> done = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        result = wsm->load(std::make_shared<LocalFileConnConf>(path), {}, &cancel);
        done = true;
    }));
    thread->start();
    QTest::qWait(1500); // the source read, the sleeping step begun
    QVERIFY(!done);
    cancel.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    QVERIFY(thread->wait(30000));
    QCOMPARE(result.msg, QStringLiteral("Cancelled"));
    QVERIFY2(result.details.contains(QLatin1String("left as it was")), qPrintable(result.details));
    QCOMPARE(wsm->ws()->step_list().size(), 0);
}

QVN_TEST_CORE_MAIN(TestWsmFiles)
#include "test_wsm_files.moc"
