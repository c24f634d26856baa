// SPDX-License-Identifier: GPL-3.0-or-later
// Paths of requests against the worker's home: what resolves inside, what is refused (dot
// dots, absolute names, links out), and worker tokens.
#include "support/qvn_test_core.h"

#include "worker/worker_home.h"
#include "worker/worker_token.h"

#include "sdk/core/core_def.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace quorvancore;

// Builds a small folder tree with three links under a temporary folder once, then runs two
// table-driven checks. The resolve rows turn a request path into a real one through WorkerHome and
// back into a virtual one, or expect both the optional and the throwing form to refuse it. The
// token rows need no folder: they sign claims with WorkerToken and verify them against one fixed
// key and worker name.
class TestWorkerHome : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString home_;

private slots:
    void initTestCase() {
        // The folder does not exist yet, so canonicalFilePath would give an empty string here; the
        // absolute path works before mkpath.
        home_ = QFileInfo(dir_.filePath("home")).absoluteFilePath();
        QDir().mkpath(home_ + "/data/sub");
        QDir().mkpath(dir_.filePath("outside"));
        // QFile::link takes the target first and the link's own name second.
        QFile::link(dir_.filePath("outside"), home_ + "/data/link-out");
        QFile::link(home_ + "/data/sub", home_ + "/data/link-in");
        // The target "nowhere" is not created, so this link has no real path to compare with the
        // home.
        QFile::link(dir_.filePath("nowhere"), home_ + "/data/dangling");
    }

    void resolve_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("real"); // relative to the home; "-" = refused
        const QString v = CoreDef::NODE_HOME_PATH;
        QTest::newRow("home") << v << "";
        // No a.csv is written in the setup: a path has to resolve before its file exists.
        QTest::newRow("file") << v + "/data/a.csv"
                              << "/data/a.csv";
        QTest::newRow("new file in new folder") << v + "/new/x/y.txt"
                                                << "/new/x/y.txt";
        QTest::newRow("relative") << "data/a.csv"
                                  << "/data/a.csv";
        QTest::newRow("dot dot inside") << v + "/data/sub/../a.csv"
                                        << "/data/a.csv";
        QTest::newRow("dot dot out") << v + "/../etc/passwd"
                                     << "-";
        QTest::newRow("relative dot dot out") << "../x"
                                              << "-";
        QTest::newRow("absolute elsewhere") << "/etc/passwd"
                                            << "-";
        // Gives the home's own name with an x joined on, a sibling folder that a bare prefix
        // comparison would accept.
        QTest::newRow("prefix lookalike") << v + "x/file"
                                          << "-";
        QTest::newRow("link inside") << v + "/data/link-in/f"
                                     << "/data/sub/f";
        QTest::newRow("link out") << v + "/data/link-out/f"
                                  << "-";
        QTest::newRow("link out itself") << v + "/data/link-out"
                                         << "-";
        QTest::newRow("dangling link") << v + "/data/dangling"
                                       << "-";
        // The zero character is added as a QChar because a C string literal would end at it.
        QTest::newRow("nul") << v + QStringLiteral("/a") + QChar(0) + "b"
                             << "-";
    }
    void resolve() {
        QFETCH(QString, path);
        QFETCH(QString, real);
        const WorkerHome home(home_);
        const std::optional<QString> got = home.resolve(path);
        if (real == QLatin1String("-")) {
            QVERIFY2(!got, qPrintable(got.value_or("")));
            try {
                home.resolve_or_throw(path);
                QFAIL("no throw");
            } catch (const ValueError& e) {
                QCOMPARE(e.text, "Path is outside the Worker's home folder: " + path);
            }
        } else {
            QVERIFY(got);
            // The expected path starts from the canonical home, since the temporary folder may
            // itself be reached through a link.
            QCOMPARE(*got, QFileInfo(home_).canonicalFilePath() + real);
            // The way back starts from the resolved path, so the "link inside" row returns as
            // /data/sub/f and not as the /data/link-in/f it asked for.
            QCOMPARE(home.to_virtual(*got), CoreDef::NODE_HOME_PATH + real);
        }
    }

    void tokens_data() {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<bool>("ok");
        const QByteArray key = "k1";
        // Ten minutes ahead; the expired row subtracts 1200 seconds and so lies ten minutes in the
        // past.
        const qint64 later = QDateTime::currentSecsSinceEpoch() + 600;
        const QByteArray good = WorkerToken::sign(key, {"alice", "w1", later});
        QByteArray tampered = good;
        // Changes the third character of the payload to another valid one, so the token keeps its
        // length and its three parts and just the signature stops matching.
        tampered[tampered.indexOf('.') + 3] =
            tampered[tampered.indexOf('.') + 3] == 'A' ? 'B' : 'A';
        // Puts a new header before the good token's payload and signature, which are taken over
        // from the first dot on.
        const QByteArray none_alg =
            QByteArray(R"({"alg":"none","typ":"JWT"})")
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
            good.mid(good.indexOf('.'));
        QTest::newRow("good") << good << true;
        QTest::newRow("other key") << WorkerToken::sign("k2", {"alice", "w1", later}) << false;
        QTest::newRow("other worker") << WorkerToken::sign(key, {"alice", "w2", later}) << false;
        QTest::newRow("expired") << WorkerToken::sign(key, {"alice", "w1", later - 1200}) << false;
        QTest::newRow("no user") << WorkerToken::sign(key, {"", "w1", later}) << false;
        QTest::newRow("tampered payload") << tampered << false;
        QTest::newRow("algorithm none") << none_alg << false;
        QTest::newRow("garbage") << QByteArray("a.b") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void tokens() {
        QFETCH(QByteArray, token);
        QFETCH(bool, ok);
        QCOMPARE(WorkerToken::verify("k1", token, "w1").has_value(), ok);
    }
};

QVN_TEST_CORE_MAIN(TestWorkerHome)
#include "test_worker_home.moc"
