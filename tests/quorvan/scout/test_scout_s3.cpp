// SPDX-License-Identifier: GPL-3.0-or-later
// The S3 source without servers: the connection dialog's form and the bucket pane's form, the
// pane's label and tree, the key proposed for a click and which clicks preview, and a source
// with no worker picked yet.
#include "scout/scout_s3.h"
#include "support/form_checks.h"
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"
#include "support/scout_form_probe.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "scout/scout_common.h"
#include "scout/scout_tree_nav.h"
#include "scout/scout_worker_node.h"
#include "scout/ui_form_scout_s3_conn_dialog.h"
#include "scout/ui_form_scout_s3_nav.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QVBoxLayout>

using namespace quorvan::scout;

namespace {

// The static is built on the first call and handed out by shared pointer after that, so the
// connections made here all hold the same region object. Its host is a loopback address, which
// keeps any request on this machine.
quorvancore::K8sRegionPtr k8s_region() {
    static const auto region = std::make_shared<quorvancore::K8sRegion>(
        std::make_shared<quorvancore::K8sConfig>(quorvancore::K8sConfigInit{
            .host_url = QStringLiteral("http://127.0.0.1:9"), .email = QStringLiteral("a@b.c")}));
    return region;
}

// Builds a new connection with a new conf on each call; only the region is shared. That matters
// because the last test writes keys into the conf, and a shared one would carry them into other
// tests. The bucket "sales" and the prefix "data/" are read back there to show they survive that
// write.
DefinedConnectionPtr s3_conn() {
    quorvancore::DefinedConnectionInit init;
    init.uuid = QStringLiteral("c-s3");
    init.name = QStringLiteral("orders-s3");
    init.region = k8s_region();
    auto conf = std::make_shared<quorvancore::S3ConnConf>(quorvancore::S3ConnConf::Init{
        .aws_access_key_id = "AKIA", .aws_secret_access_key = "never", .s3_bucket = "sales"});
    conf->default_prefix = QStringLiteral("data/");
    init.conn_conf = conf;
    // The type is asked of the conf, so the connection and its settings can not disagree about
    // what kind they are.
    init.conn_type = conf->conn_type();
    return std::make_shared<quorvancore::DefinedConnection>(init);
}

quorvan::QVNDirectoryTreeElement element(const QString& key, bool is_folder) {
    // The first argument is whatever follows the last slash: "data/a.csv" gives "a.csv", while
    // "data/" gives an empty string because nothing follows its slash. The full key is passed
    // second, unchanged. Whether the element is a folder comes from the flag alone, not from a
    // trailing slash, so a row can describe a folder such as "exports".
    return quorvan::QVNDirectoryTreeElement(key.section(QLatin1Char('/'), -1), key, QString(),
                                            std::nullopt, is_folder, std::nullopt, {}, false);
}

} // namespace

// Qt Test runs the private slots one by one on a single object, so win_ is shared by all of them
// while the widgets and managers are locals of each test. A slot whose name ends in _data fills
// the rows for the slot of the same name without that ending, which then runs once for each row.
class TestScoutS3 : public QObject {
    Q_OBJECT

    QMainWindow win_;

    // Each call wraps a fresh connection from s3_conn(). The callers declare the holder before the
    // returned pointer, so the manager is destroyed first, while the widget it was given still
    // exists.
    std::unique_ptr<ScoutS3ConnMgr> source(QWidget* holder, const Explore2TaskPtr& task) {
        return ScoutConnMgr::make<ScoutS3ConnMgr>(s3_conn(), task, holder);
    }

private slots:
    // Qt Test runs this once before the other slots. The singleton is given the address of win_, a
    // member rather than a local, so the window is still there during every test.
    void initTestCase() {
        quorvan::icons_glbl().reset_icons();
        quorvan::CloudAppManagerFactory::create_singleton(&win_);
    }

    // The connection dialog's form: every field in its cell, the header strip and the chain
    // of the tab order.
    void the_dialog_form_places_every_field() {
        // The generated form is set up on a plain QDialog, so the texts, counts and defaults
        // checked below come from the form and not from code that fills it later.
        QDialog dialog;
        Ui::Form_scout_s3_conn_dialog_base ui;
        ui.setupUi(&dialog);
        QCOMPARE(dialog.objectName(), QStringLiteral("scout_s3_conn_dialog_base"));
        QCOMPARE(dialog.size(), QSize(492, 403));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("S3 Connection"));
        // One entry for each grid row, left cell then right cell, with an empty string for a cell
        // that holds nothing. Rows 6 and 7 are empty on both sides but still count, which puts the
        // endpoint in row 8 and the buttons in row 11.
        const QList<QStringList> rows{{"region_label", "region_combo"},
                                      {"conn_name_label", "conn_name_line_edit"},
                                      {"", "readonly_check"},
                                      {"conn_tree_path_label", "conn_tree_path_line_edit"},
                                      {"aws_access_key_label", "aws_access_key_edit"},
                                      {"aws_secret_key_label", "aws_secret_key_edit"},
                                      {"", ""},
                                      {"", ""},
                                      {"endpoint_url_label", "endpoint_url_line_edit"},
                                      {"buket_label", "bucket_combo"},
                                      {"default_prefix_label", "default_prefix_line_edit"},
                                      {"test_connection_button", "button_box"}};
        // Comparing the count first makes the loop cover the whole height of the grid: a row added
        // to the form fails here instead of going unnoticed below the last expected one.
        QCOMPARE(ui.gridLayout->rowCount(), rows.size());
        for (int r = 0; r < rows.size(); ++r)
            for (int c = 0; c < 2; ++c) {
                // itemAtPosition() returns null for an empty cell. That becomes an empty QString,
                // which compares equal to the "" in the table.
                QLayoutItem* item = ui.gridLayout->itemAtPosition(r, c);
                QCOMPARE(item ? form_checks::describe_item(item) : QString(), rows[r][c]);
            }
        QCOMPARE(ui.gridLayout_2->itemAtPosition(0, 0)->layout(), ui.horizontalLayout);
        QCOMPARE(ui.gridLayout_2->itemAtPosition(1, 0)->layout(), ui.gridLayout);
        QCOMPARE(
            form_checks::item_names(ui.horizontalLayout),
            (QStringList{"conn_img_label", "conn_title_label", "spacer 40x20 Expanding/Minimum"}));
        QCOMPARE(ui.conn_title_label->text(), QStringLiteral("S3 Connection"));
        QCOMPARE(ui.conn_img_label->text(), QStringLiteral("conn_img_label"));
        QCOMPARE(form_checks::policy_text(ui.buket_label->sizePolicy()),
                 QStringLiteral("Fixed/Fixed 0/0"));
        QVERIFY(ui.bucket_combo->isEditable());
        // One item with empty text is not the same as no items: the current text would be empty in
        // both cases, so the count is checked as well. The region combo, by contrast, starts with
        // none.
        QCOMPARE(ui.bucket_combo->count(), 1);
        QCOMPARE(ui.bucket_combo->itemText(0), QString());
        QCOMPARE(ui.bucket_combo->currentText(), QString());
        QCOMPARE(ui.region_combo->count(), 0);
        QVERIFY(!ui.readonly_check->isChecked());
        QCOMPARE(ui.aws_secret_key_edit->echoMode(), QLineEdit::Password);
        QVERIFY(ui.endpoint_url_line_edit->placeholderText().startsWith("For AWS, use "));
        QCOMPARE(ui.default_prefix_line_edit->placeholderText(),
                 QStringLiteral("(Optional) s3 folder path e.g. finance/"));

        // The expected order goes from the secret key straight to the bucket, so no other tab stop
        // may lie between them. The list ends at the bucket combo, and what Tab reaches after it
        // is not checked.
        QList<QWidget*> chain{ui.region_combo,        ui.conn_name_line_edit,
                              ui.readonly_check,      ui.conn_tree_path_line_edit,
                              ui.aws_access_key_edit, ui.aws_secret_key_edit,
                              ui.bucket_combo};
        // What Tab reaches next: the focus chain without the widgets Tab skips.
        const auto next_tab_stop = [](QWidget* w) {
            // Stepping before testing keeps the starting widget from being returned as its own
            // successor. The focus chain is a ring, so the walk ends at the latest when it comes
            // back to a start that accepts Tab.
            do
                w = w->nextInFocusChain();
            while (!(w->focusPolicy() & Qt::TabFocus));
            return w;
        };
        // Seven widgets make six neighbouring pairs; the bound i + 1 keeps the last index in
        // range.
        for (int i = 0; i + 1 < chain.size(); ++i)
            QCOMPARE(next_tab_stop(chain[i]), chain[i + 1]);

        // The texts are the form's own: a translation changes none of them.
        const QMap<QString, QString> before = form_checks::snapshot(&dialog);
        form_checks::TranslateEverything everything;
        // Sets the form's texts again while the translator object is in scope. The earlier
        // snapshot was taken before that object existed, so any text that went through translation
        // would show up as a difference.
        ui.retranslateUi(&dialog);
        QCOMPARE(form_checks::snapshot(&dialog), before);
        QCOMPARE(ui.conn_tree_path_line_edit->placeholderText(),
                 QStringLiteral("(Optional) E.g. Finance/Sales/Q4"));
    }

    // The bucket pane's form: the label first, centred and stretching, with the tree put
    // under it by the pane; only one of the two shows at a time.
    void the_pane_shows_its_label_until_a_listing() {
        QWidget bare;
        Ui::Form_scout_s3_nav_widget form;
        form.setupUi(&bare);
        QCOMPARE(bare.objectName(), QStringLiteral("scout_s3_nav_widget"));
        QCOMPARE(bare.size(), QSize(482, 108));
        QCOMPARE(bare.windowTitle(), QStringLiteral("Form"));
        QCOMPARE(form.scout_s3_nav_vl->contentsMargins().top(), 0);
        QCOMPARE(form.scout_s3_nav_vl->contentsMargins().bottom(), 0);
        QCOMPARE(form.loading_label->text(), QStringLiteral("Loading..."));
        QCOMPARE(form.loading_label->alignment(), Qt::AlignCenter);
        QCOMPARE(form_checks::policy_text(form.loading_label->sizePolicy()),
                 QStringLiteral("Expanding/Expanding 0/0"));

        // From here on the real pane is tested instead of the bare form.
        QWidget host;
        auto* pane = new ScoutS3ConnNavWidget(
            &host, std::make_shared<const Explore2Task>(Explore2Mode::LOAD));
        // isVisible() is true only when every ancestor is shown too, so without this call the
        // visibility checks below would fail whatever the pane did.
        host.show();
        QCOMPARE(form_checks::item_names(form_of(*pane).scout_s3_nav_vl),
                 (QStringList{"loading_label", "scout_tree_view_nav_widget"}));
        QVERIFY(form_of(*pane).loading_label->isVisible());
        QVERIFY(!pane->tree_nav_widget->isVisible());
        // Kept in a variable because its uuid later names the parent of a child listing, and
        // because the same element is bound again as the top level at the end.
        auto folder = std::make_shared<quorvan::QVNDirectoryTreeElement>(element("data/", true));
        pane->tree_nav_widget->bind_elements({folder});
        QVERIFY(pane->tree_nav_widget->isVisible());
        QVERIFY(!form_of(*pane).loading_label->isVisible());
        pane->hide();
        // Hiding this pane leaves it on screen and puts it back in its loading state: the label
        // returns and the tree goes, as before the first listing.
        QVERIFY(pane->isVisible());
        QVERIFY(form_of(*pane).loading_label->isVisible());
        QVERIFY(!pane->tree_nav_widget->isVisible());
        // A folder's listing completes no load: the label stays until a new top level.
        pane->tree_nav_widget->bind_elements(
            {std::make_shared<quorvan::QVNDirectoryTreeElement>(element("data/a.csv", false))},
            folder->uuid);
        QVERIFY(form_of(*pane).loading_label->isVisible());
        QVERIFY(!pane->tree_nav_widget->isVisible());
        // Without a parent uuid this is a top-level listing, the kind that swaps the label for the
        // tree.
        pane->tree_nav_widget->bind_elements({folder});
        QVERIFY(!form_of(*pane).loading_label->isVisible());
        QVERIFY(pane->tree_nav_widget->isVisible());
    }

    // The key a click proposes when the caller names a file to write.
    void a_click_proposes_a_key_data() {
        // Every row must stream its values in the order and types of these columns.
        QTest::addColumn<QString>("default_name");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("is_folder");
        QTest::addColumn<QString>("proposed");
        // Each entry is the default name, the key expected on the folder "exports/", and the key
        // expected on the file "exports/a.csv". A folder gets the whole name appended. A file
        // keeps its own key and gains only the name's last ending: "archive.tar.gz" adds ".gz".
        // "report", ".env" and "name." add nothing, having no dot, nothing before the dot, or
        // nothing after it.
        const QList<std::tuple<QString, QString, QString>> names{
            {"", "exports/", "exports/a.csv"},
            {"result.parquet", "exports/result.parquet", "exports/a.csv.parquet"},
            {"report", "exports/report", "exports/a.csv"},
            {".env", "exports/.env", "exports/a.csv"},
            {"name.", "exports/name.", "exports/a.csv"},
            {"archive.tar.gz", "exports/archive.tar.gz", "exports/a.csv.gz"}};
        for (const auto& [name, folder, file] : names) {
            // The row without a default name gets a readable label, since the label is what the
            // test output shows.
            const QString label = name.isEmpty() ? QStringLiteral("no name") : name;
            QTest::newRow(qPrintable(label + " on a folder"))
                << name << "exports/" << true << (name.isEmpty() ? "exports/" : folder);
            QTest::newRow(qPrintable(label + " on a file"))
                << name << "exports/a.csv" << false << file;
        }
        // The name follows a folder's key as it stands, without a separator of its own.
        QTest::newRow("folder key without its slash") << "out.csv"
                                                      << "exports" << true << "exportsout.csv";
        QTest::newRow("folder key with two slashes") << "out.csv"
                                                     << "dir//" << true << "dir//out.csv";
        // On a file only the ending of the default name counts, so "sub/" and "out" are dropped,
        // and ".csv" goes after the ".parquet" already there.
        QTest::newRow("name in a path") << "sub/out.csv"
                                        << "data/q1.parquet" << false << "data/q1.parquet.csv";
    }
    void a_click_proposes_a_key() {
        QFETCH(QString, default_name);
        QFETCH(QString, key);
        QFETCH(bool, is_folder);
        QFETCH(QString, proposed);
        QWidget holder;
        // An empty column stands for a caller that named no file. The optional then stays unset,
        // which is not the same as holding an empty string.
        std::optional<QString> name;
        if (!default_name.isEmpty())
            name = default_name;
        auto task = std::make_shared<const Explore2Task>(
            Explore2Mode::SAVE, Explore2TaskOptions{.default_file_name = name});
        std::unique_ptr<ScoutS3ConnMgr> mgr = source(&holder, task);
        QCOMPARE(mgr->_create_default_selected_path(element(key, is_folder)), proposed);
    }

    // Which clicks preview: loaded folders with children, and the data endings as written.
    void which_clicks_preview_data() {
        // A file is judged by how its key ends. A folder previews once it has children, or by its
        // ending alone, as the last row shows.
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("is_folder");
        QTest::addColumn<bool>("children");
        QTest::addColumn<bool>("previewed");
        QTest::newRow("csv") << "data/2024/sales.csv" << false << false << true;
        QTest::newRow("xlsx") << "data/book.xlsx" << false << false << true;
        QTest::newRow("parquet") << "data/t.parquet" << false << false << true;
        QTest::newRow("part file") << "data/part-0001.part" << false << false << true;
        // The endings are compared with case, so "SALES.CSV" is refused where "sales.csv" is
        // accepted.
        QTest::newRow("upper case ending") << "data/SALES.CSV" << false << false << false;
        QTest::newRow("text") << "data/readme.txt" << false << false << false;
        QTest::newRow("folder not loaded") << "data/" << true << false << false;
        QTest::newRow("folder with children") << "data/" << true << true << true;
        // The key has no trailing slash, so its ending still matches and the folder previews
        // before anything under it is listed.
        QTest::newRow("parquet folder not loaded") << "data/t.parquet" << true << false << true;
    }
    void which_clicks_preview() {
        QFETCH(QString, key);
        QFETCH(bool, is_folder);
        QFETCH(bool, children);
        QFETCH(bool, previewed);
        quorvan::QVNDirectoryTreeElement e = element(key, is_folder);
        // An element gains children by being bound under a parent in a tree, so a real tree is
        // needed here. The folder is bound first as the top level, then "data/a.csv" is bound
        // under its uuid.
        if (children) {
            QWidget host;
            ScoutTreeNavWidget tree(&host);
            auto folder = std::make_shared<quorvan::QVNDirectoryTreeElement>(e);
            tree.bind_elements({folder});
            tree.bind_elements({std::make_shared<quorvan::QVNDirectoryTreeElement>(
                                   element(key + QStringLiteral("a.csv"), false))},
                               folder->uuid);
            // Makes sure the child really arrived; otherwise the row would be testing an unloaded
            // folder. The checks read *folder, the element the tree was given, and not the local e
            // it was copied from.
            QVERIFY(folder->has_sub_element());
            QCOMPARE(ScoutS3ConnMgr::_preview_allowed_for(*folder), previewed);
            return;
        }
        QCOMPARE(ScoutS3ConnMgr::_preview_allowed_for(e), previewed);
    }

    // Before a worker is picked the source has its panel and header only, and its commands
    // do nothing.
    void without_a_worker_only_the_header_acts() {
        // Opened before the source is built, so the records searched at the end cover its whole
        // life.
        qvn_test::LogCapture log;
        QWidget holder;
        std::unique_ptr<ScoutS3ConnMgr> mgr =
            source(&holder, std::make_shared<const Explore2Task>(Explore2Mode::SAVE));
        QCOMPARE(mgr->scout_tree_type, ScoutTree::DATA_CONNECTION);
        // Without a worker there is no node, no client manager and none of the widget managers
        // that work through them. Code reached before a worker is picked has to cope with these
        // being null.
        QVERIFY(!mgr->node && !mgr->webs_client_mgr);
        QVERIFY(!mgr->tree_nav_widget_mgr && !mgr->preview_widget_mgr &&
                !mgr->sample_options_widget_mgr && !mgr->selected_key_widget_mgr &&
                !mgr->action_buttons_widget_mgr);
        // isHidden() reads the panel's own state. isVisible() would be false here in any case,
        // because the holder has not been shown yet.
        QVERIFY(mgr->conn_widget->isHidden());
        QVERIFY(!mgr->wn_mgr->get_current_node());
        ScoutS3ConnNavWidget* pane = mgr->s3_conn_widget()->s3_navigation_widget();
        holder.show();
        mgr->conn_widget->setVisible(true);
        // With no node to list from, a refresh still logs its start and its finish, and the pane
        // stays on its loading label.
        mgr->refresh();
        QVERIFY(form_of(*pane).loading_label->isVisible());
        QVERIFY(log.text().contains("Refresh Started for ScoutS3ConnMgr"));
        QVERIFY(log.text().contains("Refresh Finished for ScoutS3ConnMgr"));
        // Neither a folder dialog nor an error: nothing is there to act on.
        qvn_test::ModalCloser closer;
        // The closer must already exist when these commands run, since it records the boxes they
        // would open.
        mgr->on_new_folder();
        mgr->on_nav_tree_item_delete_request();
        // The button is reached through the object name "button_box". findChild() returns null
        // when nothing has that name, so renaming the box in its form would crash this line rather
        // than fail a check.
        QTest::mouseClick(mgr->conn_widget->action_buttons_widget
                              ->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))
                              ->buttons()
                              .first(),
                          Qt::LeftButton);
        // Each command is answered before it returns: a box would have been met by now.
        QCOMPARE(closer.seen.size(), 0);
        // The click left no result behind, so the caller is not told of a choice that was never
        // made.
        QVERIFY(!mgr->explore2_result);
        // Nothing typed is the empty key, which an upload takes as the bucket's top.
        QCOMPARE(mgr->get_selected_key(), std::optional<QString>(QString()));
        // The delete request answers with a warning in the log instead of a dialog. The flag is
        // or-ed so that a match anywhere in the records counts, and the message is compared whole,
        // so rewording it means changing it here too.
        bool warned = false;
        for (const qvn_test::LogRecord& r : log.records())
            warned = warned || (r.level == QLatin1String("WARNING") &&
                                r.message == QLatin1String("Can not delete for s3 connections."));
        QVERIFY(warned);
        // A chosen key goes into the saved connection's settings and the previews' own copy,
        // each a list of its own; nothing else of them changes.
        mgr->_update_conn_conf(QStringLiteral("data/a.csv"));
        // Points into the conf the connection holds and owns nothing, so it is good only while the
        // manager keeps that connection and conf.
        const auto* saved = mgr->conn->conn_conf()->as<quorvancore::S3ConnConf>();
        QCOMPARE(saved->s3_keys, QStringList{"data/a.csv"});
        QCOMPARE(mgr->preview_conn_conf->s3_keys, QStringList{"data/a.csv"});
        // Equal lists could also come from one shared object, so the addresses are compared to
        // show there are two.
        QVERIFY(mgr->preview_conn_conf.get() != saved);
        QCOMPARE(saved->s3_bucket, QStringLiteral("sales"));
        QCOMPARE(saved->default_prefix, std::optional<QString>("data/"));
        // Called twice on purpose: the second call finds nothing left to remove and must still
        // return normally.
        mgr->_un_register_events();
        mgr->_un_register_events();
    }
};

// The moc output is included after this because the Q_OBJECT class is defined in a source file and
// not in a header; without it the class's meta-object code would be missing at link time.
QVN_TEST_MAIN(TestScoutS3)
#include "test_scout_s3.moc"
