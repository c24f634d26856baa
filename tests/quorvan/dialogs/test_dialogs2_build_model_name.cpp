// SPDX-License-Identifier: GPL-3.0-or-later
// The model name the build dialog suggests over a real worksheet: typed keys replace it, keys
// that move in it or delete from it edit it instead.
#include "dialogs/dialogs2_build_model.h"
#include "dialogs/ui_form_buildmodeldialog.h"
#include "sdk/sources/local_file.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "support/dialogs_probe.h"
#include "support/job_runner.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvan;
using quorvancore::WorksheetManager;

namespace {

// A key pressed in the name box: a text to type, or a key without text.
struct Press {
    QString text = {};
    // Left at its default with an empty text, the entry is a left click in the middle of the box;
    // a text wins over a key when both are given.
    Qt::Key key = Qt::Key_unknown;
};

} // namespace

// Lets the list be a column type of the test table; the macro has to stand at global scope, so it
// follows the closed namespace.
Q_DECLARE_METATYPE(QList<Press>)

class TestDialogs2BuildModelName : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Loaded once and handed to the dialog of each row. Declared after dir_, so this reference
    // goes before the folder is removed.
    std::shared_ptr<WorksheetManager> wsm_;

private Q_SLOTS:
    void initTestCase() {
        QFile f(dir_.filePath("rides.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("distance,fare_paid\n1,3.5\n2,5.5\n3,7.5\n4,9.5\n");
        // Closing flushes the buffered rows to disk before the load opens the file by its name.
        f.close();
        wsm_ = std::make_shared<WorksheetManager>();
        quorvancore::OPResult loaded;
        // loaded is filled by reference and read right after the call, so the job must have ended
        // by then. It is checked outside the lambda because a failing QVERIFY2 returns only from
        // the function it stands in.
        qvn_test::in_job([&] {
            loaded = wsm_->load(std::make_shared<quorvancore::LocalFileConnConf>(
                f.fileName(), QStringLiteral("ALL")));
        });
        QVERIFY2(loaded.success(), qPrintable(loaded.msg));
    }

    void typing_over_the_suggestion_data() {
        QTest::addColumn<QList<Press>>("presses");
        QTest::addColumn<QString>("expected");
        QTest::newRow("typed") << QList<Press>{{.text = "Fare model"}} << "Fare model";
        // Shift carries no text and must leave the suggestion replaceable: Q then replaces it and
        // 4 is added, giving Q4.
        QTest::newRow("typed with shift")
            << QList<Press>{{.key = Qt::Key_Shift}, {.text = "Q"}, {.text = "4"}} << "Q4";
        QTest::newRow("typed after the box was clicked")
            << QList<Press>{{.key = Qt::Key_unknown}, {.text = "fares"}} << "fares";
        QTest::newRow("End, then typed")
            << QList<Press>{{.key = Qt::Key_End}, {.text = " v2"}} << "Rides Fare Paid v2";
        QTest::newRow("Home, then typed")
            << QList<Press>{{.key = Qt::Key_Home}, {.text = "My "}} << "My Rides Fare Paid";
        // Backspace takes off the last letter, leaving "Rides Fare Pai", and d completes it again.
        // Had the key still replaced the suggestion, the result would be "d".
        QTest::newRow("Backspace, then typed")
            << QList<Press>{{.key = Qt::Key_Backspace}, {.text = "d"}} << "Rides Fare Paid";
    }
    void typing_over_the_suggestion() {
        QFETCH(QList<Press>, presses);
        QFETCH(QString, expected);
        qvn_test::ModalCloser closer;
        BuildModelDialog d(nullptr, wsm_, QStringLiteral("rides"),
                           {.initial_model_option = ModelOption::PREDICT_OBJECTIVE,
                            .selected_column_list = QStringList{"fare_paid"}});
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QLineEdit* edit = BuildModelDialogProbe::ui(d)->model_name_edit;
        // Guards the rows: without this suggestion in the box, the expected texts would prove
        // nothing.
        QCOMPARE(edit->text(), QStringLiteral("Rides Fare Paid"));
        for (const Press& p : presses) {
            if (!p.text.isEmpty())
                QTest::keyClicks(edit, p.text);
            else if (p.key == Qt::Key_unknown)
                QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
            else
                QTest::keyClick(edit, p.key);
        }
        QCOMPARE(edit->text(), expected);
        // The dialog's own answer has to follow the edit too, not just the box on screen.
        QCOMPARE(d.model_name(), expected);
    }
};

QVN_TEST_MAIN(TestDialogs2BuildModelName)
#include "test_dialogs2_build_model_name.moc"
