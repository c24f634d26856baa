// SPDX-License-Identifier: GPL-3.0-or-later
// The cluster a worker is launched with: its configuration record and the rule that makes the
// counts consistent before the record is sent.
#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace quorvancore {

class DistJobType {
public:
    enum Value { spark, dask };

    DistJobType() = default;
    constexpr DistJobType(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    // "spark" or "dask", as the region reads it.
    QString name() const;
    static std::optional<DistJobType> from_str(QStringView name);

private:
    Value value_ = spark;
};

struct DistJobConfig {
    DistJobType job_type = DistJobType::spark;
    std::optional<int> initial_count = {};
    std::optional<int> max_count = {};
    std::optional<bool> auto_distributed = {};

    // Keys "job_type", "initial_count", "auto_distributed", "max_count"; with exclude_none the
    // absent ones are left out, otherwise they are null.
    QVariantMap model_dump(bool exclude_none = false) const;
};

class DistJobHelper {
public:
    // A changed copy, or none when the configuration is already consistent: at least one
    // initial worker, no maximum of 0 or less, and no maximum below the initial count.
    static std::optional<DistJobConfig>
    prepare_dist_job_config_or_get_none(const DistJobConfig& config);
};

} // namespace quorvancore
