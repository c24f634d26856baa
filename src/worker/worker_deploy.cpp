// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_deploy.h"

#include "worker/worker_process_internal.h"

#include "sdk/core/remote_io.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace quorvancore {

using worker_process_internal::done;
using worker_process_internal::fail;

namespace {

bool plain_part(const QString& part) {
    return !part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..") &&
           !part.contains(QLatin1Char('/')) && !part.contains(QLatin1Char('\\'));
}

} // namespace

WorkerProcess::Outgoing deploy_workflow_request(const WorkerProcess::Incoming& in,
                                                const WorkerHome& home) {
    const QString service_key = in.body.value(QStringLiteral("workflow_service_key")).toString();
    const QString destination = in.body.value(QStringLiteral("destination_dir_path")).toString();
    const QString files_dir = in.body.value(QStringLiteral("files_dir_path")).toString();
    // The reason stands in the message, which the desktop shows.
    const auto refuse = [](const QString& why) {
        return fail(QStringLiteral("Could not deploy the workflow: ") + why);
    };
    const QStringList parts = destination.split(QLatin1Char('/'));
    if (service_key.isEmpty() || parts.size() != 2 || !plain_part(parts[0]) ||
        !plain_part(parts[1]))
        return refuse(QStringLiteral("A workflow destination is \"<user name>/<key>\": ") +
                      destination);
    const std::optional<QString> real = home.resolve(files_dir);
    if (!real)
        return refuse(QStringLiteral("Path is outside the Worker's home folder: ") + files_dir);
    if (!QFileInfo(*real).isDir())
        return refuse(QStringLiteral("The workflow files folder does not exist: ") + files_dir);
    const QString region_url = qEnvironmentVariable(REGION_URL_ENV);
    const QString credential = WorkerCredential::current();
    if (region_url.isEmpty() || credential.isEmpty())
        return refuse(QStringLiteral("This Worker does not know its region"));
    QByteArray zip;
    try {
        zip = zip_folder(*real);
    } catch (const Error& e) {
        return refuse(e.text);
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("destination"),
                       QString::fromLatin1(QUrl::toPercentEncoding(destination)));
    const QUrl url = HttpJsonClient::join(
        region_url, QStringLiteral("/api/v1/workflow-services/") +
                        QString::fromLatin1(QUrl::toPercentEncoding(service_key)) +
                        QStringLiteral("/deploy?") + query.toString(QUrl::FullyEncoded));
    const HttpResponse r = HttpJsonClient().request(
        "POST", url,
        {.bearer_token = credential, .raw_body = zip, .content_type = "application/zip"});
    if (!r.reached())
        return refuse(QStringLiteral("The region could not be reached: ") + r.network_error);
    if (!r.ok()) {
        const auto doc = r.json();
        const QString why = doc && doc->isObject()
                                ? doc->object().value(QStringLiteral("message")).toString()
                                : QString::fromUtf8(r.body.left(500));
        return refuse(why.isEmpty() ? QStringLiteral("HTTP %1").arg(r.status) : why);
    }
    return done(QStringLiteral("Workflow deployed to ") + destination);
}

} // namespace quorvancore
