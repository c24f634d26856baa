// SPDX-License-Identifier: GPL-3.0-or-later
// Save modes and how tabs name the worker they run on.
#include "support/qvn_test_gui.h"

#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"
#include "widgets/common_widgets_misc.h"

#include <QTest>

using quorvan::SaveMode;
using quorvan::TabNameHelper;

// Checks how save modes map to numbers and how worker names are shown, calling SaveMode and
// TabNameHelper through static functions. Qt Test runs each private slot as a test, and a slot
// whose name ends in _data fills the table that its partner reads one row at a time with QFETCH.
// The slots share no state, so they can run alone or in any order.
class TestWidgetsMisc : public QObject {
    Q_OBJECT

private slots:
    // A mode's value is its index in all(), so adding a mode before the end or reordering the list
    // changes the values after it. EXPORT_DATA, for example, has to stay third to keep the value
    // 2.
    void save_modes_by_position() {
        QCOMPARE(SaveMode::all().size(), 4);
        for (qsizetype i = 0; i < SaveMode::all().size(); ++i) {
            QCOMPARE(SaveMode::all()[i].value(), i);
            QCOMPARE(SaveMode::from_value(i), SaveMode::all()[i]);
        }
        QCOMPARE(SaveMode::from_value(2), SaveMode::EXPORT_DATA);
        // Passing a mode instead of its number gives the same mode back.
        QCOMPARE(SaveMode::from_value(SaveMode::APPLY_STEPS), SaveMode::APPLY_STEPS);
    }

    void save_mode_errors_data() {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("message");
        // The four modes take 0 to 3, so 4 is the first value past the end.
        QTest::newRow("past the last") << qint64(4) << "4 is not a valid save mode";
        QTest::newRow("negative") << qint64(-1) << "-1 is not a valid save mode";
        // The left operand makes this a 64-bit sum, 1 + 2147483647 = 2147483648, one more than a
        // signed 32-bit int can hold. Narrowing the value on its way to the message would show
        // here as a different number.
        QTest::newRow("large") << qint64(1) + 0x7fffffff << "2147483648 is not a valid save mode";
    }
    void save_mode_errors() {
        QFETCH(qint64, value);
        QFETCH(QString, message);
        try {
            SaveMode::from_value(value);
            // Reached only when from_value returns normally; QFAIL records the failure and leaves
            // the test.
            QFAIL("no error for an unknown save mode");
        } catch (const quorvancore::ValueError& e) {
            QCOMPARE(e.text, message);
        }
    }

    // Only a "Worker-" at the very start, in exactly this case, becomes "W-". It is replaced once,
    // and any other name passes through unchanged.
    void short_names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shortened");
        QTest::newRow("numbered") << "Worker-12"
                                  << "W-12";
        QTest::newRow("prefix alone") << "Worker-"
                                      << "W-";
        QTest::newRow("twice: only the leading one") << "Worker-Worker-3"
                                                     << "W-Worker-3";
        QTest::newRow("lower case") << "worker-3"
                                    << "worker-3";
        QTest::newRow("inside") << "My Worker-3"
                                << "My Worker-3";
        QTest::newRow("already short") << "W-3"
                                       << "W-3";
        QTest::newRow("empty") << ""
                               << "";
    }
    void short_names() {
        QFETCH(QString, name);
        QFETCH(QString, shortened);
        QCOMPARE(TabNameHelper::shorten_node_name(name), shortened);
    }

    void tool_tips_data() {
        QTest::addColumn<bool>("with_worker");
        QTest::addColumn<bool>("multi_region");
        QTest::addColumn<QString>("text");
        QTest::newRow("local, one region") << false << false << "Local Computer";
        QTest::newRow("local, several regions") << false << true << "Local Computer";
        // The tooltip gives the full name, where shorten_node_name would give "W-7".
        QTest::newRow("worker, one region: full name") << true << false << "Worker-7";
        QTest::newRow("worker, several regions")
            << true << true << "Worker-7 from region Frankfurt Lab";
    }
    void tool_tips() {
        QFETCH(bool, with_worker);
        QFETCH(bool, multi_region);
        QFETCH(QString, text);
        auto config = std::make_shared<quorvancore::K8sConfig>(quorvancore::K8sConfigInit{
            .host_url = "http://127.0.0.1:9", .email = "ana@example.org"});
        auto region = std::make_shared<quorvancore::K8sRegion>(
            config, quorvancore::K8sRegionNames{.long_name = QStringLiteral("Frankfurt Lab")});
        // A null node stands for the local computer, and the region flag then makes no difference
        // to the text.
        std::shared_ptr<const quorvancore::CloudNode> node;
        if (with_worker)
            node = std::make_shared<quorvancore::CloudNode>(quorvancore::CloudNodeDesc{
                .instance_id = "i-7", .name = "Worker-7", .region = region});
        QCOMPARE(TabNameHelper::get_tooltip_node_info(node, multi_region), text);
    }
};

QVN_TEST_CORE_MAIN(TestWidgetsMisc)
#include "test_widgets_misc.moc"
