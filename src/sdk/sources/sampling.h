// SPDX-License-Identifier: GPL-3.0-or-later
// How much of a source is read, how, and by which engine.
#pragma once

#include "sdk/sources/conn_conf.h"

#include <memory>
#include <optional>

namespace quorvancore {

class SampleOptions;
using SampleOptionsPtr = std::shared_ptr<SampleOptions>;

struct SampleOptionsInit {
    std::optional<qint64> total_rows = {};
    std::optional<qint64> sample_size_app = {};
    std::optional<qint64> sample_size_worker = {};
    std::optional<double> total_size_in_bytes = {};
};

class SampleOptions {
public:
    using Init = SampleOptionsInit;
    explicit SampleOptions(const Init& init = {});

    SampleOptionsPtr clone() const { return std::make_shared<SampleOptions>(*this); }
    bool operator==(const SampleOptions& o) const;

    EngConfPtr create_eng_conf() const;
    // Writes the sampling into `conn_conf` in place and returns that same pointer.
    ConnConfPtr update_conn_conf(const ConnConfPtr& conn_conf) const;
    QString to_description_text() const;

    QVariantMap to_dict() const;
    static SampleOptionsPtr from_dict(const QVariantMap& d);

    std::optional<QString> sampling_method; // "TOP", "RANDOM", "BOTTOM", "ALL"; none = auto
    std::optional<qint64> sample_size_worker;
    std::optional<qint64> sample_size_app;
    std::optional<qint64> total_rows;
    std::optional<qint64> chunk_size;
    std::optional<double> total_size_in_bytes;
    bool total_rows_is_estimated = false;
    QVNEng engine = QVNEng::AUTO;
    bool run_steps_only_on_cloud = false;
    std::optional<bool> prefer_db_api;
};

} // namespace quorvancore

Q_DECLARE_METATYPE(quorvancore::SampleOptionsPtr)
