// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/net/file_transfer_mgr.h"

#include <array>

namespace quorvancore {

namespace {

template <class Enum, size_t N>
std::optional<Enum> enum_from_name(QStringView text,
                                   const std::array<typename Enum::Value, N>& all) {
    for (typename Enum::Value v : all)
        if (Enum(v).name() == text)
            return Enum(v);
    return std::nullopt;
}

} // namespace

QString FileTransferType::name() const {
    switch (value_) {
    case LOCAL_TO_NODE:
        return QStringLiteral("LOCAL_TO_NODE");
    case LOCAL_TO_CLOUD:
        return QStringLiteral("LOCAL_TO_CLOUD");
    case NODE_TO_LOCAL:
        return QStringLiteral("NODE_TO_LOCAL");
    case CLOUD_TO_LOCAL:
        return QStringLiteral("CLOUD_TO_LOCAL");
    case NODE_TO_NODE:
        return QStringLiteral("NODE_TO_NODE");
    case NODE_TO_CLOUD:
        return QStringLiteral("NODE_TO_CLOUD");
    case CLOUD_TO_NODE:
        return QStringLiteral("CLOUD_TO_NODE");
    case CLOUD_TO_CLOUD:
        return QStringLiteral("CLOUD_TO_CLOUD");
    case LOCAL_TO_LOCAL:
        return QStringLiteral("LOCAL_TO_LOCAL");
    }
    return {};
}

std::optional<FileTransferType> FileTransferType::from_str(QStringView text) {
    return enum_from_name<FileTransferType>(
        text, std::array{LOCAL_TO_NODE, LOCAL_TO_CLOUD, NODE_TO_LOCAL, CLOUD_TO_LOCAL, NODE_TO_NODE,
                         NODE_TO_CLOUD, CLOUD_TO_NODE, CLOUD_TO_CLOUD, LOCAL_TO_LOCAL});
}

QString FileTransferStatus::name() const {
    switch (value_) {
    case NOT_READY:
        return QStringLiteral("NOT_READY");
    case GETTING_READY:
        return QStringLiteral("GETTING_READY");
    case READY:
        return QStringLiteral("READY");
    case IN_PROGRESS:
        return QStringLiteral("IN_PROGRESS");
    case COMPLETED:
        return QStringLiteral("COMPLETED");
    case FAILED:
        return QStringLiteral("FAILED");
    }
    return {};
}

std::optional<FileTransferStatus> FileTransferStatus::from_str(QStringView text) {
    return enum_from_name<FileTransferStatus>(
        text, std::array{NOT_READY, GETTING_READY, READY, IN_PROGRESS, COMPLETED, FAILED});
}

} // namespace quorvancore
