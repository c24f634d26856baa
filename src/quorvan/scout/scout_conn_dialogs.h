// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogs in which a user creates, edits and duplicates a saved connection of a region (S3
// object storage and relational databases), and the test that tries the entered settings on a
// ready worker of the chosen region before anything is saved.
#pragma once

#include "scout/scout_def.h"

#include "foundation/qvn_thread.h"
#include "sdk/core/core_def.h"
#include "widgets/common_widgets_dialog.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class Form_scout_relational_conn_dialog_base;
class Form_scout_s3_conn_dialog_base;
} // namespace Ui

namespace quorvancore {
class ConnConfClass;
} // namespace quorvancore

namespace quorvan {
class CloudAppManager;
class Notifier;
class ThreadManager;
} // namespace quorvan

namespace quorvan::scout {

// Creates a process on the worker, asks it to test the settings and ends the process again.
class TestConnectionThread : public QVNThread {
    Q_OBJECT
public:
    TestConnectionThread(QObject* parent, ConnConfPtr conn_conf, CloudNodePtr node,
                         const QString& success_msg = QString(),
                         const QString& error_msg = QString());

    const ConnConfPtr& conn_conf() const { return conn_conf_; }
    const CloudNodePtr& node() const { return node_; }
    // The settings carry secrets: a finished job keeps none.
    void purge_payload() override;

protected:
    void _run() override;

private:
    friend struct TestConnectionThreadProbe;

    ConnConfPtr conn_conf_;
    CloudNodePtr node_;
    // Ends the process on the worker; a test swaps it for one that fails.
    std::function<void(const CloudNodePtr&, int)> end_process_;
};

struct ScoutConnDialogOptions {
    DefinedConnectionPtr initial_conn = {};
    CloudRegionPtr initial_region = {};
    bool edit_mode = true;
};

class ScoutConnDialogBase : public QVNDialog {
    Q_OBJECT
public:
    ~ScoutConnDialogBase() override;

    // The settings built from the fields; null (after saying why) when they make none.
    virtual ConnConfPtr get_conn_conf() = 0;
    // Null while "Please select" or nothing is current.
    virtual CloudRegionPtr get_selected_region() const;
    virtual QString get_conn_name() const;
    // None when the field is empty.
    virtual std::optional<QString> get_tree_path() const;
    // The "Read-only connection" box.
    bool is_read_only() const;

    QList<CloudRegionPtr> region_list() const;
    // Tests the entered settings on the selected region's first ready worker.
    void _on_test_connection();
    void _start_test_connection_thread(const ConnConfPtr& conn_conf, const CloudNodePtr& node);
    void _test_connection_thread_finished(TestConnectionThread& thread);

    CloudAppManager& cloud_fleet_mgr;
    const DefinedConnectionPtr initial_conn;
    const CloudRegionPtr initial_region;
    const bool edit_mode;
    const std::unique_ptr<ThreadManager> thread_manager;
    Notifier& notifier;

protected:
    ScoutConnDialogBase(QWidget* parent, const ScoutConnDialogOptions& options);

    virtual void _on_test_connection_started() = 0;
    virtual void _on_test_connection_finished() = 0;

    // Binds the form's shared widgets.
    void bind_common_(QComboBox* region_combo, QLineEdit* conn_name_line_edit,
                      QCheckBox* readonly_check, QLineEdit* conn_tree_path_line_edit);
    void _load_regions();
    void _set_selected_region(const CloudRegionPtr& region_to_set);
    // Region (fixed), name, navigation path and read-only box of the saved connection.
    void populate_common_from_initial_();
    void set_header_pixmap_(QLabel* label, quorvancore::QVNConn conn_type);

private:
    QComboBox* region_combo_ = nullptr;
    QLineEdit* conn_name_line_edit_ = nullptr;
    QCheckBox* readonly_check_ = nullptr;
    QLineEdit* conn_tree_path_line_edit_ = nullptr;
};

class ScoutS3ConnDialog : public ScoutConnDialogBase {
    Q_OBJECT
public:
    explicit ScoutS3ConnDialog(QWidget* parent, const ScoutConnDialogOptions& options = {});
    ~ScoutS3ConnDialog() override;

    // Never null.
    ConnConfPtr get_conn_conf() override;

protected:
    void _on_test_connection_started() override;
    void _on_test_connection_finished() override;

private:
    friend struct ScoutS3ConnDialogProbe;

    void _setup_ui();
    void _populate_ui_with_conn_conf_to_edit();
    void _create_event_handlers();
    void _on_ok();
    void _on_cancel();
    void _on_region_changed();

    const std::unique_ptr<Ui::Form_scout_s3_conn_dialog_base> ui;
};

class ScoutRelationalConnDialog : public ScoutConnDialogBase {
    Q_OBJECT
public:
    static constexpr int MAX_WIDTH_FOR_LINE_EDITS = 500;
    static constexpr int STARTING_GRID_ROW_INDEX = 4;

    ScoutRelationalConnDialog(QWidget* parent, quorvancore::QVNConn conn_type,
                              const ScoutConnDialogOptions& options = {});
    ~ScoutRelationalConnDialog() override;

    ConnConfPtr get_conn_conf() override;
    // (settings, none) or (none, the validator's refusal as shown). Throws what the settings
    // class throws for a text it cannot take.
    std::pair<ConnConfPtr, std::optional<QString>> _create_conn_conf() const;
    bool _validate();
    const quorvancore::ConnConfClass& _conn_conf_class() const;
    QString _get_user_friendly_name() const;

    const quorvancore::QVNConn conn_type;
    QString conn_user_friendly_name;
    ConnConfPtr _initial_conn_conf;
    QList<QLabel*> dynamic_field_labels;
    QList<QLineEdit*> dynamic_field_line_edits;
    // The generated line edits by field name.
    QMap<QString, QLineEdit*> field_edits;
    int grid_row_index = STARTING_GRID_ROW_INDEX;
    QDialogButtonBox* button_box = nullptr;
    QPushButton* test_connection_button = nullptr;

protected:
    void _on_test_connection_started() override;
    void _on_test_connection_finished() override;

private:
    friend struct ScoutRelationalConnDialogProbe;

    void _setup_ui();
    void _create_event_handlers();
    void _populate_ui_with_conn_conf_to_edit();
    void _on_ok();
    void _on_cancel();

    const std::unique_ptr<Ui::Form_scout_relational_conn_dialog_base> ui;
};

} // namespace quorvan::scout
