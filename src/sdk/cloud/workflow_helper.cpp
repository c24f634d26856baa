// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/workflow_helper.h"

#include "sdk/core/core_def.h"

#include <QHash>
#include <QSet>

namespace quorvancore {

namespace {

// flow := chain; chain := term (">>" term)*; term := name | "[" chain ("," chain)* "]".
// Each term is read with the tasks it follows and answers the tasks that end it.
class FlowReader {
public:
    explicit FlowReader(const QString& text) : text_(text) {}

    QList<QStringList> stages() {
        skip_blanks_();
        if (pos_ == text_.size())
            return {};
        chain_({});
        skip_blanks_();
        if (pos_ != text_.size())
            fail_(QStringLiteral("unexpected \"") + text_.at(pos_) + QStringLiteral("\""));
        QHash<QString, int> stage_of;
        for (const QString& name : order_)
            stage_(name, stage_of, {});
        int last = -1;
        for (const QString& name : order_)
            last = std::max(last, stage_of.value(name));
        QList<QStringList> out(last + 1);
        for (const QString& name : order_)
            out[stage_of.value(name)] << name;
        return out;
    }

private:
    QStringList chain_(const QStringList& upstream) {
        QStringList ends = term_(upstream);
        for (;;) {
            skip_blanks_();
            if (!text_.mid(pos_).startsWith(QLatin1String(">>")))
                return ends;
            pos_ += 2;
            ends = term_(ends);
        }
    }

    QStringList term_(const QStringList& upstream) {
        skip_blanks_();
        if (pos_ < text_.size() && text_.at(pos_) == QLatin1Char('[')) {
            ++pos_;
            QStringList ends;
            for (;;) {
                for (const QString& end : chain_(upstream))
                    if (!ends.contains(end))
                        ends << end;
                skip_blanks_();
                if (pos_ < text_.size() && text_.at(pos_) == QLatin1Char(',')) {
                    ++pos_;
                    continue;
                }
                if (pos_ < text_.size() && text_.at(pos_) == QLatin1Char(']')) {
                    ++pos_;
                    return ends;
                }
                fail_(QStringLiteral("a group is not closed with \"]\""));
            }
        }
        const qsizetype start = pos_;
        while (pos_ < text_.size() && !QStringLiteral("[],").contains(text_.at(pos_)) &&
               !text_.mid(pos_).startsWith(QLatin1String(">>")))
            ++pos_;
        const QString name = text_.mid(start, pos_ - start).trimmed();
        if (name.isEmpty())
            fail_(QStringLiteral("a task name is missing"));
        if (!order_.contains(name))
            order_ << name;
        for (const QString& up : upstream)
            if (!upstream_[name].contains(up))
                upstream_[name] << up;
        return {name};
    }

    int stage_(const QString& name, QHash<QString, int>& stage_of, QSet<QString> path) {
        if (auto it = stage_of.constFind(name); it != stage_of.constEnd())
            return *it;
        path.insert(name);
        int stage = 0;
        // A task named again further on (the same worksheet as two tasks) leads back to
        // itself; that way back is not followed, so the task stands once.
        for (const QString& up : upstream_.value(name))
            if (!path.contains(up))
                stage = std::max(stage, stage_(up, stage_of, path) + 1);
        stage_of.insert(name, stage);
        return stage;
    }

    void skip_blanks_() {
        while (pos_ < text_.size() && text_.at(pos_).isSpace())
            ++pos_;
    }

    [[noreturn]] void fail_(const QString& why) const {
        throw ValueError(QStringLiteral("Cannot read the flow \"") + text_ +
                         QStringLiteral("\" at character ") + QString::number(pos_ + 1) +
                         QStringLiteral(": ") + why);
    }

    const QString text_;
    qsizetype pos_ = 0;
    QStringList order_;
    QHash<QString, QStringList> upstream_;
};

void check_name(const QString& name) {
    if (name.trimmed().isEmpty() || name.trimmed() != name || name.contains(QLatin1Char('[')) ||
        name.contains(QLatin1Char(']')) || name.contains(QLatin1Char(',')) ||
        name.contains(QLatin1String(">>")))
        throw ValueError(QStringLiteral("A task name cannot stand in a flow: \"") + name +
                         QStringLiteral("\""));
}

} // namespace

QList<QStringList> DagFlowConverter::dag_string_to_list(const QString& dag_flow) {
    return FlowReader(dag_flow).stages();
}

QString DagFlowConverter::list_to_dag_string(const QList<QStringList>& stages) {
    QStringList parts;
    for (const QStringList& stage : stages) {
        if (stage.isEmpty())
            throw ValueError(QStringLiteral("A stage of a flow holds no task"));
        for (const QString& name : stage)
            check_name(name);
        parts << (stage.size() == 1 ? stage.first()
                                    : QStringLiteral("[") + stage.join(QStringLiteral(", ")) +
                                          QStringLiteral("]"));
    }
    return parts.join(QStringLiteral(" >> "));
}

} // namespace quorvancore
