// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/net_backend.h"

#include "sdk/core/core_def.h"
#include "sdk/core/util.h"

#include <QLibrary>
#include <QMutex>

namespace quorvancore {

namespace {

// Loads the network module on first use and hands out the backend its entry function returns. One
// mutex covers the whole attempt, and either the backend or the failure text is kept, so later
// callers get the same outcome without another load.
QString module_path() {
    const QString named = qEnvironmentVariable("QVN_NET_MODULE");
    if (!named.isEmpty())
        return named;
    return OSHelper::executable_dir() + QStringLiteral("/libquorvan_net.so");
}

} // namespace

NetBackend& net_backend() {
    static QMutex mutex;
    static NetBackend* backend = nullptr;
    static QString failure;
    QMutexLocker lock(&mutex);
    if (!backend && failure.isEmpty()) {
        const QString path = module_path();
        QLibrary library(path);
        // Keeps the module mapped, since the backend object and its code live inside it.
        library.setLoadHints(QLibrary::PreventUnloadHint);
        using Entry = NetBackend* (*)();
        if (auto entry = reinterpret_cast<Entry>(library.resolve(NET_MODULE_ENTRY)))
            backend = entry();
        // Also covers an entry function that returned null. The stored text stops further
        // attempts.
        if (!backend)
            failure = QStringLiteral("The network module %1 could not be loaded: %2")
                          .arg(path, library.errorString());
    }
    if (!backend)
        throw SystemError(failure);
    return *backend;
}

bool net_is_loopback_address(const QString& text) {
    try {
        return net_backend().is_loopback_address(text);
    } catch (const Error&) {
        return false;
    }
}

} // namespace quorvancore
