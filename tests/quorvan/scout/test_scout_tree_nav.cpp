// SPDX-License-Identifier: GPL-3.0-or-later
// The file tree and its local manager on a small tree of real files under the test's HOME:
// listing order, lazy loading and its signals, the opening walk, new folders (parent paths and
// refused names), deletion behind a question that defaults to No, and the lookups by key.
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"

#include "feedback/icon_store.h"
#include "scout/scout_tree_nav.h"
#include "sdk/sources/local_file_meta_tree.h"

#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLayout>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvan;
using namespace quorvan::scout;
using quorvancore::ObjectStorageMeta;
using quorvancore::ObjectStorageMetaPtr;
using quorvancore::StorageMetaChildrenLoadStatus;

namespace {

// Makes the missing parent folders as well, so a case needs to name only its files. It returns
// void because QVERIFY leaves the function with a plain return.
void make_file(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("a,b\n1,2\n");
}

// A listing entry: "d:" for a folder, "D:" for a folder listed with its (empty) children.
ObjectStorageMetaPtr meta(const QString& spec) {
    // For example "d:x" becomes the folder x with key /r/x and prefix /r/, while "b.csv" has no
    // marker and becomes a file under its whole text.
    auto m = std::make_shared<ObjectStorageMeta>();
    m->is_folder = spec.startsWith(QLatin1String("d:")) || spec.startsWith(QLatin1String("D:"));
    m->name = m->is_folder ? spec.mid(2) : spec;
    m->key = QStringLiteral("/r/") + m->name;
    m->prefix = QStringLiteral("/r/");
    // A "d:" entry keeps the default load status instead, and the conversion treats that as a
    // folder still to be read.
    if (spec.startsWith(QLatin1String("D:")))
        m->children_loaded = StorageMetaChildrenLoadStatus::LOADED;
    return m;
}

QStringList names(const QList<QVNDirectoryTreeElementPtr>& elements) {
    QStringList out;
    for (const auto& e : elements)
        out << e->name;
    return out;
}

// The tree's keys in row order, the children of expanded folders included.
QStringList shown_keys(ScoutTreeNavWidget& tree, const QModelIndex& parent = {}) {
    // Walks depth first, so a folder's key is followed by those of its visible children. Before
    // the first binding there may be no model, and the list is then empty.
    QStringList out;
    QAbstractItemModel* model = tree.directory_model();
    if (!model)
        return out;
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex i = model->index(r, 0, parent);
        // The model hands out its nodes as a base type; the cast relies on this tree's model
        // holding directory nodes and nothing else.
        auto* node = static_cast<QVNDirectoryTreeNode*>(OutlineModel::get_node(i));
        out << node->element().key;
        // A closed folder adds its own key but not its children, even if they are loaded. An open
        // folder that is still unread contributes its placeholder's key.
        if (tree.navigate_tree_view->isExpanded(i))
            out << shown_keys(tree, i);
    }
    return out;
}

// Turns a missing key into an invalid index, so callers can test isValid(). Unlike shown_keys() it
// needs a model, so something must have been bound first.
QModelIndex index_of_key(ScoutTreeNavWidget& tree, const QString& key) {
    const auto hit = tree.directory_model()->find_by_key(key);
    return hit ? *hit : QModelIndex();
}

// A tree and its local manager in a window.
struct LocalTree {
    // The order of the members matters. The window owns the tree as its child, and the manager is
    // declared last so that it is destroyed first, while the tree it works on still exists.
    QWidget window;
    ScoutTreeNavWidget* tree = new ScoutTreeNavWidget(&window);
    std::unique_ptr<LocalFileTreeNavWidgetMgr> mgr =
        TreeNavWidgetMgr::make<LocalFileTreeNavWidgetMgr>(nullptr, tree);
    // The window is shown at a fixed size because the mouse cases need rows with real positions.
    // Nothing is listed yet: a case calls initialize() itself, after placing its spies.
    LocalTree() {
        window.resize(600, 400);
        tree->resize(600, 400);
        window.show();
    }
};

} // namespace

// Most cases follow one pattern: build files under HOME, make a LocalTree, let the manager fill
// it, act through the tree or the manager, then compare keys, signals and the disk. A few bind
// elements by hand to do without a manager.
class TestScoutTreeNav : public QObject {
    Q_OBJECT

    QString home_;

    // The result is used as a lookup key, so its form matters: home() has no slash at the end,
    // while home("data/") keeps the one it was given.
    QString home(const QString& rel = {}) const {
        return rel.isEmpty() ? home_ : home_ + QLatin1Char('/') + rel;
    }

private slots:
    void initTestCase() {
        icons_glbl().reset_icons();
        home_ = QDir::homePath();
        // Guards init(), which deletes HOME with everything in it. When this check fails, QtTest
        // runs none of the cases, so a real home directory is not touched.
        QVERIFY(home_.contains(QLatin1String("qvn-test-home")));
    }

    void init() {
        // Each case starts from a HOME holding only what it builds.
        QDir(home_).removeRecursively();
        // The removal takes HOME itself away too, and the tree's top element needs it to exist.
        QDir().mkpath(home_);
    }

    void conversion_puts_folders_first_and_keeps_listing_order_data() {
        QTest::addColumn<QStringList>("listing");
        QTest::addColumn<QStringList>("shown");
        // Folders move ahead of files, but neither group is sorted: x, y and then b.csv, a.csv
        // stand as they were listed.
        QTest::newRow("mixed") << QStringList{"b.csv", "d:x", "a.csv", "d:y"}
                               << QStringList{"x", "y", "b.csv", "a.csv"};
        QTest::newRow("files only, no name order")
            << QStringList{"z.csv", "a.csv"} << QStringList{"z.csv", "a.csv"};
        QTest::newRow("empty") << QStringList{} << QStringList{};
    }
    void conversion_puts_folders_first_and_keeps_listing_order() {
        QFETCH(QStringList, listing);
        QFETCH(QStringList, shown);
        LocalTree t;
        TreeNavWidgetMgr::MetaList list;
        for (const QString& s : listing)
            list << meta(s);
        // Calls the conversion directly, without binding its result, so the order is judged apart
        // from the view and the disk.
        QCOMPARE(names(t.mgr->_convert_to_tree_element_list(list)), shown);
    }

    // An unloaded folder gets exactly one placeholder; one listed with no children is loaded
    // and empty; nested children are converted and sorted at every depth.
    void conversion_of_folder_states() {
        LocalTree t;
        // The file is listed before the folder on purpose: the children must come out as inner,
        // f.csv, which shows that the reordering also applies below the top.
        auto nested = meta(QStringLiteral("D:outer"));
        nested->children = {meta(QStringLiteral("f.csv")), meta(QStringLiteral("d:inner"))};
        TreeNavWidgetMgr::MetaList list{meta(QStringLiteral("d:unloaded")),
                                        meta(QStringLiteral("D:empty")), nested,
                                        meta(QStringLiteral("file.csv"))};
        const auto elements = t.mgr->_convert_to_tree_element_list(list);
        QCOMPARE(names(elements), (QStringList{"unloaded", "empty", "outer", "file.csv"}));
        // Being unread shows in two ways that must agree: the folder asks for a load, and it holds
        // one disabled child that gives the view something to expand.
        QVERIFY(elements[0]->needs_load());
        QCOMPARE(elements[0]->sub_elements.size(), 1);
        QVERIFY(elements[0]->sub_elements[0]->disabled);
        // An empty folder that was listed must differ from an unread one: no placeholder and no
        // further request, or it would seem to load for ever.
        QVERIFY(!elements[1]->needs_load());
        QVERIFY(elements[1]->sub_elements.isEmpty());
        QCOMPARE(names(elements[2]->sub_elements), (QStringList{"inner", "f.csv"}));
        // For a file the flag stays false without a placeholder, so children_loaded being false
        // does not by itself mean that a row can be expanded.
        QVERIFY(!elements[3]->children_loaded);
        QVERIFY(elements[3]->sub_elements.isEmpty());
    }

    // The walk goes down from HOME through quorvan, samples and data and stops at the first folder
    // that is missing. The expanded column lists the folders it should have opened, with the empty
    // string for HOME.
    void the_opening_walk_data() {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("expanded");
        QTest::addColumn<bool>("scrolled_target_exists");
        QTest::newRow("all four") << QStringList{"quorvan/samples/data"}
                                  << QStringList{"", "quorvan", "quorvan/samples",
                                                 "quorvan/samples/data"}
                                  << true;
        QTest::newRow("no samples")
            << QStringList{"quorvan/other"} << QStringList{"", "quorvan"} << true;
        QTest::newRow("no quorvan folder") << QStringList{"elsewhere"} << QStringList{""} << false;
    }
    void the_opening_walk() {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, expanded);
        QFETCH(bool, scrolled_target_exists);
        for (const QString& f : folders)
            QDir().mkpath(home(f));
        // Made for every row and then cut back by the two conditions. For "no samples" the samples
        // folder goes and quorvan stays, because it still holds other; for "no quorvan folder" the
        // whole of quorvan goes as well.
        make_file(home(QStringLiteral("quorvan/samples/data/sales.csv")));
        if (!folders.first().startsWith(QLatin1String("quorvan/samples")))
            QDir(home(QStringLiteral("quorvan/samples"))).removeRecursively();
        if (!scrolled_target_exists)
            QDir(home(QStringLiteral("quorvan"))).removeRecursively();
        LocalTree t;
        // Both spies must be in place before initialize(), since the walk and its loads happen
        // inside that call.
        QSignalSpy loads(t.tree->events.get(), &ScoutTreeNavWidgetEvents::_on_load_elements);
        QSignalSpy completed(t.tree->events.get(), &ScoutTreeNavWidgetEvents::_on_load_completed);
        t.mgr->initialize();
        QStringList open;
        for (const QString& f : expanded) {
            // An empty entry gives HOME's own key, so the top element is checked along with the
            // folders below it.
            const QModelIndex i = index_of_key(*t.tree, home(f));
            QVERIFY2(i.isValid(), qPrintable(f));
            QVERIFY2(t.tree->navigate_tree_view->isExpanded(i), qPrintable(f));
            open << home(f);
        }
        // Each opened folder was read once.
        QStringList asked;
        // The first argument of the signal is the key of the folder to be read.
        for (const auto& call : loads)
            asked << call.at(0).toString();
        // The order counts too: "no samples" must give HOME and then HOME/quorvan, parents before
        // children.
        QCOMPARE(asked, open);
        // Only the top level's listing completes a load; a folder's fills it in silence.
        QCOMPARE(completed.size(), 1);
        // A refresh reads the top level again: the folders the walk opened are closed, and
        // nothing below the top level is read.
        t.mgr->refresh();
        for (const QString& f : expanded) {
            // Two outcomes are right here: HOME is still a row but closed, while the deeper
            // folders have no row at all, as their parents are unread again.
            const QModelIndex i = index_of_key(*t.tree, home(f));
            QVERIFY2(!i.isValid() || !t.tree->navigate_tree_view->isExpanded(i), qPrintable(f));
        }
        // asked was copied before the refresh while the spy went on counting, so equal sizes mean
        // that the refresh requested no folder.
        QCOMPARE(asked.size(), loads.size());
    }

    // Clicks report folders and files, double clicks files only and after the click, the
    // placeholder nothing; an unloaded folder is asked for on each expansion until answered.
    void clicks_and_lazy_loading() {
        make_file(home(QStringLiteral("a/x.csv")));
        QDir().mkpath(home(QStringLiteral("a/sub")));
        LocalTree t;
        t.mgr->initialize();
        QStringList seen;
        QList<QVNDirectoryTreeElementPtr> objects;
        // Keeps the element objects beside the names, so that the click and the double click can
        // be compared by identity and not just by text.
        t.tree->events->connect_nav_element_selected(nullptr,
                                                     [&](const QVNDirectoryTreeElementPtr& e) {
                                                         seen << QStringLiteral("click ") + e->name;
                                                         objects << e;
                                                     });
        // The handle is kept because the case later disconnects this one listener while the click
        // listener stays.
        const auto dbl = t.tree->events->connect_nav_element_double_clicked(
            nullptr, [&](const QVNDirectoryTreeElementPtr& e) {
                seen << QStringLiteral("double ") + e->name;
                objects << e;
            });
        // go_to_path() also opens the folder it finds, which loads its children; without that the
        // rows clicked below would not exist.
        QVERIFY(t.tree->go_to_path(home(QStringLiteral("a"))));
        // Row 0 is HOME, so the three entries from position 1 are a and its children, with the
        // folder sub ahead of x.csv.
        QCOMPARE(shown_keys(*t.tree).mid(1, 3),
                 (QStringList{home("a"), home("a/sub"), home("a/x.csv")}));
        QTreeView* view = t.tree->navigate_tree_view;
        QVERIFY(QTest::qWaitForWindowExposed(&t.window));
        // Scrolling and laying out come first, because visualRect() gives a usable place only for
        // a row that is laid out and inside the viewport.
        auto click = [&](const QString& key, bool twice) {
            const QModelIndex i = index_of_key(*t.tree, key);
            view->scrollTo(i);
            view->doItemsLayout();
            const QPoint p = view->visualRect(i).center();
            // QTest's double click is the second press only: the first comes as a click.
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, p);
            if (twice)
                QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, p);
        };
        click(home(QStringLiteral("a/x.csv")), true);
        // The click of a double click comes first, with the same element object.
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.first(), QStringLiteral("click x.csv"));
        QCOMPARE(seen.last(), QStringLiteral("double x.csv"));
        QCOMPARE(seen.count(QStringLiteral("double x.csv")), 1);
        // These are shared pointers, so equality means the very same object was reported both
        // times, not two elements with like contents.
        QCOMPARE(objects.first(), objects.last());
        QCOMPARE(t.tree->selected_element(), objects.first());
        seen.clear();
        // A folder's click is reported; its double click only opens or closes it.
        click(home(QStringLiteral("a/sub")), true);
        QVERIFY(!seen.isEmpty());
        QVERIFY(!seen.contains(QStringLiteral("double sub")));
        QCOMPARE(seen.first(), QStringLiteral("click sub"));
        // Disconnecting twice is harmless; afterwards only clicks arrive.
        seen.clear();
        // Placed only now, so that a load caused by opening sub is not counted against the
        // collapse and expansion that follow.
        QSignalSpy loads(t.tree->events.get(), &ScoutTreeNavWidgetEvents::_on_load_elements);
        t.tree->events->disconnect_nav_element_double_clicked(dbl);
        t.tree->events->disconnect_nav_element_double_clicked(dbl);
        click(home(QStringLiteral("a/x.csv")), true);
        QVERIFY(!seen.isEmpty());
        QVERIFY(!seen.contains(QStringLiteral("double x.csv")));
        // An expansion of a loaded folder asks for nothing.
        view->collapse(index_of_key(*t.tree, home("a")));
        view->expand(index_of_key(*t.tree, home("a")));
        QCOMPARE(loads.size(), 0);
        // The keyboard moves the current item and reports nothing.
        seen.clear();
        // The current item is x.csv from the last click. The empty folder sub adds no rows of its
        // own, so one step up lands on sub.
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Up);
        QCOMPARE(seen, QStringList{});
        QCOMPARE(t.tree->selected_element()->key, home(QStringLiteral("a/sub")));
    }

    // Only a mouse click reports an element, also a click on the current item; the keyboard
    // moves the current item silently; focus alone reports nothing.
    void only_clicks_report_data() {
        // Every row starts with a.csv as the current item, and the rows under k are sub, a.csv,
        // b.csv, c.csv. The current column names the item on which the actions should end.
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QString>("current");
        QTest::newRow("down") << QStringList{"Down"} << QStringList{} << "b.csv";
        QTest::newRow("down twice") << QStringList{"Down", "Down"} << QStringList{} << "c.csv";
        QTest::newRow("down then up") << QStringList{"Down", "Up"} << QStringList{} << "a.csv";
        QTest::newRow("up to a folder") << QStringList{"Up"} << QStringList{} << "sub";
        // Traced from a.csv: up to sub, up to k, down to sub, down to a.csv. Crossing the two
        // folders neither opens them nor reports them.
        QTest::newRow("up and down across folders")
            << QStringList{"Up", "Up", "Down", "Down"} << QStringList{} << "a.csv";
        QTest::newRow("click another")
            << QStringList{"click c.csv"} << QStringList{"c.csv"} << "c.csv";
        // The current item does not change here, so a report tied to changes of the current item
        // would miss this click.
        QTest::newRow("click the current one")
            << QStringList{"click a.csv"} << QStringList{"a.csv"} << "a.csv";
        QTest::newRow("move, then click it")
            << QStringList{"Down", "click b.csv"} << QStringList{"b.csv"} << "b.csv";
    }
    void only_clicks_report() {
        QFETCH(QStringList, actions);
        QFETCH(QStringList, reports);
        QFETCH(QString, current);
        for (const char* name : {"k/sub/x.csv", "k/a.csv", "k/b.csv", "k/c.csv"})
            make_file(home(QString::fromLatin1(name)));
        LocalTree t;
        t.mgr->initialize();
        QVERIFY(t.tree->go_to_path(home(QStringLiteral("k"))));
        QStringList seen;
        t.tree->events->connect_nav_element_selected(
            nullptr, [&](const QVNDirectoryTreeElementPtr& e) { seen << e->name; });
        QTreeView* view = t.tree->navigate_tree_view;
        QVERIFY(QTest::qWaitForWindowExposed(&t.window));
        // Focus is given and its events are handled before anything is clicked, so a report caused
        // by focus alone would show in the next check.
        view->setFocus();
        QCoreApplication::processEvents();
        QCOMPARE(seen, QStringList{});
        auto click = [&](const QString& key) {
            const QModelIndex i = index_of_key(*t.tree, key);
            QVERIFY2(i.isValid(), qPrintable(key));
            view->scrollTo(i);
            view->doItemsLayout();
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(i).center());
        };
        // Brings every data row to the same start, a.csv as the current item; its own report is
        // checked and then cleared.
        click(home(QStringLiteral("k/a.csv")));
        QCOMPARE(seen, QStringList{QStringLiteral("a.csv")});
        seen.clear();
        for (const QString& action : actions) {
            // The marker "click " is six characters long, so mid(6) leaves the file name: "click
            // c.csv" gives c.csv. Anything else is taken as a key, and whatever is not "Up" counts
            // as Down.
            if (action.startsWith(QLatin1String("click ")))
                click(home(QStringLiteral("k/") + action.mid(6)));
            else
                QTest::keyClick(view, action == QLatin1String("Up") ? Qt::Key_Up : Qt::Key_Down);
        }
        QCOMPARE(seen, reports);
        QVERIFY(t.tree->selected_element());
        // selected_element() follows the current item however it was reached, so it also moves on
        // the keyboard steps that report nothing.
        QCOMPARE(t.tree->selected_element()->name, current);
    }

    // Refresh reads the top level afresh and drops where the user was: no current item, every
    // folder closed and unread, nothing reported; opened again, a folder shows a file made
    // meanwhile.
    void refresh_drops_the_place() {
        // The number is padded to two digits, giving f00.csv to f59.csv. The list is longer than
        // the window is high, so the user's place is also a scrolled one.
        for (int i = 0; i < 60; ++i)
            make_file(home(QStringLiteral("big/f%1.csv").arg(i, 2, 10, QLatin1Char('0'))));
        make_file(home(QStringLiteral("big/inner/deep.csv")));
        LocalTree t;
        t.mgr->initialize();
        QVERIFY(QTest::qWaitForWindowExposed(&t.window));
        QTreeView* view = t.tree->navigate_tree_view;
        QVERIFY(t.tree->go_to_path(home(QStringLiteral("big"))));
        QVERIFY(t.tree->go_to_path(home(QStringLiteral("big/inner"))));
        // Sets the current item without a click, so there is a place to lose and no report from
        // the setup.
        view->setCurrentIndex(index_of_key(*t.tree, home(QStringLiteral("big/f40.csv"))));
        QVERIFY(t.tree->selected_element());
        const QString made = home(QStringLiteral("big/f40b.csv"));
        // Written after big was read, so the tree cannot know it yet; finding it later proves that
        // the folder was read from disk again.
        make_file(made);
        QSignalSpy reported(t.tree->events.get(),
                            &ScoutTreeNavWidgetEvents::_on_nav_element_selected);

        t.mgr->refresh();

        QVERIFY(!t.tree->selected_element());
        // HOME is still found because the top level was read again, but with its children unread
        // the lookup of big finds nothing.
        const QModelIndex top = index_of_key(*t.tree, home());
        QVERIFY(top.isValid());
        QVERIFY(!view->isExpanded(top));
        QVERIFY(!index_of_key(*t.tree, home(QStringLiteral("big"))).isValid());
        QCOMPARE(reported.size(), 0);
        // The way down is taken one level at a time: big gets a row only once HOME has been opened
        // and loaded.
        QVERIFY(t.tree->go_to_path(home()));
        QVERIFY(t.tree->go_to_path(home(QStringLiteral("big"))));
        QVERIFY(index_of_key(*t.tree, made).isValid());
        // inner was open before the refresh; reading big again must not bring that state back.
        QVERIFY(!view->isExpanded(index_of_key(*t.tree, home(QStringLiteral("big/inner")))));
        QCOMPARE(reported.size(), 0);
    }

    // Without an answer the placeholder stays, cannot be clicked, and each expansion asks
    // again; a key below an unloaded folder is not found.
    void unanswered_loads_ask_again() {
        // No manager is attached, so nobody answers the load requests and the folder stays in its
        // waiting state for the whole case.
        QWidget window;
        auto* tree = new ScoutTreeNavWidget(&window);
        tree->resize(400, 300);
        window.resize(400, 300);
        window.show();
        // Holds before anything is bound: with no element to take a prefix from, the root path
        // falls back to a slash.
        QCOMPARE(tree->root_path(), QStringLiteral("/"));
        QVERIFY(!tree->selected_element());
        // Bound by hand as an unread folder: the third argument, its prefix, is empty, the
        // placeholder is its single child and the last argument marks the children as not loaded.
        auto folder = std::make_shared<QVNDirectoryTreeElement>(
            QStringLiteral("f"), QStringLiteral("/f"), QString(), std::nullopt, true, std::nullopt,
            QList<QVNDirectoryTreeElementPtr>{QVNDirectoryTreeElement::dummy_element()}, false);
        tree->bind_elements({folder});
        QCOMPARE(tree->root_path(), QStringLiteral("/")); // an empty prefix
        QSignalSpy loads(tree->events.get(), &ScoutTreeNavWidgetEvents::_on_load_elements);
        QSignalSpy clicks(tree->events.get(), &ScoutTreeNavWidgetEvents::_on_nav_element_selected);
        QVERIFY(tree->go_to_path(QStringLiteral("/f")));
        QCOMPARE(loads.size(), 1);
        // The request carries both the key to list and the element's uuid; an answer is matched to
        // its folder by that uuid in bind_elements().
        QCOMPARE(loads[0].at(0).toString(), QStringLiteral("/f"));
        QCOMPARE(loads[0].at(1).toString(), folder->uuid);
        QTreeView* view = tree->navigate_tree_view;
        // The placeholder has no useful key to search for, so it is taken by position: first child
        // of the first row.
        const QModelIndex placeholder = view->model()->index(0, 0, view->model()->index(0, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(placeholder).center());
        QCOMPARE(clicks.size(), 0);
        // The search covers loaded elements only. It fails at once here instead of waiting for the
        // folder's children.
        QVERIFY(!tree->go_to_path(QStringLiteral("/f/inner")));
        view->collapse(view->model()->index(0, 0));
        view->expand(view->model()->index(0, 0));
        // One request from go_to_path() and one from the second expansion. A waiting folder must
        // ask again, or a lost answer would leave it stuck.
        QCOMPARE(loads.size(), 2);
    }

    // A folder's arrived children fill it and nothing more: no column is fitted again and no
    // load is reported complete, which only a new top level does.
    void folder_children_fill_it_in_silence() {
        QWidget window;
        auto* tree = new ScoutTreeNavWidget(&window);
        tree->resize(900, 300);
        window.resize(900, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto folder = std::make_shared<QVNDirectoryTreeElement>(
            QStringLiteral("f"), QStringLiteral("/f"), QStringLiteral("/"), std::nullopt, true,
            std::nullopt,
            QList<QVNDirectoryTreeElementPtr>{QVNDirectoryTreeElement::dummy_element()}, false);
        tree->bind_elements({folder});
        // Opens the folder while it still holds its placeholder; the widths below are taken in
        // this state and serve as the reference.
        QVERIFY(tree->go_to_path(QStringLiteral("/f")));
        QTreeView* view = tree->navigate_tree_view;
        QList<int> widths;
        for (int column = 0; column < view->model()->columnCount(); ++column)
            widths << view->columnWidth(column);
        // Placed after the first binding, since that one is a new top level and would count as a
        // completed load.
        QSignalSpy completed(tree->events.get(), &ScoutTreeNavWidgetEvents::_on_load_completed);
        // Sixty wide letters would visibly stretch the name column if the columns were fitted
        // again, so equal widths below mean something.
        const QString long_name(60, QLatin1Char('w'));
        auto child = std::make_shared<QVNDirectoryTreeElement>(
            long_name, QStringLiteral("/f/") + long_name, QStringLiteral("/f/"),
            qint64(987654321987), false, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)),
            QList<QVNDirectoryTreeElementPtr>{}, false);
        // With the uuid the list fills that one folder; without it the same call would replace the
        // top level.
        tree->bind_elements({child}, folder->uuid);
        QCOMPARE(completed.size(), 0);
        // Swapping the placeholder for real children must not close the folder under the user.
        QVERIFY(view->isExpanded(view->model()->index(0, 0)));
        QCOMPARE(view->model()->index(0, 0, view->model()->index(0, 0)).data().toString(),
                 long_name);
        // The columns keep the widths of the expansion, however long the new name.
        for (int column = 0; column < widths.size(); ++column)
            QCOMPARE(view->columnWidth(column), widths[column]);
    }

    // The tree fills its widget below a 5-pixel top margin, touching the other three edges.
    void the_tree_fills_its_frame_below_the_top_margin() {
        make_file(home(QStringLiteral("data/sales.csv")));
        LocalTree t;
        QVERIFY(QTest::qWaitForWindowExposed(&t.window));
        t.mgr->initialize();
        QCOMPARE(t.tree->layout()->objectName(), QStringLiteral("scout_tree_view_nav_widget_vl"));
        QCOMPARE(t.tree->layout()->count(), 1);
        QCOMPARE(t.tree->layout()->spacing(), 0);
        t.tree->resize(500, 300);
        // Applies the layout at once; otherwise the new geometry would wait for a later event and
        // the next check would see the old one.
        t.tree->layout()->activate();
        // 300 high less the 5 at the top leaves 295, and the width is the full 500, so there are
        // no side or bottom margins.
        QCOMPARE(t.tree->navigate_tree_view->geometry(), QRect(0, 5, 500, 295));
    }

    // made is the expected folder relative to HOME; an empty value means that the name is refused
    // with a box and nothing is created.
    void new_folder_parent_and_names_data() {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("made");
        QTest::newRow("under a selected folder") << "data"
                                                 << "New_Folder"
                                                 << "data/New_Folder";
        QTest::newRow("beside a selected file") << "data/sales.csv"
                                                << "out"
                                                << "data/out";
        // The blanks around the name are kept, so the folder on disk must carry them too; trimming
        // would make this row fail.
        QTest::newRow("name as typed") << "data"
                                       << "  spaced  "
                                       << "data/  spaced  ";
        // An empty name is not refused: the path is then data/ itself, which already exists, and
        // the call passes without a second box.
        QTest::newRow("empty: the parent itself") << "data"
                                                  << ""
                                                  << "data/";
        QTest::newRow("blank as typed") << "data"
                                        << "   "
                                        << "data/   ";
        QTest::newRow("dot dot refused") << "data"
                                         << ".."
                                         << "";
        // Names with either kind of slash are refused, so a typed name cannot reach into another
        // folder.
        QTest::newRow("slash refused") << "data"
                                       << "../../escape"
                                       << "";
        QTest::newRow("backslash refused") << "data"
                                           << "a\\b"
                                           << "";
    }
    void new_folder_parent_and_names() {
        QFETCH(QString, selected);
        QFETCH(QString, typed);
        QFETCH(QString, made);
        make_file(home(QStringLiteral("data/sales.csv")));
        LocalTree t;
        t.mgr->initialize();
        QVERIFY(t.tree->go_to_path(home(QStringLiteral("data"))));
        t.tree->navigate_tree_view->setCurrentIndex(index_of_key(*t.tree, home(selected)));
        // Taken before the call, so that a refused name can be shown to have changed nothing in
        // the folder.
        const QStringList before =
            QDir(home("data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QString label;
        // label is captured by reference because the dialog exists only during on_new_folder();
        // its text is compared once that call has returned.
        qvn_test::ModalCloser closer(qvn_test::ModalCloser::key(Qt::Key_Return), [&](QWidget* w) {
            auto* dialog = qobject_cast<QInputDialog*>(w);
            QVERIFY(dialog);
            label = dialog->labelText();
            dialog->setTextValue(typed);
            dialog->accept();
        });
        t.mgr->on_new_folder();
        // The same parent is expected for every row: with data selected it is that folder, with
        // data/sales.csv selected it is the folder holding the file.
        QCOMPARE(label, QString(QStringLiteral("Create New Folder under : \n ") + home("data/")));
        const QStringList after =
            QDir(home("data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        if (made.isEmpty()) {
            QCOMPARE(after, before);
            QVERIFY(!QDir(home("escape")).exists());
            QCOMPARE(closer.seen.size(), 2); // the name dialog and the refusal
            return;
        }
        QCOMPARE(closer.seen.size(), 1); // the name dialog only
        // This also holds for the empty name, where made is data/ and the folder is there already.
        QVERIFY(QFileInfo(home(made)).isDir());
        // The folder's listing was read again under its own element.
        QVERIFY(shown_keys(*t.tree).contains(QDir::cleanPath(home(made))));
        // Reading the folder again replaces its children, and it must still be open afterwards so
        // that the user sees the new row.
        QVERIFY(t.tree->navigate_tree_view->isExpanded(index_of_key(*t.tree, home("data"))));
    }

    // Nothing selected: the folder goes under the tree's root path, which then becomes the
    // whole tree; a cancelled dialog makes nothing.
    void new_folder_with_nothing_selected() {
        LocalTree t;
        t.mgr->initialize();
        // Clears the current item explicitly, as the opening walk may have left one and the new
        // folder would then go beside or below it.
        t.tree->navigate_tree_view->setCurrentIndex({});
        QVERIFY(!t.tree->selected_element());
        {
            // With no answer given the closer just dismisses the name dialog; the count of one
            // shows that cancelling brings no further box.
            qvn_test::ModalCloser cancel;
            t.mgr->on_new_folder();
            QCOMPARE(cancel.seen.size(), 1);
        }
        QVERIFY(!QDir(home("Top")).exists());
        // The root path comes from the prefix of the top element, and HOME's prefix is its parent
        // folder with a slash at the end.
        QCOMPARE(t.tree->root_path(), QFileInfo(home_).absolutePath() + QLatin1Char('/'));
        qvn_test::ModalCloser closer({}, [](QWidget* w) {
            auto* dialog = qobject_cast<QInputDialog*>(w);
            QCOMPARE(dialog->textValue(), QStringLiteral("New_Folder"));
            dialog->setTextValue(QStringLiteral("Top"));
            dialog->accept();
        });
        // The root path here is HOME's parent; the manager creates there.
        QTemporaryDir parent;
        // A made-up element x whose prefix is the temporary folder moves the root path there, so
        // the real creation below stays inside a folder that is cleaned up by itself.
        t.tree->bind_elements({std::make_shared<QVNDirectoryTreeElement>(
            QStringLiteral("x"), parent.path() + QStringLiteral("/x"), parent.path() + "/",
            std::nullopt, true, std::nullopt, QList<QVNDirectoryTreeElementPtr>{}, true)});
        t.mgr->on_new_folder();
        // Created as prefix plus name, beside x and not inside it, since x is not selected.
        QVERIFY(QFileInfo(parent.path() + QStringLiteral("/Top")).isDir());
        QVERIFY(shown_keys(*t.tree).contains(parent.path() + QStringLiteral("/Top")));
    }

    // The question defaults to Yes: Enter or Yes deletes, a folder with all under it; Escape
    // keeps it.
    void delete_asks_first_data() {
        // key is relative to HOME, and the %1 in the question stands for the full path. A folder's
        // question differs from a file's because everything under it goes too.
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("answer"); // 0: Enter, 1: Escape, 2: Yes
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("deleted");
        const QString folder_q = QStringLiteral("Are you sure to delete\nall files and folders "
                                                "under:\n%1");
        QTest::newRow("folder, Enter") << "data" << 0 << folder_q << true;
        QTest::newRow("folder, Escape") << "data" << 1 << folder_q << false;
        QTest::newRow("folder, Yes") << "data" << 2 << folder_q << true;
        QTest::newRow("file, Yes")
            << "data/sales.csv" << 2 << QStringLiteral("Are you sure to delete\n%1") << true;
    }
    void delete_asks_first() {
        QFETCH(QString, key);
        QFETCH(int, answer);
        QFETCH(QString, question);
        QFETCH(bool, deleted);
        make_file(home(QStringLiteral("data/sales.csv")));
        // A second level with its own file, so deleting data works only if the removal goes all
        // the way down.
        make_file(home(QStringLiteral("data/deep/more.csv")));
        LocalTree t;
        t.mgr->initialize();
        QVERIFY(t.tree->go_to_path(home(QStringLiteral("data"))));
        t.tree->navigate_tree_view->setCurrentIndex(index_of_key(*t.tree, home(key)));
        // Placed after data was opened, so the loads made while setting up are not counted.
        QSignalSpy loads(t.tree->events.get(), &ScoutTreeNavWidgetEvents::_on_load_elements);
        // Enter takes whatever button is the default, while the Yes click names its button.
        // Expecting a deletion from both ties the default to Yes.
        qvn_test::ModalCloser closer(answer == 0 ? qvn_test::ModalCloser::key(Qt::Key_Return)
                                     : answer == 1
                                         ? qvn_test::ModalCloser::key(Qt::Key_Escape)
                                         : qvn_test::ModalCloser::click(QMessageBox::Yes));
        t.mgr->on_nav_tree_item_delete_request();
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen[0].text, question.arg(home(key)));
        QCOMPARE(closer.seen[0].default_button, QMessageBox::Yes);
        // Disk and tree are checked against the same expectation, so a row that vanished without
        // its file, or stayed after it, fails.
        QCOMPARE(QFileInfo::exists(home(key)), !deleted);
        QCOMPARE(shown_keys(*t.tree).contains(home(key)), !deleted);
        QCOMPARE(loads.size(), 0); // the row goes without a new listing
    }

    void delete_with_nothing_selected_only_says_so() {
        make_file(home(QStringLiteral("data/sales.csv")));
        LocalTree t;
        t.mgr->initialize();
        // Without a current item there is nothing to name in a question, so the handler must stop
        // at a message.
        t.tree->navigate_tree_view->setCurrentIndex({});
        qvn_test::ModalCloser closer;
        t.mgr->on_nav_tree_item_delete_request();
        // A single box is expected: the hint, with no question before or after it.
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen[0].text, QStringLiteral("Please select an item to delete"));
        QVERIFY(QFileInfo::exists(home(QStringLiteral("data/sales.csv"))));
    }

    // What the disk refuses leaves the handler as an error, for the uncaught-error box; the
    // tree stays as it was and no box of the manager's own is shown.
    void disk_refusals_reach_the_error_handler_data() {
        // Both rows share one setup with data/sales.csv selected: true deletes that file, false
        // tries to create a folder of the same name beside it.
        QTest::addColumn<bool>("deleting");
        QTest::newRow("delete of a file gone meanwhile") << true;
        QTest::newRow("folder over a file of that name") << false;
    }
    void disk_refusals_reach_the_error_handler() {
        QFETCH(bool, deleting);
        make_file(home(QStringLiteral("data/sales.csv")));
        LocalTree t;
        t.mgr->initialize();
        QVERIFY(t.tree->go_to_path(home(QStringLiteral("data"))));
        const QString file = home(QStringLiteral("data/sales.csv"));
        t.tree->navigate_tree_view->setCurrentIndex(index_of_key(*t.tree, file));
        // Later expected to stay at zero: an operation that failed must not make the tree read the
        // folder again.
        QSignalSpy loads(t.tree->events.get(), &ScoutTreeNavWidgetEvents::_on_load_elements);
        // Serves both rows: Yes answers the deletion's question, and the callback fills in the
        // name dialog when that is what appears.
        qvn_test::ModalCloser closer(qvn_test::ModalCloser::click(QMessageBox::Yes),
                                     [](QWidget* w) {
                                         if (auto* dialog = qobject_cast<QInputDialog*>(w)) {
                                             dialog->setTextValue(QStringLiteral("sales.csv"));
                                             dialog->accept();
                                         }
                                     });
        if (deleting) {
            // Removed behind the tree's back after its row was selected, so the handler still asks
            // about it and fails only at the disk.
            QVERIFY(QFile::remove(file));
            // The question is answered inside the call, and the exception must come out of it;
            // handling it inside the manager would fail this check.
            QVERIFY_THROWS_EXCEPTION(quorvancore::SystemError,
                                     t.mgr->on_nav_tree_item_delete_request());
        } else {
            QVERIFY_THROWS_EXCEPTION(quorvancore::SystemError, t.mgr->on_new_folder());
            // The failed creation must leave the existing file alone instead of replacing it with
            // a folder.
            QVERIFY(QFileInfo(file).isFile());
        }
        QCOMPARE(closer.seen.size(), 1); // the question or the name, nothing after it
        // In the deleting case this row names a file that is already gone: a failed operation does
        // not touch the tree.
        QVERIFY(shown_keys(*t.tree).contains(file));
        QCOMPARE(loads.size(), 0);
    }

    // A folder's listing that arrives after the top level was rebuilt is dropped; an empty
    // listing leaves the folder loaded without its placeholder.
    void late_and_empty_listings() {
        QDir().mkpath(home(QStringLiteral("a")));
        LocalTree t;
        t.mgr->initialize();
        // Kept from before the refresh, which builds new elements with new uuids; a listing that
        // still carries this one belongs to no row any more.
        const QString old_uuid =
            t.tree->directory_model()->root_elements.first()->uuid; // HOME's element before the
                                                                    // rebuild
        t.mgr->refresh();
        QSignalSpy completed(t.tree->events.get(), &ScoutTreeNavWidgetEvents::_on_load_completed);
        const QStringList before = shown_keys(*t.tree);
        // Plays the part of a late answer. Were the unknown uuid taken for a new top level, the
        // whole tree would be replaced by this one placeholder.
        t.tree->bind_elements({QVNDirectoryTreeElement::dummy_element()}, old_uuid);
        QCOMPARE(shown_keys(*t.tree), before);
        QCOMPARE(completed.size(), 0);
        const auto home_element = t.tree->directory_model()->root_elements.first();
        // Same call with a uuid that is in the tree: the empty list is a valid answer, meaning
        // that the folder has nothing in it.
        t.tree->bind_elements({}, home_element->uuid);
        // Both checks are needed: the folder must stop asking, and its placeholder row must be
        // gone.
        QVERIFY(!home_element->needs_load());
        QCOMPARE(t.tree->directory_model()->rowCount(index_of_key(*t.tree, home_)), 0);
        QCOMPARE(completed.size(), 0);
        // An empty uuid is a new top level.
        t.tree->bind_elements({}, QString());
        // The first completed load since the spy was placed; the two listings sent with a uuid did
        // not count.
        QCOMPARE(completed.size(), 1);
        // The new top level is empty, so there is no prefix left and the root path falls back to
        // the slash.
        QCOMPARE(t.tree->root_path(), QStringLiteral("/"));
    }

    void total_rows_reach_the_tree_or_the_log_data() {
        // The logged column is the text expected in the log, and an empty one means silence. A
        // missing count and an empty key are ordinary cases and are not logged; a key without a
        // row is.
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("with_count");
        QTest::addColumn<QString>("logged");
        QTest::newRow("known key") << "x.csv" << true << "";
        QTest::newRow("no count") << "x.csv" << false << "";
        QTest::newRow("empty key") << "" << true << "";
        QTest::newRow("unknown key")
            << "nope.csv" << true << "model index for QVNDirectoryOutlineModel is none";
    }
    void total_rows_reach_the_tree_or_the_log() {
        QFETCH(QString, key);
        QFETCH(bool, with_count);
        QFETCH(QString, logged);
        make_file(home(QStringLiteral("x.csv")));
        LocalTree t;
        t.mgr->initialize();
        qvn_test::LogCapture log;
        // home() would turn an empty key into HOME's own path, which is a known key, so the empty
        // case is passed on as it is.
        const QString full = key.isEmpty() ? QString() : home(key);
        // The count is zero on purpose: it must be stored as a real value and not be mistaken for
        // having no count.
        t.mgr->set_total_rows(full, with_count ? std::optional<qint64>(0) : std::nullopt);
        // Looks up x.csv whatever key was used, so the rows with another key also show that the
        // count did not land on the wrong element.
        const auto element = t.tree->directory_model()->find_by_key(home("x.csv"));
        auto* node = static_cast<QVNDirectoryTreeNode*>(OutlineModel::get_node(*element));
        // Only "known key" meets both conditions; the other three rows must leave the element
        // without a count.
        const bool stored = key == QLatin1String("x.csv") && with_count;
        QCOMPARE(node->element().total_rows.has_value(), stored);
        if (stored)
            QCOMPARE(*node->element().total_rows, 0);
        // Checked in both directions: a message where none is expected fails just as a missing one
        // does.
        QCOMPARE(log.text().contains(QLatin1String("QVNDirectoryOutlineModel")), !logged.isEmpty());
        if (!logged.isEmpty())
            QVERIFY(log.text().contains(logged));
    }

    // A path is allowed when it is the root followed by one plain name. /d/new under /d/ passes,
    // /d/a/b has a level too many, and /d/.. would lead back out.
    void folder_path_rules_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("one name") << "/d/new"
                                  << "/d/" << true;
        QTest::newRow("two levels") << "/d/a/b"
                                    << "/d/" << false;
        QTest::newRow("outside") << "/e/new"
                                 << "/d/" << false;
        QTest::newRow("climbs") << "/d/.."
                                << "/d/" << false;
        // An empty name hands the parent itself on, as typed.
        QTest::newRow("the parent itself") << "/d/"
                                           << "/d/" << true;
        // The root has to end with its slash: /d/new is refused under /d although it lies directly
        // in that folder.
        QTest::newRow("root without slash") << "/d/new"
                                            << "/d" << false;
        // The top folder is itself the slash, so the same rule holds there without a special case.
        QTest::newRow("under the top") << "/new"
                                       << "/" << true;
    }
    void folder_path_rules() {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QFETCH(bool, allowed);
        // Works on the two strings alone; none of these folders is created, and the answer does
        // not depend on what the disk holds.
        QCOMPARE(is_direct_child_path(path, root), allowed);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the generated moc
// code has to be included after it.
QVN_TEST_MAIN(TestScoutTreeNav)
#include "test_scout_tree_nav.moc"
