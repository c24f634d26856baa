// SPDX-License-Identifier: GPL-3.0-or-later
// The upload dialog: the workers it offers, OK waiting for a worker with the reason in its
// status line, and the worker it hands back. Its form is read through the probe
// (support/dialogs_probe.h).
#include "dialogs/dialogs_upload.h"
#include "dialogs/ui_form_cloud_worker_config_dialog.h"
#include "sdk/cloud/cloud_def.h"
#include "support/dialogs_probe.h"
#include "support/qvn_test_gui.h"
#include "support/scheme_scope.h"
#include "support/screenshot.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using quorvan::UploadToWorkerDialog;
using quorvan::UploadToWorkerDialogProbe;
using quorvancore::CloudNode;
using quorvancore::CloudNodePtr;

namespace {

// Makes a worker that is both running and ready, with an id derived from its name: "Worker-1" gets
// "i-Worker-1". Each call creates its own LocalRegion, so two workers share a region name but not
// the region object.
CloudNodePtr worker(const QString& name) {
    quorvancore::CloudNodeDesc d;
    d.instance_id = QStringLiteral("i-") + name;
    d.name = name;
    d.region = std::make_shared<quorvancore::LocalRegion>();
    d.state = quorvancore::NodeState::RUNNING;
    d.ready = true;
    return std::make_shared<CloudNode>(d);
}

} // namespace

// The dialog gets the text and icon of the data source and a list of workers. The selected index
// of the combo decides the rest: index 0 stands for no worker, which keeps OK disabled and a
// reason in the status label, and a later index enables OK and shows that worker's short
// description there.
class TestDialogsUpload : public QObject {
    Q_OBJECT

private slots:
    // Even with an empty list the combo holds one entry, so there is something to show while no
    // worker can be chosen.
    void no_worker_ready() {
        UploadToWorkerDialog d(nullptr, QStringLiteral("/data/rides.csv"),
                               QStringLiteral(":/rc/img/explorer_types/local_file.png"), {});
        Ui::Form_CloudWorkerConfigDialogBase* ui = UploadToWorkerDialogProbe::ui(d);
        QCOMPARE(d.windowTitle(), QStringLiteral("Upload To Worker"));
        QCOMPARE(ui->data_source_label->text(), QStringLiteral("/data/rides.csv"));
        QCOMPARE(ui->cloud_nodes_combo->count(), 1);
        QVERIFY(!ui->buttonBox->button(QDialogButtonBox::Ok)->isEnabled());
        QCOMPARE(ui->selected_node_status_label->text(),
                 QStringLiteral("No Worker is ready. Launch one from the Workers tab first."));
        QCOMPARE(d.get_selected_node(), nullptr);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // These two checks come after the dialog is exposed, since child widgets of an unshown
        // window count as not visible anyway.
        QVERIFY(!ui->sample_options_groupbox->isVisible());
        QVERIFY(!ui->cloud_node_details_frame->isVisible());
        // A disabled button ignores the click, so the dialog must still be open afterwards. Cancel
        // then closes it.
        QTest::mouseClick(ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QVERIFY(d.isVisible());
        QTest::mouseClick(ui->buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }

    void ok_waits_for_a_worker() {
        const CloudNodePtr first = worker(QStringLiteral("Worker-1"));
        const CloudNodePtr second = worker(QStringLiteral("Worker-2"));
        // The workers follow the placeholder in the order given, so first is at index 1 and second
        // at index 2.
        UploadToWorkerDialog d(nullptr, QStringLiteral("In-memory data"),
                               QStringLiteral(":/rc/img/explorer_types/in_memory.png"),
                               {first, second});
        Ui::Form_CloudWorkerConfigDialogBase* ui = UploadToWorkerDialogProbe::ui(d);
        QCOMPARE(ui->cloud_nodes_combo->itemText(0), QStringLiteral("Select Worker"));
        // The entry is the worker's name with the long region name in brackets. The region of the
        // first worker can be used for the text of the second because both are local regions.
        QCOMPARE(ui->cloud_nodes_combo->itemText(2),
                 QStringLiteral("Worker-2 (") + first->region()->long_name() + QStringLiteral(")"));
        QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok);
        QVERIFY(!ok->isEnabled());
        QCOMPARE(ui->selected_node_status_label->text(), QStringLiteral("Please select a Worker"));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        ui->cloud_nodes_combo->setCurrentIndex(2);
        QVERIFY(ok->isEnabled());
        QCOMPARE(ui->selected_node_status_label->text(), second->short_desc());
        // Going back to the placeholder has to disable OK again; enabling it once is not enough.
        ui->cloud_nodes_combo->setCurrentIndex(0);
        QVERIFY(!ok->isEnabled());
        // The last choice differs from the one made first, so the result shows that the dialog
        // hands back the current worker and not the earlier one.
        ui->cloud_nodes_combo->setCurrentIndex(1);
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        // Comparing the shared pointers checks for the same object, not for a worker with equal
        // fields.
        QCOMPARE(d.get_selected_node(), first);
    }

    void screenshots() {
        const CloudNodePtr node = worker(QStringLiteral("Worker-1"));
        for (const bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            UploadToWorkerDialog d(nullptr, QStringLiteral("/data/rides.csv"),
                                   QStringLiteral(":/rc/img/explorer_types/local_file.png"),
                                   {node});
            // A worker is chosen before the picture is taken, so it shows OK enabled and the
            // worker's description in the status line.
            UploadToWorkerDialogProbe::ui(d)->cloud_nodes_combo->setCurrentIndex(1);
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            QVERIFY(qvn_test::screenshot(&d, QStringLiteral("upload_dialog_") +
                                                 (dark ? "dark" : "light")));
        }
    }
};

QVN_TEST_MAIN(TestDialogsUpload)
#include "test_dialogs_upload.moc"
