// SPDX-License-Identifier: GPL-3.0-or-later
// The worker-file source: the notebook rule, script names and notebook addresses as tables; then
// through the real Explore tab of a main window against a real region and worker on loopback:
// the worker's home listed, a CSV previewed and opened as a worksheet on that worker, a listed
// folder previewed, other files opening notebook tabs at encoded addresses, a script's two
// streams shown, a root run refused where the region forbids it, a script's output past the
// worker's memory told in the worker's words, and an explorer opened before a region restart
// that lists and uploads on the port its worker came back on.
// Members past the public ones are read through the explorer's probe (scout_probe.h).
#include "support/qvn_test_gui.h"
#include "support/region_fixture.h"
#include "support/scout_file_fixture.h"
#include "support/scout_form_probe.h"
#include "support/scout_probe.h"
#include "support/tab_probe.h"

#include "browser/browser_tab.h"
#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "mainwin/main_frame.h"
#include "quorvan/mainwin/mainwin_test_util.h"
#include "scout/sample_options.h"
#include "scout/scout_common.h"
#include "scout/scout_conn_tree.h"
#include "scout/scout_panel.h"
#include "scout/scout_preview.h"
#include "scout/scout_tab.h"
#include "scout/scout_tree_nav.h"
#include "scout/scout_wn_file.h"
#include "scout/scout_worker_node.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/net/file_transfer_mgr.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "transfer/file_shuttle_tab.h"
#include "worksheet/worksheet_page.h"

#include "scout/ui_form_scout_preview_widget.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <csignal>
#include <sys/resource.h>

using namespace quorvan;
using namespace quorvan::scout;
using qvn_test::ModalCloser;
using qvn_test::RegionFixture;

namespace {

constexpr int WAIT_MSEC = 60000;

ExploreConnTreeElementPtr find_element(const QList<ExploreConnTreeElementPtr>& elements,
                                       const QString& name) {
    for (const ExploreConnTreeElementPtr& e : elements) {
        if (e->name == name)
            return e;
        if (ExploreConnTreeElementPtr found = find_element(e->sub_elements, name))
            return found;
    }
    return nullptr;
}

// Answers the root question with `answer`; message boxes are recorded and closed.
ModalCloser run_as(const QString& answer) {
    return ModalCloser(ModalCloser::key(Qt::Key_Escape), [answer](QWidget* w) {
        if (auto* dialog = qobject_cast<QInputDialog*>(w)) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Run Script Dialog"));
            QCOMPARE(dialog->labelText(), QStringLiteral("Run As Sudo?"));
            QCOMPARE(dialog->comboBoxItems(), (QStringList{"No", "Yes"}));
            QCOMPARE(dialog->textValue(), QStringLiteral("No"));
            dialog->setTextValue(answer);
            dialog->accept();
        }
    });
}

// What the boxes said.
QStringList said(const ModalCloser& closer) {
    QStringList out;
    for (const auto& seen : closer.seen)
        if (seen.is_message_box)
            out << seen.text + QStringLiteral("|") + seen.detailed_text;
    return out;
}

// The process of this machine whose arguments end in `ending` (a script's path), or 0.
qint64 running_script(const QByteArray& ending) {
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (!entry.toLongLong() || !cmdline.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& arg : cmdline.readAll().split('\0'))
            if (arg.endsWith(ending))
                return entry.toLongLong();
    }
    return 0;
}

qint64 status_field(qint64 pid, const QByteArray& field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

qint64 parent_of(qint64 pid) {
    return status_field(pid, "PPid:");
}

// Bounds a running process's address space to `room` bytes beyond what it maps now, as a
// region bounds a worker's; false when it cannot.
bool bound_address_space(qint64 pid, qint64 room) {
    rlimit bound{};
    if (::prlimit(pid_t(pid), RLIMIT_AS, nullptr, &bound) != 0)
        return false;
    bound.rlim_cur = rlim_t(status_field(pid, "VmSize:") * 1024 + room);
    return ::prlimit(pid_t(pid), RLIMIT_AS, &bound, nullptr) == 0;
}

} // namespace

// The run's two boxes: "Starting running script", then its end. A run that ends while the first
// is still up shows its end over it, so the end may be seen first.
static QString after_the_start(const QStringList& boxes) {
    const QString start = QStringLiteral("Starting running script|");
    if (boxes.size() != 2 || !boxes.contains(start))
        return QStringLiteral("not a start and an end: ") + boxes.join(QLatin1Char(';'));
    return boxes.at(0) == start ? boxes.at(1) : boxes.at(0);
}

class TestScoutWnFile : public QObject {
    Q_OBJECT

    RegionFixture region_fixture_;
    QList<quorvancore::K8sConfigPtr> configs_;
    CloudRegionPtr region_;
    CloudNodePtr worker_;
    QString home_; // the worker's home on this machine; its paths show it as /home/ubuntu
    std::unique_ptr<MainWin> win_;

    TabKeeper& keeper() { return *win_->tab_keeper(); }
    ScoutTab& tab() { return qvn_test::explore_tab(*win_); }
    // The worker's files, opened as the user opens them: a click on the worker in the tree.
    std::shared_ptr<ScoutWnFileConnMgr> source() {
        ScoutTab& t = tab();
        if (auto shown =
                std::dynamic_pointer_cast<ScoutWnFileConnMgr>(ScoutTabProbe::current_conn_mgr(t)))
            return shown;
        ExploreConnTreeElementPtr element;
        QElapsedTimer waited;
        waited.start();
        while (!element && waited.elapsed() < WAIT_MSEC) {
            element = find_element(ScoutTabProbe::scout_panel(t)->conn_tree_widget->root_elements(),
                                   QStringLiteral("Worker-1"));
            if (!element)
                QTest::qWait(20);
        }
        if (!element)
            return nullptr;
        ScoutPanelMgrProbe::on_conn_tree_item_clicked(ScoutTabProbe::scout_panel_mgr(t), element);
        std::shared_ptr<ScoutWnFileConnMgr> opened;
        waited.restart();
        while (!opened && waited.elapsed() < WAIT_MSEC) {
            opened =
                std::dynamic_pointer_cast<ScoutWnFileConnMgr>(ScoutTabProbe::current_conn_mgr(t));
            if (!opened)
                QTest::qWait(20);
        }
        return opened;
    }
    static ScoutTreeNavWidget& tree(ScoutWnFileConnMgr& s) {
        return *s.tree_nav_widget_mgr->tree_nav_widget;
    }
    static QModelIndex index_of(ScoutTreeNavWidget& tree, const QString& key) {
        return qvn_test::tree_index(tree, key);
    }
    // Opens the folder and waits for its listing.
    static bool open_folder(ScoutTreeNavWidget& tree, const QString& key) {
        QElapsedTimer waited;
        waited.start();
        while (!index_of(tree, key).isValid() && waited.elapsed() < WAIT_MSEC)
            QTest::qWait(20);
        if (!tree.go_to_path(key))
            return false;
        while (waited.elapsed() < WAIT_MSEC) {
            const QModelIndex i = index_of(tree, key);
            auto* node = i.isValid() ? static_cast<QVNDirectoryTreeNode*>(OutlineModel::get_node(i))
                                     : nullptr;
            if (node && node->element().children_loaded)
                return true;
            QTest::qWait(20);
        }
        return false;
    }
    static void click(ScoutTreeNavWidget& tree, const QString& key, bool twice = false) {
        qvn_test::click_tree_row(tree, key, twice);
    }
    // Presses the tab's Reload and waits for the new top level: until it is bound, the old
    // tree, its folders still open, is what shows.
    bool reload(ScoutTreeNavWidget& tree) {
        QSignalSpy bound(tree.events.get(), &ScoutTreeNavWidgetEvents::_on_load_completed);
        TabProbe::_find_action(tab(), ScoutTabProbe::ACTION_NAME_RELOAD)->on_action();
        return bound.count() > 0 || bound.wait(WAIT_MSEC);
    }

private slots:
    void notebook_rule_data() {
        QTest::addColumn<std::optional<QString>>("path");
        QTest::addColumn<bool>("notebook");
        const auto p = [](const char* text) { return std::optional<QString>(QString(text)); };
        QTest::newRow("notebook") << p("/home/ubuntu/report.ipynb") << true;
        QTest::newRow("settings") << p("/home/ubuntu/config.json") << true;
        QTest::newRow("text") << p("/home/ubuntu/notes.txt") << true;
        QTest::newRow("csv") << p("/home/ubuntu/sales.csv") << false;
        // The data endings are compared as written.
        QTest::newRow("csv in capitals") << p("/home/ubuntu/SALES.CSV") << true;
        QTest::newRow("parquet") << p("/home/ubuntu/part-0.parquet") << false;
        QTest::newRow("parquet in capitals") << p("/home/ubuntu/PART-0.Parquet") << true;
        QTest::newRow("parquet without its dot") << p("/home/ubuntu/notes.myparquet") << false;
        QTest::newRow("workbook") << p("/home/ubuntu/book.xlsx") << false;
        QTest::newRow("worksheet file") << p("/home/ubuntu/sales.qvn") << false;
        QTest::newRow("worksheet file in capitals") << p("/home/ubuntu/SALES.QVN") << true;
        QTest::newRow("no extension") << p("/home/ubuntu/README") << false;
        QTest::newRow("folder") << p("/home/ubuntu/data/") << false;
        QTest::newRow("folder with a dot") << p("/home/ubuntu/v1.2/") << false;
        QTest::newRow("empty") << p("") << false;
        QTest::newRow("none") << std::optional<QString>() << false;
    }
    void notebook_rule() {
        QFETCH(std::optional<QString>, path);
        QFETCH(bool, notebook);
        QCOMPARE(ScoutWnFileConnMgr::_can_be_opened_with_notebook(path), notebook);
    }

    void script_names_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("script");
        QTest::newRow("shell") << "/home/ubuntu/run.sh" << true;
        QTest::newRow("python") << "/home/ubuntu/run.py" << true;
        QTest::newRow("command") << "/home/ubuntu/run.command" << true;
        QTest::newRow("two suffixes") << "/home/ubuntu/archive.tar.sh" << true;
        QTest::newRow("capitals") << "/home/ubuntu/run.SH" << false;
        QTest::newRow("mixed case") << "/home/ubuntu/run.Sh" << false;
        QTest::newRow("only a suffix") << "/home/ubuntu/.sh" << false;
        QTest::newRow("folder") << "/home/ubuntu/tools.sh/" << false;
        QTest::newRow("home") << "/home/ubuntu" << false;
        QTest::newRow("other kind") << "/home/ubuntu/notes.txt" << false;
    }
    void script_names() {
        QFETCH(QString, path);
        QFETCH(bool, script);
        QCOMPARE(ScoutWnFileConnMgr::is_script_path(path), script);
    }

    void notebook_addresses_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url_suffix");
        const auto s = [](const char* text) { return QString::fromUtf8(text); };
        QTest::newRow("below home") << "/home/ubuntu/notes/a.ipynb" << s("doc/tree/notes/a.ipynb");
        QTest::newRow("blank and hash")
            << "/home/ubuntu/a b#1.json" << s("doc/tree/a%20b%231.json");
        QTest::newRow("query and percent")
            << "/home/ubuntu/q?x=1&y=%41.txt" << s("doc/tree/q%3Fx%3D1%26y%3D%2541.txt");
        QTest::newRow("home again further on")
            << "/home/ubuntu/x/home/ubuntu/y.txt" << s("doc/tree/x/home/ubuntu/y.txt");
        // Any other path goes as it stands.
        QTest::newRow("outside home") << "/data/x.json" << s("doc/tree//data/x.json");
        QTest::newRow("a look-alike home")
            << "/home/ubuntux/a.json" << s("doc/tree//home/ubuntux/a.json");
        QTest::newRow("relative") << "home/ubuntu/a.json" << s("doc/tree/home/ubuntu/a.json");
        QTest::newRow("outside home, encoded") << "/tmp/a#b.txt" << s("doc/tree//tmp/a%23b.txt");
    }
    void notebook_addresses() {
        QFETCH(QString, path);
        QFETCH(QString, url_suffix);
        QCOMPARE(ScoutWnFileConnMgr::notebook_url_suffix(path), url_suffix);
    }

    // Which selections preview: every file, and a folder once its listing shows children.
    void which_selections_preview_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("is_folder");
        QTest::addColumn<int>("children"); // -1: not listed yet
        QTest::addColumn<bool>("previewed");
        QTest::newRow("csv") << "/home/ubuntu/a.csv" << false << 0 << true;
        QTest::newRow("text") << "/home/ubuntu/notes.txt" << false << 0 << true;
        QTest::newRow("no extension") << "/home/ubuntu/README" << false << 0 << true;
        QTest::newRow("folder not listed") << "/home/ubuntu/data/" << true << -1 << false;
        QTest::newRow("empty folder") << "/home/ubuntu/data/" << true << 0 << false;
        QTest::newRow("folder with children") << "/home/ubuntu/data/" << true << 1 << true;
    }
    void which_selections_preview() {
        QFETCH(QString, key);
        QFETCH(bool, is_folder);
        QFETCH(int, children);
        QFETCH(bool, previewed);
        QList<QVNDirectoryTreeElementPtr> sub;
        for (int i = 0; i < children; ++i)
            sub << std::make_shared<QVNDirectoryTreeElement>(
                QStringLiteral("a.csv"), key + QStringLiteral("a.csv"), key, std::nullopt, false,
                std::nullopt, QList<QVNDirectoryTreeElementPtr>{}, true);
        const QVNDirectoryTreeElement element(QStringLiteral("x"), key, QString(), std::nullopt,
                                              is_folder, std::nullopt, sub, children >= 0);
        QCOMPARE(ScoutWnFileConnMgr::_preview_allowed_for(element), previewed);
    }

    void initTestCase() {
        qvn_test::RegionDesktop made;
        const QString failed = qvn_test::set_up_region_desktop(region_fixture_, configs_, made);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        region_ = made.region;
        worker_ = made.worker();
        home_ = qvn_test::worker_home(region_fixture_, worker_);
        QVERIFY2(QFileInfo(home_).isDir(), qPrintable(home_));
        QByteArray csv = "order_id,store\n";
        for (int i = 1; i <= 12; ++i)
            csv += QByteArray::number(i) + ",Store " + QByteArray::number(i % 3) + "\n";
        qvn_test::make_file(home_ + QStringLiteral("/data/store_orders.csv"), csv);
        qvn_test::make_file(home_ + QStringLiteral("/report.ipynb"), "{\"cells\": []}\n");
        qvn_test::make_file(home_ + QStringLiteral("/a b#1.json"), "{}\n");
        qvn_test::make_file(home_ + QStringLiteral("/both.sh"), "echo to-out\necho to-err >&2\n");
        // 1 GiB of output, once the test has bounded the process that reads it.
        qvn_test::make_file(
            home_ + QStringLiteral("/flood.py"),
            "import os, sys, time\n"
            "while not os.path.exists(os.path.join(os.path.dirname(__file__), 'flood.go')):\n"
            "    time.sleep(0.02)\n"
            "for _ in range(1024):\n"
            "    sys.stdout.write('x' * (1 << 20))\n");
        // More output than one answer carries, well within the worker's memory.
        qvn_test::make_file(home_ + QStringLiteral("/wide.py"),
                            "import sys\nsys.stdout.write('x' * (9 << 20))\n");

        win_ = qvn_test::explore_main_win();
    }

    void cleanupTestCase() {
        if (win_) {
            QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::page_loading(*win_), WAIT_MSEC);
            win_.reset();
        }
        quorvancore::CloudRegions::set_k8s_config_source({});
        quorvancore::CloudRegions::reset_region_list();
        region_fixture_.stop();
    }

    // The panel keeps its worker header, fixed on the source's worker, over the form's tree.
    void the_panel_is_fixed_on_its_worker() {
        ModalCloser closer; // no box may block the case
        const auto s = source();
        QVERIFY(s);
        QCOMPARE(s->scout_tree_type, ScoutTree::WN_FILE);
        ScoutConnBaseWidget& panel = *s->conn_widget;
        QVERIFY(panel.wn_widget->isVisible());
        QVERIFY(!panel.wn_widget->findChild<QComboBox*>(QStringLiteral("worker_node_combo"))
                     ->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(
            panel.wn_widget->findChild<QComboBox*>(QStringLiteral("worker_node_combo"))
                ->currentText()
                .startsWith(QLatin1String("Worker-1")),
            true, WAIT_MSEC);
        QCOMPARE(panel.node(), s->node);
        QVERIFY(!panel.conn);
        auto* nav = qobject_cast<ScoutWnFileConnNavWidget*>(panel.navigation_widget);
        QVERIFY(nav);
        QCOMPARE(nav->webs_client_mgr, s->webs_client_mgr);
        QCOMPARE(nav->objectName(), QStringLiteral("scout_worker_file_nav_widget"));
        auto* layout = qobject_cast<QVBoxLayout*>(nav->layout());
        QVERIFY(layout);
        QCOMPARE(layout->objectName(), QStringLiteral("scout_worker_file_nav_vl"));
        const int side = nav->style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
        QCOMPARE(layout->contentsMargins(), QMargins(side, 0, side, 0));
        QCOMPARE(layout->count(), 1);
        QCOMPARE(layout->itemAt(0)->widget(), static_cast<QWidget*>(nav->tree_nav_widget));
        QCOMPARE(s->get_selected_key(), std::optional<QString>(QStringLiteral("/home/ubuntu")));
    }

    // The home is listed; a CSV previews on the worker and OK opens it there as a worksheet.
    void a_csv_is_previewed_and_opened_on_the_worker() {
        ModalCloser closer; // no box may block the case
        const auto s = source();
        QVERIFY(s);
        ScoutTreeNavWidget& t = tree(*s);
        const QString data = QStringLiteral("/home/ubuntu/data/");
        QVERIFY(open_folder(t, data));
        QVERIFY(index_of(t, QStringLiteral("/home/ubuntu/report.ipynb")).isValid());
        const QString csv = data + QStringLiteral("store_orders.csv");
        click(t, csv);
        ScoutConnBaseWidget& panel = *s->conn_widget;
        QCOMPARE(panel.selected_key_widget->selected_key(), csv);
        QVERIFY(panel.action_buttons_widget->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(panel.sample_options_widget->isVisible(), WAIT_MSEC);
        QVERIFY(panel.preview_widget->isVisible());
        QAbstractItemModel* preview = form_of(*panel.preview_widget).table_view->model();
        QVERIFY(preview);
        QCOMPARE(preview->rowCount(), 12);
        QCOMPARE(panel.sample_options_widget->get_selected_sample_options()->total_rows,
                 std::optional<qint64>(12));
        const auto before = keeper().tab_list().size();
        QTest::mouseClick(
            panel.action_buttons_widget->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))
                ->button(QDialogButtonBox::Ok),
            Qt::LeftButton);
        QCOMPARE(keeper().tab_list().size(), before + 1);
        auto* page = qobject_cast<WorksheetPage*>(keeper().get_current_tab());
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::page_loading(*win_), WAIT_MSEC);
        QVERIFY(page->wsm && page->wsm->node());
        QCOMPARE(page->wsm->node()->instance_id(), worker_->instance_id());
        // The chosen path is written into the saved connection's settings; the worksheet's
        // source is a copy of its own.
        QCOMPARE(s->conn->conn_conf()->file_path_attr(), std::optional<QString>(csv));
        const auto* result = dynamic_cast<const Explore2Result*>(s->explore2_result.get());
        QVERIFY(result && result->conn_conf != s->conn->conn_conf());
    }

    void pictures_of_the_worker_files() {
        ModalCloser closer; // no box may block the case
        const auto s = source();
        QVERIFY(s);
        ScoutTreeNavWidget& t = tree(*s);
        const QString csv = QStringLiteral("/home/ubuntu/data/store_orders.csv");
        QVERIFY(open_folder(t, QStringLiteral("/home/ubuntu/data/")));
        for (const bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            // Widgets with style sheets take the palette when polished, as at a dark start.
            QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
            tab();
            s->conn_widget->sample_options_widget->setVisible(false);
            click(t, csv);
            QTRY_VERIFY_WITH_TIMEOUT(s->conn_widget->sample_options_widget->isVisible(), WAIT_MSEC);
            QVERIFY(qvn_test::screenshot(win_.get(), dark ? QStringLiteral("scout_wn_file_dark")
                                                          : QStringLiteral("scout_wn_file_light")));
        }
    }

    // Files that are no data source open notebook tabs at their encoded address, no worksheet.
    void other_files_open_in_the_notebook() {
        ModalCloser closer; // no box may block the case
        const auto s = source();
        QVERIFY(s);
        ScoutTreeNavWidget& t = tree(*s);
        QSignalSpy ok(s->events.get(), &ScoutConnMgrEvents::_on_connection_ok);
        const struct {
            const char* key;
            const char* url_suffix;
        } files[] = {{"/home/ubuntu/report.ipynb", "doc/tree/report.ipynb"},
                     {"/home/ubuntu/a b#1.json", "doc/tree/a%20b%231.json"}};
        for (const auto& f : files) {
            QTRY_VERIFY_WITH_TIMEOUT(index_of(t, QString::fromUtf8(f.key)).isValid(), WAIT_MSEC);
            const auto before = keeper().tab_list().size();
            click(t, QString::fromUtf8(f.key), true);
            QCOMPARE(keeper().tab_list().size(), before + 1);
            auto* notebook = qobject_cast<ExtSvcNodeTab*>(keeper().get_current_tab());
            QVERIFY(notebook);
            QCOMPARE(notebook->svc_name, QStringLiteral("jupyter_lab"));
            QCOMPARE(notebook->url_suffix, QString::fromUtf8(f.url_suffix));
            QCOMPARE(notebook->node->instance_id(), worker_->instance_id());
            QVERIFY(notebook->tab_name().startsWith(QLatin1String("W-1 nb")));
            tab();
        }
        QCOMPARE(ok.size(), 0);
    }

    // Run Script shows what the script wrote to both streams; a name that is no script and an
    // empty key are refused before anything runs.
    void a_script_shows_both_streams() {
        const auto s = source();
        QVERIFY(s);
        ScoutTreeNavWidget& t = tree(*s);
        {
            ModalCloser closer = run_as(QStringLiteral("No"));
            s->conn_widget->selected_key_widget->set_selected_key(QString());
            s->on_run_script(); // the key is then the home folder
            s->conn_widget->selected_key_widget->set_selected_key(
                QStringLiteral("/home/ubuntu/report.ipynb"));
            s->on_run_script();
            QCOMPARE(
                said(closer),
                (QStringList{"You must select a script file ( .sh | .py | .command ) to run|",
                             "You must select a script file ( .sh | .py | .command ) to run|"}));
        }
        QTRY_VERIFY_WITH_TIMEOUT(index_of(t, QStringLiteral("/home/ubuntu/both.sh")).isValid(),
                                 WAIT_MSEC);
        click(t, QStringLiteral("/home/ubuntu/both.sh"));
        ModalCloser closer = run_as(QStringLiteral("No"));
        s->on_run_script();
        QTRY_VERIFY_WITH_TIMEOUT(said(closer).size() == 2, WAIT_MSEC);
        const QString finished = after_the_start(said(closer));
        QVERIFY2(finished.contains(QLatin1String("std err: to-err")), qPrintable(finished));
        QVERIFY2(finished.contains(QLatin1String("std out: to-out")), qPrintable(finished));
    }

    // The region forbids root: "Yes" reaches the worker, whose refusal the user sees.
    // A folder is previewed once its listing shows it holds something: the worker, which has
    // no table for it, says so in the pane, and no box is shown.
    void a_listed_folder_is_previewed() {
        ModalCloser closer;
        const auto s = source();
        QVERIFY(s);
        ScoutTreeNavWidget& t = tree(*s);
        const QString data = QStringLiteral("/home/ubuntu/data/");
        QVERIFY(open_folder(t, data));
        ScoutConnBaseWidget& panel = *s->conn_widget;
        click(t, data + QStringLiteral("store_orders.csv"));
        QTRY_VERIFY_WITH_TIMEOUT(panel.preview_widget->isVisible(), WAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(form_of(*panel.preview_widget).table_view->isEnabled(), WAIT_MSEC);
        click(t, data);
        QCOMPARE(panel.selected_key_widget->selected_key(), data);
        QVERIFY(panel.preview_widget->isVisible());
        QPlainTextEdit* text = form_of(*panel.preview_widget).text_edit;
        QTRY_VERIFY_WITH_TIMEOUT(text->isVisible() && text->toPlainText().contains(data),
                                 WAIT_MSEC);
        QVERIFY(!panel.sample_options_widget->isVisible());
        QCOMPARE(said(closer), QStringList());
    }

    // Upload goes to the selected key as it stands (a file's too); into a folder the tree is
    // not reloaded for it, and a Reload shows it.
    void an_upload_lands_in_the_selected_folder_and_shows() {
        const auto s = source();
        QVERIFY(s);
        ScoutTreeNavWidget& t = tree(*s);
        const QString data = QStringLiteral("/home/ubuntu/data/");
        QVERIFY(open_folder(t, data));
        QTemporaryDir local;
        QVERIFY(local.isValid());
        const QString file = local.filePath(QStringLiteral("arrived.csv"));
        qvn_test::make_file(file, "a,b\n1,2\n");
        app_status_glbl().last_used_folder = local.path();
        QList<HubFileTransferDefPtr> asked;
        QObject context;
        app_status_glbl().signals_->connect_to_on_file_transfer_request(
            [&asked](const HubFileTransferDefPtr& d) { asked << d; }, &context);
        const auto upload = [this, &file] {
            ModalCloser pick({}, [&file](QWidget* w) {
                if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
                    qvn_test::choose_file(dialog, file);
                }
            });
            TabProbe::_find_action(tab(), ScoutTabProbe::ACTION_NAME_UPLOAD_FILES)->on_action();
        };
        click(t, data + QStringLiteral("store_orders.csv"));
        upload();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first()->target_dir_path, data + QStringLiteral("store_orders.csv"));
        app_status_glbl().signals_->on_close_tab(keeper().get_current_tab());
        click(t, data);
        upload();
        QCOMPARE(asked.size(), 2);
        QString target = asked.last()->target_dir_path;
        while (target.endsWith(QLatin1Char('/')))
            target.chop(1);
        QCOMPARE(target, QStringLiteral("/home/ubuntu/data"));
        auto* shuttle = qobject_cast<FileShuttleTab*>(keeper().get_current_tab());
        QVERIFY(shuttle);
        ModalCloser boxes; // the transfer's own boxes
        QTRY_VERIFY_WITH_TIMEOUT(shuttle->ui->start_transfer_button->isEnabled(), WAIT_MSEC);
        QTest::mouseClick(shuttle->ui->start_transfer_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home_ + QStringLiteral("/data/arrived.csv")),
                                 WAIT_MSEC);
        QVERIFY(!index_of(t, data + QStringLiteral("arrived.csv")).isValid());
        QVERIFY(reload(t));
        QVERIFY(!index_of(t, data + QStringLiteral("arrived.csv")).isValid());
        QVERIFY(open_folder(t, data));
        QTRY_VERIFY_WITH_TIMEOUT(index_of(t, data + QStringLiteral("arrived.csv")).isValid(),
                                 WAIT_MSEC);
    }

    void root_where_forbidden_shows_the_refusal() {
        const auto s = source();
        QVERIFY(s);
        s->conn_widget->selected_key_widget->set_selected_key(
            QStringLiteral("/home/ubuntu/both.sh"));
        ModalCloser closer = run_as(QStringLiteral("Yes"));
        s->on_run_script();
        QTRY_VERIFY_WITH_TIMEOUT(said(closer).size() == 2, WAIT_MSEC);
        const QString finished = after_the_start(said(closer));
        QVERIFY2(finished.contains(
                     QLatin1String("Running scripts as root is not allowed on this Worker")),
                 qPrintable(finished));
        QVERIFY(!finished.contains(QLatin1String("to-out")));
    }

    // Run Script on a .py file whose output is more than the worker's engine process may hold
    // (bounded as a region bounds a worker of a size), or more than one answer carries, fails in
    // the worker's own words, on the script's error output and in the log: it ended with both
    // streams empty and "None" or what was run for its cause.
    void a_script_printing_past_what_the_worker_sends_fails_in_its_words_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("bounded"); // waits for its go while its engine is bounded
        QTest::addColumn<QString>("reason");
        QTest::newRow("past the engine's memory")
            << "flood.py" << true
            << "The output of /home/ubuntu/flood.py is larger than the Worker's memory allows: "
               "write a large result to a file on the Worker instead";
        QTest::newRow("past one answer")
            << "wide.py" << false
            << "The answer is too large to send (9.0 MB; at most 8 MB at once): write a large "
               "result to a file on the Worker instead";
    }
    void a_script_printing_past_what_the_worker_sends_fails_in_its_words() {
        QFETCH(QString, script);
        QFETCH(bool, bounded);
        QFETCH(QString, reason);
        const auto s = source();
        QVERIFY(s);
        ScoutTreeNavWidget& t = tree(*s);
        const QString path = QStringLiteral("/home/ubuntu/") + script;
        QTRY_VERIFY_WITH_TIMEOUT(index_of(t, path).isValid(), WAIT_MSEC);
        click(t, path);
        qvn_test::LogCapture log;
        ModalCloser closer = run_as(QStringLiteral("No"));
        TabProbe::_find_action(tab(), ScoutTabProbe::ACTION_NAME_RUN_SCRIPT)->on_action();
        if (bounded) {
            // The script waits for its go; its parent is the engine process that reads its
            // output.
            qint64 engine = 0;
            QTRY_VERIFY_WITH_TIMEOUT(
                (engine = parent_of(running_script(QByteArray("/") + script.toUtf8()))) > 0,
                WAIT_MSEC);
            QVERIFY(bound_address_space(engine, 256LL << 20));
            qvn_test::make_file(home_ + QStringLiteral("/flood.go"), "");
        }
        QTRY_VERIFY_WITH_TIMEOUT(said(closer).size() == 2, WAIT_MSEC);
        const QString finished = after_the_start(said(closer));
        QVERIFY2(finished.startsWith(
                     QStringLiteral(
                         "Your script completed running with some potential errors or warnings.\n\n"
                         "Please check details for more information.|std err: ") +
                     reason),
                 qPrintable(finished.left(500)));
        QVERIFY2(
            log.text().contains(QStringLiteral("Error occurred while running script\n") + reason),
            qPrintable(log.text().right(2000)));
    }

    // Last, as it restarts the region: a worker that ended while its region was down comes
    // back on another port while its old one is taken by another program, and the explorer
    // opened before the restart lists and uploads there.
    void an_explorer_opened_before_a_region_restart_follows_its_worker() {
        // Boxes are recorded, none blocks the case; the upload's file dialog comes after it.
        auto closer = std::make_unique<ModalCloser>();
        const auto s = source();
        QVERIFY(s);
        ScoutTreeNavWidget& t = tree(*s);
        QVERIFY(open_folder(t, QStringLiteral("/home/ubuntu/data/")));
        const int region_port = region_fixture_.port();
        const int old_port = s->node->port();
        region_fixture_.stop();
        const QList<qint64> service =
            qvn_test::running_pids_with_args({QStringLiteral("--serve"), s->node->instance_id()});
        QCOMPARE(service.size(), 1);
        ::kill(pid_t(service.first()), SIGKILL);
        QTcpServer squatter;
        // Held as another program would hold it, once the stopped worker let it go.
        QTRY_VERIFY_WITH_TIMEOUT(squatter.isListening() ||
                                     squatter.listen(QHostAddress::LocalHost, quint16(old_port)),
                                 WAIT_MSEC);
        QVERIFY(region_fixture_.start(region_port));
        auto& registry = quorvancore::cloud_manager_glbl();
        const auto listed_elsewhere = [&] {
            registry.refresh_node_list(region_);
            const CloudNodePtr now =
                registry.find_node_by_instance_id(s->node->instance_id(), region_);
            return now && now->ready() && now->port() != old_port;
        };
        QTRY_VERIFY_WITH_TIMEOUT(listed_elsewhere(), WAIT_MSEC);

        // The listing: a file made after the restart shows on Reload.
        qvn_test::make_file(home_ + QStringLiteral("/data/after_restart.csv"), "a\n1\n");
        QVERIFY(reload(t));
        QCOMPARE(source(), s);
        QVERIFY(open_folder(t, QStringLiteral("/home/ubuntu/data/")));
        QTRY_VERIFY_WITH_TIMEOUT(
            index_of(t, QStringLiteral("/home/ubuntu/data/after_restart.csv")).isValid(),
            WAIT_MSEC);
        QCOMPARE(said(*closer), QStringList());
        closer.reset();

        // The upload, into the folder selected in the same explorer.
        click(t, QStringLiteral("/home/ubuntu/data/"));
        QTemporaryDir local;
        QVERIFY(local.isValid());
        const QString file = local.filePath(QStringLiteral("sent_after_restart.csv"));
        qvn_test::make_file(file, "a,b\n3,4\n");
        app_status_glbl().last_used_folder = local.path();
        {
            ModalCloser pick({}, [&file](QWidget* w) {
                if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
                    qvn_test::choose_file(dialog, file);
                }
            });
            TabProbe::_find_action(tab(), ScoutTabProbe::ACTION_NAME_UPLOAD_FILES)->on_action();
        }
        auto* shuttle = qobject_cast<FileShuttleTab*>(keeper().get_current_tab());
        QVERIFY(shuttle);
        ModalCloser boxes; // the transfer's own boxes
        QTRY_VERIFY_WITH_TIMEOUT(shuttle->ui->start_transfer_button->isEnabled(), WAIT_MSEC);
        QTest::mouseClick(shuttle->ui->start_transfer_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(home_ + QStringLiteral("/data/sent_after_restart.csv")), WAIT_MSEC);
        QFile sent(home_ + QStringLiteral("/data/sent_after_restart.csv"));
        QVERIFY(sent.open(QIODevice::ReadOnly));
        QCOMPARE(sent.readAll(), QByteArray("a,b\n3,4\n"));
        QCOMPARE(said(boxes), QStringList());
    }
};

QVN_TEST_MAIN(TestScoutWnFile)
#include "test_scout_wn_file.moc"
