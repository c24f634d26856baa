// SPDX-License-Identifier: GPL-3.0-or-later
// What a save command means, and how tabs name the worker they run on.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <memory>

namespace quorvancore {
class CloudNode;
}

namespace quorvan {

// The four save commands of the main window; values are contiguous from 0 in declaration order,
// so a position in a list of all members is the member's value.
class SaveMode {
public:
    enum Value { SAVE = 0, SAVE_AS = 1, EXPORT_DATA = 2, APPLY_STEPS = 3 };

    constexpr SaveMode(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }
    constexpr int value() const { return static_cast<int>(value_); }
    QString name() const;

    static const QList<SaveMode>& all();
    // Throws ValueError "<value> is not a valid save mode" for a value no member has.
    static SaveMode from_value(qint64 value);

private:
    Value value_;
};

// Worker names in tab captions and tool tips.
class TabNameHelper {
public:
    TabNameHelper() = delete;
    // "Worker-12" becomes "W-12"; anything else stays as it is.
    static QString shorten_node_name(const QString& node_name);
    // Where a tab runs: "Local Computer" without a worker; the worker's name, followed by
    // " from region " and the region's long name when several regions are known.
    static QString get_tooltip_node_info(const std::shared_ptr<const quorvancore::CloudNode>& node,
                                         bool multi_region = false);
};

} // namespace quorvan

Q_DECLARE_METATYPE(quorvan::SaveMode)
