// SPDX-License-Identifier: GPL-3.0-or-later
// How the region tests run code as a user: a small Worker with an optional startup script, and
// a one-task workflow deployed under the user's name.
#pragma once

#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/workflow_dply_mgr.h"
#include "support/http_call.h"
#include "support/region_fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace qvn_test {

// Three processes of 600 MB each, each below the address space one may have and together over a
// size of 1 GB; it exits 3 when one of them was killed.
inline const char* const THREE_600MB_PY =
    "import subprocess, sys, time\n"
    "child = 'b = bytearray(600 << 20)\\nfor i in range(0, len(b), 4096): b[i] = 1\\n'"
    " 'import time; time.sleep(5)\\n'\n"
    "ps = [subprocess.Popen([sys.executable, '-c', child]) for _ in range(3)]\n"
    "while all(p.poll() is None for p in ps): time.sleep(0.1)\n"
    "for p in ps: p.kill()\n"
    "for p in ps: p.wait()\n"
    "sys.exit(3 if any(p.returncode == -9 for p in ps) else 0)\n";

// Adds the user `username` (`email`), whose password (the fixture's) is written to
// `password_file` first; false when either fails.
inline bool add_user(const RegionFixture& region, const QString& password_file,
                     const QString& email, const QString& username) {
    QFile password(password_file);
    if (!password.open(QIODevice::WriteOnly) ||
        password.write(RegionFixture::PASSWORD.toUtf8() + '\n') <= 0)
        return false;
    password.close();
    return RegionFixture::admin(region.data_dir(),
                                {"user", "add", "--email", email, "--password-file", password_file,
                                 "--username", username}) == 0;
}

// A small Worker launched through `client`, never shut down for idleness; empty when refused.
inline QString launch_small_worker(quorvancore::K8sConsoleClient& client,
                                   const QString& script = {}) {
    QVariantMap params;
    if (!script.isEmpty())
        params.insert("startup_script", script);
    auto [result, record] =
        client.launch_worker({.instance_type = "small",
                              .instance_template_id = "local/quorvan-standard:1.0",
                              .auto_shut_down_minutes = -1,
                              .additional_params = params});
    return result.success() ? record.value("instance_id").toString() : QString();
}

// Writes `task` as `<name>.py` and the workflow file the worker's generator makes for it into
// `folder`; false when either could not be written.
inline bool write_one_task_workflow(const QString& folder, const QString& key, const QString& name,
                                    const QByteArray& task) {
    QFile code(folder + QLatin1Char('/') + name + QStringLiteral(".py"));
    if (!code.open(QIODevice::WriteOnly) || code.write(task) < 0)
        return false;
    code.close();
    QProcess py;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONPATH"),
               QCoreApplication::applicationDirPath() + QStringLiteral("/python"));
    py.setProcessEnvironment(env);
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import sys\n"
                             "from quorvancore.worker_handlers import workflow_code\n"
                             "sys.stdout.write(workflow_code(sys.argv[1], sys.argv[2], "
                             "[sys.argv[2]]))\n"),
              key, name});
    if (!py.waitForFinished(60000) || py.exitCode() != 0)
        return false;
    QFile flow(folder + QLatin1Char('/') + key + QStringLiteral("_workflow.py"));
    return flow.open(QIODevice::WriteOnly) && flow.write(py.readAllStandardOutput()) > 0;
}

// Deploys a workflow of one task, `task` as its code, as the user `username` (logged in as
// `email`) under "<username>/<key>"; false when the deployment was refused.
inline bool deploy_one_task(const RegionFixture& region, const QString& email,
                            const QString& username, const QString& key, const QByteArray& task) {
    QTemporaryDir files;
    if (!write_one_task_workflow(files.path(), key, QStringLiteral("probe"), task))
        return false;
    auto mgr = quorvancore::WorkflowDeployMgrFactory::create_with_console_client(
        std::make_shared<quorvancore::K8sConsoleClient>(logged_in_region(region, email)));
    return mgr
        ->deploy_workflow(QStringLiteral("wf-main"), username + QLatin1Char('/') + key,
                          files.path())
        .success();
}

// An access token of `email` at the listening region; empty when the login is refused.
inline QByteArray region_token(const RegionFixture& region, const QString& email) {
    return http_call(
               "POST", region.host_url() + QStringLiteral("/api/v1/auth/login"),
               QJsonDocument(QJsonObject{{"email", email}, {"password", RegionFixture::PASSWORD}})
                   .toJson())
        .json()
        .value("access_token")
        .toString()
        .toLatin1();
}

inline QString runs_url(const RegionFixture& region, const QString& key) {
    return region.host_url() + QStringLiteral("/api/v1/workflow-services/wf-main/dags/") + key +
           QStringLiteral("/runs");
}

// Runs the workflow `key` of the user `email` on the listening region, as its Run now does, and
// waits up to `timeout_msec` for the run to end; the run's record (`status`, `reason`, `log`),
// empty when it could not be started or did not end in time.
inline QJsonObject run_on_region(const RegionFixture& region, const QString& email,
                                 const QString& key, int timeout_msec = 180000) {
    const QList<std::pair<QByteArray, QByteArray>> auth{
        {"Authorization", "Bearer " + region_token(region, email)}};
    const HttpReply started = http_call("POST", runs_url(region, key), "{}", auth);
    const QJsonValue run_id = started.json().value("run_id");
    if (started.status != 202 || !run_id.isDouble())
        return {};
    QJsonObject record;
    (void)QTest::qWaitFor(
        [&] {
            for (const QJsonValue& run :
                 QJsonDocument::fromJson(http_call("GET", runs_url(region, key), {}, auth).body)
                     .array()) {
                if (run.toObject().value("run_id") == run_id &&
                    run.toObject().value("status").toString() != QLatin1String("running"))
                    record = run.toObject();
            }
            return !record.isEmpty();
        },
        timeout_msec);
    return record;
}

} // namespace qvn_test
