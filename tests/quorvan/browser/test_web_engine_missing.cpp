// SPDX-License-Identifier: GPL-3.0-or-later
// Without the web engine's module every view is an empty widget, and the first one says so on
// standard output, once.
#include "support/qvn_test_gui.h"

#include "browser/browser_view.h"

#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>

#include <unistd.h>

using namespace quorvan;

// Points the engine's module path at a file that does not exist, makes two views in turn and
// counts the error lines they leave in a redirected standard output.
class TestWebEngineMissing : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        qputenv("QVN_WEB_ENGINE_MODULE", dir_.filePath(QStringLiteral("missing.so")).toUtf8());
    }

    void a_missing_engine_is_said_once_on_standard_output() {
        QTemporaryFile out;
        QVERIFY(out.open());
        // Text already buffered must leave before the descriptor is swapped, or it would land in
        // the temporary file.
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        QVERIFY(saved >= 0);
        QVERIFY(::dup2(out.handle(), STDOUT_FILENO) >= 0);
        // Both start true, so only a view can clear them; they are checked after standard output
        // is restored, because a failing QVERIFY returns at once.
        bool first_enabled = true;
        bool second_enabled = true;
        {
            BrowserView first(nullptr);
            first_enabled = first.web_browser_enabled;
            first.delete_();
            BrowserView second(nullptr);
            second_enabled = second.web_browser_enabled;
        }
        // Flushed while the descriptor still points at the file, otherwise buffered output would
        // miss it.
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        QVERIFY(!first_enabled);
        QVERIFY(!second_enabled);
        QVERIFY(out.seek(0));
        const QByteArray said = out.readAll();
        QCOMPARE(said.count("ERROR: QT browser not enabled.\n"), 1);
    }
};

QVN_TEST_MAIN(TestWebEngineMissing)
#include "test_web_engine_missing.moc"
