// SPDX-License-Identifier: GPL-3.0-or-later
// "quorvan-worker --serve-model" on its own: folders it refuses before any interpreter runs,
// and a fitted model answered line by line, with the hash of its model file checked first.
#include "support/qvn_test_core.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvancore;

// Runs the worker binary as a child process and reads the JSON lines it prints, with folders
// prepared under the shared dir_. Both tests go through start() and judge the hello line first. A
// refused folder gives a hello with ready false and an error, and the process then exits with code
// 3. An accepted one gives ready true; requests are then written to its input and answers read
// back in order, until that input is closed and it exits with 0.
class TestWorkerModelServe : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    static QString program() {
        return qEnvironmentVariable("QVN_TEST_BUILD_DIR") + QStringLiteral("/bin/quorvan-worker");
    }
    // The parent folder is created first, so callers can write into a folder that does not exist
    // yet. A failed QVERIFY returns from this helper only: the row is marked failed, but the
    // calling test goes on.
    static void write(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A file that cannot be opened gives 64 zero digits, not an empty string. That is still
    // well-formed hexadecimal, so rows without a folder or model file cannot be refused for the
    // format of their hash.
    static QString sha256_of(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QString(64, QLatin1Char('0'));
        return QString::fromLatin1(
            QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    }
    // Starts the server; its first line (the hello) in `hello`.
    static bool start(QProcess& p, const QString& folder, const QString& sha, QJsonObject* hello) {
        p.start(program(), {"--serve-model", "--model-dir", folder, "--model-sha256", sha});
        if (!p.waitForStarted())
            return false;
        // Output may arrive in pieces, so this loops until a whole line is buffered. The 60
        // seconds apply to each wait, not to the total, and waitForReadyRead also returns false
        // once the process has ended.
        while (!p.canReadLine())
            if (!p.waitForReadyRead(60000))
                return false;
        *hello = QJsonDocument::fromJson(p.readLine()).object();
        return true;
    }

private slots:
    void refuses_folders_data() {
        QTest::addColumn<QString>("layout"); // what the folder holds
        QTest::addColumn<QString>("sha");    // "" the model file's own
        QTest::addColumn<QString>("error");
        QTest::newRow("no folder") << "none"
                                   << ""
                                   << "The model folder %1 does not exist";
        QTest::newRow("no model.json") << "model"
                                       << ""
                                       << "The model folder has no model.json";
        QTest::newRow("no model file") << "conf"
                                       << ""
                                       << "The model folder has no model.joblib";
        QTest::newRow("a link inside") << "conf,model,link"
                                       << ""
                                       << "The model folder holds a link: sub/passwd";
        QTest::newRow("hash not hex") << "conf,model"
                                      << "xyz"
                                      << "--model-sha256 must be 64 hexadecimal digits";
        // 64 letters "a" are valid hexadecimal, so this row gets past the format rule and fails on
        // the comparison with the file's real hash.
        QTest::newRow("file changed since publish")
            << "conf,model" << QString(64, QLatin1Char('a'))
            << "The model files changed after the version was published; publish the version "
               "again";
        QTest::newRow("model.json not an object")
            << "badconf,model"
            << ""
            << "The model folder's model.json is not a JSON object";
    }
    void refuses_folders() {
        QFETCH(QString, layout);
        QFETCH(QString, sha);
        QFETCH(QString, error);
        // The row's tag names its folder, so rows share dir_ without seeing each other's files.
        const QString folder = dir_.filePath(QTest::currentDataTag());
        // Splitting makes the checks below match whole words: "badconf" does not also count as
        // "conf".
        const QStringList parts = layout.split(',');
        if (layout != QLatin1String("none"))
            QDir().mkpath(folder);
        if (parts.contains("conf"))
            write(folder + "/model.json", R"({"model_name": "m"})");
        if (parts.contains("badconf"))
            write(folder + "/model.json", "[1, 2]");
        if (parts.contains("model"))
            write(folder + "/model.joblib", "not really a model");
        if (parts.contains("link")) {
            QDir().mkpath(folder + "/sub");
            QVERIFY(QFile::link("/etc/passwd", folder + "/sub/passwd"));
        }
        if (sha.isEmpty())
            sha = sha256_of(folder + "/model.joblib");
        QProcess p;
        QJsonObject hello;
        QVERIFY(start(p, folder, sha, &hello));
        // The default of true makes a hello without a ready field fail here instead of passing as
        // a refusal.
        QCOMPARE(hello.value("ready").toBool(true), false);
        QCOMPARE(hello.value("error").toString(), error.contains("%1") ? error.arg(folder) : error);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 3);
    }

    void serves_a_fitted_model() {
        const QString folder = dir_.filePath("fitted");
        QProcess fit;
        // The model learns y = 10x - 4 from x = 0 to 3, so the expected answers can be worked out
        // by hand. Fitting on a DataFrame makes scikit-learn keep the column name x, which the
        // hello must list.
        fit.start("/usr/bin/python3",
                  {"-c",
                   "import sys, os, json, joblib, pandas as pd\n"
                   "from sklearn.linear_model import LinearRegression\n"
                   "os.makedirs(sys.argv[1])\n"
                   "X = pd.DataFrame({'x': [0.0, 1, 2, 3]})\n"
                   "joblib.dump(LinearRegression().fit(X, 10 * X.x - 4), sys.argv[1] + "
                   "'/model.joblib')\n"
                   "json.dump({'model_name': 'line'}, open(sys.argv[1] + '/model.json', 'w'))\n",
                   folder});
        QVERIFY(fit.waitForFinished(120000));
        QVERIFY2(fit.exitCode() == 0, fit.readAllStandardError().constData());
        QProcess p;
        QJsonObject hello;
        QVERIFY(start(p, folder, sha256_of(folder + "/model.joblib"), &hello));
        QVERIFY2(hello.value("ready").toBool(), qPrintable(hello.value("error").toString()));
        QCOMPARE(hello.value("columns").toArray(), QJsonArray{"x"});
        // The third request as the engine's predict step sends it compressed.
        QProcess pack;
        pack.start("/usr/bin/python3",
                   {"-c", "import base64, lz4.frame; print(base64.b64encode(lz4.frame.compress("
                          "b'{\"records\": [{\"x\": 2}]}')).decode())"});
        QVERIFY(pack.waitForFinished(30000));
        const QByteArray packed = pack.readAllStandardOutput().trimmed();
        QVERIFY(!packed.isEmpty());
        // All three requests go out before any answer is read, with a bad one in the middle: it
        // must use up exactly one answer line and leave the server able to answer the third.
        p.write(R"({"records": [{"x": 1}, {"x": 0.5}]})"
                "\n"
                "[{\"y\": 1}]\n"
                "{\"lz4_b64\": \"" +
                packed + "\"}\n");
        QJsonObject answers[3];
        for (QJsonObject& answer : answers) {
            while (!p.canReadLine())
                QVERIFY(p.waitForReadyRead(60000));
            answer = QJsonDocument::fromJson(p.readLine()).object();
        }
        const QJsonArray predictions = answers[0].value("predictions").toArray();
        QCOMPARE(predictions.size(), 2);
        // 10 * 1 - 4 = 6 and 10 * 0.5 - 4 = 1; the compressed request has x = 2, hence 16 below.
        // The tolerance allows for rounding in the fit.
        QVERIFY(qAbs(predictions[0].toDouble() - 6.0) < 1e-9);
        QVERIFY(qAbs(predictions[1].toDouble() - 1.0) < 1e-9);
        QCOMPARE(answers[1].value("error").toString(),
                 QStringLiteral("Row 1 has no value for the column \"x\""));
        QVERIFY(qAbs(answers[2].value("predictions").toArray().at(0).toDouble() - 16.0) < 1e-9);
        // Its input closed, it ends by itself.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
    }
};

QVN_TEST_CORE_MAIN(TestWorkerModelServe)
#include "test_worker_model_serve.moc"
