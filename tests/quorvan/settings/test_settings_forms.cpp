// SPDX-License-Identifier: GPL-3.0-or-later
// The six generated forms of the settings dialog and the file transfer page, built on plain
// widgets: widgets and their texts (blanks and spellings as they stand), grid cells, margins,
// size policies, tab orders, and a translator that reaches the welcome-screen box alone.
#include "support/form_checks.h"
#include "support/qvn_test_gui.h"

#include "ui_form_file_transfer_widget.h"
#include "ui_form_settings_dialog.h"
#include "ui_form_settings_general_widget.h"
#include "ui_form_settings_k8s_conf_widget.h"
#include "ui_form_settings_k8s_login_dialog.h"
#include "ui_form_settings_network_widget.h"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <memory>

namespace {

// Every form on a widget of its own, as the pages and dialogs build them.
struct Forms {
    // Each root widget is declared next to the Ui object that points into it. The Ui structs hold
    // plain pointers to widgets that are children of the root, so Qt's parent rule deletes them
    // together with that root and nothing here deletes them itself.
    QDialog settings_dialog;
    Ui::Form_SettingsDialog settings;
    QWidget general_page;
    Ui::Form_SettingsGeneralWidget general;
    QWidget network_page;
    Ui::Form_SettingsNetworkWidget network;
    QWidget k8s_page;
    Ui::Form_SettingsK8sConfWidget k8s;
    QDialog login_dialog;
    Ui::Form_SettingsK8sLoginDialog login;
    QWidget transfer_page;
    Ui::Form_FileTransferWidgetBase transfer;

    // setupUi creates the children, layouts and texts under the given root, so once the
    // constructor is done each root can be searched by object name. No root is ever shown, so the
    // sizes that roots() compares are those the forms set and not ones a window system arranged.
    Forms() {
        settings.setupUi(&settings_dialog);
        general.setupUi(&general_page);
        network.setupUi(&network_page);
        k8s.setupUi(&k8s_page);
        login.setupUi(&login_dialog);
        transfer.setupUi(&transfer_page);
    }
    // Turns the form name of a table row into the root to search. "transfer" has no branch of its
    // own: whatever is not one of the five names tested above the last return ends at the transfer
    // page, so a new form needs its own branch before that return.
    QWidget* root(const QString& form) {
        if (form == "settings")
            return &settings_dialog;
        if (form == "general")
            return &general_page;
        if (form == "network")
            return &network_page;
        if (form == "k8s")
            return &k8s_page;
        if (form == "login")
            return &login_dialog;
        return &transfer_page;
    }
};

// Gives one comparable text for widgets of different classes, so that a single table column can
// hold them all. The four classes tested do not derive from one another, so at most one cast
// succeeds and the order of the tests does not matter.
QString text_of(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    // For a line edit the placeholder is compared and not the content. The "e.g. 8080" of
    // proxy_port_edit is such a placeholder, and an edit without one gives an empty text, as the
    // row of email_line_edit expects.
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->placeholderText();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    // Lists, trees and plain container widgets end here. They carry no window title in these
    // forms, which is why their rows expect an empty text.
    return w->windowTitle();
}

// "row,column" of a widget in the grid that holds it; "-" outside a grid.
QString cell_of(QWidget* w) {
    // The search climbs from the direct parent to the root, because the grid may be installed on a
    // parent further up. findChildren is recursive, so each step looks through every grid below
    // that ancestor, and the first one that holds the widget decides.
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        for (auto* grid : p->findChildren<QGridLayout*>()) {
            // indexOf finds only direct items of the grid. A button in a box layout that is itself
            // nested in a grid gives -1, and if no other grid holds it the result is "-", as for
            // forgot_password_button.
            const int i = grid->indexOf(w);
            if (i < 0)
                continue;
            // getItemPosition fills row, column, row span and column span. The two spans are
            // required by the call but left out of the result, so a widget spanning several
            // columns is reported by its first cell only.
            int row, column, rs, cs;
            grid->getItemPosition(i, &row, &column, &rs, &cs);
            return QStringLiteral("%1,%2").arg(row).arg(column);
        }
    return QStringLiteral("-");
}

} // namespace

class TestSettingsForms : public QObject {
    Q_OBJECT

private slots:
    // One row per widget: the form to search, the object name, the exact class, the grid cell as
    // "row,column" and the text. For example "network", "proxy_port_edit", "QLineEdit", "1,1",
    // "e.g. 8080" means the second row and second column, since grid positions count from zero.
    void widgets_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("class_name");
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("text");
        // The lambda also builds the row's tag from form and name, such as "login header_label",
        // so a failure names its widget. The form has to be part of the tag because object names
        // are unique only within one form.
        auto row = [](const char* form, const char* name, const char* cls, const char* cell,
                      const QString& text) {
            QTest::addRow("%s %s", form, name) << form << name << cls << cell << text;
        };
        row("general", "warn_for_unsaved_checkbox", "QCheckBox", "-",
            "Warn for unsaved files while closing the app");
        row("general", "skip_welcome_screen_checkbox", "QCheckBox", "-",
            "Skip welcome screen on application start");
        row("general", "debug_mode_check_box", "QCheckBox", "-", "Log debug (detailed) level");
        row("general", "modules_logging_label", "QLabel", "-", "Module(s) Logging:");
        row("general", "modules_logging_edit", "QLineEdit", "-",
            "E.g. requests:DEBUG, urllib3:INFO .. use *:IDEBUG for all");
        // Texts are compared character by character, so the blank after the colon belongs to the
        // expected value. The same goes for the leading blank of " Login" and the other buttons of
        // the region page.
        row("general", "google_maps_api_key_label", "QLabel", "-", "Personal API Key: ");
        row("general", "google_maps_api_key_edit", "QLineEdit", "-",
            "Note: an admin can define a shared api key for all users");
        row("general", "get_new_google_maps_api_key_button", "QPushButton", "-", "Get New");
        row("general", "other_group_box", "QGroupBox", "-", "Google Maps for Plot");
        row("network", "network_header_label", "QLabel", "-", "Advanced network security settings");
        row("network", "trust_local_certificates", "QCheckBox", "-",
            "Trust SSL Certificates in Local Store");
        row("network", "bypass_ssl_verification", "QCheckBox", "-",
            "Bypass SSL verification (Enables using self-signed SSL certificates)");
        row("network", "proxy_group_box", "QGroupBox", "-", "Network Proxy (Optional)");
        row("network", "proxy_host_label", "QLabel", "0,0", "Proxy Host:");
        row("network", "proxy_port_edit", "QLineEdit", "1,1", "e.g. 8080");
        row("network", "proxy_user_edit", "QLineEdit", "2,1", "(Optional)");
        row("network", "proxy_password_label", "QLabel", "3,0", "Password:");
        row("network", "proxy_password_repeat_label", "QLabel", "4,0", "Password again:");
        row("network", "proxy_custom_ssh_edit", "QLineEdit", "5,1",
            "(Optional) Customized ssh proxy. e.g. -o \"ProxyCommand=nc  ...");
        row("k8s", "cloud_header_label", "QLabel", "-", "Region settings");
        row("k8s", "k8s_group_header", "QLabel", "1,0", "Already have an account?");
        // The empty last column stands for a widget that has no text of its own: text_of falls
        // through to the window title, which is empty here.
        row("k8s", "k8s_cluster_list_widget", "QListWidget", "3,0", "");
        row("k8s", "k8s_add_new_widget", "QWidget", "4,0", "");
        row("k8s", "k8s_add_new_button", "QPushButton", "-", " Login");
        row("k8s", "change_password_button", "QPushButton", "-", " Change Password");
        row("k8s", "k8s_edit_button", "QPushButton", "-", " Edit");
        row("k8s", "k8s_delete_button", "QPushButton", "-", " Delete");
        row("login", "header_label", "QLabel", "-", "Login to Quorvan AI Service");
        row("login", "host_url_label", "QLabel", "0,2", "Service:");
        row("login", "email_line_edit", "QLineEdit", "1,3", "");
        row("login", "password_reset_line_edit", "QLineEdit", "2,3",
            "We emailed you a password reset code");
        row("login", "password_current_label", "QLabel", "3,2", "Current password:");
        row("login", "password_label", "QLabel", "4,2", "New password:");
        row("login", "password_again_label", "QLabel", "5,2", "New password again:");
        row("login", "otp_code_line_edit", "QLineEdit", "6,3", "Required If MFA is enabled");
        row("login", "save_password_checkbox", "QCheckBox", "7,3", "Save password");
        row("login", "forgot_password_button", "QPushButton", "-", "Forgot Password");
        row("transfer", "source_header_label", "QLabel", "1,0", "Source:");
        row("transfer", "target_header_label", "QLabel", "6,0", "Target:");
        row("transfer", "total_files_header_label", "QLabel", "8,0", "Total Files:");
        row("transfer", "total_size_header_label", "QLabel", "9,0", "Total Size:");
        row("transfer", "total_size_label", "QLabel", "9,1", "");
        row("transfer", "start_transfer_button", "QPushButton", "10,1", "Start Transfer");
        row("transfer", "file_transfer_tree_view", "QTreeView", "-", "");
    }
    // Runs once per row with freshly built forms, so no row sees changes left by another. The
    // lookup has to succeed before the three comparisons, as they dereference the widget; QVERIFY2
    // ends the row with the missing name instead.
    void widgets() {
        QFETCH(QString, form);
        QFETCH(QString, name);
        Forms forms;
        auto* w = forms.root(form)->findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        // className() gives the most derived class that has a meta-object, so replacing a
        // QPushButton with a subclass of it fails the row even though the cast in text_of would
        // still succeed.
        QTEST(QString::fromLatin1(w->metaObject()->className()), "class_name");
        QTEST(cell_of(w), "cell");
        QTEST(text_of(w), "text");
    }

    // Holds what the table cannot express: sizes, policies, spacings, margins, fonts and the
    // contents of layouts, read through the Ui members. A member that is renamed in a form
    // therefore stops this function from compiling, while a renamed widget in the table fails only
    // when the test runs.
    void roots() {
        Forms f;
        QCOMPARE(f.settings_dialog.objectName(), QStringLiteral("SettingsDialog"));
        QCOMPARE(f.settings_dialog.size(), QSize(700, 700));
        QCOMPARE(f.settings_dialog.minimumSize(), QSize(650, 650));
        QCOMPARE(f.settings_dialog.windowModality(), Qt::ApplicationModal);
        QCOMPARE(f.settings.tab_holder->count(), 2);
        QCOMPARE(f.settings.tab_holder->tabText(1), QStringLiteral("Tab 2"));
        QCOMPARE(f.settings.button_box->standardButtons(),
                 QDialogButtonBox::Save | QDialogButtonBox::Cancel);
        QCOMPARE(f.general_page.size(), QSize(381, 265));
        QCOMPARE(f.general_page.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(f.network_page.size(), QSize(536, 488));
        QCOMPARE(f.network.verticalLayout->spacing(), 12);
        QCOMPARE(f.network.network_img_label->minimumSize(), QSize(32, 32));
        QCOMPARE(f.network.proxy_password_edit->echoMode(), QLineEdit::Password);
        QCOMPARE(f.network.proxy_port_edit->maximumWidth(), 120);
        QCOMPARE(f.network.proxy_user_edit->maximumWidth(), 200);
        QCOMPARE(f.k8s_page.size(), QSize(629, 720));
        QCOMPARE(f.k8s.k8s_cluster_list_widget->maximumHeight(), 75);
        // margins_of returns a list that is read by index. QList::value() gives a default 0 for an
        // index that is not there, so a list that is too short fails the comparison with 18
        // instead of reading out of bounds.
        QCOMPARE(form_checks::margins_of(f.k8s.k8s_group_box_gl).value(1), 18);
        QVERIFY(!f.k8s.k8s_group_footer->wordWrap());
        QVERIFY(f.k8s.k8s_group_footer->openExternalLinks());
        QVERIFY(f.k8s.k8s_group_footer->text().endsWith("Learn more</a></p></body></html>"));
        QCOMPARE(f.k8s.k8s_add_new_button->iconSize(), QSize(24, 24));
        QCOMPARE(f.login_dialog.size(), QSize(450, 352));
        QCOMPARE(f.login_dialog.windowTitle(), QStringLiteral("Secure Login"));
        // mid(1) drops the first margin and compares the remaining ones as one list, so 0, 5 and 0
        // must stand in exactly this order and no further entry may follow.
        QCOMPARE(form_checks::margins_of(f.login.header_widget_hl).mid(1), (QList<int>{0, 5, 0}));
        QCOMPARE(f.login.header_widget_hl->spacing(), 5);
        QCOMPARE(form_checks::margins_of(f.login.button_box_hl).value(0), 12);
        QCOMPARE(form_checks::margins_of(f.login.login_widget_gl).value(3), 18);
        QCOMPARE(f.login.save_password_checkbox->sizePolicy().horizontalPolicy(),
                 QSizePolicy::Fixed);
        QVERIFY(f.login.save_password_checkbox->isChecked());
        QVERIFY(f.login.header_label->font().bold());
        QCOMPARE(f.transfer_page.size(), QSize(800, 595));
        QCOMPARE(f.transfer.gridLayout->horizontalSpacing(), 50);
        QCOMPARE(f.transfer.source_label->minimumWidth(), 300);
        QCOMPARE(form_checks::margins_of(f.transfer.horizontalLayout_2).value(1), 20);
        QCOMPARE(f.transfer.verticalLayout->spacing(), 0);
        // The details grid keeps the default vertical spacing, which it takes from the column it
        // stands in; its items are the four labelled values and the button, nothing else.
        QCOMPARE(f.transfer.gridLayout->verticalSpacing(), f.transfer.verticalLayout->spacing());
        // The names are compared in the order in which the grid holds its items, which is not the
        // order of rows: target_header_label at row 6 comes first and source_header_label at row 1
        // fourth. Adding, dropping or reordering an item changes the list.
        QCOMPARE(form_checks::item_names(f.transfer.gridLayout),
                 (QStringList{"target_header_label", "total_files_label", "start_transfer_button",
                              "source_header_label", "total_size_label", "total_size_header_label",
                              "total_files_header_label", "source_label", "target_label"}));
        // A view without a model and a view with an empty model both pass. The null test comes
        // first because rowCount() may only be called on a model that exists.
        QVERIFY(!f.transfer.file_transfer_tree_view->model() ||
                f.transfer.file_transfer_tree_view->model()->rowCount() == 0);
        // Spacers have no object name, so the expected list describes the one between the buttons
        // by its size hint and its horizontal and vertical policies.
        QCOMPARE(form_checks::item_names(f.login.button_box_hl),
                 (QStringList{"forgot_password_button", "spacer 40x20 Expanding/Minimum",
                              "button_box"}));
    }

    // Each chain lists object names in the order the Tab key should visit them. Widgets that
    // refuse focus are left out, because tab_orders skips them.
    void tab_orders_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QStringList>("chain");
        QTest::newRow("network") << "network"
                                 << QStringList{"trust_local_certificates",
                                                "bypass_ssl_verification",
                                                "proxy_host_edit",
                                                "proxy_port_edit",
                                                "proxy_user_edit",
                                                "proxy_password_edit",
                                                "proxy_password_repeat_edit",
                                                "proxy_custom_ssh_edit"};
        QTest::newRow("general") << "general" << QStringList{"warn_for_unsaved_checkbox",
                                                             "skip_welcome_screen_checkbox",
                                                             "debug_mode_check_box",
                                                             "modules_logging_edit",
                                                             "google_maps_api_key_edit",
                                                             "get_new_google_maps_api_key_button"};
        QTest::newRow("region page")
            << "k8s"
            << QStringList{"k8s_add_new_button", "change_password_button", "k8s_edit_button",
                           "k8s_delete_button", "k8s_cluster_list_widget"};
        QTest::newRow("transfer") << "transfer"
                                  << QStringList{"start_transfer_button",
                                                 "file_transfer_tree_view"};
    }
    void tab_orders() {
        QFETCH(QString, form);
        QFETCH(QStringList, chain);
        Forms forms;
        QWidget* root = forms.root(form);
        // Compares neighbours only, so a chain of eight names gives seven comparisons and the last
        // name is checked just as a successor. With the bound written as i + 1 < size(), an empty
        // or single-name chain does nothing.
        for (int i = 0; i + 1 < chain.size(); ++i) {
            QWidget* w = root->findChild<QWidget*>(chain[i]);
            QVERIFY(w);
            QWidget* next = w->nextInFocusChain();
            // Labels and plain containers stand in Qt's focus chain too, although the Tab key
            // passes over them. Without this loop the next entry could be such a widget and the
            // comparison would fail on a correct order.
            while (next && next->focusPolicy() == Qt::NoFocus)
                next = next->nextInFocusChain();
            QCOMPARE(next->objectName(), chain[i + 1]);
        }
    }

    void a_translator_reaches_the_welcome_box_alone() {
        Forms forms;
        // The snapshot is taken before the translator object exists, so it holds the texts as
        // setupUi left them. Taken later, it could no longer show what the translator changes.
        const auto before = form_checks::snapshot(&forms.general_page);
        form_checks::TranslateEverything translator;
        // retranslateUi assigns the texts of a form again, and only then can a translator have an
        // effect on widgets that already exist.
        forms.general.retranslateUi(&forms.general_page);
        forms.network.retranslateUi(&forms.network_page);
        forms.k8s.retranslateUi(&forms.k8s_page);
        forms.login.retranslateUi(&forms.login_dialog);
        forms.transfer.retranslateUi(&forms.transfer_page);
        const auto after = form_checks::snapshot(&forms.general_page);
        QStringList changed;
        // The loop walks the first snapshot and looks up each key in the second. A key that has
        // vanished gives a default value, so a text that was not empty before is reported as
        // changed too.
        for (auto it = before.begin(); it != before.end(); ++it)
            if (after.value(it.key()) != it.value())
                changed << it.key();
        QCOMPARE(changed, QStringList{"skip_welcome_screen_checkbox@QCheckBox"});
        QCOMPARE(forms.general.skip_welcome_screen_checkbox->text(),
                 QStringLiteral("translated Skip welcome screen on application start"));
        // The snapshots cover the general page alone. The network, login and transfer pages are
        // each represented by one text, which must read the same after retranslateUi as in the
        // table above.
        QCOMPARE(
            forms.network.bypass_ssl_verification->text(),
            QStringLiteral("Bypass SSL verification (Enables using self-signed SSL certificates)"));
        QCOMPARE(forms.login.header_label->text(), QStringLiteral("Login to Quorvan AI Service"));
        QCOMPARE(forms.transfer.start_transfer_button->text(), QStringLiteral("Start Transfer"));
    }
};

// The moc output is included after the class because a Q_OBJECT class defined in a source file
// needs its meta-object code in that same translation unit.
QVN_TEST_MAIN(TestSettingsForms)
#include "test_settings_forms.moc"
