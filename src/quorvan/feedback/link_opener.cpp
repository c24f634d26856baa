// SPDX-License-Identifier: GPL-3.0-or-later
#include "feedback/link_opener.h"

#include "platform/log_manager.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QUrl>

namespace quorvan {

namespace {

bool scheme_allowed(const QString& scheme, LinkScope scope) {
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return true;
    return scope == LinkScope::Desktop &&
           (scheme == QLatin1String("mailto") || scheme == QLatin1String("file"));
}

} // namespace

bool open_link(const QUrl& url, LinkScope scope) {
    if (!url.isValid() || !scheme_allowed(url.scheme().toLower(), scope)) {
        log_manager::get_logger(log_manager::Log::APP)
            .warning(
                (scope == LinkScope::Web
                     ? QStringLiteral("Not opening link that is no web address: ")
                     : QStringLiteral("Not opening link that is no web, mail or file address: ")) +
                url.toString());
        return false;
    }
    if (QDesktopServices::openUrl(url))
        return true;
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Platform plugins without desktop services (offscreen, some embedded ones) still run on
    // a desktop that has its opener.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    return !opener.isEmpty() && QProcess::startDetached(opener, {url.toString(QUrl::FullyEncoded)});
#else
    return false;
#endif
}

} // namespace quorvan
