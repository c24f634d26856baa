// SPDX-License-Identifier: GPL-3.0-or-later
// A base of a worker service test class (after QObject): a real worker service on a free
// loopback port, the desktop's node for it, and the engine processes the test opened, which
// must all be gone once the service stops.
#pragma once

#include "worker/worker_fixture.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/webs_client_wire.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace qvn_test {

// Holds one service for a whole test class and gives its tests helpers to open engine processes,
// write input files and build steps. start_service() has to run first, because it fills home_,
// port_ and node_, which the file and process helpers read. Each process opened through
// new_process() leaves its OS pid in os_pids_, and stop_service() later waits for those pids to
// vanish.
class WorkerServiceCase {
protected:
    inline static const QByteArray KEY = WorkerRun::KEY;

    QTemporaryDir dir_;
    WorkerRun worker_;
    QString home_;
    quint16 port_ = 0;
    quorvancore::CloudNodePtr node_;
    QList<qint64> os_pids_;

    static bool gone_within(qint64 pid, int msec) { return WorkerRun::gone_within(pid, msec); }

    static quorvancore::StepPtr make_step(quorvancore::StepType t, quorvancore::StepParams p,
                                          bool on_node = false) {
        auto s = std::make_shared<quorvancore::Step>(t, std::move(p));
        s->run_on_node = on_node;
        return s;
    }

    static QVariantList dicts(const quorvancore::StepList& steps) {
        return quorvancore::Step::steps_to_dicts(steps, true);
    }

    // initTestCase(): the service started, its sample file written, alice's node made.
    void start_service() {
        // start() hands back an error text, empty on success. A failed check returns from this
        // method only, leaving home_, port_ and node_ unset.
        const QString started = worker_.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        home_ = worker_.home();
        port_ = worker_.port();
        write_file(QStringLiteral("uploads/sales.csv"), source_csv().toUtf8());
        node_ = make_node(QStringLiteral("alice"));
    }

    // cleanupTestCase(): the engine processes end with their service; nothing is left running.
    void stop_service() {
        // Flushed while the service is still up; node_ is null if start_service() ended early.
        if (node_)
            quorvancore::api_manager_glbl().webs_client_manager().flush(node_->uuid());
        QVERIFY(worker_.stop());
        // The 10 seconds apply to each pid in turn, not to the whole list.
        for (qint64 pid : std::as_const(os_pids_))
            QVERIFY2(gone_within(pid, 10000), qPrintable(QString::number(pid)));
    }

    quorvancore::CloudNodePtr make_node(const QString& user, const QByteArray& key = KEY) {
        return worker_.make_node(user, key);
    }

    // The OS pid is found by matching process_id in the node's system statistics. Without a
    // webs_client nothing is recorded and the result is returned as it is, so callers check it.
    quorvancore::CreateProcessResult new_process() {
        using namespace quorvancore;
        CreateProcessResult p = api_manager_glbl().create_process(node_);
        if (p.webs_client) {
            // Keep r as a named variable: it owns the response whose process list the loop below
            // walks, while the cast's own pointer is only a temporary.
            ResponsePtr r = api_manager_glbl().get_response(node_, 0, SystemStatRequest());
            for (const ProcessStat& s :
                 std::dynamic_pointer_cast<SystemStatResponse>(r)->system_stat.processes)
                if (s.process_id == *p.process_id)
                    os_pids_ << s.os_pid;
        }
        return p;
    }

    // Missing folders are created and an existing file is overwritten.
    void write_file(const QString& rel, const QByteArray& data) {
        QDir().mkpath(QFileInfo(home_ + QLatin1Char('/') + rel).absolutePath());
        QFile f(home_ + QLatin1Char('/') + rel);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    // The sample file loaded as the worksheet of an engine process.
    quorvancore::OPResult load_sales(const quorvancore::WebsClientPtr& client) {
        quorvancore::LoadWSRequest load;
        load.conn_conf = worker_csv(QStringLiteral("uploads/sales.csv"));
        return quorvancore::api_manager_glbl().get_op_result(client, load);
    }

    // Takes the same relative path as write_file(), but puts NODE_HOME_PATH before it instead of
    // home_.
    quorvancore::ConnConfPtr worker_csv(const QString& rel) {
        return std::make_shared<quorvancore::WorkerFileConnConf>(
            quorvancore::CoreDef::NODE_HOME_PATH + QLatin1Char('/') + rel);
    }

    // Rows chosen for edge cases: 9007199254740993 is 2^53 + 1, which a double would round to
    // 9007199254740992; price, city and when each have a gap; the notes hold doubled quotes, a
    // quoted comma and non-ASCII text.
    QString source_csv() {
        return QStringLiteral("id,price,city,when,note\n"
                              "9007199254740993,10.5,Paris,2021-01-03,\"He said \"\"hi\"\"\"\n"
                              "2,,Rome,,it's `odd` «here»\n"
                              "3,3,,2021-02-11,\"a,b\"\n"
                              "4,7.25,Paris,2021-03-30,plain\n");
    }

    quorvancore::StepList typed_steps() {
        using namespace quorvancore;
        // With errors='coerce', a date that can't be parsed becomes NaT instead of raising an
        // error.
        const QString code =
            QStringLiteral("df['city'] = df['city'].astype('category')\n"
                           "df['when'] = pd.to_datetime(df['when'], errors='coerce')\n");
        return {make_step(StepType::RUN_CODE, {{StepParam::CODE_BLOCK, Step::encode_code(code)}})};
    }
};

} // namespace qvn_test
