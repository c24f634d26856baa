// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_model_upload.h"

#include "worker/worker_process_internal.h"

#include "sdk/cloud/model_host_client.h"

#include <QFileInfo>
#include <QJsonObject>

namespace quorvancore {

using worker_process_internal::done;
using worker_process_internal::fail;

// Checks an upload request's folder, model id and region in turn, then hands the gathered options
// to the model host client and turns its result into an answer. Each failure leaves through one
// local helper, so every refusal starts with the same words.
WorkerProcess::Outgoing model_uploader_files_request(const WorkerProcess::Incoming& in,
                                                     const WorkerHome& home) {
    const QJsonObject& b = in.body;
    const QString model_dir = b.value(QStringLiteral("model_dir")).toString();
    // The reason stands in the message, which the desktop shows.
    const auto refuse = [](const QString& why, const QString& details = {}) {
        return fail(QStringLiteral("Could not upload the model files: ") + why, details);
    };
    // The path is resolved against the home first, and only the resolved path is used for the
    // upload. The messages quote the path as the request gave it.
    const std::optional<QString> real = home.resolve(model_dir);
    if (!real)
        return refuse(WorkerHome::outside_msg(model_dir));
    if (!QFileInfo(*real).isDir())
        return refuse(QStringLiteral("The model folder does not exist: ") + model_dir);
    const QJsonValue model_id = b.value(QStringLiteral("model_id"));
    if (!model_id.isDouble())
        return refuse(QStringLiteral("The request names no model"));
    // Fields absent from the request become empty texts here; of these, only the region's address
    // is checked before the call.
    ModelUploaderFilesOptions options{
        .host_url = b.value(QStringLiteral("region_url")).toString(),
        .deployment_key = b.value(QStringLiteral("deployment_key")).toString(),
        .token = b.value(QStringLiteral("token")).toString(),
        .prefix = b.value(QStringLiteral("prefix")).toString(),
        .model_id = static_cast<qint64>(model_id.toDouble()),
        .model_name = b.value(QStringLiteral("model_name")).toString(),
        .version = b.value(QStringLiteral("version")).toString(),
        .model_dir = *real};
    if (options.host_url.isEmpty())
        return refuse(QStringLiteral("The request names no region"));
    auto [result, model_url] = ModelHostClient().model_uploader_files(options);
    if (!result.success())
        return refuse(result.msg, result.details);
    // "model_url" is present in each successful answer, as JSON null when the client gave no
    // address.
    return done(QStringLiteral("Model files uploaded"),
                {{"model_url", model_url ? QJsonValue(*model_url) : QJsonValue()}});
}

} // namespace quorvancore
