// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/common_widgets_misc.h"

#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"

namespace quorvan {

// Gives save modes their names and looks them up by number, and builds the worker texts for tabs.
// The lookup searches the shared member list, so an enumerator missing from that list is rejected
// even if it has a name here.
QString SaveMode::name() const {
    switch (value_) {
    case SAVE:
        return QStringLiteral("SAVE");
    case SAVE_AS:
        return QStringLiteral("SAVE_AS");
    case EXPORT_DATA:
        return QStringLiteral("EXPORT_DATA");
    case APPLY_STEPS:
        return QStringLiteral("APPLY_STEPS");
    }
    // Reached only when the stored number matches no enumerator, as after a cast: 7 gives "7".
    return QString::number(value());
}

const QList<SaveMode>& SaveMode::all() {
    static const QList<SaveMode> members = {SAVE, SAVE_AS, EXPORT_DATA, APPLY_STEPS};
    return members;
}

SaveMode SaveMode::from_value(qint64 value) {
    for (const SaveMode mode : all()) {
        if (mode.value() == value)
            return mode;
    }
    throw quorvancore::ValueError(QStringLiteral("%1 is not a valid save mode").arg(value));
}

// The match is case-sensitive and only at the start, so "worker-12" stays unchanged.
QString TabNameHelper::shorten_node_name(const QString& node_name) {
    static const QString prefix = QStringLiteral("Worker-");
    if (node_name.startsWith(prefix))
        return QStringLiteral("W-") + node_name.mid(prefix.size());
    return node_name;
}

QString
TabNameHelper::get_tooltip_node_info(const std::shared_ptr<const quorvancore::CloudNode>& node,
                                     bool multi_region) {
    if (!node)
        return QStringLiteral("Local Computer");
    if (multi_region) {
        // A node without a region still gets the " from region " text, with nothing after it.
        const auto region = node->region();
        return node->name() + QStringLiteral(" from region ") +
               (region ? region->long_name() : QString());
    }
    return node->name();
}

} // namespace quorvan
