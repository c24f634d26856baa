// SPDX-License-Identifier: GPL-3.0-or-later
// The save dialog on its own: each operation with and without a worker and around the row cap,
// the save folder it makes, the include-data choice, the rows box, the local save flow through
// the replaceable save-file chooser, and the destination it hands back. Then through a real
// worksheet page in a headless window: what a saved file keeps and what an export writes.
// Its form is read through the probe (support/dialogs_probe.h).
#include "dialogs/dialogs2_save.h"
#include "dialogs/ui_form_savedialog2.h"
#include "feedback/icon_store.h"
#include "support/dialogs_probe.h"
#include "support/qvn_test_gui.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "foundation/app_status.h"
#include "quorvan/worksheet/worksheet_test_util.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsfile.h"
#include "sdk/ws/wsm.h"
#include "worksheet/worksheet_page.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace quorvan;
using quorvancore::LocalFileConnConf;
using qvn_test::ModalCloser;

namespace {

// The tests below sit on both sides of this limit by using 0, kCap and kCap + 1 rows. At 100000
// rows the dialog still proposes everything ("ALL"); at 100001 it proposes the first 100000
// ("TOP") and opens the advanced options by itself.
const qint64 kCap = 100000; // the largest number of rows the dialog proposes to keep

// The folder lies under the home directory of the account or environment running the tests, and
// init() deletes it with all it holds. Run the tests where that home has no folder of this name
// worth keeping.
QString save_folder() {
    return QDir::homePath() + QStringLiteral("/quorvan");
}

// Builds a manager around a node described as running and ready. Tests that want the dialog in
// worker mode pass this manager together with false as the second constructor argument; the
// desktop tests pass true and a null manager.
std::shared_ptr<quorvancore::WorksheetManager> on_a_worker() {
    quorvancore::CloudNodeDesc d;
    d.instance_id = QStringLiteral("i-w1");
    d.name = QStringLiteral("Worker-1");
    d.region = std::make_shared<quorvancore::LocalRegion>();
    d.state = quorvancore::NodeState::RUNNING;
    d.ready = true;
    return std::make_shared<quorvancore::WorksheetManager>(
        quorvancore::WorksheetManagerOptions{.node = std::make_shared<quorvancore::CloudNode>(d)});
}

// QIcon has no equality operator, and two icons loaded from the same resource are separate
// objects, so both are drawn at 16 by 16 and their pixels compared.
bool same_icon(const QIcon& icon, const char* resource) {
    return icon.pixmap(16, 16).toImage() == QIcon(QLatin1String(resource)).pixmap(16, 16).toImage();
}

// The visible widgets of the rows the operations share, by object name.
QStringList shown(Ui::Form_SaveDialog2* ui) {
    // isVisible() is true only when the widget and all its parents are shown, so the dialog has to
    // be on screen before this is called; otherwise the list comes back empty. The names follow
    // the order of the list below, not the layout, and the expected lists must keep that same
    // order to compare equal.
    QStringList out;
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui->advanced_button, ui->include_data_frame, ui->input_data_label,
             ui->input_conn_browse_button, ui->input_conn_summary_label, ui->input_conn_img_label,
             ui->output_data_label, ui->output_conn_browse_button, ui->output_conn_edit,
             ui->output_conn_summary_label, ui->output_conn_img_label, ui->cloud_node_label,
             ui->warning_label})
        if (w->isVisible())
            out << w->objectName();
    return out;
}

// Moves the combo to `text` with the arrow keys.
void choose(QComboBox* combo, const QString& text) {
    // findText() gives -1 for a text the combo lacks. The QVERIFY macros return from this helper
    // alone: the test is marked as failed, yet the caller goes on with its next line.
    const int at = combo->findText(text);
    QVERIFY2(at >= 0, qPrintable(text));
    combo->setFocus();
    // One key press moves one item, so going from item 0 to item 2 also selects item 1 on the way
    // and the dialog reacts to each stop, as it would for a user. If the combo already stands on
    // the text, no key is pressed and no change is signalled.
    while (combo->currentIndex() != at) {
        const int before = combo->currentIndex();
        QTest::keyClick(combo, at > before ? Qt::Key_Down : Qt::Key_Up);
        // Without this check a key press that has no effect would leave the loop running for ever.
        QVERIFY(combo->currentIndex() != before);
    }
}

// The chooser's calls, answered with `answer`.
struct ChooserCall {
    // These are the four text arguments of the chooser in the order it receives them. The parent
    // widget is not kept, because the replacement chooser checks it on the spot.
    QString caption, path, filter, selected;
};

} // namespace

// Qt Test runs the private slots as tests, and a slot named with the suffix _data fills the table
// for the slot it is named after. QObject has to stay the first base class for moc. Most tests
// build a SaveDialog directly; saving_through_a_page() is the one that opens a page in a window.
class TestDialogs2Save : public QObject, qvn_test::WorksheetPageFixture {
    Q_OBJECT

private slots:
    void initTestCase() { quorvan::icons_glbl().reset_icons(); }
    // Qt Test calls init() before each test and before each row of a table. A folder made by one
    // Save row is therefore gone when the next row starts, which operations() relies on when it
    // first checks that the folder is absent.
    void init() { QDir(save_folder()).removeRecursively(); }

    // Operation × worker × rows: the combo, the title and icon, the one flag, what shows, the
    // destination and the rows proposal. The save folder is made for Save and Save As only.
    void operations_data() {
        // The column types must match the QFETCH types in operations(), and the values are
        // streamed in this order. The mode travels as a plain int and is turned back with
        // SaveMode::from_value().
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("worker");
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("flag");
        QTest::addColumn<bool>("default_path");
        QTest::addColumn<QStringList>("visible");
        // The lists are in the order in which shown() reports the names. Saving shows the path box
        // with or without a worker, while an export on a worker shows the summary label in its
        // place.
        const QStringList save_widgets{"advanced_button", "output_data_label",
                                       "output_conn_browse_button", "output_conn_edit"};
        const QStringList export_local{"output_data_label", "output_conn_browse_button",
                                       "output_conn_edit"};
        const QStringList export_worker{"output_data_label", "output_conn_browse_button",
                                        "output_conn_summary_label"};
        const QStringList apply{"input_data_label",          "input_conn_browse_button",
                                "input_conn_summary_label",  "output_data_label",
                                "output_conn_browse_button", "output_conn_summary_label",
                                "cloud_node_label"};
        // Apply Steps appears here with a worker alone, since without one the dialog does not stay
        // in that mode; apply_steps_without_a_worker_falls_back_to_save() covers that. Seven cases
        // times three row counts make 21 table rows.
        const struct {
            const char* name;
            SaveMode mode;
            bool worker;
            int item;
            const char* title;
            const char* flag;
            bool default_path;
            QStringList visible;
        } cases[] = {
            {"save", SaveMode::SAVE, false, 0, "Save Worksheet", "save", true, save_widgets},
            {"save on a worker", SaveMode::SAVE, true, 0, "Save Worksheet", "save", true,
             save_widgets},
            {"save as", SaveMode::SAVE_AS, false, 1, "Save Worksheet", "save", true, save_widgets},
            {"save as on a worker", SaveMode::SAVE_AS, true, 1, "Save Worksheet", "save", true,
             save_widgets},
            {"export", SaveMode::EXPORT_DATA, false, 2, "Export Data", "export", false,
             export_local},
            {"export on a worker", SaveMode::EXPORT_DATA, true, 2, "Export Data", "export", false,
             export_worker},
            {"apply on a worker", SaveMode::APPLY_STEPS, true, 3, "Apply Steps", "apply", false,
             apply},
        };
        for (const auto& c : cases)
            for (const qint64 rows : {qint64(0), kCap, kCap + 1}) {
                // Copied for each row count, because the insertion below must not leak into the
                // next one. Position 1 is right after advanced_button, where shown() lists
                // include_data_frame.
                QStringList visible = c.visible;
                // Above the cap the advanced options open, which shows the include-data row.
                if (rows > kCap && c.mode.value() <= 1)
                    visible.insert(1, QStringLiteral("include_data_frame"));
                QTest::newRow(qPrintable(QStringLiteral("%1, %2 rows").arg(c.name).arg(rows)))
                    << c.mode.value() << c.worker << rows << c.item << c.title << c.flag
                    << c.default_path << visible;
            }
    }
    void operations() {
        QFETCH(int, mode);
        QFETCH(bool, worker);
        QFETCH(qint64, rows);
        QFETCH(int, item);
        QFETCH(QString, title);
        QFETCH(QString, flag);
        QFETCH(bool, default_path);
        QFETCH(QStringList, visible);
        // The folder has to be absent here, or the later check that the dialog made it for Save
        // and Save As would prove nothing.
        QVERIFY(!QFileInfo::exists(save_folder()));
        // Created before the dialog, because the constructor can itself open a message box, as it
        // does for Apply Steps without a worker. Here none may appear.
        ModalCloser boxes;
        SaveDialog d(nullptr, !worker, QStringLiteral("rides"), SaveMode::from_value(mode), rows,
                     worker ? on_a_worker() : nullptr);
        Ui::Form_SaveDialog2* ui = SaveDialogProbe::ui(d);
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(ui->operation_combo->count(), 4);
        const QStringList texts{"Save Worksheet", "Save Worksheet As", "Export Data",
                                "Apply Steps to another Data Source"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(ui->operation_combo->itemText(i), texts[i]);
            // Every item carries its own index as data, and the same numbers serve as SaveMode
            // values: 0 save, 1 save as, 2 export, 3 apply. Reordering the items would break this
            // and the tests that use the two interchangeably.
            QCOMPARE(ui->operation_combo->itemData(i).toInt(), i);
            QVERIFY(same_icon(ui->operation_combo->itemIcon(i),
                              i < 2 ? ":/rc/img/toolbar/save.png" : ":/rc/img/toolbar/export.png"));
        }
        QCOMPARE(ui->operation_combo->currentIndex(), item);
        QCOMPARE(d.windowTitle(), title);
        // The window keeps the save icon in all modes, even though the export and apply items in
        // the combo carry the export icon.
        QVERIFY(same_icon(d.windowIcon(), ":/rc/img/toolbar/save.png"));
        // Joining the three flags into one text checks that exactly one is set: two would give
        // something like "saveexport", and none would give an empty text.
        QCOMPARE((QStringList{d.save_mode ? "save" : "", d.export_data_mode ? "export" : "",
                              d.apply_steps_mode ? "apply" : ""})
                     .join(QString()),
                 flag);
        QVERIFY(d.include_data);

        const QString path = save_folder() + QStringLiteral("/rides.qvn");
        QCOMPARE(QFileInfo(save_folder()).isDir(), default_path);
        QCOMPARE(ui->output_conn_edit->text(), default_path ? path : QString());
        // Export and apply propose no destination, so the result is null for them until the user
        // gives one; save and save as start with the default path.
        const auto out = d.output_conn_conf();
        QCOMPARE(static_cast<bool>(out), default_path);
        if (out) {
            auto* local = dynamic_cast<LocalFileConnConf*>(out.get());
            QVERIFY(local);
            QCOMPARE(local->file_path, path);
            // Worked through the three row counts: 0 gives "ALL" with 0, 100000 gives "ALL" with
            // 100000, and 100001 gives "TOP" with 100000.
            QCOMPARE(local->sampling_method, std::optional<QString>(rows > kCap ? "TOP" : "ALL"));
            QCOMPARE(local->sample_size, std::optional<qint64>(std::min(rows, kCap)));
        }
        QCOMPARE(ui->include_data_rows_edit->text(), QString::number(std::min(rows, kCap)));
        QCOMPARE(ui->include_data_sampling_combo->currentText(),
                 rows > kCap ? QStringLiteral("Include Top") : QStringLiteral("Include All"));
        QCOMPARE(d.advanced_options_on(), rows > kCap);

        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QCOMPARE(shown(ui), visible);
        QTest::mouseClick(ui->buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        // What was made for Save stays after Cancel.
        QCOMPARE(QFileInfo(save_folder()).isDir(), default_path);
    }

    // The default file name is the tab name as it stands, with the worksheet suffix once.
    void default_name_is_the_tab_name_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("file");
        QTest::newRow("plain") << "rides"
                               << "rides.qvn";
        QTest::newRow("suffix kept") << "rides.qvn"
                                     << "rides.qvn";
        // The check for an existing suffix is case-sensitive, so a name ending in ".QVN" counts as
        // having none and gets ".qvn" added.
        QTest::newRow("suffix in other case") << "rides.QVN"
                                              << "rides.QVN.qvn";
        // In the source the backslash is escaped, so the tab name holds just one. Neither it nor
        // the colon nor the space is replaced when the path is put together.
        QTest::newRow("colon and backslash kept") << "C:\\data x"
                                                  << "C:\\data x.qvn";
        QTest::newRow("leading dots kept") << ".rides"
                                           << ".rides.qvn";
    }
    void default_name_is_the_tab_name() {
        QFETCH(QString, tab);
        QFETCH(QString, file);
        SaveDialog d(nullptr, true, tab, SaveMode::SAVE, 1, nullptr);
        QCOMPARE(SaveDialogProbe::ui(d)->output_conn_edit->text(),
                 save_folder() + QLatin1Char('/') + file);
    }

    // Apply Steps needs a worker: the box comes once and the dialog falls back to Save.
    void apply_steps_without_a_worker_falls_back_to_save() {
        ModalCloser boxes;
        SaveDialog d(nullptr, true, QStringLiteral("rides"), SaveMode::APPLY_STEPS, 5, nullptr);
        Ui::Form_SaveDialog2* ui = SaveDialogProbe::ui(d);
        const QString message = QStringLiteral(
            "Applying steps to a different data source is not supported for Local Files.\n\n"
            "Please read your data using a Worker to flexibly switch between data sources. If you "
            "need to use a local data source, please upload it to a cloud location first.");
        // The dialog has not been shown yet, so this box came from the constructor.
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].text, message);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Info"));
        QCOMPARE(ui->operation_combo->currentIndex(), 0);
        QCOMPARE(d.windowTitle(), QStringLiteral("Save Worksheet"));
        QVERIFY(d.save_mode && !d.apply_steps_mode);
        // The fallback changes the operation, the title and the flag, but it does not go on to
        // propose what a dialog opened for Save would: no path, no destination and no folder.
        QVERIFY(ui->output_conn_edit->text().isEmpty());
        QVERIFY(!d.output_conn_conf()); // nothing was proposed for an apply
        QVERIFY(!QFileInfo::exists(save_folder()));

        // Typed so that the last check of this test has something to see: a second refusal of
        // Apply Steps empties the box.
        ui->output_conn_edit->setText(QStringLiteral("/tmp/typed.qvn"));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        ui->operation_combo->setFocus();
        // End jumps straight to the last item, Apply Steps, without stopping at the operations
        // between, each of which would have caused a change of its own. The refusal then puts the
        // combo back on item 0.
        QTest::keyClick(ui->operation_combo, Qt::Key_End);
        QTRY_COMPARE(boxes.seen.size(), 2);
        QCOMPARE(boxes.seen[1].text, message);
        QCOMPARE(ui->operation_combo->currentIndex(), 0);
        QVERIFY(ui->output_conn_edit->text().isEmpty());
    }

    // The four include-data items over rows below, at and above the cap: the flag, the rows
    // text, the sampling the destination carries and the warning line.
    void include_data_choice_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<bool>("include");
        QTest::addColumn<QString>("rows_text");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("warned");
        // "Do not include data" also carries the code "ALL", with a row count of 0. The code alone
        // therefore does not tell whether data goes into the file; include_data and the count do.
        const struct {
            const char* choice;
            const char* code;
            bool include;
        } items[] = {{"Include All", "ALL", true},
                     {"Include Top", "TOP", true},
                     {"Include Bottom", "BOTTOM", true},
                     {"Do not include data", "ALL", false}};
        for (const auto& item : items)
            for (const qint64 rows : {qint64(0), kCap, kCap + 1}) {
                QString text = QStringLiteral("0");
                // "Include All" is not held to the cap, while the other two are: with 100001 rows
                // it shows 100001, and "Include Top" and "Include Bottom" show 100000. The
                // QByteArray makes the comparison look at the characters; comparing two const char
                // pointers would compare addresses.
                if (item.include)
                    text = QString::number(QByteArray(item.code) == "ALL" ? rows
                                                                          : std::min(rows, kCap));
                QTest::newRow(qPrintable(QStringLiteral("%1, %2 rows").arg(item.choice).arg(rows)))
                    << item.choice << rows << item.include << text << item.code << !item.include;
            }
    }
    void include_data_choice() {
        QFETCH(QString, choice);
        QFETCH(qint64, rows);
        QFETCH(bool, include);
        QFETCH(QString, rows_text);
        QFETCH(QString, code);
        QFETCH(bool, warned);
        SaveDialog d(nullptr, true, QStringLiteral("rides"), SaveMode::SAVE, rows, nullptr);
        Ui::Form_SaveDialog2* ui = SaveDialogProbe::ui(d);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // With more rows than the cap the options are already open, and a click would close them
        // again.
        if (!d.advanced_options_on())
            QTest::mouseClick(ui->advanced_button, Qt::LeftButton);
        QVERIFY(ui->include_data_frame->isVisible());
        // A number typed before the choice is replaced by the choice.
        ui->include_data_rows_edit->setText(QStringLiteral("7"));
        // Leave the item first so that the choice is a change.
        ui->include_data_sampling_combo->setCurrentIndex(
            ui->include_data_sampling_combo->findText(choice) == 0 ? 1 : 0);
        // Every choice but item 0 starts from item 0, and item 0 starts from item 1, so at least
        // one key press happens. Items passed on the way have their own effect on the rows text,
        // and the checks below see what the last one left.
        choose(ui->include_data_sampling_combo, choice);
        QCOMPARE(d.include_data, include);
        QCOMPARE(ui->include_data_rows_edit->text(), rows_text);
        QCOMPARE(ui->include_data_rows_edit->isVisible(), include);
        QCOMPARE(ui->include_data_rows_label->isVisible(), include);
        QCOMPARE(ui->warning_label->isVisible(), warned);
        if (warned)
            QVERIFY(ui->warning_label->text().startsWith(
                QStringLiteral("Warning: If you do not include any data")));
        const auto out = std::dynamic_pointer_cast<LocalFileConnConf>(d.output_conn_conf());
        QVERIFY(out);
        QCOMPARE(out->sampling_method, std::optional<QString>(code));
        // Without data the expected size is a real 0 and not an absent value; an absent size
        // belongs to an emptied rows box, as rows_box_takes_whole_numbers() shows.
        QCOMPARE(out->sample_size, std::optional<qint64>(rows_text.toLongLong()));
        // Toggling the options hides the warning; the choice stays.
        QTest::mouseClick(ui->advanced_button, Qt::LeftButton);
        QVERIFY(!ui->warning_label->isVisible());
        QCOMPARE(d.include_data, include);
    }

    // The rows box takes whole numbers from 0; emptied while data goes with the worksheet, OK
    // keeps the dialog open with the reason, and reading the destination never fails.
    void rows_box_takes_whole_numbers() {
        // 50 rows are below the cap, so the options start closed and the click on the advanced
        // button opens them.
        SaveDialog d(nullptr, true, QStringLiteral("rides"), SaveMode::SAVE, 50, nullptr);
        Ui::Form_SaveDialog2* ui = SaveDialogProbe::ui(d);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::mouseClick(ui->advanced_button, Qt::LeftButton);
        ui->include_data_rows_edit->clear();
        // A refused character is dropped by itself and typing goes on: the minus sign, "x", "."
        // and "e" vanish, and the digits 1, 2, 5 and 3 remain.
        QTest::keyClicks(ui->include_data_rows_edit, QStringLiteral("-1x2.5e3"));
        QCOMPARE(ui->include_data_rows_edit->text(), QStringLiteral("1253"));
        ui->include_data_rows_edit->clear();
        const auto out = std::dynamic_pointer_cast<LocalFileConnConf>(d.output_conn_conf());
        QVERIFY(out);
        // An empty box gives no size at all instead of 0, so it stays distinct from a typed 0.
        QCOMPARE(out->sample_size, std::nullopt);
        QTest::mouseClick(ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QVERIFY(d.isVisible());
        // QDialog::result() is Rejected until something accepts the dialog, so this alone would
        // not show that it stayed open. Together with the visibility check above it shows that OK
        // neither accepted nor closed it.
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QVERIFY(ui->warning_label->isVisible());
        QCOMPARE(ui->warning_label->text(),
                 QStringLiteral("Please type the number of rows to keep in the saved worksheet."));
        QTest::keyClicks(ui->include_data_rows_edit, QStringLiteral("20"));
        QTest::mouseClick(ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(std::dynamic_pointer_cast<LocalFileConnConf>(d.output_conn_conf())->sample_size,
                 std::optional<qint64>(20));
    }

    // Save As on the desktop goes through the save-file chooser: a worksheet suffix stays a
    // save, any other name turns the dialog into an export, a Parquet name is refused.
    void local_save_flow_data() {
        // "saving" tells whether the dialog stays a save after the pick, and "stored" whether the
        // picked path is taken over. They differ for "out.csv", which is taken but as an export.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("saving");
        QTest::addColumn<bool>("stored");
        QTest::newRow("worksheet") << "out.qvn" << true << true;
        QTest::newRow("csv") << "out.csv" << false << true;
        QTest::newRow("tsv") << "out.tsv" << false << true;
        QTest::newRow("parquet") << "out.parquet" << false << false;
        // The refusal looks at the extension as written, so capitals pass as an ordinary export;
        // here only the lower-case name brings up the box.
        QTest::newRow("parquet in capitals") << "out.PARQUET" << false << true;
        QTest::newRow("no extension") << "out" << false << true;
    }
    void local_save_flow() {
        QFETCH(QString, name);
        QFETCH(bool, saving);
        QFETCH(bool, stored);
        ModalCloser boxes;
        SaveDialog d(nullptr, true, QStringLiteral("rides"), SaveMode::SAVE_AS, 100, nullptr);
        Ui::Form_SaveDialog2* ui = SaveDialogProbe::ui(d);
        // The path is handled as text alone. The test does not press OK, so neither the folder nor
        // the file has to exist.
        const QString chosen = QDir::tempPath() + QStringLiteral("/picked/") + name;
        QList<ChooserCall> calls;
        // Must be set before the click on the browse button. The lambda holds references to locals
        // of this test, which is fine because it runs only while the test body does.
        d.choose_save_file = [&](QWidget* parent, const QString& caption, const QString& path,
                                 const QString& filter, const QString& selected) {
            // QVERIFY expands to a plain return, which does not fit a lambda that has to return a
            // QString, so the failure is reported through qFail() and the lambda carries on.
            if (parent != &d)
                QTest::qFail("the chooser is not over the dialog", __FILE__, __LINE__);
            calls << ChooserCall{caption, path, filter, selected};
            return chosen;
        };
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::mouseClick(ui->output_conn_browse_button, Qt::LeftButton);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].caption, QStringLiteral("Save File"));
        // The chooser opens at the path the dialog proposed for Save As, not at an empty or last
        // used one.
        QCOMPARE(calls[0].path, save_folder() + QStringLiteral("/rides.qvn"));
        QCOMPARE(calls[0].filter,
                 QStringLiteral("Quorvan AI Worksheet (*.qvn);; Comma Separated (*.csv);; Excel "
                                "(*.xlsx);; Parquet (*.parquet);; Csv Part (*.part);; JavaScript "
                                "Object Notation (*.json);;"));
        QCOMPARE(calls[0].selected, QStringLiteral("Quorvan AI Worksheet (*.qvn)"));
        // Checked before the branch on "stored", so it holds for the refused Parquet name too: the
        // folder of the pick is remembered either way.
        QCOMPARE(app_status_glbl().last_used_folder, QDir::tempPath() + QStringLiteral("/picked"));
        QCOMPARE(d.save_mode, saving);
        QCOMPARE(d.export_data_mode, !saving);
        QCOMPARE(ui->operation_combo->currentText(),
                 saving ? QStringLiteral("Save Worksheet As") : QStringLiteral("Export Data"));
        const auto out = std::dynamic_pointer_cast<LocalFileConnConf>(d.output_conn_conf());
        // A refused pick still leaves the dialog in export mode, as checked above. It also clears
        // the path proposed at the start, so OK has no old worksheet path to fall back on.
        if (!stored) {
            QCOMPARE(boxes.seen.size(), 1);
            QCOMPARE(boxes.seen[0].title, QStringLiteral("Worker needed"));
            QCOMPARE(boxes.seen[0].text,
                     QStringLiteral("Parquet files need to be processed on a Worker. \nPlease "
                                    "select a Worker file as data destination"));
            QVERIFY(ui->output_conn_edit->text().isEmpty());
            QVERIFY(!out); // neither the pick nor the save default
            return;
        }
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(ui->output_conn_edit->text(), chosen);
        QCOMPARE(ui->output_conn_summary_label->text(), chosen);
        QVERIFY(out);
        QCOMPARE(out->file_path, chosen);
        // The sampling is carried for exports as well as for saves: 100 rows are below the cap, so
        // "ALL" with 100 is expected in both.
        QCOMPARE(out->sampling_method, std::optional<QString>(QStringLiteral("ALL")));
        QCOMPARE(out->sample_size, std::optional<qint64>(100));
    }

    // A cancelled chooser changes nothing.
    void cancelled_chooser_changes_nothing() {
        SaveDialog d(nullptr, true, QStringLiteral("rides"), SaveMode::SAVE, 3, nullptr);
        Ui::Form_SaveDialog2* ui = SaveDialogProbe::ui(d);
        // An empty string is how a cancelled chooser answers, the same as
        // QFileDialog::getSaveFileName().
        d.choose_save_file = [](QWidget*, const QString&, const QString&, const QString&,
                                const QString&) { return QString(); };
        const QString before = ui->output_conn_edit->text();
        QTest::mouseClick(ui->output_conn_browse_button, Qt::LeftButton);
        QCOMPARE(ui->output_conn_edit->text(), before);
        QVERIFY(d.save_mode);
        QCOMPARE(std::dynamic_pointer_cast<LocalFileConnConf>(d.output_conn_conf())->file_path,
                 before);
    }

    // What the destination is, by operation and what was typed: a path typed where the box
    // shows is the destination; an export never falls back on the save default.
    void destination_data() {
        // "opened" is the mode given to the constructor and "switched" the combo item chosen
        // afterwards; equal numbers mean no switch.
        QTest::addColumn<int>("opened");
        QTest::addColumn<int>("switched");
        QTest::addColumn<bool>("worker");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("path"); // "" for none
        // Stands in the table for the proposed path, which destination() builds from save_folder()
        // when it compares.
        const QString def = QStringLiteral("DEFAULT");
        QTest::newRow("save, typed") << 0 << 0 << false << "/d/a.qvn"
                                     << "/d/a.qvn";
        // The proposal is kept apart from the text of the box, so clearing the box does not remove
        // it while the dialog is still saving.
        QTest::newRow("save, emptied box keeps the default") << 0 << 0 << false << "" << def;
        QTest::newRow("export opened, typed") << 2 << 2 << false << "/d/a.csv"
                                              << "/d/a.csv";
        QTest::newRow("export opened, nothing") << 2 << 2 << false << ""
                                                << "";
        QTest::newRow("save switched to export, nothing") << 0 << 2 << false << ""
                                                          << "";
        QTest::newRow("save switched to export, typed") << 0 << 2 << false << "/d/b.csv"
                                                        << "/d/b.csv";
        QTest::newRow("save switched to export on a worker") << 0 << 2 << true << ""
                                                             << "";
        QTest::newRow("export switched to save, typed") << 2 << 0 << false << "/d/c.qvn"
                                                        << "/d/c.qvn";
        // A default is proposed when the dialog is opened for saving, not when it is switched to
        // it later, so an empty box gives no destination here.
        QTest::newRow("export switched to save, nothing") << 2 << 0 << false << ""
                                                          << "";
    }
    void destination() {
        QFETCH(int, opened);
        QFETCH(int, switched);
        QFETCH(bool, worker);
        QFETCH(QString, typed);
        QFETCH(QString, path);
        SaveDialog d(nullptr, !worker, QStringLiteral("rides"), SaveMode::from_value(opened), 9,
                     worker ? on_a_worker() : nullptr);
        Ui::Form_SaveDialog2* ui = SaveDialogProbe::ui(d);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        if (switched != opened) {
            ui->operation_combo->setCurrentIndex(switched);
            // Changing the operation empties the box, whatever was proposed before.
            QVERIFY(ui->output_conn_edit->text().isEmpty());
        }
        // An unswitched dialog may hold a proposed path, so it is cleared even when nothing is to
        // be typed; that is the "emptied box" case. After a switch with nothing to type, the box
        // is left as the switch left it.
        if (!typed.isEmpty() || switched == opened) {
            ui->output_conn_edit->clear();
            QTest::keyClicks(ui->output_conn_edit, typed);
        }
        const auto out = d.output_conn_conf();
        if (path.isEmpty()) {
            QVERIFY(!out);
            return;
        }
        auto* local = dynamic_cast<LocalFileConnConf*>(out.get());
        QVERIFY(local);
        QCOMPARE(local->file_path, path == QLatin1String("DEFAULT")
                                       ? save_folder() + QStringLiteral("/rides.qvn")
                                       : path);
    }

    // A picked destination is the destination: the box goes away empty, and a picked worker
    // file is handed back whatever the box holds; its own sampling is dropped.
    void a_pick_is_the_destination() {
        SaveDialog d(nullptr, false, QStringLiteral("rides"), SaveMode::SAVE, 9, on_a_worker());
        Ui::Form_SaveDialog2* ui = SaveDialogProbe::ui(d);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        auto worker_file = std::make_shared<quorvancore::WorkerFileConnConf>("/home/out.qvn");
        // Set so that its removal can be seen at the end: the dialog hands back this very object,
        // with the size taken out of it.
        worker_file->sample_size = 5;
        SaveDialogProbe::picked(
            d, false,
            scout::Explore2Result(worker_file, std::make_shared<quorvancore::LocalRegion>()));
        QVERIFY(!ui->output_conn_edit->isVisible());
        QVERIFY(ui->output_conn_edit->text().isEmpty());
        QVERIFY(ui->output_conn_summary_label->isVisible());
        QCOMPARE(ui->output_conn_summary_label->text(), worker_file->friendly_long_desc());
        QVERIFY(!ui->output_conn_img_label->pixmap().isNull());
        // The box is hidden by now, and text put into it must not take precedence over the pick.
        ui->output_conn_edit->setText(QStringLiteral("/tmp/elsewhere.qvn"));
        // Compares the pointers, so it is the same object that comes back and not an equal copy.
        QCOMPARE(d.output_conn_conf(), worker_file);
        QCOMPARE(worker_file->sample_size, std::nullopt);

        // A later pick replaces the earlier one, and a local file is accepted even though this
        // dialog was opened with a worker.
        auto local = std::make_shared<LocalFileConnConf>(QStringLiteral("/tmp/picked.qvn"));
        SaveDialogProbe::picked(
            d, false, scout::Explore2Result(local, std::make_shared<quorvancore::LocalRegion>()));
        QCOMPARE(d.output_conn_conf(), local);
    }

    // Through a real page: the kept rows of a save, a save without data, and an export of
    // every row past the cap.
    void saving_through_a_page_data() {
        // The CSV row leaves "choice" empty because its branch picks a file and does not touch the
        // include-data combo.
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kept"); // rows in the written file; -1: the file holds no data
        QTest::newRow("include top 10") << 40 << "Include Top"
                                        << "kept.qvn" << 10;
        QTest::newRow("no data") << 40 << "Do not include data"
                                 << "empty.qvn" << -1;
        QTest::newRow("save as csv past the cap") << int(kCap + 1) << ""
                                                  << "all.csv" << int(kCap + 1);
    }
    void saving_through_a_page() {
        QFETCH(int, rows);
        QFETCH(QString, choice);
        QFETCH(QString, name);
        QFETCH(int, kept);
        start_window();
        // For two rows this gives "n,label", "0,r0" and "1,r1", each ended by a newline. The
        // number in each row equals its position, which lets the end of an export be predicted
        // from the row count.
        QByteArray csv("n,label\n");
        for (int i = 0; i < rows; ++i)
            csv += QByteArray::number(i) + ",r" + QByteArray::number(i) + '\n';
        const QString source = dir.filePath(QStringLiteral("rows.csv"));
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(csv);
        // Closing flushes the data to disk before the page opens the same path.
        f.close();
        // Every row on the desktop, past the common sample size.
        auto every_row = std::make_shared<quorvancore::SampleOptions>(
            quorvancore::SampleOptionsInit{.sample_size_app = rows});
        every_row->sampling_method = QStringLiteral("ALL");
        WorksheetPage* page = qvn_test::open_worksheet_page(
            keeper(), {.conn_conf = std::make_shared<LocalFileConnConf>(source),
                       .tab_name = QStringLiteral("rows"),
                       .sample_options = every_row});
        QVERIFY(page);
        // Establishes that the page really holds all the rows. If it had loaded a sample, the
        // counts expected of the written file further down would be wrong from the start.
        QCOMPARE(page->wsm->ws()->df()->row_count(), qint64(rows));
        const QString target = dir.filePath(name);
        // Has to exist before page->save() opens the dialog, since this handler is what fills it
        // in and presses OK. Windows that are not a SaveDialog are left alone by the early return.
        ModalCloser boxes({}, [&](QWidget* w) {
            auto* dialog = qobject_cast<SaveDialog*>(w);
            if (!dialog)
                return;
            Ui::Form_SaveDialog2* ui = SaveDialogProbe::ui(*dialog);
            if (name.endsWith(QStringLiteral(".csv"))) {
                dialog->choose_save_file = [&](QWidget*, const QString&, const QString&,
                                               const QString&, const QString&) { return target; };
                // Picking a name that ends in .csv is what turns Save As into an export, as
                // local_save_flow() shows for the dialog alone.
                QTest::mouseClick(ui->output_conn_browse_button, Qt::LeftButton);
                QCOMPARE(ui->operation_combo->currentText(), QStringLiteral("Export Data"));
            } else {
                if (!dialog->advanced_options_on())
                    QTest::mouseClick(ui->advanced_button, Qt::LeftButton);
                ui->include_data_sampling_combo->setCurrentText(choice);
                // Read after the choice, because the choice sets it. Without data the rows box is
                // hidden and nothing is typed. With "Include Top" the choice has just filled in
                // 40, which is replaced by 10.
                if (dialog->include_data) {
                    ui->include_data_rows_edit->clear();
                    QTest::keyClicks(ui->include_data_rows_edit, QString::number(kept));
                }
                // The box holds the proposed path in the save folder; it is cleared first so that
                // the target is not appended to it.
                ui->output_conn_edit->clear();
                QTest::keyClicks(ui->output_conn_edit, target);
            }
            QTest::mouseClick(ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        page->save(name.endsWith(QStringLiteral(".csv")) ? SaveMode::SAVE_AS : SaveMode::SAVE);
        // Waits for both conditions, because the file may be written after save() has returned.
        QTRY_VERIFY_WITH_TIMEOUT(page->ready() && QFile::exists(target), ws_test::kEnd);
        if (name.endsWith(QStringLiteral(".csv"))) {
            QTRY_VERIFY_WITH_TIMEOUT(page->ready(), ws_test::kEnd);
            QFile out(target);
            QVERIFY(out.open(QIODevice::ReadOnly));
            const QByteArray written = out.readAll();
            // One newline more than there are rows, for the header: 100001 rows give 100002.
            QCOMPARE(written.count('\n'), kept + 1);
            // For 100001 rows this is "100000,r100000". The count shows that nothing was cut at
            // the cap, and this line shows that the final row is the last one of the source.
            const QByteArray last =
                QByteArray::number(rows - 1) + ",r" + QByteArray::number(rows - 1) + '\n';
            QVERIFY(written.endsWith(last));
            // An export does not become the page's save destination.
            QVERIFY(!WorksheetPageProbe::save_conn_conf(*page));
        } else {
            // The file itself: its kept frame, or none at all, and the steps either way.
            const quorvancore::WsFile::Content content = quorvancore::WsFile::read(target);
            QVERIFY(!content.doc.value(QStringLiteral("steps")).toArray().isEmpty());
            // The file states in its own document whether data was kept, so this is checked as
            // well as the frames: "included" is false for the row with -1 and true for the one
            // with 10.
            QCOMPARE(
                content.doc.value(QStringLiteral("data")).toObject().value("included").toBool(),
                kept >= 0);
            if (kept < 0)
                QVERIFY(content.frames.isEmpty());
            else
                QCOMPARE(content.frames.value(QStringLiteral("current"))->row_count(),
                         qint64(kept));
        }
        close_window();
    }

    // Save with the advanced options open, and Apply Steps with a warning shown.
    void screenshots() {
        for (const bool dark : {false, true}) {
            // The scheme applies for the lifetime of this object, so it is created before the
            // dialogs and lasts until both pictures of the round are taken.
            qvn_test::SchemeScope scheme(dark);
            const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
            {
                // One row above the cap opens the advanced options without a click. The braces end
                // this dialog before the next one is built.
                SaveDialog d(nullptr, true, QStringLiteral("rides"), SaveMode::SAVE, kCap + 1,
                             nullptr);
                d.show();
                QVERIFY(QTest::qWaitForWindowExposed(&d));
                QVERIFY(d.advanced_options_on());
                QVERIFY(qvn_test::screenshot(&d, QStringLiteral("save_dialog_save_") + suffix));
            }
            {
                SaveDialog d(nullptr, false, QStringLiteral("rides"), SaveMode::APPLY_STEPS, 20,
                             on_a_worker());
                Ui::Form_SaveDialog2* ui = SaveDialogProbe::ui(d);
                d.show();
                QVERIFY(QTest::qWaitForWindowExposed(&d));
                ModalCloser boxes;
                // In Apply Steps the source has to be chosen before the destination, so browsing
                // for the destination first brings up a message box.
                QTest::mouseClick(ui->output_conn_browse_button, Qt::LeftButton);
                QCOMPARE(boxes.texts, QStringList{"Please select input data source first | "});
                // The warning is put in directly through the probe, which spares the test from
                // picking a source and a destination on two workers. Its line breaks make the
                // label three lines tall or more, so the picture shows the dialog with a long
                // message.
                SaveDialogProbe::warn(d, QStringLiteral("Warning: Data source and destination "
                                                        "Workers are different. \nSource: small "
                                                        "(will be used)\nDestination: large "
                                                        "(will be ignored)"));
                QVERIFY(ui->warning_label->isVisible());
                QVERIFY(qvn_test::screenshot(&d, QStringLiteral("save_dialog_apply_") + suffix));
            }
        }
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the code moc generates for it has to be
// included after the class, at the end.
QVN_TEST_MAIN(TestDialogs2Save)
#include "test_dialogs2_save.moc"
