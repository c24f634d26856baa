// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up memory trace reads the process's resident mappings: its report names them.
#include "foundation/boot_sequence.h"
#include "support/qvn_test_core.h"

#include <QTest>

#include <vector>

using quorvan::BootSequence;

class TestFoundationMemoryTrace : public QObject {
    Q_OBJECT
private slots:
    void report_lists_the_largest_mappings_and_their_growth() {
        BootSequence::start_memory_trace();
        QVERIFY(BootSequence::memory_trace_started());
        // 32 MiB touched after the trace started shows as growth of some mapping.
        std::vector<char> block(32 << 20, 1);
        const QString report = BootSequence::memory_trace_report(3);
        QVERIFY2(report.startsWith(QStringLiteral("[ Top 3 memory consumers ]\n")),
                 qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("#1: ")), qPrintable(report));
        QVERIFY2(!report.contains(QStringLiteral("#4: ")), qPrintable(report));
        QVERIFY(report.contains(QStringLiteral(" KiB since start)")));
        QVERIFY(block.back() == 1);
    }
};

QVN_TEST_CORE_MAIN(TestFoundationMemoryTrace)
#include "test_foundation_memory_trace.moc"
