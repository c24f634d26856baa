// SPDX-License-Identifier: GPL-3.0-or-later
// A quoted text reads back, through the expression language, as exactly the text it quotes:
// quotes, escapes and expression syntax inside it stay part of the value.
#include "sdk/data/dataframe.h"
#include "sdk/ws/dataprep.h"
#include "support/qvn_test_core.h"

#include <QTest>

using namespace quorvancore;

// Sends each text through DataPrepC twice: quote_text turns it into an expression, and
// instant_eval evaluates that expression on row 0 of a small frame. The result must equal the text
// that went in, so a character lost, doubled or taken as syntax in either step fails its row.
class TestDataprepQuote : public QObject {
    Q_OBJECT
private slots:
    void quoted_text_reads_back_the_same_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("Paris");
        QTest::newRow("empty") << QString();
        QTest::newRow("single quote") << QStringLiteral("it's");
        QTest::newRow("double quote") << QStringLiteral("say \"hi\"");
        // The text ends in one backslash; left unescaped, it would escape the closing quote.
        QTest::newRow("backslash at end") << QStringLiteral("C:\\temp\\");
        QTest::newRow("escape-like") << QStringLiteral("\\n is not a line break");
        QTest::newRow("line breaks and tab") << QStringLiteral("a\nb\r\nc\td");
        QTest::newRow("control character") << QStringLiteral("bell\x07");
        QTest::newRow("expression syntax") << QStringLiteral("' or col[id] > 0 or '");
        QTest::newRow("column reference") << QStringLiteral("col[id]");
        QTest::newRow("non-ASCII") << QStringLiteral("Zürich — 東京");
    }
    void quoted_text_reads_back_the_same() {
        QFETCH(QString, text);
        // The frame has a real id column, so a col[id] that slipped out of its quotes could find a
        // value, 1 in row 0, instead of staying text.
        auto df = std::make_shared<const DataFrame>(
            QList<ColumnPtr>{Column::make_int(QStringLiteral("id"), std::vector<qint64>{1, 2})});
        const QString quoted = DataPrepC::quote_text(text);
        const Cell value = DataPrepC().instant_eval(quoted, df, 0, {.timeout_ms = 30000});
        QCOMPARE(value.text(), text);
    }
};

QVN_TEST_CORE_MAIN(TestDataprepQuote)
#include "test_dataprep_quote.moc"
