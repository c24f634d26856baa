// SPDX-License-Identifier: GPL-3.0-or-later
// A region object known only by its key, for code that matches regions without asking them
// anything. Tests that talk to a region start a real one (support/region_fixture.h).
#pragma once

#include "sdk/cloud/cloud_def.h"

namespace qvn_test {

// A region that is its key: name, texts and hash key are all the key.
class FakeCloudRegion : public quorvancore::CloudRegion {
public:
    explicit FakeCloudRegion(QString key) : key_(std::move(key)) {}
    QString hash_key() const override { return key_; }
    QString name() const override { return key_; }
    QString long_name() const override { return key_; }
    QString short_name() const override { return key_; }
    QString cloud() const override { return QStringLiteral("k8s"); }
    QString to_text() const override { return key_; }

private:
    QString key_;
};

} // namespace qvn_test
