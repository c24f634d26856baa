// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogs in which a user creates, edits and duplicates a saved connection of a region: S3
// object storage and relational databases. Editing fixes the region; duplicating appends
// " copy" to the name. OK closes only once the fields make a connection.
#pragma once

#include "scout/scout_def.h"

#include "sdk/core/core_def.h"
#include "widgets/common_widgets_dialog.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace Ui {
class Form_scout_relational_conn_dialog_base;
class Form_scout_s3_conn_dialog_base;
} // namespace Ui

namespace quorvan::scout {

struct ScoutConnDialogOptions {
    DefinedConnectionPtr initial_conn = {};
    CloudRegionPtr initial_region = {};
    bool edit_mode = true;
};

class ScoutConnDialogBase : public QVNDialog {
    Q_OBJECT
public:
    // The settings built from the fields; null (after saying why) when they make none.
    virtual ConnConfPtr get_conn_conf() = 0;
    QString get_conn_name() const;
    CloudRegionPtr get_selected_region() const;
    // None when the field is empty.
    std::optional<QString> get_tree_path() const;
    // The "Read-only connection" box.
    bool is_read_only() const;

    const DefinedConnectionPtr initial_conn;
    const bool edit_mode;

protected:
    ScoutConnDialogBase(QWidget* parent, const ScoutConnDialogOptions& options);

    // Binds the shared fields of the form and fills them.
    void setup_common_(QComboBox* region_combo, QLineEdit* conn_name_line_edit,
                       QCheckBox* readonly_check, QLineEdit* conn_tree_path_line_edit,
                       const QString& default_name, const CloudRegionPtr& initial_region);
    // The shared checks of OK; false after telling the user.
    bool check_common_();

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

    ConnConfPtr get_conn_conf() override;

    const std::unique_ptr<Ui::Form_scout_s3_conn_dialog_base> ui;

private:
    void on_ok_();
};

class ScoutRelationalConnDialog : public ScoutConnDialogBase {
    Q_OBJECT
public:
    ScoutRelationalConnDialog(QWidget* parent, quorvancore::QVNConn conn_type,
                              const ScoutConnDialogOptions& options = {});
    ~ScoutRelationalConnDialog() override;

    ConnConfPtr get_conn_conf() override;

    const quorvancore::QVNConn conn_type;
    const std::unique_ptr<Ui::Form_scout_relational_conn_dialog_base> ui;
    // The kind's own fields, by setting name.
    QMap<QString, QLineEdit*> field_edits;

private:
    void on_ok_();
};

} // namespace quorvan::scout
