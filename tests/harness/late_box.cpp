// SPDX-License-Identifier: GPL-3.0-or-later
// A box that shows after the closer of its function ended, while the next function waits: it
// must fail that function at once instead of holding the program until the function timeout.
#include "support/modal_closer.h"

#include <QtTest>

class LateBox : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qvn_test::fail_on_unmet_windows(); }
    void a_box_comes_after_its_closer() {
        { qvn_test::ModalCloser closer; }
        QTimer::singleShot(100, [] {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Late"),
                            QStringLiteral("a late answer"));
            box.exec();
        });
    }
    void waits_past_it() { QTest::qWait(2000); }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    LateBox test;
    return QTest::qExec(&test, argc, argv);
}
#include "late_box.moc"
