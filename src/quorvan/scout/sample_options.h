// SPDX-License-Identifier: GPL-3.0-or-later
// How much of a source is read: the sampling settings dialog, which edits a copy of the options
// and hands the copy back on Ok, and the one-line summary strip with its "Customize Sampling"
// button that opens it.
#pragma once

#include "widgets/common_widgets_dialog.h"

#include <QString>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

class QComboBox;
class QToolButton;

namespace Ui {
class Form_AdvancedSampleOptionsDialogBase;
class Form_SampleOptionsWidgetBase;
} // namespace Ui

namespace quorvancore {
class CloudNode;
class ConnConf;
class SampleOptions;
} // namespace quorvancore

namespace quorvan {

// The chunk size typed by the user: digits, or groups of three digits parted by "," or ".";
// anything else (a fraction such as "1.5", signs, blanks, letters) gives none.
std::optional<qint64> parse_chunk_size_text(const QString& text);
// Megabytes of 1,048,576 bytes, to the nearest whole number with halves to the even neighbour.
qint64 bytes_to_rounded_mb(double bytes);

class AdvancedSettingsDialog : public QVNDialog {
    Q_OBJECT
public:
    // Works on a copy of `sample_options` (required); the given object is never changed.
    AdvancedSettingsDialog(QWidget* parent,
                           const std::shared_ptr<const quorvancore::SampleOptions>& sample_options,
                           std::shared_ptr<quorvancore::CloudNode> node = {},
                           std::shared_ptr<quorvancore::ConnConf> conn_conf = {});
    ~AdvancedSettingsDialog() override;

    // The dialog's own copy, with the check box, the SQL driver and the chunk size read back;
    // the same object on every call.
    std::shared_ptr<quorvancore::SampleOptions> get_selected_sample_options();

    bool has_worker() const { return node != nullptr; }
    bool is_relational() const;
    bool advanced_options_on() const;
    bool is_auto_sampling() const;
    bool is_all_sampling() const;
    bool is_worker_rows_visible() const;
    bool is_app_rows_visible() const;

    // Free megabytes of the worker (plus the configured extra workers of a cluster) and whether
    // it is a distributed cluster; never throws.
    std::pair<qint64, bool> _get_worker_free_mem_stats() const;

    const std::shared_ptr<const quorvancore::CloudNode> node;
    const std::shared_ptr<const quorvancore::ConnConf> conn_conf;
    qint64 worker_free_mem_mb = 0;
    bool worker_is_distributed = false;

private:
    friend struct AdvancedSettingsDialogProbe;

    void _refresh_worker_memory_stat();
    void _setup_widgets();
    void _initialize_view();
    void _setup_sampling_method_combo();
    void _setup_engine_combo();
    void _setup_sql_engine_combo();
    void _set_worker_rows_visibility(bool is_visible);
    void _set_app_rows_visibility(bool is_visible);
    void _create_event_handlers();
    void _on_help_button(QToolButton* btn_clicked);
    void _on_engine_changed();
    void _on_sampling_method_changed();
    std::optional<QString> _get_selected_sampling_method() const;
    void _on_advanced_button();
    void _update_sampling_size();
    void _update_widgets_state();
    void _update_memory_usage_labels();
    void _on_sql_engine_combo_changed();
    void _on_worker_rows_spin_box_value_changed();
    void _on_app_rows_spin_box_value_changed();
    void _apply_sample_options_to_widgets();
    void _apply_current_to_total_rows_label();
    void _apply_current_to_sampling_method();
    void _apply_current_to_sample_size_worker();
    void _apply_current_to_sample_size_app();
    void _apply_current_to_engine_settings();
    void _apply_current_to_sql_settings();
    int _get_selected_engine() const;
    // The first entry whose item data equals `value` (none: the entry without data); no match
    // leaves the list as it is.
    static void select_by_data_(QComboBox* combo, const QVariant& value);

    const std::shared_ptr<quorvancore::SampleOptions> _sample_options;

    const std::unique_ptr<Ui::Form_AdvancedSampleOptionsDialogBase> ui;
};

class SampleOptionsWidget : public QWidget {
    Q_OBJECT
public:
    // Keeps a copy of `sample_options` (the common defaults when none) and the source's own
    // `conn_conf`; hidden after construction with its description written.
    SampleOptionsWidget(QWidget* parent,
                        std::shared_ptr<const quorvancore::SampleOptions> sample_options = {},
                        std::shared_ptr<quorvancore::CloudNode> node = {},
                        std::shared_ptr<quorvancore::ConnConf> conn_conf = {});
    ~SampleOptionsWidget() override;

    // The options every strip starts from unless given its own.
    static std::shared_ptr<const quorvancore::SampleOptions> default_sample_options();

    // Shares `sample_options` with the caller, writes its description and shows the strip;
    // none changes nothing.
    void initialize(std::shared_ptr<quorvancore::SampleOptions> sample_options);
    void display() { setVisible(true); }
    void update_node(std::shared_ptr<quorvancore::CloudNode> node_) { node = std::move(node_); }
    // The strip's own object (steps forced onto a distributed worker), not a copy.
    std::shared_ptr<quorvancore::SampleOptions> get_selected_sample_options();
    std::optional<QString> _get_advanced_settings_description_text() const;
    // The advanced-settings button and the description beside it, for a caller to point at.
    QList<QWidget*> advanced_settings_widgets() const;

    std::shared_ptr<quorvancore::CloudNode> node;
    const std::shared_ptr<quorvancore::ConnConf> conn_conf;

private:
    friend struct SampleOptionsWidgetProbe;

    void _create_event_handlers();
    void _on_advanced_settings_clicked();
    void _apply_description_text();

    std::shared_ptr<quorvancore::SampleOptions> _sample_options;
    const std::unique_ptr<Ui::Form_SampleOptionsWidgetBase> ui;
};

} // namespace quorvan
