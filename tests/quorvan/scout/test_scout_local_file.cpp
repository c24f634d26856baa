// SPDX-License-Identifier: GPL-3.0-or-later
// The local-file source on its own panel over a HOME with a few files: the default key of both
// file sources, what a click shows (preview, sampling, row count) in each mode, a move by the
// keyboard that chooses nothing, why a file has no preview, results that are copies of their
// own, an empty key refused, double clicks, a file no desktop application opens, and Reload.
#include "support/log_capture.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/scout_file_fixture.h"
#include "support/scout_form_probe.h"

#include "feedback/icon_store.h"
#include "scout/sample_options.h"
#include "scout/scout_common.h"
#include "scout/scout_local_file.h"
#include "scout/scout_preview.h"
#include "scout/scout_sample_options.h"
#include "scout/scout_tree_nav.h"
#include "scout/scout_wn_file.h"
#include "scout/scout_worker_node.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/log_manager.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"
#include "sdk/sources/sampling.h"

#include "scout/ui_form_scout_preview_widget.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

using namespace quorvan;
using namespace quorvan::scout;

namespace {

// The count leaves the header out: csv_rows(3) gives "id,city" and then the rows 0, 1 and 2. The
// row counts the tests expect are therefore the same numbers that are passed in here.
QByteArray csv_rows(int rows) {
    QByteArray out = "id,city\n";
    for (int i = 0; i < rows; ++i)
        out += QByteArray::number(i) + ",Lyon\n";
    return out;
}

// Each call builds a new connection with a configuration object of its own, so a path that one
// test's click stores there cannot reach the next test. The configuration has to be set before
// conn_type, which is read from it.
std::shared_ptr<quorvancore::LocalFileConnection> saved_local_conn() {
    quorvancore::DefinedConnectionInit init;
    init.uuid = QStringLiteral("local-1");
    init.name = QStringLiteral("Local files");
    init.region = quorvancore::CloudRegions::get_local_region();
    init.conn_conf = std::make_shared<quorvancore::LocalFileConnConf>();
    init.conn_type = init.conn_conf->conn_type();
    return std::make_shared<quorvancore::LocalFileConnection>(init);
}

// Leaving the name out gives a task with no default name, which is not the same as one with an
// empty name.
Explore2TaskPtr task(Explore2Mode mode, std::optional<QString> default_file_name = {}) {
    return std::make_shared<const Explore2Task>(
        mode, Explore2TaskOptions{.default_file_name = std::move(default_file_name)});
}

} // namespace

// The tests share the files made in initTestCase and the window holder_, while each test that
// needs a panel opens its own Source. The tree lists the data folder as it is on disk, so a file
// added there by one test is seen by the tests after it.
class TestScoutLocalFile : public QObject {
    Q_OBJECT

    QString data_;
    // Shown once in initTestCase and handed to each manager that open() makes. A Qt widget counts
    // as visible only while its ancestors are shown too, so the isVisible() checks on the panels
    // need this window to be on screen.
    QWidget holder_;

    // One opened source with the spy on its OK signal. Members are destroyed in reverse order, so
    // the spy goes before the manager whose events it listens to; keep ok below mgr.
    struct Source {
        std::unique_ptr<ScoutLocalFileConnMgr> mgr;
        std::unique_ptr<QSignalSpy> ok;
        // The cast is unchecked and holds because open() makes only local-file managers;
        // the_panel_has_its_form checks the same type with a qobject_cast.
        ScoutTreeNavWidget& tree() const {
            return *static_cast<ScoutLocalFileConnNavWidget*>(mgr->conn_widget->navigation_widget)
                        ->tree_nav_widget;
        }
        // Looks the row up again at each call and returns the tree's own element, not a copy, so a
        // test reads what a click has just written there, such as total_rows. The key must be that
        // of a row in the tree.
        QVNDirectoryTreeElement& element(const QString& key) const {
            return static_cast<QVNDirectoryTreeNode*>(
                       OutlineModel::get_node(qvn_test::tree_index(tree(), key)))
                ->element();
        }
        void click(const QString& key, bool twice = false) const {
            qvn_test::click_tree_row(tree(), key, twice);
        }
        // Presses the real button, found by its object name in the form, so the whole way from the
        // button to _on_connection_ok is run. Renaming button_box in the form breaks this helper.
        void press_ok() const {
            QTest::mouseClick(mgr->conn_widget->action_buttons_widget
                                  ->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))
                                  ->button(QDialogButtonBox::Ok),
                              Qt::LeftButton);
        }
        QLineEdit& key_box() const {
            return *mgr->conn_widget->selected_key_widget->findChild<QLineEdit*>(
                QStringLiteral("selected_key_line_edit"));
        }
        // Null both when there is no result yet and when the result is of another type.
        // ok_takes_the_box_as_typed therefore tests the manager's raw pointer where it must show
        // that nothing at all was handed on.
        std::shared_ptr<Explore2Result> result() const {
            return std::dynamic_pointer_cast<Explore2Result>(mgr->explore2_result);
        }
    };

    // The default argument is evaluated at each call, so a test that passes no connection gets a
    // fresh one. A test that wants to look at the saved settings afterwards passes its own and
    // keeps the pointer. The spy is attached before on_display(), so a signal sent while the panel
    // is being displayed would be counted too.
    Source open(const Explore2TaskPtr& t, DefinedConnectionPtr conn = saved_local_conn()) {
        Source s;
        s.mgr = ScoutConnMgr::make<ScoutLocalFileConnMgr>(std::move(conn), t, &holder_);
        s.ok = std::make_unique<QSignalSpy>(s.mgr->events.get(),
                                            &ScoutConnMgrEvents::_on_connection_ok);
        s.mgr->conn_widget->resize(900, 700);
        s.mgr->on_display();
        return s;
    }

    QString data(const QString& name) const { return data_ + QLatin1Char('/') + name; }

private slots:
    void initTestCase() {
        icons_glbl().reset_icons();
        // The tree opens on HOME/quorvan/samples/data when it exists.
        data_ = QDir::homePath() + QStringLiteral("/quorvan/samples/data");
        // The 40 rows come back as the expected row count in a_click_shows_what_the_preview_found
        // and as total_rows in each_result_is_a_copy_of_its_own; change them together.
        qvn_test::make_file(data(QStringLiteral("store_orders.csv")), csv_rows(40));
        qvn_test::make_file(data(QStringLiteral("other.csv")), csv_rows(3));
        qvn_test::make_file(data(QStringLiteral("notes.md")), "# just words\n");
        // The length is given because the data starts with a zero byte: built from the pointer
        // alone, the array would end there and the file would be empty.
        qvn_test::make_file(data(QStringLiteral("blob.bin")), QByteArray("\x00\x01\x02\x03", 4));
        // Plain text under a .parquet name, so the preview goes by the suffix and then fails on
        // the content.
        qvn_test::make_file(data(QStringLiteral("part.parquet")), "not really parquet");
        qvn_test::make_file(data(QStringLiteral("report.pdf")), "%PDF-1.4\n%%EOF\n");
        // A real database file, made by the interpreter the application embeds.
        QProcess py;
        // The path of the database goes in as sys.argv[1] and not as part of the script, so no
        // character in it needs quoting for Python.
        py.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sqlite3, sys\n"
                                 "c = sqlite3.connect(sys.argv[1])\n"
                                 "c.execute('create table sales (id integer, city text)')\n"
                                 "c.execute(\"insert into sales values (1, 'Lyon')\")\n"
                                 "c.commit()\n"),
                  data(QStringLiteral("shop.db"))});
        // This is also false when the interpreter cannot be started. A check that fails in
        // initTestCase keeps the tests of the class from running, so no test meets a missing
        // shop.db.
        QVERIFY(py.waitForFinished(60000));
        QCOMPARE(py.exitCode(), 0);
        // Stays empty: it serves as the folder to click and as the parent of a path that is typed
        // but never created.
        QDir().mkpath(data(QStringLiteral("exports")));
        holder_.resize(900, 700);
        holder_.show();
    }

    // These cases call the static functions of the two sources with made-up keys. No panel is
    // opened and none of the paths has to exist.
    void default_key_per_source_data() {
        QTest::addColumn<bool>("worker");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("is_folder");
        QTest::addColumn<QString>("default_name"); // a null string: the caller names none
        QTest::addColumn<QString>("expected");
        // A default QString is null, while the "" of the empty-name row is empty but not null. The
        // test turns only the null one into "no name", so the two rows take different ways to the
        // same expected key.
        const QString none;
        struct Row {
            const char* name;
            bool worker;
            const char* key;
            bool is_folder;
            QString default_name;
            const char* expected;
        };
        // For a folder the name is joined on, and the local source adds a "/" only if the folder
        // does not end in one: "/data/" gives "/data/out.csv". An absolute name replaces a local
        // folder. For a file only the name's last suffix is appended, even after an existing one:
        // "/data/sales.csv" with "result.parquet" gives "/data/sales.csv.parquet", and
        // "archive.tar.gz" adds just ".gz". "report", ".env" and "name." have no suffix to add, so
        // the key stays as it is.
        const Row rows[] = {
            {"local file, no name", false, "/data/sales.csv", false, none, "/data/sales.csv"},
            {"local folder, no name", false, "/data", true, none, "/data"},
            {"local folder, empty name", false, "/data", true, "", "/data"},
            {"local folder", false, "/data", true, "result.parquet", "/data/result.parquet"},
            {"local folder ending in /", false, "/data/", true, "out.csv", "/data/out.csv"},
            {"local folder ending in //", false, "/data//", true, "out.csv", "/data//out.csv"},
            {"local relative folder", false, "exports", true, "out.csv", "exports/out.csv"},
            {"local folder, absolute name", false, "/data", true, "/tmp/x.csv", "/tmp/x.csv"},
            {"local file", false, "/data/sales.csv", false, "result.parquet",
             "/data/sales.csv.parquet"},
            {"local file without suffix", false, "/data/readme", false, "result.parquet",
             "/data/readme.parquet"},
            {"local name without dot", false, "/data/a.csv", false, "report", "/data/a.csv"},
            {"local name with leading dot", false, "/data/a.csv", false, ".env", "/data/a.csv"},
            {"local name with trailing dot", false, "/data/a.csv", false, "name.", "/data/a.csv"},
            {"local two suffixes", false, "/data/a", false, "archive.tar.gz", "/data/a.gz"},
            // A worker folder and the name always get a "/" of their own between them.
            {"worker folder ending in /", true, "/home/ubuntu/data/", true, "out.csv",
             "/home/ubuntu/data//out.csv"},
            {"worker folder", true, "/home/ubuntu/data", true, "out.csv",
             "/home/ubuntu/data/out.csv"},
            {"worker folder, no name", true, "/home/ubuntu/data/", true, none,
             "/home/ubuntu/data/"},
            {"worker file without suffix", true, "/home/ubuntu/sales", false, "result.csv",
             "/home/ubuntu/sales.csv"},
            {"worker file", true, "/home/ubuntu/sales.csv", false, "result.csv",
             "/home/ubuntu/sales.csv.csv"},
            {"worker name without dot", true, "/home/ubuntu/a.csv", false, "report",
             "/home/ubuntu/a.csv"},
            {"worker name with leading dot", true, "/home/ubuntu/a.csv", false, ".env",
             "/home/ubuntu/a.csv"},
            {"worker name with trailing dot", true, "/home/ubuntu/a.csv", false, "name.",
             "/home/ubuntu/a.csv"},
            {"worker two suffixes", true, "/home/ubuntu/a", false, "archive.tar.gz",
             "/home/ubuntu/a.gz"},
        };
        // The values must be streamed in the order of the addColumn calls above, as Qt Test
        // matches them by position.
        for (const Row& r : rows)
            QTest::newRow(r.name) << r.worker << QString::fromUtf8(r.key) << r.is_folder
                                  << r.default_name << QString::fromUtf8(r.expected);
    }
    void default_key_per_source() {
        QFETCH(bool, worker);
        QFETCH(QString, key);
        QFETCH(bool, is_folder);
        QFETCH(QString, default_name);
        QFETCH(QString, expected);
        // Only the key and the folder flag differ between the cases; the other fields are fixed
        // fillers.
        const QVNDirectoryTreeElement element(QStringLiteral("x"), key, QString(), std::nullopt,
                                              is_folder, std::nullopt, {}, true);
        // Restores the difference the data table carries: null means the caller names none, an
        // empty string is passed on as a name.
        const std::optional<QString> name =
            default_name.isNull() ? std::nullopt : std::optional<QString>(default_name);
        QCOMPARE(worker ? ScoutWnFileConnMgr::default_path_for_(element, name)
                        : ScoutLocalFileConnMgr::default_path_for_(element, name),
                 expected);
    }

    // A click proposes the key and shows what the preview found, by mode and by file.
    void a_click_shows_what_the_preview_found_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("preview_shown");
        QTest::addColumn<bool>("sampling_shown");
        QTest::addColumn<qint64>("row_count"); // -1: none set in the tree
        // The modes travel as int, which a test column holds without registering the enum as a
        // metatype; the test casts them back.
        const int load = int(Explore2Mode::LOAD), save = int(Explore2Mode::SAVE);
        QTest::newRow("load, csv") << load << "store_orders.csv" << true << true << qint64(40);
        // The same file as the row above, but in a save task: the preview is still shown, while
        // sampling and row count belong to loading and stay away.
        QTest::newRow("save, csv") << save << "store_orders.csv" << true << false << qint64(-1);
        QTest::newRow("load, text only") << load << "notes.md" << true << false << qint64(-1);
        // A failed preview shows nothing.
        QTest::newRow("load, failed preview") << load << "blob.bin" << false << false << qint64(-1);
        QTest::newRow("load, parquet") << load << "part.parquet" << false << false << qint64(-1);
        QTest::newRow("load, folder") << load << "exports" << false << false << qint64(-1);
    }
    // Checks one click from all sides: the key box, the visible parts of the panel, the row count
    // in the tree, and the two configurations that take the path.
    void a_click_shows_what_the_preview_found() {
        QFETCH(int, mode);
        QFETCH(QString, name);
        QFETCH(bool, preview_shown);
        QFETCH(bool, sampling_shown);
        QFETCH(qint64, row_count);
        Source s = open(task(Explore2Mode(mode)));
        s.click(data(name));
        ScoutConnBaseWidget& panel = *s.mgr->conn_widget;
        QCOMPARE(s.key_box().text(), data(name));
        QVERIFY(s.key_box().isVisible());
        QVERIFY(panel.action_buttons_widget->isVisible());
        QCOMPARE(panel.preview_widget->isVisible(), preview_shown);
        QCOMPARE(panel.sample_options_widget->isVisible(), sampling_shown);
        const std::optional<qint64> rows = s.element(data(name)).total_rows;
        // value_or(-1) maps "not set" to the -1 of the data table, so a count of 0 written by
        // mistake would still fail.
        QCOMPARE(rows.value_or(-1), row_count);
        // The count in the proposed sampling has to agree with the one in the tree. It is read
        // only where the strip is shown, since the other cases propose no sampling.
        if (sampling_shown)
            QCOMPARE(panel.sample_options_widget->get_selected_sample_options()->total_rows,
                     std::optional<qint64>(row_count));
        // The click's path goes into the saved connection's settings and the previews' copy.
        QCOMPARE(s.mgr->conn->conn_conf()->file_path_attr(), std::optional<QString>(data(name)));
        QCOMPARE(s.mgr->preview_conn_conf->file_path_attr(), std::optional<QString>(data(name)));
        // Both configurations hold the same path by now, so only comparing the pointers shows that
        // the previews work on an object of their own.
        QVERIFY(s.mgr->preview_conn_conf != s.mgr->conn->conn_conf());
    }

    // Only a click chooses: a move by the keyboard moves the current item while the key box and
    // the preview stay on the file last clicked. The rows read: folder, blob.bin, notes.md,
    // other.csv, part.parquet, report.pdf, shop.db, store_orders.csv; each case starts on
    // other.csv.
    void keyboard_moves_choose_nothing_data() {
        // One letter is one key press. "dddd" goes from other.csv over part.parquet, report.pdf
        // and shop.db to store_orders.csv; "uuu" goes over notes.md and blob.bin to exports. A new
        // file in the data folder shifts these steps.
        QTest::addColumn<QString>("keys"); // u: Up, d: Down
        QTest::addColumn<QString>("current");
        QTest::newRow("down to a file without preview") << "d"
                                                        << "part.parquet";
        QTest::newRow("down to a text") << "dd"
                                        << "report.pdf";
        QTest::newRow("down to a database") << "ddd"
                                            << "shop.db";
        QTest::newRow("down to a table") << "dddd"
                                         << "store_orders.csv";
        QTest::newRow("down and back") << "dddduuuu"
                                       << "other.csv";
        QTest::newRow("up to a text") << "u"
                                      << "notes.md";
        QTest::newRow("up to a folder") << "uuu"
                                        << "exports";
    }
    void keyboard_moves_choose_nothing() {
        QFETCH(QString, keys);
        QFETCH(QString, current);
        Source s = open(task(Explore2Mode::LOAD));
        s.click(data(QStringLiteral("other.csv")));
        QCOMPARE(s.key_box().text(), data(QStringLiteral("other.csv")));
        // The keys are sent to the tree view itself, so the test does not depend on which widget
        // has the focus after the click.
        QTreeView* view = s.tree().navigate_tree_view;
        for (const QChar k : keys)
            QTest::keyClick(view, k == QLatin1Char('u') ? Qt::Key_Up : Qt::Key_Down);
        QVERIFY(s.tree().selected_element());
        // Shows that the keys did move the current row. Without this the checks below would also
        // pass if the key presses were lost.
        QCOMPARE(s.tree().selected_element()->name, current);
        QCOMPARE(s.key_box().text(), data(QStringLiteral("other.csv")));
        QCOMPARE(s.mgr->preview_conn_conf->file_path_attr(),
                 std::optional<QString>(data(QStringLiteral("other.csv"))));
        // Not even a move counts as an OK, and the single click before it did not either.
        QCOMPARE(s.ok->size(), 0);
    }

    // A file the preview cannot read (a database) shows nothing: the pane and the sampling strip
    // that the file before it showed go. The log file gets one error line with the reason under
    // it, the trace only while debug records are kept, and the terminal one line.
    void an_unreadable_file_shows_no_preview_data() {
        QTest::addColumn<QString>("level");
        QTest::newRow("debug records off") << "INFO";
        QTest::newRow("debug records on") << "DEBUG";
    }
    void an_unreadable_file_shows_no_preview() {
        QFETCH(QString, level);
        const QString db = data(QStringLiteral("shop.db"));
        Source s = open(task(Explore2Mode::LOAD));
        ScoutConnBaseWidget& panel = *s.mgr->conn_widget;
        // A readable file comes first, so that the pane and the strip are shown and their absence
        // after the next click means they were taken away.
        s.click(data(QStringLiteral("other.csv")));
        QVERIFY(panel.preview_widget->isVisible());
        QVERIFY(panel.sample_options_widget->isVisible());
        // Created after the first click, so the records counted below come from the click on the
        // database alone.
        qvn_test::LogCapture log;
        quorvancore::LogManager::set_default_log_level(level, false);
        QString terminal;
        {
            qvn_test::StderrCapture err;
            // Echoing is on only around the one click, so the captured terminal text holds what
            // that click wrote and nothing from the rest of the test.
            quorvancore::LogManager::set_echo_to_stderr(true);
            s.click(db);
            quorvancore::LogManager::set_echo_to_stderr(false);
            // The real stderr is put back before the text is read, and before any check that may
            // fail and has to print.
            err.restore();
            terminal = err.text();
        }
        QVERIFY(!panel.preview_widget->isVisible());
        QVERIFY(!panel.sample_options_widget->isVisible());
        QCOMPARE(s.key_box().text(), db);

        const QString reason =
            QStringLiteral("SystemError: The file does not look like text: ") + db;
        // The line break at the end of the output would otherwise give an extra empty entry and
        // make the count 2.
        const QStringList lines = terminal.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        // Only the end of the line is compared, as the part before the level is not this test's
        // concern. The terminal line carries the reason after a colon, while in the log file the
        // reason is the record's attachment.
        QVERIFY2(lines[0].endsWith(QStringLiteral(" ERROR [explore] Could not preview ") + db +
                                   QStringLiteral(": ") + reason),
                 qPrintable(terminal));
        QList<qvn_test::LogRecord> errors;
        for (const qvn_test::LogRecord& r : log.records())
            if (r.level == QLatin1String("ERROR"))
                errors << r;
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0].message, QStringLiteral("Could not preview ") + db);
        if (level == QLatin1String("INFO")) {
            // With debug records off the attachment is the bare reason, so a trace before or after
            // it would fail here.
            QCOMPARE(errors[0].attachment, reason);
            QCOMPARE(log.count(QStringLiteral("Traceback")), 0);
        } else {
            // With debug records on the same reason is the last line of the trace. The frames in
            // between are left unchecked, since they change with the code.
            QVERIFY2(errors[0].attachment.startsWith(
                         QStringLiteral("Traceback (most recent call last):\n")),
                     qPrintable(errors[0].attachment));
            QVERIFY(errors[0].attachment.endsWith(QLatin1Char('\n') + reason));
            QCOMPARE(log.count(QStringLiteral("Traceback")), 1);
        }
    }

    // Without a desktop opener, or with one that gives up, a warning goes to the log and no box
    // is shown; what the opener wrote goes to the log at debug level and never to the terminal.
    void no_desktop_opener_is_only_logged_data() {
        QTest::addColumn<QByteArray>("opener"); // the script on PATH; empty: none at all
        QByteArray failing = "#!/bin/sh\n";
        for (int i = 0; i < 20; ++i)
            failing += "echo \"/usr/bin/xdg-open: line " + QByteArray::number(700 + i) +
                       ": opener" + QByteArray::number(i) + ": not found\" >&2\n";
        failing += "exit 3\n";
        QTest::newRow("no opener") << QByteArray();
        QTest::newRow("an opener that fails") << failing;
    }
    void no_desktop_opener_is_only_logged() {
        QFETCH(QByteArray, opener);
        const QString pdf = data(QStringLiteral("report.pdf"));
        // Left empty in the first case, so that the search for an opener finds nothing.
        QTemporaryDir bin;
        if (!opener.isEmpty())
            qvn_test::make_file(bin.filePath(QStringLiteral("xdg-open")), opener, true);
        const QByteArray saved_path = qgetenv("PATH");
        // PATH is replaced and not extended, so an opener installed on the machine cannot be
        // found. The script still runs, because /bin/sh is named by its full path and echo and
        // exit are built into the shell.
        qputenv("PATH", QFile::encodeName(bin.path()));
        qvn_test::LogCapture log;
        Source s = open(task(Explore2Mode::LOAD));
        QString terminal;
        // Lives outside the capture block, so it also sees a box that opens only when the
        // remaining events are handled below.
        qvn_test::ModalCloser closer;
        {
            qvn_test::StderrCapture err;
            s.click(pdf, true);
            // The opener is a process of its own and its failure may be noticed only later, so the
            // test waits for the warning while events keep running.
            QTRY_COMPARE_WITH_TIMEOUT(log.messages(QStringLiteral("WARNING")).size(), 1, 30000);
            err.restore();
            terminal = err.text();
        }
        qputenv("PATH", saved_path);
        // Gives a box that is still waiting in the event queue the chance to open before the test
        // claims there was none.
        QCoreApplication::processEvents();
        QCOMPARE(closer.seen.size(), 0);
        QVERIFY2(!terminal.contains(QLatin1String("not found")), qPrintable(terminal));
        QCOMPARE(s.ok->size(), 0);
        QVERIFY(!s.result());
        QVERIFY(log.messages(QStringLiteral("WARNING"))[0].startsWith(
            QStringLiteral("Issue opening ") + pdf + QStringLiteral(" with OS")));
        // Each of the 20 lines must reach the log; a lower number would mean that part of the
        // opener's output was lost.
        if (!opener.isEmpty())
            QCOMPARE(log.count(QStringLiteral(": not found")), 20);
    }

    // The summary under a preview says what OK loads, which is what File > Open loads: up to
    // 100,000 rows in the application, whatever rows the preview itself read.
    void the_sampling_summary_says_what_ok_loads_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rows");
        QTest::newRow("a few rows") << "other.csv" << 3;
        // The file is made by the test itself and stays in the data folder. By name it sorts
        // between blob.bin and notes.md, so it would shift the steps of
        // keyboard_moves_choose_nothing, which runs earlier because Qt Test runs slots in the
        // order they are declared.
        QTest::newRow("more rows than the preview reads") << "many_orders.csv" << 5000;
    }
    void the_sampling_summary_says_what_ok_loads() {
        QFETCH(QString, name);
        QFETCH(int, rows);
        // Written before the panel opens, so the tree lists it. For other.csv this writes the same
        // 3 rows again, which keeps the file as the other tests expect it.
        qvn_test::make_file(data(name), csv_rows(rows));
        Source s = open(task(Explore2Mode::LOAD));
        s.click(data(name));
        ScoutConnBaseWidget& panel = *s.mgr->conn_widget;
        QVERIFY(panel.sample_options_widget->isVisible());
        const auto* summary = panel.sample_options_widget->findChild<QLabel*>(
            QStringLiteral("selected_advanced_settings_description_label"));
        QVERIFY(summary);
        // The text is the same for 3 and for 5000 rows: it states the limits of the load and not
        // the size of the file.
        QCOMPARE(summary->text(), QStringLiteral("Auto sampling, up to 100,000 rows in app, "
                                                 "1,000,000 on Worker, engine Auto"));
        s.press_ok();
        QCOMPARE(s.ok->size(), 1);
        QVERIFY(s.result());
        // The result must carry the number the summary named. Automatic sampling is expressed by
        // leaving the method unset, not by a method of that name.
        QCOMPARE(s.result()->conn_conf->sample_size_app, std::optional<qint64>(100000));
        QVERIFY(!s.result()->conn_conf->sampling_method);
    }

    // Each OK hands out a configuration of its own with the chosen sampling; neither a later
    // click nor a later OK changes it. The saved connection's settings take each chosen path
    // but never a result's sampling, which a later double click would otherwise load with.
    void each_result_is_a_copy_of_its_own() {
        // Kept here so that the saved settings can be compared with the results after each OK.
        auto conn = saved_local_conn();
        Source s = open(task(Explore2Mode::LOAD), conn);
        s.click(data(QStringLiteral("store_orders.csv")));
        // The proposed sampling, changed by hand to a random sample of 7 rows.
        const auto random =
            s.mgr->conn_widget->sample_options_widget->get_selected_sample_options()->clone();
        // The changes go to a clone, so the options held by the panel stay as they were until
        // show() hands the changed ones over.
        random->sampling_method = QStringLiteral("RANDOM");
        random->sample_size_app = 7;
        s.mgr->sample_options_widget_mgr->show(random);
        s.press_ok();
        QCOMPARE(s.ok->size(), 1);
        // Holds on to the first result while later OKs put new ones in the manager; the checks at
        // the end compare it with the latest.
        const auto first = s.result();
        QVERIFY(first);
        QCOMPARE(first->conn_conf->file_path_attr(),
                 std::optional<QString>(data(QStringLiteral("store_orders.csv"))));
        QCOMPARE(first->conn_conf->sampling_method, std::optional<QString>("RANDOM"));
        QCOMPARE(first->conn_conf->sample_size_app, std::optional<qint64>(7));
        QVERIFY(first->conn_conf != conn->conn_conf());
        QVERIFY(first->sample_options && first->eng_conf);
        // The row count of the preview survives the change by hand, since the clone took it over
        // with the other options.
        QCOMPARE(first->sample_options->total_rows, std::optional<qint64>(40));
        QVERIFY(!first->node);
        QCOMPARE(conn->conn_conf()->file_path_attr(),
                 std::optional<QString>(data(QStringLiteral("store_orders.csv"))));
        // The saved settings took the path, as checked just above, but neither RANDOM nor the 7
        // rows.
        QVERIFY(!conn->conn_conf()->sampling_method);
        QVERIFY(!conn->conn_conf()->sample_size_app);
        // A double click loads with the default sampling, whatever the last OK chose.
        s.click(data(QStringLiteral("other.csv")), true);
        QCOMPARE(s.ok->size(), 2);
        QVERIFY(!s.result()->conn_conf->sampling_method);
        // Unlike OK after a single click, which sets a size of 100,000, a double click leaves the
        // size unset.
        QVERIFY(!s.result()->conn_conf->sample_size_app);
        QCOMPARE(*s.result()->sample_options, quorvancore::SampleOptions());
        s.click(data(QStringLiteral("other.csv")));
        s.press_ok();
        QCOMPARE(s.ok->size(), 3);
        // After two more results for other.csv the first one still names store_orders.csv. With a
        // shared configuration it would have followed the later clicks.
        QCOMPARE(first->conn_conf->file_path_attr(),
                 std::optional<QString>(data(QStringLiteral("store_orders.csv"))));
        QCOMPARE(s.result()->conn_conf->file_path_attr(),
                 std::optional<QString>(data(QStringLiteral("other.csv"))));
        QCOMPARE(conn->conn_conf()->file_path_attr(),
                 std::optional<QString>(data(QStringLiteral("other.csv"))));
        QVERIFY(!conn->conn_conf()->sampling_method);
    }

    // OK takes the box as typed, an empty or blank one too, and the box wins over the tree. In a
    // load the worksheet cannot open an empty path, so it goes to the desktop's opener, which
    // only logs; in the other tasks the text is the path handed on.
    void ok_takes_the_box_as_typed_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("handed_on");
        QTest::newRow("load") << int(Explore2Mode::LOAD) << false;
        QTest::newRow("save") << int(Explore2Mode::SAVE) << true;
        QTest::newRow("select path") << int(Explore2Mode::SELECT_PATH) << true;
    }
    void ok_takes_the_box_as_typed() {
        QFETCH(int, mode);
        QFETCH(bool, handed_on);
        Source s = open(task(Explore2Mode(mode)));
        s.click(data(QStringLiteral("store_orders.csv")));
        // Counts only the results handed on, so it stays 0 in a load and reaches 2 after the two
        // blank texts in the other modes.
        qsizetype results = 0;
        // The three spaces must come back as three spaces, which shows that the text is not
        // trimmed on its way.
        for (const QString& blank : {QString(), QStringLiteral("   ")}) {
            s.key_box().setText(blank);
            qvn_test::ModalCloser closer;
            s.press_ok();
            QCOMPARE(closer.seen.size(), 0);
            if (handed_on) {
                QCOMPARE(s.ok->size(), ++results);
                QCOMPARE(s.result()->conn_conf->file_path_attr(), std::optional<QString>(blank));
            }
        }
        QCOMPARE(s.ok->size(), results);
        // Tests the manager's own pointer and not result(), which would also be null for a result
        // of another type.
        QCOMPARE(bool(s.mgr->explore2_result), handed_on);
        // A path that does not exist, while the tree still stands on store_orders.csv. It is
        // handed on in each mode, a load included, so the count ends at 1 for a load and at 3 for
        // the others.
        const QString typed = data(QStringLiteral("exports/new.csv"));
        s.key_box().setText(typed);
        s.press_ok();
        QCOMPARE(s.ok->size(), results + 1);
        QCOMPARE(s.result()->conn_conf->file_path_attr(), std::optional<QString>(typed));
    }

    // A double click on a folder does nothing; in a save task any file is taken at once, with
    // default sampling.
    void double_clicks() {
        Source s = open(task(Explore2Mode::SAVE, QStringLiteral("out.csv")));
        const QString folder = data(QStringLiteral("exports"));
        // The signal is emitted by hand with an element built here, so the source's own handler is
        // tested without what the tree view does on a double click.
        s.tree().events->on_nav_element_double_clicked(std::make_shared<QVNDirectoryTreeElement>(
            QStringLiteral("exports"), folder, QString(), std::nullopt, true, std::nullopt,
            QList<QVNDirectoryTreeElementPtr>{}, true));
        QCOMPARE(s.ok->size(), 0);
        s.click(data(QStringLiteral("notes.md")), true);
        QCOMPARE(s.ok->size(), 1);
        // The path is that of the clicked file; the task's default name out.csv plays no part when
        // a file is taken this way.
        QCOMPARE(s.result()->conn_conf->file_path_attr(),
                 std::optional<QString>(data(QStringLiteral("notes.md"))));
        QVERIFY(*s.result()->sample_options == quorvancore::SampleOptions());
    }

    // Reload hides preview and sampling; the boxes follow the task, the typed key stays.
    void reload_follows_the_task_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("boxes_shown");
        QTest::newRow("load") << int(Explore2Mode::LOAD) << false;
        QTest::newRow("save") << int(Explore2Mode::SAVE) << true;
    }
    void reload_follows_the_task() {
        QFETCH(int, mode);
        QFETCH(bool, boxes_shown);
        Source s = open(task(Explore2Mode(mode)));
        s.click(data(QStringLiteral("store_orders.csv")));
        // The spaces around the word make trimming visible: get_selected_key() has to return them
        // after the reload.
        s.key_box().setText(QStringLiteral(" typed "));
        s.mgr->refresh();
        ScoutConnBaseWidget& panel = *s.mgr->conn_widget;
        QVERIFY(!panel.preview_widget->isVisible());
        QVERIFY(!panel.sample_options_widget->isVisible());
        QCOMPARE(s.key_box().isVisible(), boxes_shown);
        QCOMPARE(panel.action_buttons_widget->isVisible(), boxes_shown);
        QCOMPARE(s.mgr->get_selected_key(), std::optional<QString>(QStringLiteral(" typed ")));
        s.key_box().clear();
        // With an empty box the selected key falls back to the home folder and is neither empty
        // nor unset.
        QCOMPARE(s.mgr->get_selected_key(), std::optional<QString>(QDir::homePath()));
        // After the events are gone, a click reaches the source no more.
        s.mgr->_un_register_events();
        // Unregistering a second time must do no harm, so the call can be repeated by whoever
        // closes the source.
        s.mgr->_un_register_events();
        s.tree().events->on_nav_element_selected(std::make_shared<QVNDirectoryTreeElement>(
            QStringLiteral("notes.md"), data(QStringLiteral("notes.md")), QString(), std::nullopt,
            false, std::nullopt, QList<QVNDirectoryTreeElementPtr>{}, true));
        // The box was cleared above, so a handler that was still connected would have put the path
        // of notes.md here.
        QCOMPARE(s.key_box().text(), QString());
    }

    void the_panel_has_its_form() {
        Source s = open(task(Explore2Mode::LOAD));
        ScoutConnBaseWidget& panel = *s.mgr->conn_widget;
        // The worker part exists in this panel as well but stays hidden, as local files need no
        // worker.
        QVERIFY(panel.wn_widget && !panel.wn_widget->isVisible());
        QVERIFY(!panel.node() && !panel.webs_client_mgr && !panel.conn);
        auto* nav = qobject_cast<ScoutLocalFileConnNavWidget*>(panel.navigation_widget);
        QVERIFY(nav);
        QCOMPARE(nav->objectName(), QStringLiteral("scout_local_file_nav_widget"));
        auto* layout = qobject_cast<QVBoxLayout*>(nav->layout());
        QVERIFY(layout);
        QCOMPARE(layout->objectName(), QStringLiteral("scout_local_file_nav_vl"));
        QCOMPARE(layout->contentsMargins(), QMargins(12, 0, 12, 0));
        QCOMPARE(layout->spacing(), 0);
        QCOMPARE(layout->count(), 1);
        QCOMPARE(layout->itemAt(0)->widget(), static_cast<QWidget*>(nav->tree_nav_widget));
        // The order matters to the user: the tree comes first and the preview second, with nothing
        // else in the splitter.
        QCOMPARE(panel.conn_splitter->count(), 2);
        QCOMPARE(panel.conn_splitter->widget(0), static_cast<QWidget*>(nav));
        QCOMPARE(panel.conn_splitter->widget(1), static_cast<QWidget*>(panel.preview_widget));
        QCOMPARE(s.mgr->scout_tree_type, ScoutTree::LOCAL_FILE);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the output of moc has to be included below
// it, after the full definition.
QVN_TEST_MAIN(TestScoutLocalFile)
#include "test_scout_local_file.moc"
