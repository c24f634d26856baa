// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/dist_job.h"

namespace quorvancore {

// Turns a cluster's launch settings into the map that is sent and corrects worker counts that
// contradict each other. The type's name and from_str are inverses, and the correction works on a
// copy, leaving the caller's configuration as it was.
QString DistJobType::name() const {
    return value_ == dask ? QStringLiteral("dask") : QStringLiteral("spark");
}

// Matches exact lower-case text; anything else gives none and not a default type.
std::optional<DistJobType> DistJobType::from_str(QStringView name) {
    if (name == u"spark")
        return DistJobType(spark);
    if (name == u"dask")
        return DistJobType(dask);
    return std::nullopt;
}

QVariantMap DistJobConfig::model_dump(bool exclude_none) const {
    QVariantMap out;
    out.insert(QStringLiteral("job_type"), job_type.name());
    const auto put = [&](const QString& key, const auto& value) {
        if (value)
            out.insert(key, *value);
        else if (!exclude_none)
            out.insert(key, QVariant());
    };
    put(QStringLiteral("initial_count"), initial_count);
    put(QStringLiteral("auto_distributed"), auto_distributed);
    put(QStringLiteral("max_count"), max_count);
    return out;
}

std::optional<DistJobConfig>
DistJobHelper::prepare_dist_job_config_or_get_none(const DistJobConfig& config) {
    DistJobConfig out = config;
    bool changed = false;
    if (out.initial_count && *out.initial_count < 1) {
        out.initial_count = 1;
        changed = true;
    }
    if (out.max_count && *out.max_count <= 0) {
        out.max_count.reset();
        changed = true;
    }
    // Runs last because it relies on both corrections above. Initial 4 with maximum 2 becomes 4
    // and 4; initial 0 with maximum 0 becomes 1 with no maximum.
    if (out.max_count && *out.max_count < out.initial_count.value_or(1)) {
        out.max_count = out.initial_count.value_or(1);
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    return out;
}

} // namespace quorvancore
