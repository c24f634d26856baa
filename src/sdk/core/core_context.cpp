// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/core_context.h"

#include "sdk/core/core_conf.h"
#include "sdk/core/core_def.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace quorvancore {

// Answers where the certificate bundle is and whether QVN_IN_K8S is set to 1, keeping nothing
// between calls: the environment, core.conf and the disk are read anew. certificates_location()
// gives the system bundle's path or, when local certificates are trusted, writes a merged file and
// gives that path. The one shared context is built on the first call.
CoreContext& core_context_glbl() {
    static CoreContext context;
    return context;
}

QString CoreContext::system_bundle_path() {
    return QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
}

bool CoreContext::is_k8s() const {
    return qEnvironmentVariable("QVN_IN_K8S") == QLatin1String("1");
}

std::optional<QString> CoreContext::certificates_location() const {
    const QString system = system_bundle_path();
    const bool have_system = QFileInfo(system).isFile();
    if (!core_conf_glbl().network__trust_local_certificates().value_or(false))
        return have_system ? std::optional<QString>(system) : std::nullopt;

    // A merged bundle, rebuilt each time so removed local certificates stop being trusted.
    const QString certs = CoreDef::CONFIG_PATH() + QStringLiteral("/certs");
    // Makes the parent certs folder as well, which the merged file below needs.
    QDir().mkpath(certs + QStringLiteral("/local"));
    QByteArray bundle;
    if (have_system) {
        QFile f(system);
        if (f.open(QIODevice::ReadOnly))
            bundle = f.readAll();
    }
    const QFileInfoList local =
        QDir(certs + QStringLiteral("/local")).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& info : local) {
        QFile f(info.absoluteFilePath());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // A PEM BEGIN line must start its own line, so a file without a final newline must not run
        // into the next.
        if (!bundle.isEmpty() && !bundle.endsWith('\n'))
            bundle += '\n';
        bundle += f.readAll();
    }
    if (bundle.isEmpty())
        return std::nullopt;
    const QString merged = certs + QStringLiteral("/ca-bundle.pem");
    // commit() renames a finished temporary file into place, so readers never meet a half-written
    // bundle.
    QSaveFile out(merged);
    if (!out.open(QIODevice::WriteOnly))
        return have_system ? std::optional<QString>(system) : std::nullopt;
    out.write(bundle);
    if (!out.commit())
        return have_system ? std::optional<QString>(system) : std::nullopt;
    return merged;
}

} // namespace quorvancore
