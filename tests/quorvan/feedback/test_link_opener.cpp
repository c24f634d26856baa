// SPDX-License-Identifier: GPL-3.0-or-later
// Links leaving the application: which schemes reach the desktop's opener in each scope, what
// a refused one leaves in the log, and that a handler registered with Qt comes first.
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"
#include "support/recording_opener.h"

#include "feedback/link_opener.h"

#include <QDesktopServices>
#include <QUrl>

using quorvan::LinkScope;
using quorvan::open_link;

Q_DECLARE_METATYPE(quorvan::LinkScope)

namespace {

const QString kSentinel = QStringLiteral("https://example.org/after");

} // namespace

class TestLinkOpener : public QObject {
    Q_OBJECT

    QList<QUrl> handed_to_qt_;

public Q_SLOTS:
    // Qt's desktop services call this for the schemes a test registers.
    void take_url(const QUrl& url) { handed_to_qt_ << url; }

private Q_SLOTS:
    void schemes_by_scope_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<LinkScope>("scope");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https, web") << "https://example.org/a?b=1" << LinkScope::Web << true;
        QTest::newRow("http, web") << "http://example.org/a" << LinkScope::Web << true;
        QTest::newRow("upper-case scheme") << "HTTPS://example.org/c" << LinkScope::Web << true;
        QTest::newRow("https, desktop") << "https://example.org/d" << LinkScope::Desktop << true;
        QTest::newRow("mailto, desktop") << "mailto:help@example.org" << LinkScope::Desktop << true;
        QTest::newRow("file, desktop") << "file:///tmp/guide.html" << LinkScope::Desktop << true;
        QTest::newRow("mailto, web") << "mailto:help@example.org" << LinkScope::Web << false;
        QTest::newRow("file, web") << "file:///etc/passwd" << LinkScope::Web << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << LinkScope::Desktop << false;
        QTest::newRow("ftp") << "ftp://example.org/f" << LinkScope::Desktop << false;
        QTest::newRow("custom scheme") << "vscode://open?x=1" << LinkScope::Desktop << false;
        QTest::newRow("no scheme") << "example.org/page" << LinkScope::Desktop << false;
        QTest::newRow("empty") << "" << LinkScope::Desktop << false;
    }
    // Each link goes through the real function to the desktop's opener (a recording one first
    // on PATH); a sentinel link opened after it shows the opener had its turn.
    void schemes_by_scope() {
        QFETCH(QString, link);
        QFETCH(LinkScope, scope);
        QFETCH(bool, opens);
        qvn_test::RecordingOpener opener;
        qvn_test::LogCapture log;
        QCOMPARE(open_link(QUrl(link), scope), opens);
        QVERIFY(open_link(QUrl(kSentinel), LinkScope::Web));
        QTRY_VERIFY(opener.opened().contains(kSentinel));
        QStringList expected;
        if (opens)
            expected << QUrl(link).toString(QUrl::FullyEncoded);
        expected << kSentinel;
        // Detached openers may write in either order.
        const auto as_set = [](const QStringList& l) {
            return QSet<QString>(l.cbegin(), l.cend());
        };
        QTRY_COMPARE(as_set(opener.opened()), as_set(expected));
        const QStringList warnings = log.messages(QStringLiteral("WARNING"));
        if (opens) {
            QVERIFY2(warnings.filter(QStringLiteral("Not opening link")).isEmpty(),
                     qPrintable(warnings.join('\n')));
        } else {
            QCOMPARE(warnings.filter(QStringLiteral("Not opening link")).size(), 1);
            QVERIFY2(warnings.filter(QStringLiteral("Not opening link")).first().endsWith(link),
                     qPrintable(warnings.join('\n')));
        }
    }

    // A handler registered with Qt's desktop services takes the link; the desktop's opener
    // then gets nothing. A refused scheme reaches neither.
    void qt_handler_comes_first() {
        qvn_test::RecordingOpener opener;
        handed_to_qt_.clear();
        for (const char* scheme : {"https", "javascript"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "take_url");
        const bool opened = open_link(QUrl(QStringLiteral("https://example.org/h")));
        const bool refused = open_link(QUrl(QStringLiteral("javascript:alert(2)")));
        for (const char* scheme : {"https", "javascript"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        QVERIFY(opened);
        QVERIFY(!refused);
        QCOMPARE(handed_to_qt_, QList<QUrl>{QUrl(QStringLiteral("https://example.org/h"))});
        QVERIFY(open_link(QUrl(kSentinel)));
        QTRY_VERIFY(opener.opened().contains(kSentinel));
        QCOMPARE(opener.opened(), QStringList{kSentinel});
    }
};

QVN_TEST_MAIN(TestLinkOpener)
#include "test_link_opener.moc"
