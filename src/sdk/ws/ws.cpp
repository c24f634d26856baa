// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/ws/ws.h"

#include <QLocale>
#include <QUuid>

namespace quorvancore {

namespace {
// Keeps a worksheet's frames, steps, column views and activity log behind one mutex, and turns
// activity states to and from text. Getters return copies taken under the lock, so callers walk a
// list after the lock is released. The step lists hold pointers, so a copied list still leads to
// the worksheet's own steps, which the load step methods build on.
const char* const STATE_NAMES[] = {"INFO", "SUCCESS", "WARNING", "ERROR"};
}

// The enum value is the index into STATE_NAMES, so the table must keep the order of Value: WARNING
// is 2 and gives STATE_NAMES[2].
QString ActivityState::name() const {
    return QString::fromLatin1(STATE_NAMES[value_]);
}

std::optional<ActivityState> ActivityState::from_str(QStringView text) {
    // The match is exact, so "Error" gives no state. The bound 4 must grow with the table and the
    // enum.
    for (int i = 0; i < 4; ++i)
        if (text == QLatin1String(STATE_NAMES[i]))
            return ActivityState(static_cast<Value>(i));
    return std::nullopt;
}

Worksheet::Worksheet()
    : ws_uuid(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      sample_options(std::make_shared<SampleOptions>()), df_(DataFrame::empty_frame()) {}

DataFramePtr Worksheet::df() const {
    QMutexLocker lock(&mutex_);
    return df_;
}

DataFramePtr Worksheet::original_df() const {
    QMutexLocker lock(&mutex_);
    return original_df_;
}

qint64 Worksheet::row_count() const {
    return df()->row_count();
}

void Worksheet::set_df(DataFramePtr df) {
    QMutexLocker lock(&mutex_);
    // A null frame becomes the empty one, so df_ is never null and row_count() can follow it
    // without a check. original_df_ has no such rule and starts out null.
    df_ = df ? std::move(df) : DataFrame::empty_frame();
}

void Worksheet::set_original_df(DataFramePtr df) {
    QMutexLocker lock(&mutex_);
    original_df_ = std::move(df);
}

StepList Worksheet::step_list() const {
    QMutexLocker lock(&mutex_);
    return step_list_;
}

void Worksheet::set_step_list(StepList steps) {
    QMutexLocker lock(&mutex_);
    step_list_ = std::move(steps);
}

StepList Worksheet::steps_without_load_step() const {
    StepList out;
    for (const StepPtr& s : step_list())
        if (s && !StepType::is_load_step(s->step_type))
            out << s;
    return out;
}

ConnConfPtr Worksheet::load_step_conn_conf() const {
    for (const StepPtr& s : step_list())
        if (s && StepType::is_load_step(s->step_type))
            return s->step_params.value(StepParam::CONN_CONF).value<ConnConfPtr>();
    return nullptr;
}

void Worksheet::change_load_step(const ConnConfPtr& conn_conf, const EngConfPtr& eng_conf) {
    for (const StepPtr& s : step_list()) {
        if (s && StepType::is_load_step(s->step_type)) {
            // The copied list shares its Step objects, so this write reaches the worksheet's own
            // step and is seen through earlier copies of the list too.
            s->step_params[StepParam::CONN_CONF] = QVariant::fromValue(conn_conf);
            s->step_params[StepParam::NODE_ENG_CONF] =
                eng_conf ? QVariant::fromValue(eng_conf) : QVariant();
            return;
        }
    }
}

QVariantList Worksheet::get_all_steps_dict_list() const {
    return Step::steps_to_dicts(step_list());
}

QList<ActivityLog> Worksheet::activity_log_list() const {
    QMutexLocker lock(&mutex_);
    return activity_;
}

void Worksheet::set_activity_log_list(QList<ActivityLog> list) {
    QMutexLocker lock(&mutex_);
    activity_ = std::move(list);
}

void Worksheet::add_activity(const ActivityLog& entry) {
    QMutexLocker lock(&mutex_);
    activity_ << entry;
}

QList<ColViewStat> Worksheet::col_view_stat_list() const {
    QMutexLocker lock(&mutex_);
    return col_view_stat_list_;
}

void Worksheet::set_col_view_stat_list(QList<ColViewStat> list) {
    QMutexLocker lock(&mutex_);
    col_view_stat_list_ = std::move(list);
}

void Worksheet::change_col_view_stat_list(const std::function<void(QList<ColViewStat>&)>& edit) {
    // The mutex is not recursive: an edit that called df() would wait for itself.
    QMutexLocker lock(&mutex_);
    edit(col_view_stat_list_);
}

QString Worksheet::get_activity_text() const {
    // "%d %b %y, %a %H:%M:%S" in the C locale, as the log has always read.
    const QLocale c = QLocale::c();
    QStringList lines;
    for (const ActivityLog& a : activity_log_list()) {
        QString when = a.log_time
                           ? c.toString(*a.log_time, QStringLiteral("dd MMM yy, ddd HH:mm:ss"))
                           : QString();
        QString who = a.activity_username ? *a.activity_username : QStringLiteral("System");
        // One arg call fills the four places at once, so a %1 inside the activity text stays as
        // typed. An entry with no time starts with a blank.
        lines << QStringLiteral("%1 %2 %3: %4")
                     .arg(when, who, a.activity_state.name(), a.activity_text);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace quorvancore
