// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet tab: one data source read as a sample, with its steps. Loads in a job and
// answers a replacement when its load has ended, failed loads included.
#pragma once

#include "tabs/tab.h"

#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

class QLabel;

namespace quorvancore {
class CloudNode;
class ConnConf;
struct EngConf;
class SampleOptions;
class Step;
class WorksheetManager;
} // namespace quorvancore

namespace quorvan {

class WorksheetPage : public Tab {
    Q_OBJECT
public:
    // Throws ValueError without a connection, and without a worker for a source that is not
    // a local file or an in-memory frame.
    WorksheetPage(int tab_id, const QString& tab_name,
                  std::shared_ptr<quorvancore::ConnConf> conn_conf,
                  std::shared_ptr<quorvancore::CloudNode> node,
                  std::shared_ptr<quorvancore::EngConf> node_eng_conf,
                  std::shared_ptr<quorvancore::SampleOptions> sample_options,
                  const QString& tool_tip);
    ~WorksheetPage() override;

    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    void set_tab_name(const QString& value) override;
    bool has_changes() override;
    void copy() override;
    void save(SaveMode save_mode) override;
    void delete_() override;
    QStringList get_main_frame_actions_to_hide() const override;
    // The window's Save, Save As and Rename on the caption; no entries of the page's own.
    std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>>
    get_tab_name_right_click_actions() override;
    // Asked before a worksheet with unsaved changes closes.
    std::optional<CloseQuestion> close_question() override;
    // Drops the worksheet's data in the engine and the cached column statistics.
    void free_resources() override;

    void on_delete_column();
    void apply_custom_code(const QString& custom_code, bool is_sql, const QString& sql_table_name,
                           bool run_on_node = false);
    QStringList get_selected_columns(bool err_if_not_selected = true,
                                     bool visible_column_needed = true);
    void clear_col_stats_cache();
    bool load_finished_once() const { return load_finished_once_; }

    std::shared_ptr<quorvancore::WorksheetManager> wsm;
    std::shared_ptr<quorvancore::ConnConf> conn_conf;
    std::shared_ptr<quorvancore::CloudNode> node;
    std::shared_ptr<quorvancore::EngConf> node_eng_conf;
    std::shared_ptr<quorvancore::SampleOptions> sample_options;
    QList<std::shared_ptr<quorvancore::Step>> initial_steps;
    std::optional<int> replacing_current_tab_id;
    bool replicate = false;

Q_SIGNALS:
    void load_finished(bool success);

protected:
    void _create_widgets() override;
    void _create_actions() override;

private:
    void load_();
    void on_load_finished_(const quorvancore::OPResult& result);
    void run_steps_(const QList<std::shared_ptr<quorvancore::Step>>& steps);
    bool load_finished_once_ = false;
    QLabel* status_label_ = nullptr;
};

} // namespace quorvan
