// SPDX-License-Identifier: GPL-3.0-or-later
// The file-transfer tab: lists the files of one transfer between the desktop, workers and
// object storage, copies them on request and shows each file's progress.
#pragma once

#include "foundation/qvn_thread.h"
#include "tabs/tab.h"

#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>
#include <mutex>

namespace quorvancore {
struct FileStatus;
struct FileTransferDef;
class FileTransferManager;
} // namespace quorvancore

namespace Ui {
class Form_FileTransferWidgetBase;
}

class QLabel;
class QPushButton;
class QTreeView;
class QVBoxLayout;

namespace quorvan {

class QVNFileTransferTreeElement;
using QVNFileTransferTreeElementPtr = std::shared_ptr<QVNFileTransferTreeElement>;

using FileTransferManagerPtr = std::shared_ptr<quorvancore::FileTransferManager>;

// Both jobs share the manager with the tab, so a tab closed mid-transfer frees nothing a
// running copy still reads.
class TransferThread : public QVNThread {
    Q_OBJECT
public:
    TransferThread(QObject* parent, FileTransferManagerPtr file_transfer_mgr,
                   const QString& success_msg = QString(), const QString& error_msg = QString());
    const FileTransferManagerPtr file_transfer_mgr;

protected:
    void _run() override;
};

class GetFileTransferReadyThread : public QVNThread {
    Q_OBJECT
public:
    GetFileTransferReadyThread(QObject* parent, FileTransferManagerPtr file_transfer_mgr,
                               const QString& success_msg = QString(),
                               const QString& error_msg = QString());
    const FileTransferManagerPtr file_transfer_mgr;

protected:
    void _run() override;
};

// The page: the form's widgets as members.
class FileShuttleTabUI : public QWidget {
    Q_OBJECT
public:
    explicit FileShuttleTabUI(QWidget* parent);
    ~FileShuttleTabUI() override;

    QLabel* source_label = nullptr;
    QLabel* target_label = nullptr;
    QLabel* total_files_label = nullptr;
    QLabel* total_size_label = nullptr;
    QPushButton* start_transfer_button = nullptr;
    QPushButton* cancel_transfer_button = nullptr;
    QTreeView* file_transfer_tree_view = nullptr;

private:
    const std::unique_ptr<Ui::Form_FileTransferWidgetBase> form;
};

// A progress bar per cell; nothing at all for 0 % or less.
class ProgressDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

class FileShuttleTab : public Tab {
    Q_OBJECT
public:
    static constexpr TabCommand FILE_TRANSFER_MENU{"file_transfer_menu"};
    static constexpr TabCommand START_TRANSFER{"start_transfer"};
    static inline const QString CLOSE_TEXT = QStringLiteral("File transfer completed - close tab");

    FileShuttleTab(int tab_id, const QString& tab_name,
                   std::shared_ptr<quorvancore::FileTransferDef> file_transfer_def,
                   TabState state = TabState::UNKNOWN);
    ~FileShuttleTab() override;

    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    std::optional<QIcon> icon() const override;
    // Also drops the reports of a transfer still running.
    void delete_() override;

    static QList<QVNFileTransferTreeElementPtr>
    _convert_file_status_list_to_tree_elements(const QList<quorvancore::FileStatus>& list);

    const std::shared_ptr<quorvancore::FileTransferDef> file_transfer_def;
    FileTransferManagerPtr file_transfer_mgr;
    QVBoxLayout* vbox_layout = nullptr;
    FileShuttleTabUI* ui = nullptr;
    TabAction* _start_transfer_action = nullptr;

    void _on_start_transfer();
    void on_cancel_transfer();
    void _set_transfer_button_state(bool enabled);

signals:
    // Carries a report of the transfer's thread to the GUI thread, in order.
    void file_package_transferred(const QString& file_path, qint64 transferred_length);

protected:
    void _create_widgets() override;
    void _create_actions() override;

private:
    // Set by the tab, read by the transfer's thread: reports after the tab is gone are dropped.
    struct ProgressGate {
        std::mutex mutex;
        FileShuttleTab* tab = nullptr;
    };

    void finish_construction_();
    void _create_event_handlers();
    void _initialize_ui_components();
    void _get_redy();
    void _on_transfer_ready(GetFileTransferReadyThread& thread);
    void _on_transfer_finished(TransferThread& thread);
    void _on_file_package_transferred(const QString& file_path, qint64 transferred_length);

    std::shared_ptr<ProgressGate> progress_gate_;
    bool constructed_ = false;
    bool cancel_requested_ = false;
};

} // namespace quorvan
