// SPDX-License-Identifier: GPL-3.0-or-later
// The Explore tab's commands in a real main window over stand-in sources of each kind: which
// commands each source shows, the plain context menus, and copy, paste, upload and download
// down to the transfer they hand the hub, with every refusal. The parent-folder rule is checked
// on its own for both path styles.
// Members past the public ones are read through the explorer's probe (scout_probe.h).
#include "support/fake_region.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/scout_file_fixture.h"
#include "support/scout_probe.h"
#include "support/tab_probe.h"

#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "mainwin/main_frame.h"
#include "outline/outline_model_catalogue.h"
#include "quorvan/mainwin/mainwin_test_util.h"
#include "scout/scout_common.h"
#include "scout/scout_conn_base.h"
#include "scout/scout_conn_base_widget.h"
#include "scout/scout_conn_tree.h"
#include "scout/scout_panel.h"
#include "scout/scout_tab.h"
#include "scout/scout_wn_file.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/net/file_transfer_mgr.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"
#include "tabs/tab_keeper.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QTest>

using namespace quorvan;
using namespace quorvan::scout;
using quorvancore::QVNConn;
using qvn_test::FakeCloudRegion;
using qvn_test::ModalCloser;

namespace {

struct SourceSpec {
    // No value means a connection without a configuration: conn_of then leaves conn_conf unset but
    // still reports POSTGRESQL as the connection type.
    std::optional<QVNConn> kind;
    bool editable = false;
    bool install_driver = false;
    bool browser = false;
    // What the source reports as selected when its box is blank (a worker's home, say).
    std::optional<QString> fallback_key = {};
    // Left null where regions play no part. The copy and paste rows fill it in, because a transfer
    // between two different cloud regions is refused.
    CloudRegionPtr region = {};
};

} // namespace
// The macro specialises a Qt template and so must stand at global scope, which is why the unnamed
// namespace is closed and reopened around it. It has to come before the first
// addColumn<SourceSpec>, and it needs SourceSpec to stay default constructible and copyable.
Q_DECLARE_METATYPE(SourceSpec)
namespace {

// Builds the smallest configuration for a kind. Local files, worker files and S3 have their own
// classes; any other kind falls through to a relational configuration that carries the kind, so a
// further file-like kind needs its own case here.
quorvancore::ConnConfPtr conf_of(QVNConn kind) {
    switch (kind) {
    case QVNConn::LOCAL_FILE:
        return std::make_shared<quorvancore::LocalFileConnConf>();
    case QVNConn::WORKER_FILE:
        return std::make_shared<quorvancore::WorkerFileConnConf>();
    case QVNConn::S3:
        return std::make_shared<quorvancore::S3ConnConf>(quorvancore::S3ConnConf::Init{});
    default:
        return std::make_shared<quorvancore::RelationalConnConf>(kind);
    }
}

// The uuid doubles as the name. For SourceSpec{} the result has conn_type POSTGRESQL and no
// conn_conf, which is the source without settings that the paste and visibility cases rely on.
DefinedConnectionPtr conn_of(const SourceSpec& spec, const QString& uuid) {
    quorvancore::DefinedConnectionInit init;
    init.uuid = uuid;
    init.name = uuid;
    init.editable = spec.editable;
    init.region = spec.region;
    if (spec.kind)
        init.conn_conf = conf_of(*spec.kind);
    init.conn_type = spec.kind.value_or(QVNConn::POSTGRESQL);
    return std::make_shared<quorvancore::DefinedConnection>(init);
}

// A source of any kind with a bare panel whose selected-key box the test fills.
class StandInSource : public ScoutObjectStorageConnMgr {
public:
    // The base class is built before spec_, so conn_of has to read the constructor's argument and
    // not the member.
    StandInSource(const SourceSpec& spec, QWidget* holder, const QString& uuid)
        : ScoutObjectStorageConnMgr(conn_of(spec, uuid),
                                    std::make_shared<const Explore2Task>(Explore2Mode::LOAD),
                                    holder),
          spec_(spec) {}
    // Builds the panel whose selected-key box select() fills and get_selected_key() reads back, so
    // the tab sees a typed key just as it would from a user.
    ScoutConnBaseWidget* create_conn_widget() override {
        return ScoutConnBaseWidget::create<ScoutPlainConnWidget>(
            conn_holder_widget.data(), explore2_task, QStringLiteral("stand-in"),
            ScoutPlainConnWidgetOptions{.show_result_boxes = true});
    }
    // The empty overrides here and further down keep display, refresh, folder creation and
    // deletion from doing any work, so what a case observes comes from the tab's own command
    // handling.
    void on_display() override {}
    void refresh() override {}
    void _un_register_events() override {}
    bool can_install_driver() const override { return spec_.install_driver; }
    // Counts the calls in place of installing anything, so a case can tell a command that reached
    // the source from one the tab held back.
    void on_install_driver() override { ++driver_installs; }
    bool can_open_in_browser() const override { return spec_.browser; }
    // A typed key wins over the fallback. With a blank box the fallback is returned as it is, and
    // its two empty forms differ: no value means the source reports no key at all, while an empty
    // string is a reported key, such as the top of a bucket. Upload accepts the second and refuses
    // the first.
    std::optional<QString> get_selected_key() const override {
        if (const auto typed = typed_selected_key_())
            return typed;
        return spec_.fallback_key;
    }
    void on_new_folder() override {}
    void on_nav_tree_item_delete_request() override {}
    // Writes through conn_widget without a check, so the cases call it after show() has put the
    // source in the panel.
    void select(const QString& key) { conn_widget->selected_key_widget->set_selected_key(key); }

    int driver_installs = 0;

private:
    SourceSpec spec_;
};

// The uuid and name are the same for all elements, so the menu case tells them apart by comparing
// the shared pointers, not by their content.
ExploreConnTreeElementPtr element(ExploreConnTreeElementType type, bool editable = false) {
    ExploreConnTreeElementOptions o;
    o.uuid = QStringLiteral("el-1");
    o.editable = editable;
    return std::make_shared<ExploreConnTreeElement>(
        QStringLiteral("el"), std::make_shared<FakeCloudRegion>(QStringLiteral("r1")), type, o);
}

} // namespace

// All cases share one main window, built once. init() and cleanup() clear the recorded transfers
// and the opened transfer tabs, but the tab's current source and its remembered copy carry over
// from case to case, so a case that depends on either must set it first.
class TestScoutTabCommands : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWin> win_;
    // Transfers caught from the hub in order of arrival. It is emptied before each test function
    // and row, not within one, so the indexes in the upload case keep counting through its blocks.
    QList<std::shared_ptr<quorvancore::FileTransferDef>> transfers_;
    std::unique_ptr<QObject> hub_context_;

    ScoutTab& tab() { return qvn_test::explore_tab(*win_); }
    // Shows `source` as the tab's current source and lets the tab follow it.
    std::shared_ptr<StandInSource> show(const SourceSpec& spec, const QString& uuid = "src-1") {
        auto source = std::shared_ptr<StandInSource>(
            ScoutConnMgr::make<StandInSource>(spec, win_.get(), uuid));
        ScoutPanelMgrProbe::set_current_conn_mgr(ScoutTabProbe::scout_panel_mgr(tab()), source);
        // Setting the current source through the probe is not enough: the focus call is what makes
        // the tab apply its visibility rules to the new source.
        tab().gained_focus();
        return source;
    }
    // Runs the command's handler directly and not through its toolbar button. This lets the cases
    // reach refusals behind hidden buttons, such as Upload while local files are shown.
    void trigger(TabCommand command) { TabProbe::_find_action(tab(), command)->on_action(); }

private slots:
    void initTestCase() {
        win_ = qvn_test::explore_main_win(QSize());
        hub_context_ = std::make_unique<QObject>();
        // hub_context_ bounds the life of this connection. The handler captures this test object,
        // so the context is destroyed before the window is taken down.
        app_status_glbl().signals_->connect_to_on_file_transfer_request(
            [this](const HubFileTransferDefPtr& d) { transfers_ << d; }, hub_context_.get());
    }
    void cleanupTestCase() {
        hub_context_.reset();
        ScoutPanelMgrProbe::set_current_conn_mgr(ScoutTabProbe::scout_panel_mgr(tab()), nullptr);
        win_.reset();
    }
    void init() { transfers_.clear(); }
    // The transfer tabs a case opened go with it, before their preparation can report.
    void cleanup() {
        // The tabs are collected first and closed in a second loop, since closing one while
        // walking tab_list() could change the list under the iteration.
        QList<QObject*> opened;
        for (const auto& t : win_->tab_keeper()->tab_list())
            if (t->tab_name().startsWith(QStringLiteral("File Transfer")))
                opened << t.get();
        for (QObject* t : opened)
            app_status_glbl().signals_->on_close_tab(t);
    }

    void visibility_follows_the_shown_source_data() {
        // Where shown is false the spec is ignored. The names in visible must follow the order of
        // the tab's action list, because the test compares the lists in order: run_script, for
        // one, belongs between delete and deploy.
        QTest::addColumn<bool>("shown");
        QTest::addColumn<SourceSpec>("spec");
        QTest::addColumn<QStringList>("visible");
        QTest::newRow("no source") << false << SourceSpec{} << QStringList{};
        QTest::newRow("local files")
            << true << SourceSpec{.kind = QVNConn::LOCAL_FILE}
            << QStringList{"copy", "paste", "new_folder", "delete", "deploy"};
        QTest::newRow("worker files")
            << true << SourceSpec{.kind = QVNConn::WORKER_FILE}
            << QStringList{"copy",       "paste",  "upload",     "download",
                           "new_folder", "delete", "run_script", "deploy"};
        QTest::newRow("object storage")
            << true << SourceSpec{.kind = QVNConn::S3}
            << QStringList{"copy", "paste", "upload", "download", "new_folder", "deploy"};
        QTest::newRow("relational, editable")
            << true << SourceSpec{.kind = QVNConn::POSTGRESQL, .editable = true}
            << QStringList{"edit_connection", "delete_connection"};
        QTest::newRow("relational with a driver to install")
            << true << SourceSpec{.kind = QVNConn::SNOWFLAKE, .install_driver = true}
            << QStringList{"install_driver"};
        QTest::newRow("web page") << true
                                  << SourceSpec{.kind = QVNConn::POSTGRESQL, .browser = true}
                                  << QStringList{"open_in_new_tab", "open_in_browser"};
        // Editing and deleting a connection depend on the editable flag alone, so both stay
        // available when there is no configuration to read a kind from. The file commands do not.
        QTest::newRow("no configuration")
            << true << SourceSpec{.kind = std::nullopt, .editable = true}
            << QStringList{"edit_connection", "delete_connection"};
    }
    void visibility_follows_the_shown_source() {
        QFETCH(bool, shown);
        QFETCH(SourceSpec, spec);
        QFETCH(QStringList, visible);
        // Start from the opposite state, so each rule must act.
        show(SourceSpec{
            .kind = QVNConn::S3, .editable = true, .install_driver = true, .browser = true});
        // A missing source cannot go through show(), so that branch sets null and repeats the
        // focus call itself. Without the call the buttons would still show the state of the S3
        // source above.
        if (shown) {
            show(spec);
        } else {
            ScoutPanelMgrProbe::set_current_conn_mgr(ScoutTabProbe::scout_panel_mgr(tab()),
                                                     nullptr);
            tab().gained_focus();
        }
        // The names under test; other actions of the tab are left out of the comparison. A new
        // command whose visibility depends on the source has to be added here, or the rows will
        // not notice it.
        const QStringList ruled = {"copy",
                                   "paste",
                                   "upload",
                                   "download",
                                   "new_folder",
                                   "delete",
                                   "run_script",
                                   "deploy",
                                   "edit_connection",
                                   "delete_connection",
                                   "install_driver",
                                   "open_in_new_tab",
                                   "open_in_browser"};
        QStringList seen;
        // Not all actions have a toolbar button, hence the null check before visibility is asked.
        for (const auto& a : TabProbe::tab_action_list(tab()))
            if (ruled.contains(a->name) && a->toolbar_action && a->toolbar_action->isVisible())
                seen << a->name;
        QCOMPARE(seen, visible);
        // The drop-down entries are never touched by the rules.
        for (TabCommand c :
             {ScoutTabProbe::ACTION_NAME_UPLOAD_FILES, ScoutTabProbe::ACTION_NAME_DEPLOY_MODEL})
            QVERIFY(!TabProbe::_find_action(tab(), c)->toolbar_action->isVisible());
    }

    // Right clicks on the plain kinds of item: which menu opens, and its entries' states.
    void the_context_menus_follow_the_item() {
        ScoutTab& t = tab();
        show(SourceSpec{.kind = QVNConn::LOCAL_FILE});
        // Yields the raw menu pointer, so the checks below compare the identity of the menu and
        // not just whether some menu opened.
        const auto menu = [&t](TabCommand c) {
            return TabProbe::_find_action(t, c)->popup_menu.data();
        };
        // Returns the first visible menu of the four. The worker menu is looked at too, although
        // no item here should open it, so that a wrong choice shows up as a mismatch and not as no
        // menu.
        const auto open_one = [&]() -> QMenu* {
            for (TabCommand c :
                 {ScoutTabProbe::REGION_POPUP, ScoutTabProbe::CONN_POPUP,
                  ScoutTabProbe::WORKER_CONN_POPUP, ScoutTabProbe::EXTERNAL_SERVICE_POPUP})
                if (menu(c)->isVisible())
                    return menu(c);
            return nullptr;
        };
        QPoint opened_at;
        const auto right_click = [&](const ExploreConnTreeElementPtr& e) {
            // The pointer is placed before the event because the menu's position is taken from it.
            QCursor::setPos(200, 150);
            ScoutTabProbe::scout_panel(t)
                ->conn_tree_widget->events->on_conn_tree_item_right_clicked(e);
            QMenu* shown = open_one();
            if (shown) {
                // The menu is hidden again before returning; left open, it would be found by
                // open_one() on the next click and reported as that click's answer.
                opened_at = shown->pos();
                shown->hide();
            }
            return shown;
        };
        using T = ExploreConnTreeElementType;
        QCOMPARE(right_click(element(T::REGION)), menu(ScoutTabProbe::REGION_POPUP));
        // The pointer at (200, 150) gives a menu at (210, 160): 10 right and 10 below, unlike the
        // toolbar drop-downs, which open 20 below.
        QCOMPARE(opened_at, QPoint(210, 160));
        QCOMPARE(right_click(element(T::EXTERNAL_SERVICE)),
                 menu(ScoutTabProbe::EXTERNAL_SERVICE_POPUP));
        // Both values open the same menu and differ in its entries alone. Going from false to true
        // also proves that entries disabled by one click are enabled again by the next.
        for (bool editable : {false, true}) {
            const auto e = element(T::STANDARD_CONNECTION, editable);
            QCOMPARE(right_click(e), menu(ScoutTabProbe::CONN_POPUP));
            QCOMPARE(ScoutTabProbe::right_clicked_element(t), e);
            for (QAction* entry : menu(ScoutTabProbe::CONN_POPUP)->actions())
                QCOMPARE(entry->isEnabled(), editable);
        }
        // Other items open nothing but are remembered.
        const auto local = element(T::LOCAL_FILES_CONNECTION);
        QCOMPARE(right_click(local), nullptr);
        QCOMPARE(ScoutTabProbe::right_clicked_element(t), local);
    }

    void the_parent_folder_rule_data() {
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("parent");
        // The style travels as an int and is cast back at the call, so the column needs no meta
        // type for the enum.
        const int posix = int(PathStyle::POSIX);
        const int windows = int(PathStyle::WINDOWS);
        QTest::newRow("posix nested") << posix << "data/sub"
                                      << "data";
        QTest::newRow("posix home") << posix << "/home/ubuntu"
                                    << "/home";
        // The root keeps its slash: cutting "/data" at its last separator would leave nothing, and
        // an empty result already means that the key has no parent, as for "report.csv".
        QTest::newRow("posix under root") << posix << "/data"
                                          << "/";
        QTest::newRow("posix bare name") << posix << "report.csv"
                                         << "";
        // The whole run of separators before the last name goes, so "a//b" gives "a" and not "a/".
        QTest::newRow("posix doubled slash") << posix << "a//b"
                                             << "a";
        QTest::newRow("posix backslash is a name") << posix << "a\\b"
                                                   << "";
        QTest::newRow("windows nested") << windows << "C:\\x\\y"
                                        << "C:\\x";
        QTest::newRow("windows under drive root") << windows << "C:\\x"
                                                  << "C:\\";
        // A drive without a separator is a parent of its own. "C:x" gives "C:", which differs from
        // the drive root "C:\" in the row above.
        QTest::newRow("windows drive relative") << windows << "C:x"
                                                << "C:";
        QTest::newRow("windows forward slashes") << windows << "C:/u/x/a.csv"
                                                 << "C:/u/x";
        // The share is the root here, so it keeps its final backslash just as a drive root does.
        QTest::newRow("windows share") << windows << "\\\\host\\share\\f.txt"
                                       << "\\\\host\\share\\";
        QTest::newRow("windows bare name") << windows << "a.csv"
                                           << "";
    }
    void the_parent_folder_rule() {
        QFETCH(int, style);
        QFETCH(QString, key);
        QFETCH(QString, parent);
        QCOMPARE(explore_parent_path(key, PathStyle(style)), parent);
    }

    // Copy then Paste between stand-in sources: the transfer handed to the hub, or the refusal.
    void copy_and_paste_data() {
        // A row with a refusal text is checked for that text and for the absence of a transfer;
        // its cut and target_dir are not looked at and stay empty.
        QTest::addColumn<SourceSpec>("from");
        QTest::addColumn<QString>("copied_key");
        QTest::addColumn<SourceSpec>("to");
        QTest::addColumn<QString>("target_key");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("cut");
        QTest::addColumn<QString>("target_dir");
        // The region name appears in the refusal text. wn1 and s3 share r1 and may exchange files,
        // wn2 in r2 may not, and the local region is accepted against either.
        const auto r1 = std::make_shared<FakeCloudRegion>(QStringLiteral("r1"));
        const auto r2 = std::make_shared<FakeCloudRegion>(QStringLiteral("r2"));
        const CloudRegionPtr local = quorvancore::CloudRegions::get_local_region();
        const SourceSpec wn1{.kind = QVNConn::WORKER_FILE,
                             .fallback_key = QStringLiteral("/home/ubuntu"),
                             .region = r1};
        const SourceSpec wn2{.kind = QVNConn::WORKER_FILE,
                             .fallback_key = QStringLiteral("/home/ubuntu"),
                             .region = r2};
        // An empty but present fallback: with a blank box this bucket reports "" as its key. Paste
        // refuses that as a target, whereas files, with no fallback, reports no key and is refused
        // with the same words.
        const SourceSpec s3{.kind = QVNConn::S3, .fallback_key = QString(), .region = r1};
        const SourceSpec files{.kind = QVNConn::LOCAL_FILE, .region = local};
        // The key "/home/ubuntu/data/sub/" first loses its final slash, then its last name, which
        // leaves "/home/ubuntu/data" as the cut. Taking the parent with the slash still there
        // would not remove "sub".
        QTest::newRow("folder key loses its slash")
            << wn1 << "/home/ubuntu/data/sub/" << s3 << "in/"
            << ""
            << "/home/ubuntu/data"
            << "in/";
        QTest::newRow("bare name has no cut") << s3 << "report.csv" << wn1 << "/home/ubuntu/x"
                                              << ""
                                              << ""
                                              << "/home/ubuntu/x";
        QTest::newRow("worker of another region")
            << wn1 << "/home/ubuntu/a.csv" << wn2 << "/home/ubuntu"
            << "Transfer file source and destination regions must be same. \nSource : r1\n"
               "Destination: r2"
            << ""
            << "";
        QTest::newRow("this computer to any region")
            << files << "/tmp/a.csv" << wn2 << "/home/ubuntu"
            << ""
            << "/tmp"
            << "/home/ubuntu";
        // What the source reports for a blank box is the copied item: a worker's whole home.
        QTest::newRow("nothing selected on a worker copies its home") << wn1 << "" << s3 << "in/"
                                                                      << ""
                                                                      << "/home"
                                                                      << "in/";
        QTest::newRow("nothing selected in a bucket is no paste target")
            << wn1 << "/home/ubuntu/a.csv" << s3 << ""
            << "Please select a directory to paste"
            << ""
            << "";
        QTest::newRow("no folder on this computer is no paste target")
            << wn1 << "/home/ubuntu/a.csv" << files << ""
            << "Please select a directory to paste"
            << ""
            << "";
        QTest::newRow("into a database")
            << wn1 << "/home/ubuntu/a.csv" << SourceSpec{.kind = QVNConn::POSTGRESQL} << "t"
            << "Pasting to target type : POSTGRESQL is not supported yet"
            << ""
            << "";
    }
    void copy_and_paste() {
        QFETCH(SourceSpec, from);
        QFETCH(QString, copied_key);
        QFETCH(SourceSpec, to);
        QFETCH(QString, target_key);
        QFETCH(QString, refusal);
        QFETCH(QString, cut);
        QFETCH(QString, target_dir);
        // The copy outlives a row. Without this reset, a row whose copy was refused could paste
        // the item of the row before.
        ScoutTabProbe::copy_source(tab()).reset();
        // Must exist before the commands run, since it closes the message boxes they open and
        // keeps their texts; a modal box would otherwise hold up the test.
        ModalCloser closer;
        // The order matters: Copy reads the source shown at that moment, so it has to run before
        // the target takes its place.
        auto source = show(from, QStringLiteral("from"));
        source->select(copied_key);
        trigger(ScoutTabProbe::ACTION_NAME_COPY);
        auto target = show(to, QStringLiteral("to"));
        target->select(target_key);
        const auto transfer_tabs = [this] {
            int n = 0;
            for (const auto& t : win_->tab_keeper()->tab_list())
                n += t->tab_name().startsWith(QStringLiteral("File Transfer"));
            return n;
        };
        // The checks use the difference from this count, so transfer tabs that are already open do
        // not disturb them.
        const int tabs_before = transfer_tabs();
        // The main window's Paste reaches the same command.
        tab().paste();
        if (!refusal.isEmpty()) {
            QVERIFY(transfers_.isEmpty());
            // The first box tells why; a paste after a refused copy only asks for a copy.
            QVERIFY2(!closer.texts.isEmpty() && closer.texts.first().contains(refusal),
                     qPrintable(closer.texts.join(QLatin1Char('\n'))));
            return;
        }
        QVERIFY2(closer.texts.isEmpty(), qPrintable(closer.texts.join(QLatin1Char('\n'))));
        QCOMPARE(transfers_.size(), 1);
        const auto& d = *transfers_.first();
        // Repeats the tab's rule for the copied item: a blank box stands for the fallback, and one
        // final slash is dropped. For wn1 with "" this gives "/home/ubuntu", whose parent "/home"
        // is the row's cut.
        QString key = copied_key.isEmpty() ? from.fallback_key.value_or(QString()) : copied_key;
        if (key.endsWith(QLatin1Char('/')))
            key.chop(1);
        QCOMPARE(d.source_path_list, QStringList{key});
        QCOMPARE(d.source_path_to_cut, cut);
        QCOMPARE(d.target_dir_path, target_dir);
        // Compares pointers: the transfer must carry the very configuration objects of the two
        // sources, not equal-looking ones.
        QCOMPARE(d.source_conn_conf, source->conn_conf);
        QCOMPARE(d.target_conn_conf, target->conn_conf);
        QVERIFY(!d.skip_unmodified_files);
        // The copy stays for another paste; each paste opens its own transfer tab.
        tab().paste();
        QCOMPARE(transfers_.size(), 2);
        QCOMPARE(transfer_tabs(), tabs_before + 2);
    }

    void quiet_refusals() {
        ModalCloser closer;
        ScoutTabProbe::copy_source(tab()).reset();
        // Paste before any copy, with no source shown.
        ScoutPanelMgrProbe::set_current_conn_mgr(ScoutTabProbe::scout_panel_mgr(tab()), nullptr);
        tab().paste();
        // The recorded text may hold further parts after a "|", so just the first is compared.
        // value(0) yields an empty string when no box was opened, which fails the comparison and
        // does not index past the end.
        QCOMPARE(closer.texts.value(0).section(QLatin1Char('|'), 0, 0).trimmed(),
                 QStringLiteral("Please copy an item first before pasting"));
        // Copy from a database keeps an earlier copy and says nothing.
        auto files = show(SourceSpec{.kind = QVNConn::LOCAL_FILE}, "files");
        files->select(QStringLiteral("/tmp/x.csv"));
        trigger(ScoutTabProbe::ACTION_NAME_COPY);
        // Guards the dereference after the second copy, and proves that there is an earlier copy
        // to keep.
        QVERIFY(ScoutTabProbe::copy_source(tab()));
        show(SourceSpec{.kind = QVNConn::POSTGRESQL}, "db");
        trigger(ScoutTabProbe::ACTION_NAME_COPY);
        QCOMPARE(ScoutTabProbe::copy_source(tab())->path_list, QStringList{"/tmp/x.csv"});
        // Paste into a source without settings stops without a word.
        show(SourceSpec{}, "bare");
        tab().paste();
        // The one box is still that of the first paste, so neither the copy from the database nor
        // the paste into the bare source has added another.
        QCOMPARE(closer.texts.size(), 1);
        QVERIFY(transfers_.isEmpty());
    }

    // Upload and download: the chosen files or folder, the cut and the target, or the refusal.
    void upload_and_download() {
        QTemporaryDir dir;
        for (const char* name : {"a.csv", "b.csv"}) {
            QFile f(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // File dialogs start from this folder, so the bare names typed into them below refer to
        // the two files just made.
        app_status_glbl().last_used_folder = dir.path();
        // Makes the handler that answers a file dialog: an empty selection cancels it, anything
        // else is chosen. The selection is captured by value because the handler runs after pick()
        // has returned. A failing QVERIFY in it leaves the handler alone, not the test function.
        const auto pick = [&](const QString& selection) {
            return [selection](QWidget* w) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                QVERIFY(dialog);
                if (selection.isEmpty()) {
                    dialog->reject();
                    return;
                }
                qvn_test::choose_file(dialog, selection);
            };
        };
        // Two files into a bucket folder: the cut keeps a final "/".
        {
            // Quoted names separated by a space are how Qt's file name box takes several files at
            // once.
            ModalCloser closer({}, pick(QStringLiteral("\"a.csv\" \"b.csv\"")));
            auto s3 = show(SourceSpec{.kind = QVNConn::S3, .fallback_key = QString()});
            s3->select(QStringLiteral("in/"));
            trigger(ScoutTabProbe::ACTION_NAME_UPLOAD_FILES);
            QCOMPARE(transfers_.size(), 1);
            QCOMPARE(transfers_[0]->source_path_list,
                     (QStringList{dir.filePath("a.csv"), dir.filePath("b.csv")}));
            QCOMPARE(transfers_[0]->source_path_to_cut, dir.path() + QLatin1Char('/'));
            QCOMPARE(transfers_[0]->target_dir_path, QStringLiteral("in/"));
            QCOMPARE(transfers_[0]->source_conn_conf->conn_type(), QVNConn::LOCAL_FILE);
        }
        // A folder onto a worker with nothing selected: the worker's home, cut without "/".
        {
            ModalCloser closer({}, pick(dir.path()));
            show(SourceSpec{.kind = QVNConn::WORKER_FILE,
                            .fallback_key = QStringLiteral("/home/ubuntu")});
            trigger(ScoutTabProbe::ACTION_NAME_UPLOAD_DIRECTORY);
            QCOMPARE(transfers_.size(), 2);
            QCOMPARE(transfers_[1]->source_path_list, QStringList{dir.path()});
            // For a folder the cut is its parent, so the folder's own name is not part of what is
            // cut, as with a pasted folder.
            QCOMPARE(transfers_[1]->source_path_to_cut, QFileInfo(dir.path()).path());
            QCOMPARE(transfers_[1]->target_dir_path, QStringLiteral("/home/ubuntu"));
        }
        // Nothing selected in a bucket: the empty key it reports is the target.
        {
            ModalCloser closer({}, pick(QStringLiteral("\"a.csv\"")));
            show(SourceSpec{.kind = QVNConn::S3, .fallback_key = QString()});
            trigger(ScoutTabProbe::ACTION_NAME_UPLOAD);
            QCOMPARE(transfers_.size(), 3);
            // Upload is more lenient than Paste here: the same empty key from a bucket is a valid
            // target for one and refused by the other.
            QCOMPARE(transfers_[2]->target_dir_path, QString());
        }
        // Closes the three transfer tabs early, so that no box of theirs can mix with the refusals
        // counted next. The recorded transfers stay, hence the size of 3 further down.
        cleanup();
        // A source that reports no key is no target; this computer is no target at all.
        {
            ModalCloser closer;
            // No fallback_key is given, so the source reports no key, unlike the block above where
            // it reported an empty one.
            show(SourceSpec{.kind = QVNConn::S3});
            trigger(ScoutTabProbe::ACTION_NAME_UPLOAD);
            show(SourceSpec{.kind = QVNConn::LOCAL_FILE});
            trigger(ScoutTabProbe::ACTION_NAME_UPLOAD);
            trigger(ScoutTabProbe::ACTION_NAME_DOWNLOAD);
            // One box for each of the three triggers, in their order, which the indexes below
            // depend on.
            QCOMPARE(closer.texts.size(), 3);
            QVERIFY2(
                closer.texts[0].contains(QStringLiteral("Please select a directory to upload")),
                qPrintable(closer.texts[0]));
            QVERIFY2(closer.texts[1].contains(QStringLiteral(
                         "Target explore type: LOCAL_FILE to upload is not supported yet")),
                     qPrintable(closer.texts[1]));
            QVERIFY2(closer.texts[2].contains(QStringLiteral(
                         "Download from Explore type: LOCAL_FILE is not supported yet")),
                     qPrintable(closer.texts[2]));
            QCOMPARE(transfers_.size(), 3);
        }
        // Download: a cancelled folder choice still leaves the selection as the copy; a chosen
        // one emits.
        {
            // A different item is copied first, so the later check on copy_source() proves that
            // Download replaced it and did not merely find it unset.
            auto files = show(SourceSpec{.kind = QVNConn::LOCAL_FILE}, "files");
            files->select(dir.filePath("a.csv"));
            trigger(ScoutTabProbe::ACTION_NAME_COPY);
            auto wn = show(SourceSpec{.kind = QVNConn::WORKER_FILE,
                                      .fallback_key = QStringLiteral("/home/ubuntu")});
            wn->select(QStringLiteral("/home/ubuntu/out/report.csv"));
            {
                // The inner scope ends this closer, and with it the cancelling answer, before the
                // accepting one takes over.
                ModalCloser cancel({}, pick(QString()));
                trigger(ScoutTabProbe::ACTION_NAME_DOWNLOAD);
            }
            QCOMPARE(transfers_.size(), 3);
            // The selection becomes the copy before the folder is asked for, so cancelling stops
            // the transfer but not the copy.
            QCOMPARE(ScoutTabProbe::copy_source(tab())->path_list,
                     QStringList{"/home/ubuntu/out/report.csv"});
            {
                ModalCloser choose({}, [&](QWidget* w) {
                    auto* dialog = qobject_cast<QFileDialog*>(w);
                    QVERIFY(dialog);
                    dialog->setDirectory(dir.path());
                    // QFileDialog::accept() is protected while QDialog::accept() is public. The
                    // call through the base still runs the file dialog's own version, because it
                    // is virtual.
                    static_cast<QDialog*>(dialog)->accept();
                });
                trigger(ScoutTabProbe::ACTION_NAME_DOWNLOAD);
            }
            QCOMPARE(transfers_.size(), 4);
            QCOMPARE(transfers_[3]->source_path_list, QStringList{"/home/ubuntu/out/report.csv"});
            QCOMPARE(transfers_[3]->source_path_to_cut, QStringLiteral("/home/ubuntu/out"));
            QCOMPARE(transfers_[3]->target_dir_path, dir.path());
            QCOMPARE(transfers_[3]->target_conn_conf->conn_type(), QVNConn::LOCAL_FILE);
            // A later paste pastes the downloaded item.
            QCOMPARE(ScoutTabProbe::copy_source(tab())->path_list,
                     QStringList{"/home/ubuntu/out/report.csv"});
        }
    }

    // Run Script and Install Driver reach only the sources that offer them.
    void script_and_driver_reach_only_their_sources() {
        // The same command is run on a source that offers a driver and on one that does not. The
        // second count stays 0 even though the handler was called directly, so the tab checks the
        // offer itself and does not rely on the hidden button.
        auto db = show(SourceSpec{.kind = QVNConn::SNOWFLAKE, .install_driver = true});
        trigger(ScoutTabProbe::ACTION_NAME_INSTALL_DRIVER);
        QCOMPARE(db->driver_installs, 1);
        auto plain = show(SourceSpec{.kind = QVNConn::POSTGRESQL});
        trigger(ScoutTabProbe::ACTION_NAME_INSTALL_DRIVER);
        QCOMPARE(plain->driver_installs, 0);
        // A stand-in worker-file kind is no worker-file source: Run Script does nothing.
        ModalCloser closer;
        show(SourceSpec{.kind = QVNConn::WORKER_FILE});
        trigger(ScoutTabProbe::ACTION_NAME_RUN_SCRIPT);
        QVERIFY(closer.texts.isEmpty());
    }

    // The drop-down buttons open their menus 10 right of and 20 below the pointer.
    void the_drop_downs_open_at_the_pointer() {
        for (TabCommand c :
             {ScoutTabProbe::ACTION_NAME_NEW_CONNECTION, ScoutTabProbe::ACTION_NAME_DEPLOY}) {
            QCursor::setPos(300, 200);
            trigger(c);
            QMenu* menu = TabProbe::_find_action(tab(), c)->popup_menu;
            QVERIFY(menu->isVisible());
            QCOMPARE(menu->pos(), QPoint(310, 220));
            // Hidden before the next turn, so that an open menu left over from this one cannot
            // meet a later visibility check.
            menu->hide();
        }
        // A region home page's new-connection request opens the same kind menu.
        QCursor::setPos(50, 60);
        // The request names no region and goes through the panel's event, not the toolbar button,
        // yet it must open that button's menu. From a pointer at (50, 60) the usual offsets put it
        // at (60, 80).
        ScoutTabProbe::scout_panel_mgr(tab()).events->on_new_connection_request(nullptr);
        QMenu* kinds = ScoutTabProbe::new_conn_toolbar_tab_action(tab())->popup_menu;
        QVERIFY(kinds->isVisible());
        QCOMPARE(kinds->pos(), QPoint(60, 80));
        kinds->hide();
    }
};

// The test class is declared in a source file and not in a header, so its generated Qt code has to
// be included below, after the class is complete.
QVN_TEST_MAIN(TestScoutTabCommands)
#include "test_scout_tab_commands.moc"
