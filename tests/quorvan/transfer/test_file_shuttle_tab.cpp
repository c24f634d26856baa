// SPDX-License-Identifier: GPL-3.0-or-later
// The file-transfer tab over a real worker: a nested folder with an empty and a 3 MiB file is
// listed with its totals, copied with progress to 100 % and then offers to close; a transfer
// that cannot get ready says so twice and stays closed to Start; the progress cells.
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/scheme_scope.h"
#include "support/screenshot.h"

#include "quorvan/tabs/tab_test_util.h"
#include "worker/worker_fixture.h"

#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "outline/outline_model_transfer.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/core/core_def.h"
#include "sdk/net/file_transfer_mgr.h"
#include "sdk/sources/conn_conf.h"
#include "tabs/tab_keeper.h"
#include "transfer/file_shuttle_tab.h"
#include "widgets/common_widgets_statusbar.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QLabel>
#include <QPointer>

using namespace quorvan;
using namespace quorvancore;

class TestFileShuttleTab : public QObject {
    Q_OBJECT

    qvn_test::WorkerRun worker_;
    CloudNodePtr node_;
    QTemporaryDir local_;
    std::unique_ptr<tabs_test::Window> window_;

    std::shared_ptr<FileTransferDef> to_worker(const QStringList& sources) const {
        auto def = std::make_shared<FileTransferDef>();
        def->source_conn_conf = std::make_shared<LocalFileConnConf>();
        def->target_conn_conf = std::make_shared<WorkerFileConnConf>();
        def->target_node = node_;
        def->source_path_list = sources;
        def->source_path_to_cut = local_.path();
        def->target_dir_path = CoreDef::UPLOAD_FOLDER_IN_NODE;
        return def;
    }

    FileShuttleTab* open_tab(const std::shared_ptr<FileTransferDef>& def) {
        app_status_glbl().signals_->on_file_transfer_request(def);
        auto* tab = qobject_cast<FileShuttleTab*>(window_->win->tab_keeper()->get_current_tab());
        return tab;
    }

private slots:
    void initTestCase() {
        const QString started = worker_.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        node_ = worker_.make_node(QStringLiteral("alice"));
        window_ = std::make_unique<tabs_test::Window>();
    }
    void cleanupTestCase() {
        window_.reset();
        if (node_)
            api_manager_glbl().webs_client_manager().flush(node_->uuid());
        QVERIFY(worker_.stop());
    }

    void folder_to_a_worker() {
        const QString root = local_.filePath("data");
        QVERIFY(QDir().mkpath(root + "/inner/deeper"));
        QFile empty(root + "/inner/empty.txt");
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QFile big(root + "/inner/deeper/big.bin");
        QVERIFY(big.open(QIODevice::WriteOnly));
        QByteArray chunk(1024, 'x');
        for (int i = 0; i < 3 * 1024; ++i)
            big.write(chunk);
        big.close();

        qvn_test::ModalCloser closer;
        FileShuttleTab* tab = open_tab(to_worker({root}));
        QVERIFY(tab);
        QCOMPARE(tab->ui->source_label->text(), QStringLiteral("This computer: ") + root);
        QVERIFY(tab->icon().has_value());
        QCOMPARE(tab->icon()->cacheKey(), tab->icons().upload_icon().cacheKey());
        QTRY_VERIFY_WITH_TIMEOUT(tab->ui->start_transfer_button->isEnabled(), 20000);
        QVERIFY(tab->_start_transfer_action->toolbar_action->isEnabled());
        QCOMPARE(tab->ui->total_files_label->text(), QStringLiteral("2"));
        QCOMPARE(tab->ui->total_size_label->text(), NumberFormatUtil::bytes_to_text(3 << 20));
        auto* model = qobject_cast<QVNFileTransferOutlineModel*>(tab->ui->file_transfer_tree_view->model());
        QVERIFY(model);
        QCOMPARE(model->rowCount(), 2);
        QVERIFY(!model->all_completed()); // the empty file alone is complete

        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        QVERIFY(!tab->ui->start_transfer_button->isEnabled());
        // A picture once some progress is shown.
        QTRY_VERIFY_WITH_TIMEOUT(
            model->data(model->index(1, QVNFileTransferOutlineModel::COLUMN_INDEX_COMPLETED_PERCENTAGE))
                    .toInt() > 0 ||
                model->all_completed(),
            30000);
        for (bool dark : {false, true}) {
            qvn_test::SchemeScope scope(dark);
            QVERIFY(qvn_test::screenshot(tab->tab_widget, dark ? "transfer_dark" : "transfer_light"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(tab->ui->start_transfer_button->text(), FileShuttleTab::CLOSE_TEXT,
                                  30000);
        QVERIFY(model->all_completed());
        QTRY_VERIFY_WITH_TIMEOUT(tab->ui->start_transfer_button->isEnabled(), 30000);
        QCOMPARE(QFileInfo(worker_.home() + "/uploads/data/inner/deeper/big.bin").size(), 3 << 20);
        QVERIFY(QFileInfo::exists(worker_.home() + "/uploads/data/inner/empty.txt"));
        QCOMPARE(closer.seen.size(), 0);

        // The close text makes Start close the tab.
        const int before = window_->win->tab_holder()->count();
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        QTRY_COMPARE(window_->win->tab_holder()->count(), before - 1);
    }

    void a_transfer_that_cannot_get_ready() {
        qvn_test::ModalCloser closer;
        auto def = to_worker({local_.filePath("missing.csv")});
        FileShuttleTab* tab = open_tab(def);
        QVERIFY(tab);
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, 20000);
        QVERIFY(closer.seen[0].text.contains("File transfer is not ready"));
        QVERIFY(window_->win->statusbar()->currentMessage().contains("File transfer is not ready"));
        QVERIFY(!tab->ui->start_transfer_button->isEnabled());
        QVERIFY(!tab->_start_transfer_action->toolbar_action->isEnabled());
        QVERIFY(!tab->ui->file_transfer_tree_view->model());
    }

    // Closing the tab while its copy runs: the copy ends on its own, its reports and its end
    // reach nothing, and no box is shown.
    void closing_mid_transfer() {
        const QString file = local_.filePath("large.bin");
        QFile large(file);
        QVERIFY(large.open(QIODevice::WriteOnly));
        QByteArray chunk(1 << 20, 'y');
        for (int i = 0; i < 24; ++i)
            large.write(chunk);
        large.close();
        qvn_test::ModalCloser closer;
        FileShuttleTab* tab = open_tab(to_worker({file}));
        QVERIFY(tab);
        QTRY_VERIFY_WITH_TIMEOUT(tab->ui->start_transfer_button->isEnabled(), 20000);
        QPointer<QWidget> page = tab->tab_widget.data();
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        app_status_glbl().signals_->on_close_current_tab();
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo(worker_.home() + "/uploads/large.bin").size() == (24 << 20), 30000);
        QTest::qWait(200);
        QCOMPARE(closer.seen.size(), 0);
        QVERIFY(!page || !page->isVisible());
    }

    void progress_cells_data() {
        QTest::addColumn<int>("percent");
        QTest::addColumn<bool>("drawn");
        QTest::newRow("0 % draws nothing") << 0 << false;
        QTest::newRow("negative draws nothing") << -3 << false;
        QTest::newRow("1 %") << 1 << true;
        QTest::newRow("100 %") << 100 << true;
    }
    void progress_cells() {
        QFETCH(int, percent);
        QFETCH(bool, drawn);
        QStandardItemModel model(1, 1);
        model.setData(model.index(0, 0), percent);
        ProgressDelegate delegate;
        QImage image(120, 20, QImage::Format_ARGB32);
        image.fill(Qt::magenta);
        {
            QPainter painter(&image);
            QStyleOptionViewItem option;
            option.rect = image.rect();
            delegate.paint(&painter, option, model.index(0, 0));
        }
        bool changed = false;
        for (int x = 0; x < image.width() && !changed; ++x)
            for (int y = 0; y < image.height() && !changed; ++y)
                changed = image.pixelColor(x, y) != QColor(Qt::magenta);
        QCOMPARE(changed, drawn);
    }
};

QVN_TEST_MAIN(TestFileShuttleTab)
#include "test_file_shuttle_tab.moc"
