// SPDX-License-Identifier: GPL-3.0-or-later
// A local Parquet file as a user opens it: found in the explorer's local-file tree, taken with
// a double click, and opened as a worksheet in a real main window.
#include "support/qvn_test_gui.h"
#include "support/scout_file_fixture.h"
#include "support/worksheet_page_fixture.h"

#include "scout/scout_common.h"
#include "scout/scout_local_file.h"
#include "scout/scout_tree_nav.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace quorvan;
using namespace quorvan::scout;

namespace {

// Empty when written, else the interpreter's complaint.
QString write_parquet(const QString& path) {
    // The folder may not exist yet under the test's home, and the script below only writes the
    // file, so the path is made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess py;
    // readAll() returns standard output alone by default; merging the channels puts a Python
    // traceback, which goes to standard error, into the returned text.
    py.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // insert() replaces an inherited PYTHONPATH, so the build's own directory is the one that
    // variable adds to the search for quorvancore.
    env.insert(QStringLiteral("PYTHONPATH"),
               qEnvironmentVariable("QVN_TEST_BUILD_DIR") + QStringLiteral("/bin/python"));
    py.setProcessEnvironment(env);
    // The path travels as sys.argv[1], so it needs no quoting inside the script. The 250 rows are
    // asked for in groups of 100, which gives 100, 100 and 50, and the five cities repeat 50
    // times, leaving a gap at rows 2, 7, 12 and so on.
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import sys, pandas as pd\n"
                             "from quorvancore import parquet\n"
                             "parquet.write_frame(pd.DataFrame({'id': range(250),"
                             " 'city': ['Lyon', 'Oslo', None, 'Pune', 'Lima'] * 50,"
                             " 'day': pd.date_range('2024-01-01', periods=250)}), sys.argv[1],"
                             " row_group_rows=100)\n"),
              path});
    // waitForFinished() is false on a timeout as well as when the process never started;
    // exitCode() is looked at only once it has finished.
    if (!py.waitForFinished(120000) || py.exitCode() != 0)
        return QString::fromUtf8(py.readAll());
    return {};
}

std::shared_ptr<quorvancore::LocalFileConnection> saved_local_conn() {
    quorvancore::DefinedConnectionInit init;
    init.uuid = QStringLiteral("local-1");
    init.name = QStringLiteral("Local files");
    init.region = quorvancore::CloudRegions::get_local_region();
    init.conn_conf = std::make_shared<quorvancore::LocalFileConnConf>();
    init.conn_type = init.conn_conf->conn_type();
    return std::make_shared<quorvancore::LocalFileConnection>(init);
}

} // namespace

class TestParquetGui : public QObject, public qvn_test::WorksheetPageFixture {
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each test slot, and cleanup() also after a failed
    // check, so the window is closed either way.
    void init() { start_window(true); }
    void cleanup() { close_window(); }

    void explorer_takes_the_file_and_a_worksheet_opens_it() {
        // The local tree opens on HOME/quorvan/samples/data when it exists.
        const QString folder = QDir::homePath() + QStringLiteral("/quorvan/samples/data");
        const QString path = folder + QStringLiteral("/rides.parquet");
        // Written before the connection manager exists, so the folder and the file are there when
        // the tree opens.
        const QString written = write_parquet(path);
        QVERIFY2(written.isEmpty(), qPrintable(written));

        // Declared before mgr, so it is destroyed after the manager that was given it as a parent.
        QWidget holder;
        holder.resize(900, 700);
        holder.show();
        auto task = std::make_shared<const Explore2Task>(Explore2Mode::LOAD, Explore2TaskOptions{});
        auto mgr = ScoutConnMgr::make<ScoutLocalFileConnMgr>(saved_local_conn(), task, &holder);
        // The spy is attached before on_display() and the double click, so no signal from either
        // is missed.
        QSignalSpy ok(mgr->events.get(), &ScoutConnMgrEvents::_on_connection_ok);
        mgr->conn_widget->resize(900, 700);
        mgr->on_display();
        auto& tree = *static_cast<ScoutLocalFileConnNavWidget*>(mgr->conn_widget->navigation_widget)
                          ->tree_nav_widget;
        QTRY_VERIFY_WITH_TIMEOUT(qvn_test::tree_index(tree, path).isValid(), 30000);
        qvn_test::click_tree_row(tree, path, true);
        QTRY_COMPARE_WITH_TIMEOUT(ok.size(), 1, 30000);
        // The cast gives null when the manager's result is of another type, which the next check
        // turns into a failure.
        auto result = std::dynamic_pointer_cast<Explore2Result>(mgr->explore2_result);
        QVERIFY(result && result->conn_conf);
        QCOMPARE(result->conn_conf->file_path_attr(), std::optional<QString>(path));

        auto page = keeper().create_worksheet_page(
            {.conn_conf = result->conn_conf, .tab_name = QStringLiteral("rides")});
        // The page is moved into the keeper below and leaves `page` null, so the later checks go
        // through this plain pointer.
        WorksheetPage* raw = page.get();
        // Watching starts before open(), so a load that ends inside that call is counted too.
        QSignalSpy loaded(raw, &WorksheetPage::load_finished);
        raw->open(std::nullopt);
        keeper().add_tab(std::unique_ptr<Tab>(std::move(page)));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, ws_test::kEnd);
        QVERIFY2(loaded.first().first().toBool(), qPrintable(status_text()));
        const quorvancore::DataFramePtr df = raw->wsm->ws()->df();
        QCOMPARE(df->columns(), QStringList({"id", "city", "day"}));
        QCOMPARE(df->dtype_name(0), QStringLiteral("int64"));
        QCOMPARE(df->dtype_name(1), QStringLiteral("object"));
        QCOMPARE(df->dtype_name(2), QStringLiteral("datetime64[ns]"));
        // Any non-empty part of the 250 rows will do, but the cells checked next need at least the
        // file's first three.
        QVERIFY(df->row_count() > 0 && df->row_count() <= 250);
        QCOMPARE(df->cell(1, 1).text(), QStringLiteral("Oslo"));
        QVERIFY(df->cell(2, 1).is_missing());
    }
};

QVN_TEST_MAIN(TestParquetGui)
#include "test_parquet_gui.moc"
