// SPDX-License-Identifier: GPL-3.0-or-later
// A worker the region started, in its sandbox, reached at its port on the host's loopback by a
// desktop that reads large answers with pauses between its reads, as a busy desktop does: each
// answer comes whole, with nothing on the way holding its last bytes back.
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/api_ws.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "support/k8s_console_client_probe.h"
#include "support/pausing_reader.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QDateTime>
#include <QTest>

using namespace quorvancore;
using qvn_test::PausingReader;
using qvn_test::RegionFixture;

class TestRegionWorkerLink : public QObject {
    Q_OBJECT

    std::unique_ptr<RegionFixture> region_;
    std::unique_ptr<K8sConsoleClient> client_;
    QString id_;

    QString state_of(const QString& id) {
        return client_->get_worker(id).second.value("state").toString();
    }

private slots:
    void initTestCase() {
        region_ = std::make_unique<RegionFixture>();
        QVERIFY(region_->start());
        client_ = std::make_unique<K8sConsoleClient>(qvn_test::logged_in_region(*region_), 10000);
        auto [launched, record] =
            client_->launch_worker({.instance_type = "small",
                                    .instance_template_id = "local/quorvan-standard:1.0",
                                    .auto_shut_down_minutes = -1});
        QVERIFY2(launched.success(), qPrintable(launched.msg));
        id_ = record.value("instance_id").toString();
        QTRY_COMPARE_WITH_TIMEOUT(state_of(id_), QStringLiteral("RUNNING"), 30000);
    }
    void cleanupTestCase() {
        if (client_ && !id_.isEmpty())
            client_->terminate_worker(id_);
    }

    void answers_read_with_pauses_come_whole() {
        // About 14 MB an answer: many times what the sockets on the way hold.
        constexpr qint64 ROWS = 1'500'000;
        QVERIFY(qvn_test::write_numbered_rows(
            region_->data_dir() + "/workers/" + id_ + "/home/uploads/rows.csv", ROWS));
        auto [token_read, token] = client_->get_worker_token(id_);
        QVERIFY(token_read.success() && token);
        PausingReader reader(quint16(client_->get_worker(id_).second.value("port").toInt()), 20);
        CloudNodeDesc desc;
        desc.instance_id = id_;
        desc.name = QStringLiteral("Worker-1");
        desc.region = K8sConsoleClientProbe::region(*client_);
        desc.state = NodeState::RUNNING;
        desc.port = reader.port();
        desc.ready = true;
        const auto node = std::make_shared<CloudNode>(desc);
        node->set_jwt_access_token(*token, QDateTime::currentDateTimeUtc().addSecs(900));
        ApiManager& api = api_manager_glbl();
        LoadWSRequest load;
        load.conn_conf =
            std::make_shared<WorkerFileConnConf>(CoreDef::NODE_HOME_PATH + "/uploads/rows.csv");
        load.sample_options = std::make_shared<SampleOptions>();
        load.sample_options->sampling_method = QStringLiteral("ALL");
        GetDFRequest all;
        all.sampling_method = QStringLiteral("ALL");
        // A held-back tail shows only now and then, and on some connections more than on
        // others: several processes, each on a connection of its own, are asked several times.
        for (int process = 0; process < 4; ++process) {
            const CreateProcessResult p = api.create_process(node);
            QVERIFY2(p.webs_client, qPrintable(p.op_result.msg + p.op_result.details));
            const OPResult loaded = api.get_op_result(p.webs_client, load);
            QVERIFY2(loaded.success(), qPrintable(loaded.msg + loaded.details));
            for (int round = 0; round < 8; ++round) {
                // Far more than an answer takes on a loaded machine; a held tail never comes.
                reader.arm(90000);
                const GetDfResult got = api.get_df(p.webs_client, all);
                QVERIFY2(
                    got.op_result.success(),
                    qPrintable(QStringLiteral("process %1, round %2: ").arg(process).arg(round) +
                               got.op_result.msg + got.op_result.details));
                QVERIFY(got.df);
                QCOMPARE(got.df->row_count(), ROWS);
                QCOMPARE(got.df->cell(ROWS - 1, 0).to_double(), double((ROWS - 1) * 7919));
            }
            QVERIFY(api.kill_process(node, p.process_id).success());
        }
        api.webs_client_manager().flush(node->uuid());
    }
};

QVN_TEST_CORE_MAIN(TestRegionWorkerLink)
#include "test_region_worker_link.moc"
