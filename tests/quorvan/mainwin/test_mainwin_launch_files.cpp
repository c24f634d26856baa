// SPDX-License-Identifier: GPL-3.0-or-later
// Files named on the command line, through the launcher's application object and the window's
// start-up opening: each opens once, whether named relative to the folder it starts in or not.
#include "app/qvn_app.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "mainwin_test_util.h"
#include "support/qvn_test_gui.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvan;

namespace {

// The folder the application starts in, and the files named to it there.
QTemporaryDir* start_dir = nullptr;
const QStringList kNamed = {QStringLiteral("orders.csv"), QStringLiteral("./sub/stores.csv"),
                            QStringLiteral("ABSOLUTE/regions.csv")};

QString named_as_given(const QString& name) {
    return name.startsWith(QStringLiteral("ABSOLUTE/"))
               ? start_dir->filePath(name.mid(int(qstrlen("ABSOLUTE/"))))
               : name;
}

} // namespace

class TestMainWinLaunchFiles : public QObject {
    Q_OBJECT

private slots:
    void each_named_file_opens_once() {
        // As the start-up sequence hands the window what the application object was given.
        QStringList requests;
        const QVariant pending = qApp->property("open_file_event_list");
        if (pending.isValid())
            requests = pending.toStringList();
        auto win = qvn_test::make_main_win(true, requests);
        QSignalSpy opened(app_status_glbl().signals_.get(), &EventHub::_on_open_worksheet_page);
        MainWinProbe::_open_initial_files_startup_blocking(*win);
        QStringList files;
        for (const QList<QVariant>& call : opened)
            files << QFileInfo(call.first().toString()).canonicalFilePath();
        files.sort();
        QStringList expected;
        for (const QString& name : kNamed)
            expected << QFileInfo(named_as_given(name)).canonicalFilePath();
        expected.sort();
        QCOMPARE(files, expected);
        QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::page_loading(*win), 30000);
    }
};

int main(int argc, char** argv) {
    qvn_test::prepare_environment();
    QTemporaryDir dir;
    start_dir = &dir;
    QDir().mkpath(dir.filePath(QStringLiteral("sub")));
    for (const QString& name : kNamed) {
        QFile f(dir.filePath(QString(name).remove(QStringLiteral("ABSOLUTE/"))));
        if (!f.open(QIODevice::WriteOnly) || f.write("a,b\n1,2\n") < 0)
            return 1;
    }
    QDir::setCurrent(dir.path());
    // The application as a shell starts it with these files; the test's own arguments stay
    // Qt Test's.
    QList<QByteArray> given{QByteArray(argv[0])};
    for (const QString& name : kNamed)
        given << QFile::encodeName(named_as_given(name));
    std::vector<char*> app_argv;
    for (QByteArray& a : given)
        app_argv.push_back(a.data());
    app_argv.push_back(nullptr);
    int app_argc = int(given.size());
    app::QVNApp application(app_argc, app_argv.data());
    application.setAttribute(Qt::AA_Use96Dpi, true);
    TestMainWinLaunchFiles tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_mainwin_launch_files.moc"
