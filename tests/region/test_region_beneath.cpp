// SPDX-License-Identifier: GPL-3.0-or-later
// The region copies a deployed workflow into a Worker's home, a folder its user can write: a
// link or a file the user planted on the way must stop the copy, never carry it outside.
#include "region/region_beneath.h"
#include "support/qvn_test_core.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvancore;

namespace {

bool write_file(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestRegionBeneath : public QObject {
    Q_OBJECT

    QTemporaryDir deployed_;

private slots:
    void initTestCase() {
        QVERIFY(write_file(deployed_.filePath("flow_workflow.py"), "TASKS = []\n"));
        QVERIFY(write_file(deployed_.filePath("lib/helper.py"), "X = 1\n"));
        QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), deployed_.filePath("link.txt")));
    }

    void copies_files_and_folders_not_links() {
        QTemporaryDir home;
        QString error;
        QVERIFY2(region_beneath::copy_folder(deployed_.path(), home.path(),
                                             ".quorvan/workflow-runs/1/workflow", &error),
                 qPrintable(error));
        const QString work = home.filePath(".quorvan/workflow-runs/1/workflow");
        QCOMPARE(read_file(work + "/flow_workflow.py"), QByteArray("TASKS = []\n"));
        QCOMPARE(read_file(work + "/lib/helper.py"), QByteArray("X = 1\n"));
        QVERIFY(!QFileInfo::exists(work + "/link.txt"));
        QVERIFY(!QFileInfo(work + "/link.txt").isSymLink());
    }

    // Each row plants one thing in the home before the copy; the copy must fail and leave the
    // folder outside the home as it was.
    void planted_things_stop_the_copy_data() {
        QTest::addColumn<QString>("link"); // a link made at this path, to the outside folder
        QTest::addColumn<QString>("file"); // or a file made beforehand at this path
        QTest::newRow("run folder is a link") << "/.quorvan/workflow-runs/1"
                                              << "";
        QTest::newRow("runs folder is a link") << "/.quorvan/workflow-runs"
                                               << "";
        QTest::newRow("hidden folder is a link") << "/.quorvan"
                                                 << "";
        QTest::newRow("workflow folder is a link") << "/.quorvan/workflow-runs/1/workflow"
                                                   << "";
        QTest::newRow("a subfolder is a link") << "/.quorvan/workflow-runs/1/workflow/lib"
                                               << "";
        QTest::newRow("a file is a link to outside")
            << "/.quorvan/workflow-runs/1/workflow/flow_workflow.py"
            << "";
        QTest::newRow("a file made beforehand")
            << ""
            << "/.quorvan/workflow-runs/1/workflow/flow_workflow.py";
    }
    void planted_things_stop_the_copy() {
        QFETCH(QString, link);
        QFETCH(QString, file);
        QTemporaryDir home;
        QTemporaryDir outside;
        QVERIFY(write_file(outside.filePath("kept.txt"), "outside\n"));
        if (!link.isEmpty()) {
            QDir().mkpath(QFileInfo(home.path() + link).path());
            const QString to = link.endsWith(".py") ? outside.filePath("kept.txt") : outside.path();
            QVERIFY(QFile::link(to, home.path() + link));
        } else {
            QVERIFY(write_file(home.path() + file, "the user's own\n"));
        }
        QString error;
        QVERIFY(!region_beneath::copy_folder(deployed_.path(), home.path(),
                                             ".quorvan/workflow-runs/1/workflow", &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"kept.txt"});
        QCOMPARE(read_file(outside.filePath("kept.txt")), QByteArray("outside\n"));
        if (!file.isEmpty())
            QCOMPARE(read_file(home.path() + file), QByteArray("the user's own\n"));
    }
};

QVN_TEST_CORE_MAIN(TestRegionBeneath)
#include "test_region_beneath.moc"
