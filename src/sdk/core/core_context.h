// SPDX-License-Identifier: GPL-3.0-or-later
// Facts about the process's surroundings that the SDK hands to its users: where the trusted
// certificates are, whether it runs inside a region.
#pragma once

#include <QString>

#include <optional>

namespace quorvancore {

class CoreContext {
public:
    // The certificate bundle file: the system bundle, or, when core.conf trusts local
    // certificates, home/.quorvan/certs/ca-bundle.pem (the system bundle followed by every
    // file in home/.quorvan/certs/local/). None when no bundle exists.
    std::optional<QString> certificates_location() const;
    // Only inside a worker that a region started (environment QVN_IN_K8S=1).
    bool is_k8s() const;

    static QString system_bundle_path();
};

CoreContext& core_context_glbl();

} // namespace quorvancore
