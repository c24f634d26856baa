// SPDX-License-Identifier: GPL-3.0-or-later
// The saved-connection dialogs without a worker: the relational dialog's fields generated from
// the kind's schema, what OK refuses and why, a text the settings cannot take left to the error
// hook, edit and duplicate (read-only kept, unshown saved values and the query kept), a new
// connection's stand-in query, the S3 dialog's fields and checks, the test refused unless the
// first listed worker is ready, and the relational dialog in both schemes.
#include "scout/scout_conn_dialogs.h"
#include "scout/ui_form_scout_relational_conn_dialog.h"
#include "scout/ui_form_scout_s3_conn_dialog.h"
#include "support/dialogs_probe.h"
#include "support/log_capture.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

using namespace quorvan::scout;
using quorvancore::QVNConn;
using quorvancore::RelationalConnConf;

namespace {

// The forms are private: the test reaches them through the dialog probes.
[[maybe_unused]] Ui::Form_scout_s3_conn_dialog_base* form(quorvan::scout::ScoutS3ConnDialog& d) {
    return quorvan::scout::ScoutS3ConnDialogProbe::ui(d);
}
// Overloads the helper above by dialog type, so the tests can write form(dialog) for either
// dialog.
[[maybe_unused]] Ui::Form_scout_relational_conn_dialog_base*
form(quorvan::scout::ScoutRelationalConnDialog& d) {
    return quorvan::scout::ScoutRelationalConnDialogProbe::ui(d);
}

// Distinctive enough to be searched for in a message box: the refusal test checks that no message
// repeats it. It also serves as the saved password and the saved secret key, so round trips can be
// compared with it.
const QString SECRET = QStringLiteral("pw-MARK-91c2-never-shown");

// Keeps the order of the dialog's own list, so a comparison with the result checks the order of
// the fields as well as their texts.
QStringList labels_of(const ScoutRelationalConnDialog& d) {
    QStringList out;
    for (const QLabel* l : d.dynamic_field_labels)
        out << l->text();
    return out;
}

// A saved connection of the region as its console lists it.
DefinedConnectionPtr saved(const CloudRegionPtr& region, bool can_write, const QString& name,
                           const std::shared_ptr<quorvancore::ConnConf>& conf,
                           const QString& tree_path = QString()) {
    quorvancore::DefinedConnectionInit init;
    init.uuid = QStringLiteral("c-") + name;
    init.name = name;
    init.tree_path = tree_path;
    init.editable = true;
    init.can_write = can_write;
    init.region = region;
    init.conn_conf = conf;
    // The type is taken from the settings, so the two cannot disagree. conf must therefore not be
    // null.
    init.conn_type = conf->conn_type();
    return std::make_shared<quorvancore::DefinedConnection>(init);
}

// Holds values that the dialog must carry through without showing them: sslmode, the query, the
// target table and the chunk size. Port 6543 differs from the preset 5432, so a dialog that fell
// back to its preset would be noticed. No schema is saved, which lets a test check that its field
// stays empty.
DefinedConnectionPtr saved_postgres(const CloudRegionPtr& region, bool can_write) {
    auto conf = std::make_shared<RelationalConnConf>(QVNConn::POSTGRESQL);
    conf->fields = {{"host", "db.example.org"}, {"port", 6543},       {"database", "shop"},
                    {"username", "ann"},        {"password", SECRET}, {"sslmode", "require"}};
    conf->sql_query = QStringLiteral("select * from sales.orders");
    conf->target_table_name = QStringLiteral("orders_copy");
    conf->chunk_size = 500;
    return saved(region, can_write, QStringLiteral("shop db"), conf,
                 QStringLiteral("Connections/Finance/Q4"));
}

// Gives no tree path and no prefix; the tests that need those build their own connection.
DefinedConnectionPtr saved_s3(const CloudRegionPtr& region, bool can_write) {
    return saved(region, can_write, QStringLiteral("sales bucket"),
                 std::make_shared<quorvancore::S3ConnConf>(
                     quorvancore::S3ConnConfInit{.aws_access_key_id = QStringLiteral("AK"),
                                                 .aws_secret_access_key = SECRET,
                                                 .s3_bucket = QStringLiteral("sales")}));
}

} // namespace

// The dialogs are opened with show() and driven by clicks and typed text, or filled and read
// without being shown. The two regions are made once and shared. Saved connections mostly sit in
// regions_[1], because a new dialog preselects the first region and a lost region would otherwise
// go unnoticed.
class TestScoutConnDialogs : public QObject {
    Q_OBJECT

    QMainWindow win_;
    // Read through the lambda given to CloudRegions whenever that asks for configs, so the list
    // must stay alive as long as the source is set.
    QList<quorvancore::K8sConfigPtr> configs_;
    QList<CloudRegionPtr> regions_;

    // Clicks the real button, so the test goes through the dialog's own OK handling and not
    // straight to accept().
    static void press_ok(QDialogButtonBox* box) {
        QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }

private slots:
    // The config source is set before the region list is reset and asked for, so the list comes
    // from the two configs made here. The final size check protects the tests that index
    // regions_[1].
    void initTestCase() {
        quorvan::icons_glbl().reset_icons();
        for (const char* host : {"http://127.0.0.1:9", "http://127.0.0.1:11"})
            configs_ << std::make_shared<quorvancore::K8sConfig>(quorvancore::K8sConfigInit{
                .host_url = QString::fromLatin1(host), .email = QStringLiteral("a@b.c")});
        quorvancore::CloudRegions::set_k8s_config_source([this] { return configs_; });
        quorvancore::CloudRegions::reset_region_list();
        quorvan::CloudAppManagerFactory::create_singleton(&win_);
        quorvan::app_status_glbl().main_frame_window = &win_;
        quorvan::notifier_glbl().set_main_win(&win_);
        regions_ = quorvan::CloudAppManagerFactory::get_singleton().get_region_list();
        QCOMPARE(regions_.size(), 2);
    }

    // The source lambda captures this object and main_frame_window points at its member window.
    // Both are cleared here so that no global keeps a pointer into a destroyed test object.
    void cleanupTestCase() {
        quorvancore::CloudRegions::set_k8s_config_source({});
        quorvancore::CloudRegions::reset_region_list();
        quorvan::app_status_glbl().main_frame_window = nullptr;
    }

    // PostgreSQL and MySQL share their labels and differ in the preset port; SQLite has a single
    // field and no port, hence the empty text.
    void fields_come_from_the_kind_data() {
        QTest::addColumn<QVNConn>("kind");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("port");
        const QStringList server{
            "Host: ", "Port: ", "Database: ", "Username: ", "Password: ", "Schema (Optional): "};
        QTest::newRow("postgres") << QVNConn(QVNConn::POSTGRESQL) << server << "5432";
        QTest::newRow("mysql") << QVNConn(QVNConn::MYSQL) << server << "3306";
        QTest::newRow("sqlite") << QVNConn(QVNConn::SQLITE) << QStringList{"Database file: "}
                                << QString();
    }
    // The form's fixed widgets take grid rows 0 to 3 and the generated fields start at row 4.
    // PostgreSQL has six fields in rows 4 to 9, so grid_row_index ends at 10, the row of the test
    // button and the button box. SQLite has one field in row 4 and its buttons in row 5.
    void fields_come_from_the_kind() {
        QFETCH(QVNConn, kind);
        QFETCH(QStringList, labels);
        QFETCH(QString, port);
        ScoutRelationalConnDialog dialog(nullptr, kind);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QString name = quorvancore::QVNConnNames::get_name(kind);
        QCOMPARE(dialog.windowTitle(), name + " Connection");
        QCOMPARE(form(dialog)->conn_title_label->text(), name + " Connection");
        QCOMPARE(form(dialog)->conn_name_line_edit->text(), "Sample " + name + " conn");
        QCOMPARE(labels_of(dialog), labels);
        QCOMPARE(dialog.grid_row_index, 4 + labels.size());
        for (int i = 0; i < dialog.dynamic_field_line_edits.size(); ++i) {
            QLineEdit* edit = dialog.dynamic_field_line_edits[i];
            const int row = 4 + i;
            // Object names carry the grid row and not the list index: the first edit is
            // dynamic_field_line_edit_4.
            QCOMPARE(edit->objectName(), "dynamic_field_line_edit_" + QString::number(row));
            QCOMPARE(dialog.dynamic_field_labels[i]->objectName(),
                     "dynamic_field_label_" + QString::number(row));
            QCOMPARE(form(dialog)->gridLayout->itemAtPosition(row, 1)->widget(), edit);
            QVERIFY(edit->maximumWidth() <= ScoutRelationalConnDialog::MAX_WIDTH_FOR_LINE_EDITS);
            // The property holds the field's key in the settings, not its label, so the check does
            // not depend on the label's wording.
            const bool secret = edit->property("field_name").toString() == "password";
            QCOMPARE(edit->echoMode(), secret ? QLineEdit::Password : QLineEdit::Normal);
        }
        // A missing key gives a null pointer here, as with SQLite; it is turned into an empty text
        // to match that row's expected port.
        QCOMPARE(dialog.field_edits.value("port") ? dialog.field_edits.value("port")->text()
                                                  : QString(),
                 port);
        QCOMPARE(form(dialog)->gridLayout->itemAtPosition(dialog.grid_row_index, 0)->widget(),
                 dialog.test_connection_button);
        QCOMPARE(form(dialog)->gridLayout->itemAtPosition(dialog.grid_row_index, 1)->widget(),
                 dialog.button_box);
        // value(0) gives null for an empty list, where an index would read out of bounds.
        QCOMPARE(QApplication::focusWidget(), dialog.dynamic_field_line_edits.value(0));
        // New: the first region, enabled.
        QCOMPARE(form(dialog)->region_combo->itemText(0), QStringLiteral("Please select"));
        // Entry 0 is the prompt, so region i of the list sits at index i + 1, and index 1 is
        // regions_[0].
        QCOMPARE(form(dialog)->region_combo->currentIndex(), 1);
        QVERIFY(form(dialog)->region_combo->isEnabled());
        QVERIFY(!form(dialog)->readonly_check->isChecked());
    }

    // OK stays refused, with the first fault's text, until settings and name hold.
    void ok_refuses_with_the_fault_data() {
        QTest::addColumn<QStringList>("edits"); // field=text
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        // The port is not listed because the dialog presets it; rows that do not mention it run
        // with 5432.
        const QStringList good{"host=db", "database=shop", "username=ann", "password=" + SECRET};
        QTest::newRow("port out of range")
            << (QStringList(good) << "port=70000") << "n"
            << "Port field is not valid.\nError: The port must be a number from 1 to 65535";
        QTest::newRow("host missing")
            << QStringList{"database=shop", "username=ann", "password=x"} << "n"
            << "Host field is not valid.\nError: A value is required";
        // Both the host and the name are at fault, and only the host is reported: the settings are
        // checked before the name.
        QTest::newRow("settings first, then the name")
            << QStringList{"database=shop"} << ""
            << "Host field is not valid.\nError: A value is "
               "required";
        QTest::newRow("name empty") << good << ""
                                    << "You must enter connection name";
        // The name is two spaces and passes, so only an empty text counts as a missing name.
        QTest::newRow("accepted") << good << "  " << QString();
    }
    void ok_refuses_with_the_fault() {
        QFETCH(QStringList, edits);
        QFETCH(QString, name);
        QFETCH(QString, message);
        ScoutRelationalConnDialog dialog(nullptr, QVNConn::POSTGRESQL);
        dialog.show();
        // Splits at the first '=' only: section 0 is the key and everything after it is the text,
        // so a value may itself contain '='.
        for (const QString& e : edits) {
            QLineEdit* edit = dialog.field_edits.value(e.section('=', 0, 0));
            QVERIFY(edit);
            // The port starts out as 5432 and typed keys are added to what is there, so without
            // the clear "70000" would make "543270000".
            edit->clear();
            QTest::keyClicks(edit, e.section('=', 1));
        }
        // Replaces the sample name that a new dialog starts with; without this the empty-name row
        // would never meet its refusal.
        form(dialog)->conn_name_line_edit->setText(name);
        // Must exist before the click: a modal box runs its own event loop inside the click, and
        // the test would hang there if nothing closed it.
        qvn_test::ModalCloser closer;
        press_ok(dialog.button_box);
        if (message.isEmpty()) {
            QVERIFY(closer.texts.isEmpty());
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            return;
        }
        QCOMPARE(closer.texts.size(), 1);
        // Only the start is compared, so the message may go on after the expected text.
        QVERIFY2(closer.texts[0].startsWith(message), qPrintable(closer.texts.join(" ## ")));
        QVERIFY(!closer.texts[0].contains(SECRET));
        QVERIFY(dialog.isVisible());
        // Rejected is also the result of a dialog that has not been closed at all, so the
        // visibility check before it is what shows that the dialog stayed open.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // A text the settings class cannot take is no refusal of the dialog's own: it leaves OK and
    // Test Connection for the uncaught-error hook, and the dialog stays open, unchanged.
    void a_text_the_settings_cannot_take_reaches_the_error_hook_data() {
        // These texts are not whole numbers, so no settings object can be made from them. 70000 in
        // the test above is a whole number outside the range, and that the dialog refuses itself.
        QTest::addColumn<bool>("test_connection");
        QTest::addColumn<QString>("port");
        QTest::newRow("OK, port of letters") << false << "abc";
        QTest::newRow("OK, port with a fraction") << false << "54.5";
        QTest::newRow("Test Connection, port of letters") << true << "abc";
    }
    void a_text_the_settings_cannot_take_reaches_the_error_hook() {
        QFETCH(bool, test_connection);
        QFETCH(QString, port);
        ScoutRelationalConnDialog dialog(nullptr, QVNConn::POSTGRESQL);
        dialog.show();
        // setText replaces the whole content, so the preset port needs no clear first.
        for (const QString& e : QStringList{"host=db", "database=shop", "username=ann",
                                            "password=" + SECRET, "port=" + port})
            dialog.field_edits.value(e.section('=', 0, 0))->setText(e.section('=', 1));
        qvn_test::ModalCloser closer;
        if (test_connection)
            QTest::mouseClick(dialog.test_connection_button, Qt::LeftButton);
        else
            press_ok(dialog.button_box);
        QCOMPARE(closer.seen.size(), 1);
        // The text is the settings class's own. Together with the next check it shows that the
        // fault did not go through the dialog's "field is not valid" wording.
        QVERIFY2(closer.seen[0].text.contains("port: not a whole number"),
                 qPrintable(closer.seen[0].text));
        QVERIFY(!closer.seen[0].text.contains("field is not valid"));
        QVERIFY(closer.seen[0].detailed_text.contains("Traceback"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // The exception must not leave the button disabled, or the user could not test again after
        // correcting the port.
        QVERIFY(dialog.test_connection_button->isEnabled());
        QCOMPARE(dialog.field_edits.value("port")->text(), port);
    }

    // A duplicate gets " copy" after the name and an edit keeps the name as it is. The duplicate
    // row uses a read-only original to show that the copy is read-only too.
    void edit_and_duplicate_keep_the_saved_connection_data() {
        QTest::addColumn<bool>("edit");
        QTest::addColumn<bool>("can_write");
        QTest::addColumn<QString>("name");
        QTest::newRow("edit a read-only one") << true << false << "shop db";
        QTest::newRow("edit a writable one") << true << true << "shop db";
        QTest::newRow("duplicate") << false << false << "shop db copy";
    }
    void edit_and_duplicate_keep_the_saved_connection() {
        QFETCH(bool, edit);
        QFETCH(bool, can_write);
        QFETCH(QString, name);
        // Within this test the variable hides the helper function of the same name.
        const DefinedConnectionPtr saved = saved_postgres(regions_[1], can_write);
        ScoutRelationalConnDialog dialog(nullptr, QVNConn::POSTGRESQL,
                                         {.initial_conn = saved, .edit_mode = edit});
        QCOMPARE(dialog.get_conn_name(), name);
        QCOMPARE(dialog.get_selected_region()->hash_key(), regions_[1]->hash_key());
        // The region is locked for a duplicate as well as for an edit, unlike in a new dialog.
        QVERIFY(!form(dialog)->region_combo->isEnabled());
        // The saved path is "Connections/Finance/Q4"; the leading root folder is dropped for
        // display.
        QCOMPARE(form(dialog)->conn_tree_path_line_edit->text(), QStringLiteral("Finance/Q4"));
        QCOMPARE(dialog.is_read_only(), !can_write);
        QCOMPARE(dialog.field_edits.value("port")->text(), QStringLiteral("6543"));
        QCOMPARE(dialog.field_edits.value("password")->text(), SECRET);
        QCOMPARE(dialog.field_edits.value("password")->echoMode(), QLineEdit::Password);
        QVERIFY(dialog.field_edits.value("schema")->text().isEmpty());

        // Only this field is changed, so every other value checked below must come back as it was
        // saved.
        dialog.field_edits.value("database")->setText(QStringLiteral("shop2"));
        // Each call builds a new settings object. The comparison is of pointers, so it fails if
        // the dialog hands out the same object twice.
        const ConnConfPtr first = dialog.get_conn_conf();
        const ConnConfPtr second = dialog.get_conn_conf();
        QVERIFY(first && second && first != second);
        // A plain pointer into the object that first owns, valid only while first is held.
        const auto* rel = first->as<RelationalConnConf>();
        QCOMPARE(rel->fields.value("database").toString(), QStringLiteral("shop2"));
        // The edit holds the text "6543"; the settings must carry it as a number again.
        QCOMPARE(rel->fields.value("port").toInt(), 6543);
        // The dialog has no edit for sslmode, so this value can only have come from the saved
        // connection. The same goes for the query, the target table and the chunk size below.
        QCOMPARE(rel->fields.value("sslmode").toString(), QStringLiteral("require"));
        QCOMPARE(rel->sql_query, QStringLiteral("select * from sales.orders"));
        QCOMPARE(rel->target_table_name.value_or(QString()), QStringLiteral("orders_copy"));
        QCOMPARE(rel->chunk_size.value_or(0), 500);
    }

    // The object-storage dialog opens an edit or a copy with the saved connection's right: the
    // form's unticked box made a read-only bucket writable at OK.
    void an_s3_edit_keeps_the_read_only_box_data() {
        QTest::addColumn<bool>("edit");
        QTest::addColumn<bool>("can_write");
        QTest::newRow("edit a read-only one") << true << false;
        QTest::newRow("edit a writable one") << true << true;
        QTest::newRow("duplicate a read-only one") << false << false;
    }
    // The dialog is never shown or changed: the box must already be right after construction,
    // since pressing OK at once would save whatever it says.
    void an_s3_edit_keeps_the_read_only_box() {
        QFETCH(bool, edit);
        QFETCH(bool, can_write);
        ScoutS3ConnDialog dialog(
            nullptr, {.initial_conn = saved_s3(regions_[1], can_write), .edit_mode = edit});
        QCOMPARE(dialog.get_conn_name(),
                 edit ? QStringLiteral("sales bucket") : QStringLiteral("sales bucket copy"));
        QCOMPARE(form(dialog)->bucket_combo->currentText(), QStringLiteral("sales"));
        QCOMPARE(dialog.is_read_only(), !can_write);
    }

    // No field of the dialog holds the query: a new connection's is the stand-in "sql_query".
    void a_new_connection_has_the_stand_in_query() {
        // The second region is asked for, because the first would be selected without any request
        // and prove nothing.
        ScoutRelationalConnDialog dialog(nullptr, QVNConn::SQLITE, {.initial_region = regions_[1]});
        QCOMPARE(dialog.get_selected_region()->hash_key(), regions_[1]->hash_key());
        dialog.field_edits.value("file_path")->setText("/home/ubuntu/shop.db");
        const ConnConfPtr conf = dialog.get_conn_conf();
        QVERIFY(conf);
        QCOMPARE(conf->as<RelationalConnConf>()->sql_query, QStringLiteral("sql_query"));
        // An empty path field means no path at all, not an empty string, so callers must handle
        // both a missing value and a text.
        QCOMPARE(dialog.get_tree_path(), std::nullopt);
        form(dialog)->conn_tree_path_line_edit->setText("Finance/Sales/Q4");
        // The path comes back as typed; the root folder that an edit drops for display is not put
        // in front again here.
        QCOMPARE(dialog.get_tree_path().value_or(QString()), QStringLiteral("Finance/Sales/Q4"));
    }

    // The order is name, access key, secret key, bucket. Each row fills in everything before the
    // check it aims at and leaves the rest empty, so its message also proves that the earlier
    // checks passed. "name=" empties the sample name, which would otherwise satisfy the first
    // check.
    void the_s3_dialog_checks_in_order_data() {
        QTest::addColumn<QStringList>("filled"); // widgets given a text, in order
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing") << QStringList{"name="} << "You must enter connection name";
        QTest::newRow("no key") << QStringList{} << "You must enter Access key ID";
        QTest::newRow("no secret") << QStringList{"key=AK"} << "You must enter Secret access key";
        QTest::newRow("no bucket")
            << QStringList{"key=AK", "secret=" + SECRET} << "You must enter bucket name";
        QTest::newRow("complete") << QStringList{"key=AK", "secret=" + SECRET, "bucket=sales"}
                                  << QString();
    }
    void the_s3_dialog_checks_in_order() {
        QFETCH(QStringList, filled);
        QFETCH(QString, message);
        ScoutS3ConnDialog dialog(nullptr);
        dialog.show();
        QCOMPARE(form(dialog)->conn_name_line_edit->text(), QStringLiteral("Sample S3 Connection"));
        QCOMPARE(form(dialog)->aws_secret_key_edit->echoMode(), QLineEdit::Password);
        // Any word other than name, key or secret goes to the bucket box, so a misspelt word in a
        // row would fill the bucket without a complaint.
        for (const QString& f : filled) {
            const QString what = f.section('=', 0, 0), text = f.section('=', 1);
            if (what == "name")
                form(dialog)->conn_name_line_edit->setText(text);
            else if (what == "key")
                QTest::keyClicks(form(dialog)->aws_access_key_edit, text);
            else if (what == "secret")
                QTest::keyClicks(form(dialog)->aws_secret_key_edit, text);
            else
                form(dialog)->bucket_combo->setCurrentText(text);
        }
        qvn_test::ModalCloser closer;
        press_ok(form(dialog)->button_box);
        if (message.isEmpty()) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            return;
        }
        QCOMPARE(closer.texts.size(), 1);
        QVERIFY2(closer.texts[0].contains(message), qPrintable(closer.texts[0]));
        QVERIFY(dialog.isVisible());
    }

    // The settings are read without pressing OK, so none of the dialog's checks run. The key keeps
    // its outer spaces, while the prefix is changed: "finance" becomes "finance/".
    void the_s3_settings_are_as_typed() {
        ScoutS3ConnDialog dialog(nullptr);
        form(dialog)->aws_access_key_edit->setText(" AK ");
        form(dialog)->aws_secret_key_edit->setText(SECRET);
        form(dialog)->bucket_combo->setCurrentText("sales");
        form(dialog)->default_prefix_line_edit->setText("finance");
        auto conf = std::dynamic_pointer_cast<quorvancore::S3ConnConf>(dialog.get_conn_conf());
        QCOMPARE(conf->aws_access_key_id, QStringLiteral(" AK "));
        QCOMPARE(conf->default_prefix.value_or(QString()), QStringLiteral("finance/"));
        // No endpoint was typed, and it must stay empty rather than be filled with some address.
        QVERIFY(conf->endpoint_url.isEmpty());
        // With false as its argument, to_dict must not give out the secret key. A missing entry
        // and a null one both pass.
        QVERIFY(!conf->to_dict(false).value("aws_secret_access_key").isValid() ||
                conf->to_dict(false).value("aws_secret_access_key").isNull());
    }

    void the_s3_dialog_edits_and_duplicates_data() {
        QTest::addColumn<bool>("edit");
        QTest::addColumn<QString>("name");
        QTest::newRow("edit") << true << "raw files";
        QTest::newRow("duplicate") << false << "raw files copy";
    }
    void the_s3_dialog_edits_and_duplicates() {
        QFETCH(bool, edit);
        QFETCH(QString, name);
        auto conf = std::make_shared<quorvancore::S3ConnConf>(
            quorvancore::S3ConnConfInit{.aws_access_key_id = "AK",
                                        .aws_secret_access_key = SECRET,
                                        .s3_bucket = "sales",
                                        .default_prefix = "finance/"});
        // A custom endpoint is set so that the round trip at the end can show it is kept.
        conf->endpoint_url = QStringLiteral("http://127.0.0.1:9000");
        // Built by hand because saved_s3 sets neither a prefix nor an endpoint nor a tree path.
        quorvancore::DefinedConnectionInit init;
        init.uuid = QStringLiteral("c-2");
        init.name = QStringLiteral("raw files");
        init.tree_path = QStringLiteral("Connections");
        init.can_write = false;
        init.region = regions_[1];
        init.conn_conf = conf;
        init.conn_type = QVNConn::S3;
        ScoutS3ConnDialog dialog(
            nullptr, {.initial_conn = std::make_shared<quorvancore::DefinedConnection>(init),
                      .edit_mode = edit});
        QCOMPARE(dialog.get_conn_name(), name);
        QVERIFY(!form(dialog)->region_combo->isEnabled());
        QCOMPARE(dialog.get_selected_region()->hash_key(), regions_[1]->hash_key());
        QVERIFY(dialog.is_read_only());
        // A path that is the root folder alone is shown in full; only a root followed by more
        // folders is shortened, as in the relational test.
        QCOMPARE(form(dialog)->conn_tree_path_line_edit->text(), QStringLiteral("Connections"));
        QCOMPARE(form(dialog)->aws_secret_key_edit->echoMode(), QLineEdit::Password);
        // Nothing was edited, so the settings must equal the saved ones. The prefix already ends
        // in a slash and must not gain a second one.
        auto back = std::dynamic_pointer_cast<quorvancore::S3ConnConf>(dialog.get_conn_conf());
        QCOMPARE(back->aws_secret_access_key, SECRET);
        QCOMPARE(back->s3_bucket, QStringLiteral("sales"));
        QCOMPARE(back->default_prefix.value_or(QString()), QStringLiteral("finance/"));
        QCOMPARE(back->endpoint_url, QStringLiteral("http://127.0.0.1:9000"));
    }

    void no_ready_worker_refuses_the_test_data() {
        QTest::addColumn<QString>("workers"); // r = ready, n = not ready
        QTest::newRow("no workers") << "";
        QTest::newRow("none ready") << "n,n";
        // The case that fixes the rule: a ready worker further down the list does not help,
        // because only the first one is considered.
        QTest::newRow("first not ready, second ready") << "n,r";
    }
    void no_ready_worker_refuses_the_test() {
        QFETCH(QString, workers);
        QList<CloudNodePtr> nodes;
        // An empty text gives no workers, since empty parts are skipped. "n,r" gives i-0, not
        // ready, and i-1, ready. All of them are in the running state, so it is the ready flag
        // alone that decides.
        for (const QString& w : workers.split(',', Qt::SkipEmptyParts))
            nodes << std::make_shared<quorvancore::K8sCloudNode>(
                quorvancore::CloudNodeDesc{.instance_id = "i-" + QString::number(nodes.size()),
                                           .name = "w",
                                           .region = regions_[0],
                                           .state = quorvancore::NodeState::RUNNING,
                                           .ready = w == "r"});
        // The workers go to regions_[0] because that is the region a new dialog has selected. They
        // are set before the dialog is made.
        quorvancore::cloud_manager_glbl().set_node_list(regions_[0], nodes);
        ScoutRelationalConnDialog dialog(nullptr, QVNConn::SQLITE);
        // The one required field is filled in, so the refusal can only be about the worker and not
        // about the settings.
        dialog.field_edits.value("file_path")->setText("/home/ubuntu/shop.db");
        qvn_test::ModalCloser closer;
        QTest::mouseClick(dialog.test_connection_button, Qt::LeftButton);
        QCOMPARE(closer.texts.size(), 1);
        // The message names the selected region, so the user knows where a worker has to be
        // started.
        QVERIFY(closer.texts[0].startsWith(
            "To test a connection\nYou need to have a running Worker on region: " +
            regions_[0]->long_name()));
        QVERIFY(dialog.test_connection_button->isEnabled());
        // The cloud manager is global, so the workers are taken out again for the tests that
        // follow.
        quorvancore::cloud_manager_glbl().set_node_list(regions_[0], {});
    }

    // The scheme is set before the dialog is built, so the dialog takes its colours and icons from
    // it. Locals are destroyed in reverse order, so each pass ends with the dialog gone before its
    // scheme scope. The two pictures have different names, so the dark one does not overwrite the
    // light one.
    void the_relational_dialog_looks_right_in_both_schemes() {
        for (bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            ScoutRelationalConnDialog dialog(nullptr, QVNConn::POSTGRESQL,
                                             {.initial_conn = saved_postgres(regions_[0], false)});
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QVERIFY(qvn_test::screenshot(&dialog, dark
                                                      ? QStringLiteral("scout_conn_dialog_dark")
                                                      : QStringLiteral("scout_conn_dialog_light")));
        }
    }
};

QVN_TEST_MAIN(TestScoutConnDialogs)
#include "test_scout_conn_dialogs.moc"
