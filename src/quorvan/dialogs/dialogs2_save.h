// SPDX-License-Identifier: GPL-3.0-or-later
// The save dialog of a worksheet: Save, Save As, Export Data or Apply Steps to another data
// source. It proposes a destination and the rows a saved worksheet keeps, and picks sources and
// destinations through a save-file dialog or the explorer. The caller reads it after OK.
#pragma once

#include "dialogs/dialogs2.h"
#include "sdk/core/core_def.h"
#include "widgets/common_widgets_dialog.h"
#include "widgets/common_widgets_misc.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace Ui {
class Form_SaveDialog2;
}

namespace quorvancore {
class CloudNode;
class CloudRegion;
class ConnConf;
class WorksheetManager;
struct EngConf;
} // namespace quorvancore

namespace quorvan {

namespace scout {
class Explore2Result;
}

struct SaveDialogExploreOptions {
    std::optional<QList<std::shared_ptr<quorvancore::CloudRegion>>> regions = {};
    std::optional<QList<quorvancore::QVNConn>> allowed_conn_types = {};
    std::optional<QStringList> allowed_node_instance_ids = {};
    std::optional<QString> default_file_name = {};
};

class SaveDialog : public QVNDialog {
    Q_OBJECT
public:
    // `row_count` is the larger of the worksheet's two frames; `wsm` may be null (no worker).
    SaveDialog(QWidget* parent, bool is_local_file, const QString& tab_name, SaveMode save_mode,
               qint64 row_count, std::shared_ptr<quorvancore::WorksheetManager> wsm);
    ~SaveDialog() override;

    // The destination, built anew on every read; none when nothing was chosen. Never throws.
    std::shared_ptr<quorvancore::ConnConf> output_conn_conf() const;
    // The input source of Apply Steps, as last picked.
    std::shared_ptr<quorvancore::ConnConf> input_conn_conf() const { return _input_conn_conf; }
    bool advanced_options_on() const;

    static QString _get_save_mode_combo_text(SaveMode save_mode);
    QIcon _get_save_mode_combo_icon(SaveMode save_mode) const;
    QString _get_default_file_name() const;
    // ~/quorvan, made with its parents when nothing is there. Throws SystemError when it
    // cannot be made.
    static QString _get_app_path();
    QString _get_include_data_sampling_combo_value() const;
    static void _handle_conn_img_label(const std::shared_ptr<quorvancore::ConnConf>& conn_conf,
                                       QLabel* img_label);

    bool is_local_file = false;
    std::shared_ptr<quorvancore::WorksheetManager> wsm;
    QString tab_name;
    qint64 row_count = 0;
    std::shared_ptr<quorvancore::CloudNode> input_node;
    std::shared_ptr<quorvancore::EngConf> input_eng_conf;
    std::shared_ptr<quorvancore::CloudNode> output_node;
    std::shared_ptr<quorvancore::EngConf> output_eng_conf;
    bool save_mode = false;
    bool export_data_mode = false;
    bool apply_steps_mode = false;
    bool include_data = true;

    // The save-file chooser: Qt's own unless replaced. Takes the parent, caption, start path,
    // filter list and the filter to select; gives the chosen path or the empty text.
    std::function<QString(QWidget* parent, const QString& caption, const QString& path,
                          const QString& filter, const QString& selected_filter)>
        choose_save_file;

private:
    friend struct SaveDialogProbe;

    void _populate_combos();
    void _populate_operation_combo();
    void _set_operation_combo_with_mode(SaveMode save_mode);
    void _on_operation_changed();
    void _update_mode(SaveMode save_mode);
    void _set_defaults(SaveMode save_mode);
    void _on_include_data_sampling_combo_changed();
    void _include_data_changed();
    void _on_advanced_button();
    void _handle_widget_visibility();
    void _display_warning(const QString& warning);
    void _hide_warning();
    void _on_input_conn_browse_button_clicked();
    void _on_output_conn_browse_button_clicked();
    void _start_explore(bool is_input, const SaveDialogExploreOptions& options = {});
    void _explore2_task_complete(bool is_input, const scout::Explore2Result& explore2_result);
    std::optional<QString> _show_local_file_dialog();
    void _handle_local_save();
    void _on_ok();
    // The rows box as a count; none while it holds no number.
    std::optional<qint64> rows_to_include_() const;

    std::shared_ptr<quorvancore::ConnConf> _input_conn_conf;
    std::shared_ptr<quorvancore::CloudRegion> _input_region;
    std::shared_ptr<quorvancore::ConnConf> _output_conn_conf;
    std::shared_ptr<quorvancore::CloudRegion> _output_region;
    // The stored destination is the save default, not a choice of the user's.
    bool output_is_default_ = false;

    std::unique_ptr<Ui::Form_SaveDialog2> ui;
};

} // namespace quorvan
