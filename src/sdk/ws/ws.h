// SPDX-License-Identifier: GPL-3.0-or-later
// A worksheet: the desktop sample, the recorded steps, the column view state and the
// activity log. The frames are snapshots, replaced whole under the worksheet's lock.
#pragma once

#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/sampling.h"

#include <QDateTime>
#include <QMutex>

#include <functional>
#include <memory>
#include <optional>

namespace quorvancore {

class ActivityState {
public:
    enum Value { INFO, SUCCESS, WARNING, ERROR };
    ActivityState() = default;
    constexpr ActivityState(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }
    QString name() const;
    static std::optional<ActivityState> from_str(QStringView text);

private:
    Value value_ = INFO;
};

struct ColViewStat {
    QString col_name;
    int view_index = 0;
    bool is_hidden = false;
    int width = -1;
    bool is_selected = false;
    int select_order = -1;
    bool operator==(const ColViewStat&) const = default;
};

struct ActivityLog {
    bool is_comment = false;
    bool is_sys_log = false;
    ActivityState activity_state = ActivityState::INFO;
    QString activity_text;
    std::optional<QString> activity_username;
    std::optional<QDateTime> log_time;

    bool belongs_to(const QString& user_name) const {
        return activity_username && *activity_username == user_name;
    }
    bool operator==(const ActivityLog&) const = default;
};

class Worksheet;
using WorksheetPtr = std::shared_ptr<Worksheet>;

class Worksheet {
public:
    Worksheet(); // empty frame, empty lists, a new ws_uuid

    DataFramePtr df() const;
    DataFramePtr original_df() const;
    qint64 row_count() const;
    void set_df(DataFramePtr df);
    void set_original_df(DataFramePtr df);

    StepList step_list() const;
    void set_step_list(StepList steps);
    StepList steps_without_load_step() const;
    ConnConfPtr load_step_conn_conf() const;
    // Replaces CONN_CONF and NODE_ENG_CONF of the LOAD step in place.
    void change_load_step(const ConnConfPtr& conn_conf, const EngConfPtr& eng_conf);
    QVariantList get_all_steps_dict_list() const;

    QList<ActivityLog> activity_log_list() const;
    void set_activity_log_list(QList<ActivityLog> list);
    void add_activity(const ActivityLog& entry);
    QString get_activity_text() const;

    QList<ColViewStat> col_view_stat_list() const;
    void set_col_view_stat_list(QList<ColViewStat> list);
    // Edits the views in place under the lock; `edit` must not call back into the worksheet,
    // a widget or an event loop.
    void change_col_view_stat_list(const std::function<void(QList<ColViewStat>&)>& edit);

    QString ws_uuid;
    QString ws_name;
    SampleOptionsPtr sample_options;
    StepPtr export_data_step;
    StepPtr build_model_step;

private:
    mutable QMutex mutex_;
    DataFramePtr df_;
    DataFramePtr original_df_;
    StepList step_list_;
    QList<ActivityLog> activity_;
    QList<ColViewStat> col_view_stat_list_;
};

} // namespace quorvancore

Q_DECLARE_METATYPE(quorvancore::WorksheetPtr)
