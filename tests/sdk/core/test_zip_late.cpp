// SPDX-License-Identifier: GPL-3.0-or-later
// Archives open libzip on first use: like the application, this test links only its headers,
// so libzip and the crypto library it pulls in must be absent until the first archive call,
// and archives must then write, read back and refuse damage as before.
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/ws/wsfile.h"
#include "support/qvn_test_core.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace quorvancore;

class TestZipLate : public QObject {
    Q_OBJECT
private slots:
    void first_archive_opens_libzip() {
        const QByteArray before = qvn_test::mapped_files();
        QVERIFY(!before.isEmpty());
        QVERIFY2(!before.contains("/libzip.so"), "libzip was loaded before any archive");
        QVERIFY2(!before.contains("/libcrypto.so"), "libcrypto was loaded before any archive");

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("late.qvnws"));
        auto df = std::make_shared<DataFrame>(QList<ColumnPtr>{
            Column::make_int(QStringLiteral("n"), {1, 2, 3}),
            Column::make_text(QStringLiteral("city"),
                              std::vector<QString>{QStringLiteral("Oslo"), QStringLiteral("Zürich"),
                                                   QString()})});
        QJsonObject doc{{QStringLiteral("format"), WsFile::FORMAT},
                        {QStringLiteral("format_version"), WsFile::FORMAT_VERSION},
                        {QStringLiteral("title"), QStringLiteral("late")}};
        WsFile::write(path, doc, {{QStringLiteral("frame"), df}});
        QVERIFY(qvn_test::mapped_files().contains("/libzip.so"));

        const WsFile::Content back = WsFile::read(path);
        QCOMPARE(back.doc.value(QStringLiteral("title")).toString(), QStringLiteral("late"));
        QVERIFY(back.signed_by_this_user);
        const DataFramePtr got = back.frames.value(QStringLiteral("frame"));
        QVERIFY(got);
        QCOMPARE(got->row_count(), 3);
        QCOMPARE(got->cell(2, 0).text(), QStringLiteral("3"));
        QCOMPARE(got->cell(1, 1).text(), QStringLiteral("Zürich"));

        // A cut archive goes through libzip's own error texts to the user's message.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray whole = f.readAll();
        f.close();
        QVERIFY(whole.size() > 40);
        bool refused = false;
        try {
            WsFile::read_bytes(whole.left(whole.size() / 2));
        } catch (const ValueError& e) {
            refused = !e.text.isEmpty();
        }
        QVERIFY(refused);
    }
};

QVN_TEST_CORE_MAIN(TestZipLate)
#include "test_zip_late.moc"
