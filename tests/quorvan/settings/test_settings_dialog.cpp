// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog: built on the shared dialog base, its three pages, the page it opens on,
// and Save and Cancel. Its pages are read through the probe (support/dialogs_probe.h).
#include "settings/preference_dialog.h"
#include "support/dialogs_probe.h"
#include "support/qvn_test_gui.h"
#include "support/scheme_scope.h"
#include "support/screenshot.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using quorvan::SettingsDialog;
using quorvan::SettingsDialogProbe;

class TestSettingsDialog : public QObject {
    Q_OBJECT

private slots:
    void pages_data() {
        QTest::addColumn<QString>("view_tab_name");
        QTest::addColumn<int>("current");
        QTest::newRow("default: the first page") << "" << 0;
        QTest::newRow("region page") << "k8s_tab" << 0;
        QTest::newRow("network page") << "network_tab" << 1;
        QTest::newRow("other page") << "other_tab" << 2;
        QTest::newRow("unknown name keeps the first") << "proxy" << 0;
    }
    void pages() {
        QFETCH(QString, view_tab_name);
        QFETCH(int, current);
        QWidget host;
        SettingsDialog d(&host, QString(), view_tab_name);
        QVERIFY(qobject_cast<quorvan::QVNDialog*>(&d));
        QCOMPARE(d.parent_widget(), &host);
        QCOMPARE(d.windowTitle(), QStringLiteral("Settings"));
        QCOMPARE(d.windowModality(), Qt::ApplicationModal);
        QTabWidget* pages = SettingsDialogProbe::pages(d);
        QCOMPARE(pages->count(), 3);
        const QStringList names{"k8s_tab", "network_tab", "other_tab"};
        const QStringList titles{"Region", "Network", "Other"};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(pages->widget(i)->objectName(), names[i]);
            QCOMPARE(pages->tabText(i), titles[i]);
            QVERIFY(pages->widget(i)->findChild<QLabel*>(QStringLiteral("plain_page_label")));
        }
        QCOMPARE(pages->currentIndex(), current);
    }

    void keeps_the_configuration_it_was_opened_with() {
        SettingsDialog d(nullptr, QStringLiteral("[proxy]\nhttp_proxy = x\n"));
        QCOMPARE(SettingsDialogProbe::auto_config(d), QStringLiteral("[proxy]\nhttp_proxy = x\n"));
    }

    void save_and_cancel_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("save") << int(QDialogButtonBox::Save) << int(QDialog::Accepted);
        QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
    }
    void save_and_cancel() {
        QFETCH(int, button);
        QFETCH(int, result);
        SettingsDialog d(nullptr);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        auto* buttons = d.findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        QTest::mouseClick(buttons->button(QDialogButtonBox::StandardButton(button)),
                          Qt::LeftButton);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), result);
    }

    void screenshots() {
        for (const bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            SettingsDialog d(nullptr, QString(), QStringLiteral("network_tab"));
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            QVERIFY(qvn_test::screenshot(&d, QStringLiteral("settings_dialog_") +
                                                 (dark ? "dark" : "light")));
        }
    }
};

QVN_TEST_MAIN(TestSettingsDialog)
#include "test_settings_dialog.moc"
