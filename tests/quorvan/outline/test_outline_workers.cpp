// SPDX-License-Identifier: GPL-3.0-or-later
// The worker list: state icons and colours, figure texts, the low-disk warning and the hash
// that decides whether the Workers tab shows a new list.
#include "support/qvn_test_gui.h"

#include "feedback/icon_store.h"
#include "outline/outline_model_workers.h"
#include "sdk/core/util.h"

#include <QAbstractItemModelTester>
#include <QBrush>

using namespace quorvan;
using quorvancore::NodeState;
using Model = QVNCloudNodeOutlineModel;
using ElementPtr = QVNCloudNodeTreeElementPtr;
using Figures = QVNCloudNodeTreeElementOptions;
using IconRead = QIcon (IconStore::*)() const;
// Test data travels through QVariant, so the types used as columns are declared to Qt's meta-type
// system. The macro specializes a template of Qt and has to stand at global scope, outside the
// unnamed namespace below.
Q_DECLARE_METATYPE(IconRead)
Q_DECLARE_METATYPE(QVNCloudNodeTreeElementOptions)

namespace {

// Name, instance id and type are fixed, so two workers from this helper differ in state,
// readiness, figures and their uuid. The hash tests depend on that.
ElementPtr worker(NodeState state, bool ready, const Figures& f = {}) {
    return std::make_shared<QVNCloudNodeTreeElement>(state, ready, "Worker-1", "i-0a1", "m5.large",
                                                     f);
}

// The figures agree with each other: 7.5 of 16 GB is 46.875 percent, and 40 of 100 billion bytes
// is 40 percent. Free disk is well above the warning limit, so the colour tests see the plain
// state colour.
Figures typical() {
    return {.cpu_cores = 4.0,
            .gpu_cores = 0.0,
            .total_memory_gb = 16.0,
            .free_memory_gb = 7.5,
            .free_memory_percentage = 46.875,
            .disk_total = 100'000'000'000,
            .disk_free = 40'000'000'000,
            .disk_free_percentage = 40.0,
            .processes = 2,
            .max_process_count = 8};
}

// An invalid value and an empty string both come back as "" here. Tests that must tell them apart
// read data() directly.
QString shown(const Model& m, int column) {
    return m.data(m.index(0, column)).toString();
}

// If the model gives no brush, the result is the default black, which matches none of the expected
// colours, so a missing colour fails the test.
QColor foreground(const Model& m, int column) {
    return m.data(m.index(0, column), Qt::ForegroundRole).value<QBrush>().color();
}

} // namespace

// Each test builds models of one or two workers. The first tests cover what a cell shows, the
// later ones cover the hashes, which must ignore the uuid and yet react to each figure the list
// displays.
class TestOutlineWorkers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { icons_glbl().reset_icons(); }
    void state_look_data();
    void state_look();
    void figure_texts_data();
    void figure_texts();
    void low_disk_warning_data();
    void low_disk_warning();
    void what_this_and_other_roles();
    void headers();
    void description_and_hash();
    void changed_free_figures_change_the_model_hash_data();
    void changed_free_figures_change_the_model_hash();
};

void TestOutlineWorkers::state_look_data() {
    // The state is stored as a plain number and turned back into a NodeState in state_look().
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("ready_text");
    QTest::addColumn<IconRead>("icon");
    QTest::addColumn<QString>("colour");
    QTest::newRow("running ready") << int(NodeState::RUNNING) << true << "Ready!"
                                   << IconRead(&IconStore::start_icon) << "green";
    // "Waiting.." is expected for a running worker that is not ready. In the other states listed
    // here, a worker that is not ready has a blank cell.
    QTest::newRow("running waiting") << int(NodeState::RUNNING) << false << "Waiting.."
                                     << IconRead(&IconStore::start_orange_icon) << "orange";
    // The Ready text follows the flag even while the worker is stopping, whereas icon and colour
    // follow the state.
    QTest::newRow("stopping but ready") << int(NodeState::STOPPING) << true << "Ready!"
                                        << IconRead(&IconStore::stop_icon) << "darkGray";
    QTest::newRow("shutting down") << int(NodeState::SHUTTING_DOWN) << false << ""
                                   << IconRead(&IconStore::stop_icon) << "darkGray";
    QTest::newRow("stopped") << int(NodeState::STOPPED) << false << ""
                             << IconRead(&IconStore::stop_icon) << "gray";
    QTest::newRow("pending") << int(NodeState::PENDING) << false << ""
                             << IconRead(&IconStore::start_orange_icon) << "orange";
    QTest::newRow("starting") << int(NodeState::STARTING) << false << ""
                              << IconRead(&IconStore::start_orange_icon) << "orange";
    QTest::newRow("terminated") << int(NodeState::TERMINATED) << false << ""
                                << IconRead(&IconStore::terminate_icon) << "gray";
    QTest::newRow("no capacity") << int(NodeState::CAPACITY_NOT_AVAILABLE) << false << ""
                                 << IconRead(&IconStore::start_orange_icon) << "orange";
}

void TestOutlineWorkers::state_look() {
    QFETCH(int, state);
    QFETCH(bool, ready);
    QFETCH(QString, ready_text);
    QFETCH(IconRead, icon);
    QFETCH(QString, colour);
    const NodeState s = NodeState::Value(state);
    Model m(nullptr, {worker(s, ready, typical())});
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(shown(m, Model::COLUMN_INDEX_STATE), s.value());
    QCOMPARE(shown(m, Model::COLUMN_INDEX_READY), ready_text);
    QCOMPARE(m.data(m.index(0, 0), Qt::DecorationRole).value<QIcon>().cacheKey(),
             (icons_glbl().*icon)().cacheKey());
    QVERIFY(!m.data(m.index(0, 1), Qt::DecorationRole).isValid());
    // The state colours the whole row. The free disk percentage would turn red below its limit,
    // but typical() keeps it at 40.
    for (int c = 0; c < Model::COLUMN_COUNT; ++c)
        QCOMPARE(foreground(m, c), QColor(colour)); // SVG names: darkGray is lighter than gray
}

void TestOutlineWorkers::figure_texts_data() {
    QTest::addColumn<Figures>("figures");
    QTest::addColumn<int>("column");
    QTest::addColumn<QVariant>("value");
    // An invalid QVariant stands for a cell without any value. It is not the same as the valid
    // empty string expected in the "no gpu" row.
    const QVariant empty;
    // A core count that was not given appears as the number 0.0 and not as a blank, unlike the
    // unknown memory and process figures.
    QTest::newRow("no cpu given") << Figures{} << int(Model::COLUMN_INDEX_CPU_CORES)
                                  << QVariant(0.0);
    QTest::newRow("cpu") << typical() << int(Model::COLUMN_INDEX_CPU_CORES) << QVariant(4.0);
    QTest::newRow("no gpu") << typical() << int(Model::COLUMN_INDEX_GPU_CORES)
                            << QVariant(QString());
    QTest::newRow("gpu") << Figures{.gpu_cores = 1.0} << int(Model::COLUMN_INDEX_GPU_CORES)
                         << QVariant(1.0);
    QTest::newRow("whole gigabytes")
        << typical() << int(Model::COLUMN_INDEX_TOTAL_MEM) << QVariant("16.0 GB");
    QTest::newRow("half gigabytes")
        << typical() << int(Model::COLUMN_INDEX_FREE_MEM) << QVariant("7.5 GB");
    // Having 0.0 GB free is a real reading and is shown, while an unknown amount is blank. A free
    // memory percentage of zero is treated differently and gives no value.
    QTest::newRow("no free memory left") << Figures{.free_memory_gb = 0.0}
                                         << int(Model::COLUMN_INDEX_FREE_MEM) << QVariant("0.0 GB");
    QTest::newRow("memory unknown") << Figures{} << int(Model::COLUMN_INDEX_TOTAL_MEM) << empty;
    // The percentage of memory keeps its decimals, whereas the one for disk is rounded to a whole
    // number.
    QTest::newRow("memory percent unrounded")
        << Figures{.free_memory_percentage = 37.25} << int(Model::COLUMN_INDEX_FREE_MEM_PERCENTAGE)
        << QVariant("37.25");
    QTest::newRow("memory percent zero") << Figures{.free_memory_percentage = 0.0}
                                         << int(Model::COLUMN_INDEX_FREE_MEM_PERCENTAGE) << empty;
    QTest::newRow("disk total") << typical() << int(Model::COLUMN_INDEX_DISK_TOTAL)
                                << QVariant(quorvancore::NumberFormatUtil::bytes_to_text(
                                       100'000'000'000));
    QTest::newRow("disk of zero bytes")
        << Figures{.disk_total = 0} << int(Model::COLUMN_INDEX_DISK_TOTAL) << empty;
    QTest::newRow("disk free") << typical() << int(Model::COLUMN_INDEX_DISK_FREE)
                               << QVariant(
                                      quorvancore::NumberFormatUtil::bytes_to_text(40'000'000'000));
    // Halves go to the nearest even number: 12.5 becomes 12 and 13.5 becomes 14. Rounding halves
    // up would give 13 for the first, so both rows are needed to fix the rule.
    QTest::newRow("half to even down")
        << Figures{.disk_free_percentage = 12.5} << int(Model::COLUMN_INDEX_DISK_FREE_PERCENTAGE)
        << QVariant("12");
    QTest::newRow("half to even up")
        << Figures{.disk_free_percentage = 13.5} << int(Model::COLUMN_INDEX_DISK_FREE_PERCENTAGE)
        << QVariant("14");
    // 9.5 becomes 10, so the text gains a digit although the value is still below ten.
    QTest::newRow("nine and a half")
        << Figures{.disk_free_percentage = 9.5} << int(Model::COLUMN_INDEX_DISK_FREE_PERCENTAGE)
        << QVariant("10");
    QTest::newRow("processes") << typical() << int(Model::COLUMN_INDEX_PROCESSES) << QVariant(2);
    QTest::newRow("processes unknown") << Figures{} << int(Model::COLUMN_INDEX_PROCESSES) << empty;
    QTest::newRow("max processes")
        << typical() << int(Model::COLUMN_INDEX_MAX_PROCESSES) << QVariant(8);
    QTest::newRow("name") << Figures{} << int(Model::COLUMN_INDEX_NAME) << QVariant("Worker-1");
    QTest::newRow("type") << Figures{} << int(Model::COLUMN_INDEX_TYPE) << QVariant("m5.large");
    QTest::newRow("instance id") << Figures{} << int(Model::COLUMN_INDEX_INSTANCE_ID)
                                 << QVariant("i-0a1");
    QTest::newRow("no column 15") << typical() << 15 << empty;
}

void TestOutlineWorkers::figure_texts() {
    QFETCH(Figures, figures);
    QFETCH(int, column);
    QFETCH(QVariant, value);
    Model m(nullptr, {worker(NodeState::RUNNING, true, figures)});
    // Column 15 does not exist, so it is requested as a sibling of a valid cell. The answer must
    // be an invalid value.
    const QModelIndex index =
        column < Model::COLUMN_COUNT ? m.index(0, column) : m.index(0, 0).siblingAtColumn(column);
    const QVariant got = m.data(index);
    // Validity is compared first, so that a cell with no value cannot pass for one with an empty
    // text.
    QCOMPARE(got.isValid(), value.isValid());
    if (value.isValid()) {
        QCOMPARE(got.typeId(), value.typeId()); // numbers stay numbers for the view
        // QVariant can treat an int and a double as equal, so this comparison alone would accept 2
        // for 2.0; the type check before it closes that gap.
        QCOMPARE(got, value);
    }
}

void TestOutlineWorkers::low_disk_warning_data() {
    QTest::addColumn<std::optional<double>>("percentage");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("red");
    // The limit is applied to the exact value and not to the rounded text: 9.99 reads "10" and is
    // still red, while an exact 10.0 reads the same and is not.
    QTest::newRow("just under") << std::optional<double>(9.99) << "10" << true;
    QTest::newRow("exactly ten") << std::optional<double>(10.0) << "10" << false;
    // A percentage of 0 has a blank text just like an unknown one, so the red colour is what sets
    // a full disk apart in the row's data.
    QTest::newRow("full disk") << std::optional<double>(0.0) << "" << true;
    QTest::newRow("unknown") << std::optional<double>() << "" << false;
    QTest::newRow("plenty") << std::optional<double>(55.0) << "55" << false;
}

void TestOutlineWorkers::low_disk_warning() {
    QFETCH(std::optional<double>, percentage);
    QFETCH(QString, text);
    QFETCH(bool, red);
    // Every figure but the percentage is left out, so the warning must not depend on the total or
    // free bytes.
    Model m(nullptr, {worker(NodeState::RUNNING, true, {.disk_free_percentage = percentage})});
    QCOMPARE(shown(m, Model::COLUMN_INDEX_DISK_FREE_PERCENTAGE), text);
    // Without a warning the cell has the colour of its row, which is green for a worker that is
    // running and ready.
    QCOMPARE(foreground(m, Model::COLUMN_INDEX_DISK_FREE_PERCENTAGE),
             red ? QColor("red") : QColor("green"));
    // The warning colours the percentage cell and leaves the free disk cell beside it as it was.
    QCOMPARE(foreground(m, Model::COLUMN_INDEX_DISK_FREE), QColor("green"));
}

void TestOutlineWorkers::what_this_and_other_roles() {
    const ElementPtr e = worker(NodeState::RUNNING, true, typical());
    Model m(nullptr, {e});
    for (int c = 0; c < Model::COLUMN_COUNT; ++c)
        QCOMPARE(m.data(m.index(0, c), Qt::WhatsThisRole).toString(), e->uuid);
    // The uuid given as the WhatsThis text is also the key for finding the row again, and the hit
    // is in the first column.
    QCOMPARE(m.find_by_uuid(e->uuid), std::optional<QModelIndex>(m.index(0, 0)));
    for (int role : {int(Qt::ToolTipRole), int(Qt::BackgroundRole), int(Qt::TextAlignmentRole)})
        QVERIFY(!m.data(m.index(0, 0), role).isValid());
    // An invalid index must give an invalid value for each role that a real cell answers.
    for (int role : {int(Qt::DisplayRole), int(Qt::ForegroundRole), int(Qt::DecorationRole)})
        QVERIFY(!m.data(QModelIndex(), role).isValid());
    QCOMPARE(m.columnCount(), 15);
    // The column count is the same beneath a worker as at the top level, even though the workers
    // here have no children.
    QCOMPARE(m.columnCount(m.index(0, 0)), 15);
}

void TestOutlineWorkers::headers() {
    Model m(nullptr, {});
    const QStringList want = {"Status",     "Ready?",        "Name",         "Type",
                              "vCPU",       "GPU",           "Total Memory", "Free Memory",
                              "Free Mem %", "Total Disk",    "Free Disk",    "Free Disk %",
                              "Processes",  "Max Processes", "Instance Id"};
    for (int s = 0; s < want.size(); ++s)
        QCOMPARE(m.headerData(s, Qt::Horizontal, Qt::DisplayRole).toString(), want[s]);
    // Columns run from 0 to 14, so 15 is the first section past the end.
    QVERIFY(!m.headerData(15, Qt::Horizontal, Qt::DisplayRole).isValid());
    QVERIFY(!m.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    QVERIFY(!m.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

void TestOutlineWorkers::description_and_hash() {
    const ElementPtr a = worker(NodeState::RUNNING, true, typical());
    const ElementPtr b = worker(NodeState::RUNNING, true, typical());
    QStringList keys;
    for (const auto& [key, value] : a->to_dict())
        keys.append(key);
    // The order of the entries is part of the check. The free memory and free disk figures are not
    // among them, which is why the next test checks separately that they still change the model's
    // hash.
    QCOMPARE(keys, QStringList({"state", "ready", "name", "instance_type", "cpu_cores", "gpu_cores",
                                "total_mem_gb", "disk_total", "processes", "max_process_count",
                                "instance_id"}));
    QCOMPARE(a->to_dict().first().second.toString(), QStringLiteral("RUNNING"));
    QVERIFY(a->uuid != b->uuid);
    // The two workers have different uuids and equal content. Equal hashes show that the uuid is
    // left out; otherwise every newly fetched list would look changed.
    QCOMPARE(a->hash(), b->hash());
    Figures more = typical();
    more.processes = 3;
    // One more process is enough to change the hash, and so is a different state in the next
    // check.
    QVERIFY(worker(NodeState::RUNNING, true, more)->hash() != a->hash());
    QVERIFY(worker(NodeState::STOPPING, true, typical())->hash() != a->hash());
    // Same figures, same model hash: the tab keeps the list on show.
    Model one(nullptr, {a, worker(NodeState::PENDING, false)});
    // The models hold separate element objects with the same content in the same order.
    Model two(nullptr, {b, worker(NodeState::PENDING, false)});
    QCOMPARE(one.hash(), two.hash());
}

void TestOutlineWorkers::changed_free_figures_change_the_model_hash_data() {
    QTest::addColumn<Figures>("changed");
    Figures f = typical();
    f.free_memory_gb = 3.0;
    QTest::newRow("free memory") << f;
    // Starting again from typical() undoes the previous change, so each row differs from the
    // baseline in exactly one field. The figures then no longer agree with each other, which is
    // intended: each field has to count by itself.
    f = typical();
    f.free_memory_percentage = 18.75;
    QTest::newRow("free memory percentage") << f;
    f = typical();
    f.disk_free = 5'000'000'000;
    QTest::newRow("free disk") << f;
    f = typical();
    // Dropping from 40 to 5 crosses the limit of 10. If the hash stayed equal, the list on show
    // would be kept and the red cell would not appear.
    f.disk_free_percentage = 5.0;
    QTest::newRow("free disk percentage: the warning must show") << f;
}

void TestOutlineWorkers::changed_free_figures_change_the_model_hash() {
    QFETCH(Figures, changed);
    Model before(nullptr, {worker(NodeState::RUNNING, true, typical())});
    Model after(nullptr, {worker(NodeState::RUNNING, true, changed)});
    // Both workers are built with the same state, readiness and names, so a difference in the
    // hashes can come from nothing but the changed figure, given that the uuid does not count.
    QVERIFY(before.hash() != after.hash());
}

// As in the other tests, the generated moc code follows the class because Q_OBJECT is used in a
// source file.
QVN_TEST_MAIN(TestOutlineWorkers)
#include "test_outline_workers.moc"
