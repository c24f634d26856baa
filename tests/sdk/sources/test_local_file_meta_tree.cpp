// SPDX-License-Identifier: GPL-3.0-or-later
// Local folder listings: order, keys, sizes, zones, levels and unreadable folders.
#include "support/qvn_test_core.h"

#include "sdk/sources/local_file_meta_tree.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

using namespace quorvancore;

namespace {

// The parent folder must exist already, since QFile doesn't create it. A failed QVERIFY leaves
// only this helper: the failure is recorded, but the caller runs on. The bytes are flushed when f
// closes at the end of its scope.
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList names(const QList<ObjectStorageMetaPtr>& list) {
    QStringList out;
    for (const ObjectStorageMetaPtr& m : list)
        out.append(m->name);
    return out;
}

} // namespace

class TestLocalFileMetaTree : public QObject {
    Q_OBJECT
private slots:
    void init();
    void folder_listing();
    void levels_data();
    void levels();
    void starting_points();
    void unreadable_folder();

private:
    // Deletes its folder from the disk when destroyed, so each init() also clears away the tree of
    // the test before.
    std::unique_ptr<QTemporaryDir> dir_;
};

// Qt Test calls this before each test, so none sees another's files. Folders are made before the
// files written into them.
void TestLocalFileMetaTree::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    const QString root = dir_->path();
    QDir().mkpath(root + "/beta/inner");
    QDir().mkpath(root + "/Alpha");
    write(root + "/b.csv", "1,2\n");
    write(root + "/A.txt", "hello");
    write(root + "/.hidden", "x");
    write(root + "/beta/inner/deep.csv", "x");
    write(root + "/beta/c.csv", "abc");
}

void TestLocalFileMetaTree::folder_listing() {
    const QString root = dir_->path();
    const QList<ObjectStorageMetaPtr> list = LocalFileMetaTree().get_tree(root);
    // Folders come first, then files, by name within each group, and .hidden is left out. The
    // indexes used below rely on this order; a mismatch ends the test before they are reached.
    QCOMPARE(names(list), QStringList({"Alpha", "beta", "A.txt", "b.csv"}));
    const ObjectStorageMetaPtr& txt = list[2];
    QCOMPARE(txt->key, root + "/A.txt");
    QCOMPARE(txt->prefix, root + "/");
    QCOMPARE(txt->size, std::optional<qint64>(5));
    QVERIFY(!txt->is_folder);
    QVERIFY(txt->last_modified.has_value());
    QCOMPARE(txt->last_modified->timeSpec(), Qt::TimeZone); // local times carry their zone
    const ObjectStorageMetaPtr& beta = list[1];
    QVERIFY(beta->is_folder);
    // An empty optional, not a size of zero.
    QVERIFY(!beta->size);
    // beta does hold entries; NOT_LOADED is what tells a folder not yet looked into from an empty
    // one.
    QCOMPARE(beta->children_loaded, StorageMetaChildrenLoadStatus::NOT_LOADED);
    QVERIFY(beta->children.isEmpty());

    const QList<ObjectStorageMetaPtr> utc =
        LocalFileMetaTree({.get_dates_in_utc = true}).get_tree(root + "/");
    QCOMPARE(utc[2]->key, root + "/A.txt"); // a trailing "/" on the folder changes nothing
    QCOMPARE(utc[2]->last_modified->timeSpec(), Qt::UTC);
    // Only the zone differs between the two listings; the instant is the same.
    QCOMPARE(utc[2]->last_modified->toMSecsSinceEpoch(), txt->last_modified->toMSecsSinceEpoch());
}

void TestLocalFileMetaTree::levels_data() {
    QTest::addColumn<int>("max_level");
    QTest::addColumn<bool>("inner_loaded");
    QTest::newRow("one level") << 1 << false;
    QTest::newRow("two levels") << 2 << true;
}

// Levels count below the folder asked for. With 1, beta is loaded and inner is listed but not
// opened; with 2, inner is loaded too and holds deep.csv.
void TestLocalFileMetaTree::levels() {
    QFETCH(int, max_level);
    QFETCH(bool, inner_loaded);
    const QList<ObjectStorageMetaPtr> list =
        LocalFileMetaTree({.max_level = max_level}).get_tree(dir_->path());
    const ObjectStorageMetaPtr& beta = list[1];
    QCOMPARE(beta->children_loaded, StorageMetaChildrenLoadStatus::LOADED);
    QCOMPARE(names(beta->children), QStringList({"inner", "c.csv"}));
    const ObjectStorageMetaPtr& inner = beta->children[0];
    QCOMPARE(inner->prefix, dir_->path() + "/beta/");
    QCOMPARE(inner->children_loaded == StorageMetaChildrenLoadStatus::LOADED, inner_loaded);
    QCOMPARE(inner->children.size(), inner_loaded ? 1 : 0);
}

// An empty path lists no folder of its own but offers two places to start from, home first and
// then the root.
void TestLocalFileMetaTree::starting_points() {
    const QList<ObjectStorageMetaPtr> list = LocalFileMetaTree().get_tree(QString());
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0]->key, QDir::homePath());
    QVERIFY(list[0]->is_folder);
    QCOMPARE(list[1]->key, QStringLiteral("/"));
    QVERIFY(list[1]->is_folder);
}

// A missing folder and a path naming a file both give an empty list; an exception would fail the
// test.
void TestLocalFileMetaTree::unreadable_folder() {
    QVERIFY(LocalFileMetaTree().get_tree(dir_->path() + "/missing").isEmpty());
    QVERIFY(LocalFileMetaTree().get_tree(dir_->path() + "/b.csv").isEmpty());
}

QVN_TEST_CORE_MAIN(TestLocalFileMetaTree)
#include "test_local_file_meta_tree.moc"
