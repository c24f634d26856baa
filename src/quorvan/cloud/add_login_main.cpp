// SPDX-License-Identifier: GPL-3.0-or-later
// quorvan-add-login: saves a region login for the desktop as its login dialog does. It signs
// in with the password read from a file (a pipe will do), reads the region's names, and keeps
// the login through the desktop's login store: host, e-mail and names in core.conf, the refresh
// token in the secret store. The password is neither printed nor kept.
#include "cloud/k8s_login_store.h"

#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/token_mgr.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

const char USAGE[] =
    "Usage: quorvan-add-login --host-url URL --email E --password-file F\n"
    "Signs in at the Quorvan AI region and saves the login for the desktop application.\n";

void print_line(const QString& text, FILE* stream) {
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stream);
    std::fflush(stream);
}

int fail(const QString& text, bool usage = false) {
    print_line(QStringLiteral("quorvan-add-login: ") + text, stderr);
    if (usage)
        std::fputs(USAGE, stderr);
    return usage ? 2 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvan-add-login"));
    const QStringList args = QCoreApplication::arguments();
    QMap<QString, QString> options;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--help")) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (a != QLatin1String("--host-url") && a != QLatin1String("--email") &&
            a != QLatin1String("--password-file"))
            return fail(QStringLiteral("Unknown argument ") + a, true);
        if (i + 1 >= args.size())
            return fail(a + QStringLiteral(" needs a value"), true);
        options.insert(a, args[++i]);
    }
    const QString host_url = options.value(QStringLiteral("--host-url")).trimmed();
    const QString email = options.value(QStringLiteral("--email")).trimmed();
    if (host_url.isEmpty() || email.isEmpty() ||
        !options.contains(QStringLiteral("--password-file")))
        return fail(QStringLiteral("--host-url, --email and --password-file are required"), true);

    QFile file(options.value(QStringLiteral("--password-file")));
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("--password-file must name a readable file"));
    QString password = QString::fromUtf8(file.readLine(4096));
    while (password.endsWith(QLatin1Char('\n')) || password.endsWith(QLatin1Char('\r')))
        password.chop(1);
    if (password.isEmpty())
        return fail(QStringLiteral("The password file holds no password"));

    quorvancore::K8sTokenManager tokens(
        {.host_url = host_url, .email = email, .password = password});
    password.fill(QLatin1Char(' '));
    quorvancore::K8sConfigPtr config;
    try {
        const quorvancore::OPResult named =
            quorvancore::sign_in_to_region(tokens, host_url, email, config);
        // As in the login dialog: a login whose region cannot name itself is not kept.
        if (!named.success())
            return fail(QStringLiteral("Signed in, but the region did not answer: ") + named.msg);
    } catch (const quorvancore::K8sLoginError& e) {
        return fail(e.text);
    }

    // A saved login of the same address and e-mail gives way to the new one. The list is read
    // and written as one change: other programs save logins at the same time.
    try {
        quorvan::K8sLoginStore::change_k8s_config_list(
            [&config](QList<quorvancore::K8sConfigPtr> logins) {
                bool replaced = false;
                for (auto& login : logins)
                    if (login->identity_key() == config->identity_key()) {
                        login = config;
                        replaced = true;
                    }
                if (!replaced)
                    logins.append(config);
                return std::optional(logins);
            });
    } catch (const quorvancore::Error& e) {
        return fail(QStringLiteral("Could not save the login: ") + e.text);
    }
    print_line(QStringLiteral("Saved the login of %1 at %2 for the desktop application.")
                   .arg(email, host_url),
               stdout);
    return 0;
}
