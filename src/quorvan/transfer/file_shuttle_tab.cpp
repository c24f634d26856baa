// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/file_shuttle_tab.h"

#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "outline/outline_model_transfer.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/core/util.h"
#include "sdk/net/file_transfer_mgr.h"
#include "ui_form_file_transfer_widget.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionProgressBar>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

namespace quorvan {

using quorvancore::FileTransferStatus;
using quorvancore::FileTransferType;

// ---------------------------------------------------------------- jobs

TransferThread::TransferThread(QObject* parent, FileTransferManagerPtr mgr,
                               const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), file_transfer_mgr(std::move(mgr)) {}

void TransferThread::_run() {
    // A transfer that stopped (failed or cancelled) is prepared again before it starts over.
    if (file_transfer_mgr->status() != FileTransferStatus::READY)
        if (const quorvancore::OPResult ready = file_transfer_mgr->get_ready(); !ready.success()) {
            set_op_result(ready);
            return;
        }
    set_op_result(file_transfer_mgr->transfer());
}

GetFileTransferReadyThread::GetFileTransferReadyThread(QObject* parent, FileTransferManagerPtr mgr,
                                                       const QString& success_msg,
                                                       const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), file_transfer_mgr(std::move(mgr)) {}

void GetFileTransferReadyThread::_run() {
    set_op_result(file_transfer_mgr->get_ready());
}

// ---------------------------------------------------------------- page and delegate

FileShuttleTabUI::FileShuttleTabUI(QWidget* parent)
    : QWidget(parent), form(std::make_unique<Ui::Form_FileTransferWidgetBase>()) {
    form->setupUi(this);
    source_label = form->source_label;
    target_label = form->target_label;
    total_files_label = form->total_files_label;
    total_size_label = form->total_size_label;
    start_transfer_button = form->start_transfer_button;
    cancel_transfer_button = form->cancel_transfer_button;
    file_transfer_tree_view = form->file_transfer_tree_view;
    file_transfer_tree_view->setStyleSheet(QStringLiteral("QTreeView::item { padding: 2px 0; }"));
}

FileShuttleTabUI::~FileShuttleTabUI() = default;

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    bool ok = false;
    const int progress = index.data().toInt(&ok);
    if (!ok || progress <= 0)
        return;
    QStyleOptionProgressBar bar;
    bar.rect = option.rect;
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = progress;
    bar.text = QString::number(progress) + QLatin1Char('%');
    bar.textVisible = true;
    QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
}

// ---------------------------------------------------------------- tab

FileShuttleTab::FileShuttleTab(int tab_id_, const QString& tab_name_,
                               std::shared_ptr<quorvancore::FileTransferDef> def, TabState state_)
    : Tab(tab_id_, tab_name_, QString(), state_), file_transfer_def(std::move(def)),
      progress_gate_(std::make_shared<ProgressGate>()) {}

FileShuttleTab::~FileShuttleTab() {
    std::lock_guard lock(progress_gate_->mutex);
    progress_gate_->tab = nullptr;
}

void FileShuttleTab::delete_() {
    {
        std::lock_guard lock(progress_gate_->mutex);
        progress_gate_->tab = nullptr;
    }
    Tab::delete_();
}

void FileShuttleTab::_create_widgets() {
    // Replaces the base's page: the tab keeper shows this one.
    delete tab_widget.data();
    tab_widget = new QWidget(app_status().tab_holder);
    tab_widget->setObjectName(shared::AppDef::TAB_WIDGET_NAME_PREFIX + QString::number(tab_id));
    tab_widget->setContentsMargins(0, 0, 0, 0);
    vbox_layout = new QVBoxLayout(tab_widget);
    vbox_layout->setContentsMargins(0, 0, 0, 0);
    ui = new FileShuttleTabUI(tab_widget);
    ui->setContentsMargins(0, 0, 0, 0);
    vbox_layout->addWidget(ui);
}

void FileShuttleTab::_create_actions() {
    create_action(FILE_TRANSFER_MENU, {.text = QStringLiteral("File Transfer"),
                                       .location = TabActionLocation::MAIN_MENU});
    _start_transfer_action =
        &create_action(START_TRANSFER, {.text = QStringLiteral("Start transfer"),
                                        .icon = icons().start_icon(),
                                        .on_action = [this] { _on_start_transfer(); },
                                        .tooltip = QStringLiteral("Start Transfer!"),
                                        .menu_parent_name = FILE_TRANSFER_MENU});
}

void FileShuttleTab::finish_construction_() {
    if (constructed_)
        return;
    constructed_ = true;
    _create_event_handlers();
    _initialize_ui_components();
    {
        std::lock_guard lock(progress_gate_->mutex);
        progress_gate_->tab = this;
    }
    // The transfer's thread reports through the gate; the signal queues each report to the
    // GUI thread in order, and Qt drops what is still queued once the tab is gone.
    file_transfer_mgr = std::make_shared<quorvancore::FileTransferManager>(
        *file_transfer_def,
        [gate = progress_gate_](const QString& file_path, qint64 transferred_length) {
            std::lock_guard lock(gate->mutex);
            if (gate->tab)
                emit gate->tab->file_package_transferred(file_path, transferred_length);
        });
}

void FileShuttleTab::_create_event_handlers() {
    connect(ui->start_transfer_button, &QPushButton::clicked, this,
            [this] { _on_start_transfer(); });
    connect(ui->cancel_transfer_button, &QPushButton::clicked, this,
            [this] { on_cancel_transfer(); });
    connect(this, &FileShuttleTab::file_package_transferred, this,
            &FileShuttleTab::_on_file_package_transferred, Qt::QueuedConnection);
}

void FileShuttleTab::_initialize_ui_components() {
    ui->source_label->setText(file_transfer_def->source_text());
    ui->target_label->setText(file_transfer_def->target_text());
    _set_transfer_button_state(false);
    auto* delegate = new ProgressDelegate(ui->file_transfer_tree_view);
    ui->file_transfer_tree_view->setItemDelegateForColumn(
        QVNFileTransferOutlineModel::COLUMN_INDEX_COMPLETED_PERCENTAGE, delegate);
}

void FileShuttleTab::_set_transfer_button_state(bool enabled) {
    if (_start_transfer_action && _start_transfer_action->toolbar_action)
        _start_transfer_action->toolbar_action->setEnabled(enabled);
    ui->start_transfer_button->setEnabled(enabled);
}

std::optional<QIcon> FileShuttleTab::icon() const {
    if (file_transfer_def) {
        const FileTransferType kind = file_transfer_def->file_transfer_type();
        if (kind == FileTransferType::LOCAL_TO_NODE || kind == FileTransferType::LOCAL_TO_CLOUD)
            return icons().upload_icon();
    }
    return icons().download_icon();
}

bool FileShuttleTab::open(const std::optional<QVariantMap>&) {
    if (!file_transfer_def)
        throw quorvancore::ValueError(QStringLiteral("No file transfer given"));
    finish_construction_();
    _get_redy();
    return true;
}

QList<QVNFileTransferTreeElementPtr> FileShuttleTab::_convert_file_status_list_to_tree_elements(
    const QList<quorvancore::FileStatus>& list) {
    QList<QVNFileTransferTreeElementPtr> elements;
    elements.reserve(list.size());
    for (const quorvancore::FileStatus& s : list)
        elements.append(
            std::make_shared<QVNFileTransferTreeElement>(s.file_path, s.file_size, s.file_epoch));
    return elements;
}

void FileShuttleTab::_get_redy() {
    if (file_transfer_mgr->status() == FileTransferStatus::IN_PROGRESS)
        return;
    logger().info(QStringLiteral("Getting ready..."));
    thread_manager->start(
        std::make_unique<GetFileTransferReadyThread>(tab_widget, file_transfer_mgr,
                                                     QStringLiteral("File transfer is ready"),
                                                     QStringLiteral("File transfer is not ready")),
        [this](GetFileTransferReadyThread& done) { _on_transfer_ready(done); });
}

void FileShuttleTab::_on_transfer_ready(GetFileTransferReadyThread& thread) {
    notifier().notify_thread_result(&thread);
    if (!thread.success()) {
        notifier().notify_thread_result(&thread, {.force_status_bar = true});
        return;
    }
    const QList<quorvancore::FileStatus> files =
        file_transfer_mgr->handler().source_file_status_list;
    auto* model = new QVNFileTransferOutlineModel(
        ui->file_transfer_tree_view, _convert_file_status_list_to_tree_elements(files));
    ui->file_transfer_tree_view->setModel(model);
    for (int column : {QVNFileTransferOutlineModel::COLUMN_INDEX_FILE_PATH,
                       QVNFileTransferOutlineModel::COLUMN_INDEX_FILE_SIZE,
                       QVNFileTransferOutlineModel::COLUMN_INDEX_FILE_MODIFIED})
        ui->file_transfer_tree_view->resizeColumnToContents(column);
    qint64 total = 0;
    for (const quorvancore::FileStatus& s : files)
        total += s.file_size;
    ui->total_files_label->setText(QString::number(files.size()));
    ui->total_size_label->setText(quorvancore::NumberFormatUtil::bytes_to_text(total));
    _set_transfer_button_state(true);
}

void FileShuttleTab::_on_start_transfer() {
    if (ui->start_transfer_button->text().toLower().contains(QStringLiteral("close"))) {
        app_status().signals_->on_close_current_tab();
        return;
    }
    // Files already at the target are replaced only once the user agrees.
    if (const QStringList existing = file_transfer_mgr->existing_targets();
        !existing.isEmpty() && file_transfer_mgr->status() == FileTransferStatus::READY) {
        const std::optional<QMessageBox::StandardButton> answer =
            AlertBox(tab_widget)
                .question(
                    existing.size() == 1
                        ? QStringLiteral("A file already exists at the target. Replace it?")
                        : QStringLiteral("%1 files already exist at the target. Replace them?")
                              .arg(existing.size()),
                    {.details = existing.mid(0, 50).join(QLatin1Char('\n')),
                     .title = QStringLiteral("Replace files"),
                     .buttons = QMessageBox::Yes | QMessageBox::No,
                     .default_button = QMessageBox::No});
        if (answer != QMessageBox::Yes)
            return;
    }
    _set_transfer_button_state(false);
    ui->cancel_transfer_button->setEnabled(true);
    if (auto* model =
            qobject_cast<QVNFileTransferOutlineModel*>(ui->file_transfer_tree_view->model()))
        model->reset_file_transfer_rates();
    thread_manager->start(
        std::make_unique<TransferThread>(tab_widget, file_transfer_mgr,
                                         QStringLiteral("File transfer completed"),
                                         QStringLiteral("Could not transfer file")),
        [this](TransferThread& done) { _on_transfer_finished(done); });
}

void FileShuttleTab::on_cancel_transfer() {
    ui->cancel_transfer_button->setEnabled(false);
    cancel_requested_ = true;
    file_transfer_mgr->cancel();
}

void FileShuttleTab::_on_transfer_finished(TransferThread& thread) {
    // The user's own cancel needs no error box.
    if (cancel_requested_ && !thread.success())
        notifier().show_status_bar(thread.op_result().msg);
    else
        notifier().notify_thread_result(&thread);
    cancel_requested_ = false;
    ui->cancel_transfer_button->setEnabled(false);
    _set_transfer_button_state(true);
}

void FileShuttleTab::_on_file_package_transferred(const QString& file_path,
                                                  qint64 transferred_length) {
    auto* model = qobject_cast<QVNFileTransferOutlineModel*>(ui->file_transfer_tree_view->model());
    if (!model)
        return;
    model->increment_completed_size(file_path, transferred_length);
    if (model->all_completed()) {
        _set_transfer_button_state(true);
        ui->start_transfer_button->setText(CLOSE_TEXT);
    }
}

} // namespace quorvan
