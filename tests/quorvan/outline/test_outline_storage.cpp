// SPDX-License-Identifier: GPL-3.0-or-later
// The storage listing tree: cell texts, icons, lookup by key and lazy folders in a real view.
#include "support/qvn_test_gui.h"

#include "feedback/icon_store.h"
#include "outline/outline_model_storage.h"
#include "sdk/core/core_def.h"
#include "sdk/core/util.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTimeZone>

using namespace quorvan;
using Model = QVNDirectoryOutlineModel;
using ElementPtr = QVNDirectoryTreeElementPtr;

namespace {

// Builds a leaf that counts as loaded. An empty key argument falls back to "data/" plus the name,
// so file("a.csv") gets the key "data/a.csv". A size of std::nullopt means unknown, which is a
// different state from a size of 0 even though both show as a blank cell.
ElementPtr file(const QString& name, std::optional<qint64> size = 10,
                std::optional<QDateTime> modified = std::nullopt, const QString& key = {}) {
    return std::make_shared<QVNDirectoryTreeElement>(name, key.isEmpty() ? "data/" + name : key,
                                                     "data/", size, false, modified,
                                                     QList<ElementPtr>{}, true);
}

// Builds a folder without size or time. The loaded flag decides what an empty child list means:
// with true the folder is known to be empty, with false it still has to be listed.
ElementPtr folder(const QString& name, QList<ElementPtr> children, bool loaded,
                  const QString& key = {}) {
    return std::make_shared<QVNDirectoryTreeElement>(name, key.isEmpty() ? "data/" + name : key,
                                                     "data/", std::nullopt, true, std::nullopt,
                                                     std::move(children), loaded);
}

// The single dummy child gives the folder a row to show beneath it while its real content is
// unknown. needs_load() is true for this shape, and folder_loads_when_opened() replaces the dummy
// with real children.
ElementPtr unloaded_folder(const QString& name) {
    return folder(name, {QVNDirectoryTreeElement::dummy_element()}, false);
}

using IconRead = QIcon (IconStore::*)() const;

} // namespace

// Most tests build a small model from the helpers above and read it directly. Two also put it into
// a QVNTreeView, because column widths and opening a folder by key press need a view that is on
// screen. Slots ending in _data supply the rows for the test of the same name.
class TestOutlineStorage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cells_data();
    void cells();
    void icons_data();
    void icons();
    void placeholder_row();
    void total_rows_show_after_a_reset();
    void element_states();
    void headers();
    void find_by_key_data();
    void find_by_key();
    void folder_loads_when_opened();
};

// Runs once before the other slots, so the icon tests compare against a store that has already
// been reset.
void TestOutlineStorage::initTestCase() {
    icons_glbl().reset_icons();
}

void TestOutlineStorage::cells_data() {
    QTest::addColumn<ElementPtr>("element");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("modified");
    const QDateTime utc(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone::utc());
    const QDateTime naive(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::LocalTime);
    // 1 July falls in summer time, so the expected abbreviation is CEST and not CET.
    const QDateTime berlin(QDate(2024, 7, 1), QTime(8, 0, 0), QTimeZone("Europe/Berlin"));
    // Expected sizes come from the formatter the application shares, so these rows check that the
    // cell uses it and do not pin its wording.
    const QString kb = quorvancore::NumberFormatUtil::bytes_to_text(2048);
    QTest::newRow("file with size") << file("a.csv", 2048) << kb << "";
    // Zero bytes give a blank cell, not a text such as "0", just like an unknown size in the next
    // row.
    QTest::newRow("empty file") << file("a.csv", 0) << ""
                                << "";
    QTest::newRow("size unknown") << file("a.csv", std::nullopt) << ""
                                  << "";
    QTest::newRow("folder") << folder("f", {}, true) << ""
                            << "";
    QTest::newRow("utc time") << file("a.csv", 1, utc)
                              << quorvancore::NumberFormatUtil::bytes_to_text(1)
                              << "2024-03-05  14:07:09 (UTC)";
    // A local time keeps its clock reading and gets empty parentheses, so the expected text does
    // not depend on the zone of the machine running the test.
    QTest::newRow("time without zone") << file("a.csv", 0, naive) << ""
                                       << "2024-03-05  14:07:09 ()";
    QTest::newRow("zone abbreviation") << file("a.csv", 0, berlin) << ""
                                       << "2024-07-01  08:00:00 (CEST)";
}

void TestOutlineStorage::cells() {
    QFETCH(ElementPtr, element);
    QFETCH(QString, size);
    QFETCH(QString, modified);
    Model m(nullptr, {element});
    // The tester checks the model's structure as soon as it is attached and again on its signals.
    // In QtTest mode a broken rule fails the running test.
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(m.data(m.index(0, Model::COLUMN_INDEX_NAME)).toString(), element->name);
    QCOMPARE(m.data(m.index(0, Model::COLUMN_INDEX_SIZE)).toString(), size);
    QCOMPARE(m.data(m.index(0, Model::COLUMN_INDEX_LAST_MODIFIED)).toString(), modified);
    QCOMPARE(m.data(m.index(0, Model::COLUMN_INDEX_TOTAL_ROWS)).toString(), QString());
    // The same text is expected in every column, so a row can be identified from whichever cell is
    // at hand. For a key "data/a.csv" it is the uuid, then "##data/a.csv##".
    for (int c = 0; c < Model::COLUMN_COUNT; ++c)
        QCOMPARE(m.data(m.index(0, c), Qt::WhatsThisRole).toString(),
                 element->uuid + "##" + element->key + "##");
    for (int role : {int(Qt::ToolTipRole), int(Qt::FontRole), int(Qt::ForegroundRole)})
        QVERIFY(!m.data(m.index(0, 0), role).isValid());
    QVERIFY(!m.data(QModelIndex(), Qt::DisplayRole).isValid());
    // The icon belongs to the name column; a second one in column 1 would be an error.
    QVERIFY(!m.data(m.index(0, 1), Qt::DecorationRole).isValid());
}

void TestOutlineStorage::icons_data() {
    QTest::addColumn<ElementPtr>("element");
    // The column holds a pointer to the getter rather than an icon, so the store is read in
    // icons() itself, next to the model's answer.
    QTest::addColumn<IconRead>("icon");
    // Being a folder outranks the suffix: "sales.csv" as a folder must not get the table icon.
    QTest::newRow("folder named like a table")
        << folder("sales.csv", {}, true) << IconRead(&IconStore::folder_mini_icon);
    QTest::newRow("csv") << file("sales.csv") << IconRead(&IconStore::table_mini_icon);
    // Suffixes are matched with case, so "SALES.CSV" falls through to the icon for other files.
    QTest::newRow("suffix case matters")
        << file("SALES.CSV") << IconRead(&IconStore::other_mini_icon);
    QTest::newRow("parquet") << file("t.parquet") << IconRead(&IconStore::table_mini_icon);
    QTest::newRow("part") << file("part-0001.part") << IconRead(&IconStore::table_mini_icon);
    QTest::newRow("xlsx") << file("book.xlsx") << IconRead(&IconStore::xl_mini_icon);
    QTest::newRow("worksheet") << file("prep" + quorvancore::CoreDef::APP_FILE_TYPE)
                               << IconRead(&IconStore::quorvan_mini_icon);
    QTest::newRow("notebook") << file("n.ipynb") << IconRead(&IconStore::notebook_mini_icon);
    QTest::newRow("shell") << file("run.sh") << IconRead(&IconStore::script_mini_icon);
    QTest::newRow("python") << file("job.py") << IconRead(&IconStore::python_mini_icon);
    QTest::newRow("other") << file("notes.txt") << IconRead(&IconStore::other_mini_icon);
}

void TestOutlineStorage::icons() {
    QFETCH(ElementPtr, element);
    QFETCH(IconRead, icon);
    Model m(nullptr, {element});
    const QIcon shown = m.data(m.index(0, 0), Qt::DecorationRole).value<QIcon>();
    // QIcon has no equality operator. Copies of one icon share a cacheKey, so equal keys show that
    // the model handed out the icon held by the store.
    QCOMPARE(shown.cacheKey(), (icons_glbl().*icon)().cacheKey());
}

void TestOutlineStorage::placeholder_row() {
    Model m(nullptr, {unloaded_folder("f")});
    // Row 0 beneath row 0 is the dummy child of the unloaded folder.
    const QModelIndex p = m.index(0, 0, m.index(0, 0));
    QCOMPARE(m.data(p).toString(), QStringLiteral("Loading..."));
    QCOMPARE(m.data(p, Qt::DecorationRole).value<QIcon>().cacheKey(),
             icons_glbl().other_mini_icon().cacheKey());
    for (int c = 1; c < Model::COLUMN_COUNT; ++c)
        QCOMPARE(m.data(m.index(0, c, m.index(0, 0))).toString(), QString());
    // The placeholder is neither enabled nor selectable, so a user cannot pick it as if it were a
    // file. The folder above it keeps both flags.
    QCOMPARE(m.flags(p), Qt::ItemFlags());
    QCOMPARE(m.flags(m.index(0, 0)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
}

void TestOutlineStorage::total_rows_show_after_a_reset() {
    ElementPtr csv = file("a.csv");
    Model m(nullptr, {file("b.csv"), csv});
    const QModelIndex cell = m.index(1, Model::COLUMN_INDEX_TOTAL_ROWS);
    // The test keeps a shared pointer to the element in the model, so a field set here is what the
    // next data() call reads. A count of 0 shows as blank, like a count that was not set.
    csv->total_rows = 0;
    QCOMPARE(m.data(cell).toString(), QString());
    QVNTreeView view;
    view.setModel(&m);
    view.resize(600, 200);
    view.show();
    // The width taken next is meaningful once the view has been laid out on screen, hence the
    // wait.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const int narrow = view.header()->sectionSize(Model::COLUMN_INDEX_NAME);
    csv->total_rows = 1234567;
    csv->name = QStringLiteral("a much longer file name than before.csv");
    // Writing to the element's fields sends no signal. The view learns of the new name and count
    // through this reset.
    m.reset_data();
    QCOMPARE(m.data(cell).toString(),
             quorvancore::NumberFormatUtil::rows_to_text(1234567, true, false));
    // The view has read the rows again: the name column grew to the new text.
    QTRY_VERIFY(view.header()->sectionSize(Model::COLUMN_INDEX_NAME) > narrow);
}

void TestOutlineStorage::element_states() {
    const ElementPtr f = file("a.csv");
    QVERIFY(!f->needs_load() && !f->has_sub_element());
    const ElementPtr unloaded = unloaded_folder("u");
    QVERIFY(unloaded->needs_load());
    // The dummy does not count as a sub element. An unloaded folder therefore answers true to
    // needs_load() and false here, although its child list is not empty.
    QVERIFY(!unloaded->has_sub_element());
    QVERIFY(!folder("e", {}, true)->has_sub_element());
    QVERIFY(folder("l", {file("x")}, true)->has_sub_element());
    const ElementPtr d1 = QVNDirectoryTreeElement::dummy_element();
    const ElementPtr d2 = QVNDirectoryTreeElement::dummy_element();
    // Each call makes a new element with its own uuid, so placeholders under different folders
    // stay distinct rows.
    QVERIFY(d1 != d2 && d1->uuid != d2->uuid);
    QVERIFY(d1->disabled && !d1->is_folder && d1->key.isEmpty() && !d1->size);
}

void TestOutlineStorage::headers() {
    Model m(nullptr, {});
    const QStringList want = {"Name", "Last Modified", "Size", "Total Rows"};
    for (int s = 0; s < want.size(); ++s)
        QCOMPARE(m.headerData(s, Qt::Horizontal, Qt::DisplayRole).toString(), want[s]);
    // Columns run from 0 to 3, so section 4 is the first one past the end.
    QVERIFY(!m.headerData(4, Qt::Horizontal, Qt::DisplayRole).isValid());
    QVERIFY(!m.headerData(1, Qt::Vertical, Qt::DisplayRole).isValid());
    QVERIFY(!m.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    QCOMPARE(m.columnCount(), 4);
}

void TestOutlineStorage::find_by_key_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("found"); // the name of the row found, "" for none
    QTest::newRow("exact") << "data/sales.csv"
                           << "sales.csv";
    QTest::newRow("other case is another key") << "Data/Sales.csv"
                                               << "Sales.csv";
    QTest::newRow("no prefix match") << "data/sales"
                                     << "";
    // The row named "sales.csv" has the key "data/sales.csv"; a name alone must not match.
    QTest::newRow("no part of a key") << "sales.csv"
                                      << "";
    // The WhatsThis text of that row ends in "##a##b##c##", which contains "##b##". A lookup that
    // searched this text for the key between its separators would wrongly find it, so the whole
    // key has to be compared.
    QTest::newRow("part of a key with ##") << "b"
                                           << "";
    QTest::newRow("key with ##") << "a##b##c"
                                 << "hashes";
    QTest::newRow("nested") << "data/sub/deep.csv"
                            << "deep.csv";
    QTest::newRow("unloaded folder not searched") << "data/later/x.csv"
                                                  << "";
    // Placeholders have an empty key, and the other elements here do not. The hit is the dummy
    // inside "later", which also shows that the search goes into an unloaded folder's existing
    // rows.
    QTest::newRow("empty key finds the placeholder") << ""
                                                     << "Loading...";
}

void TestOutlineStorage::find_by_key() {
    QFETCH(QString, key);
    QFETCH(QString, found);
    Model m(nullptr, {file("sales.csv"), file("Sales.csv", 1, std::nullopt, "Data/Sales.csv"),
                      file("hashes", 1, std::nullopt, "a##b##c"),
                      folder("sub", {file("deep.csv", 1, std::nullopt, "data/sub/deep.csv")}, true),
                      unloaded_folder("later")});
    const std::optional<QModelIndex> hit = m.find_by_key(key);
    QCOMPARE(hit.has_value(), !found.isEmpty());
    if (hit) {
        QCOMPARE(m.data(*hit).toString(), found);
        // The hit is in the first column for nested rows too, so callers can use it directly as a
        // parent or a current index.
        QCOMPARE(hit->column(), 0);
    }
    // An empty model finds nothing for any of these keys, including the empty one.
    QVERIFY(!Model(nullptr, {}).find_by_key(key).has_value());
}

void TestOutlineStorage::folder_loads_when_opened() {
    ElementPtr later = unloaded_folder("later");
    Model m(nullptr, {later, file("a.csv")});
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVNTreeView view;
    view.setModel(&m);
    int loads = 0;
    // What the explorer does when a folder opens: list it, store the children, swap the rows.
    connect(&view, &QTreeView::expanded, &view, [&](const QModelIndex& index) {
        ElementPtr e = Model::get_typed_node(index)->element_ptr();
        // Opening a folder again after it has been collapsed emits the signal again; this check
        // keeps it from being listed twice.
        if (!e->needs_load())
            return;
        ++loads;
        e->sub_elements = {file("x.csv", 1, std::nullopt, "data/later/x.csv"),
                           unloaded_folder("inner")};
        // The element is brought up to date before the model swaps its rows. If the flag stayed
        // false, needs_load() would remain true and the next opening would list the folder again.
        e->children_loaded = true;
        m.refresh_children(index, e->sub_elements);
    });
    view.resize(500, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QModelIndex folder_index = m.index(0, 0);
    QCOMPARE(m.data(m.index(0, 0, folder_index)).toString(), QStringLiteral("Loading..."));
    // The key press acts on the current row, so the folder has to be current first.
    view.setCurrentIndex(folder_index);
    QTest::keyClick(&view, Qt::Key_Right); // open the folder as a user does
    QVERIFY(view.isExpanded(folder_index));
    QCOMPARE(loads, 1);
    // Two rows, not three: the placeholder must be gone once the real children are in.
    QCOMPARE(m.rowCount(folder_index), 2);
    QCOMPARE(m.data(m.index(0, 0, folder_index)).toString(), QStringLiteral("x.csv"));
    // The new subfolder carries its own placeholder, so it can be opened and loaded in the same
    // way, one level at a time.
    QCOMPARE(m.data(m.index(0, 0, m.index(1, 0, folder_index))).toString(),
             QStringLiteral("Loading..."));
    QVERIFY(m.find_by_key("data/later/x.csv").has_value());
    // The new rows are real rows of the view.
    QCOMPARE(view.indexBelow(folder_index), m.index(0, 0, folder_index));
    qvn_test::screenshot(&view, "outline_storage_tree");
}

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included after it.
QVN_TEST_MAIN(TestOutlineStorage)
#include "test_outline_storage.moc"
