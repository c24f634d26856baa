// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog and its pages over a region of the test's own: the region login dialog
// and its job (sign-in, one-time passwords, change and reset of the password), the Region,
// Network and Other pages, and the dialog's tabs and Save.
#include "support/closed_port.h"
#include "support/cloud_fleet_fixture.h"
#include "support/dialogs_probe.h"
#include "support/http_call.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/recording_opener.h"
#include "support/scheme_scope.h"
#include "support/screenshot.h"

#include "cloud/cloud_fleet_mgr.h"
#include "foundation/app_prefs.h"
#include "region/region_crypto.h"
#include "sdk/cloud/token_mgr.h"
#include "sdk/core/core_conf.h"
#include "settings/preference_dialog.h"
#include "settings/preference_jobs.h"
#include "settings/preference_pages.h"
#include "ui_form_settings_dialog.h"
#include "ui_form_settings_general_widget.h"
#include "ui_form_settings_k8s_conf_widget.h"
#include "ui_form_settings_k8s_login_dialog.h"
#include "ui_form_settings_network_widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

using namespace quorvan;
using qvn_test::ModalCloser;
using qvn_test::RegionFixture;

namespace {

// The forms are private: the test reaches them through the dialog probes.
[[maybe_unused]] Ui::Form_SettingsDialog* form(quorvan::SettingsDialog& d) {
    return quorvan::SettingsDialogProbe::ui(d);
}

// forgot_password_enters_reset_mode gives the plain account of the shared region this password,
// and change_password_then_back then types it as the current one. The two cases therefore have to
// run in that order.
const QString NEW_PASSWORD = QStringLiteral("Fresh-Passw0rd");

// A one-time code holds for a step of 30 seconds, and shift_steps moves the clock by whole steps.
// At second 1000 the step is 33; with a shift of 1 the time is 1030 and the step 34, so the code
// is the one that comes next.
QString current_otp(const RegionFixture& region, qint64 shift_steps = 0) {
    return quorvancore::RegionCrypto::totp_code(
        quorvancore::RegionCrypto::base32_decode(region.otp_secret()),
        QDateTime::currentSecsSinceEpoch() + shift_steps * 30);
}

// The region's mail log is searched for codes of eight digits and the last match wins, so after
// several requests the newest code is returned. A log that cannot be opened and a log without a
// code both give an empty string.
QString last_reset_code(const RegionFixture& region) {
    QFile log(region.data_dir() + "/mail.log");
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QString code;
    auto it = QRegularExpression(QStringLiteral("Your code is (\\d{8})"))
                  .globalMatch(QString::fromUtf8(log.readAll()));
    while (it.hasNext())
        code = it.next().captured(1);
    return code;
}

using qvn_test::RecordingOpener;

// core.conf's bytes as they are on disk; empty when there is no file yet.
QByteArray conf_bytes() {
    QFile f(quorvancore::core_conf_glbl().conf_file_path());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

Ui::Form_SettingsK8sLoginDialog& form(SettingsK8sLoginDialog& d) {
    return *SettingsK8sLoginDialogProbe::ui(d);
}

void click_ok(SettingsK8sLoginDialog& d) {
    QTest::mouseClick(form(d).button_box->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

quorvancore::K8sConfigPtr config(const QString& host, const QString& email) {
    return std::make_shared<quorvancore::K8sConfig>(quorvancore::K8sConfigInit{
        .host_url = host, .email = email, .refresh_token = "t-" + email});
}

} // namespace

// The cases run in the order of declaration over one fleet fixture, and they share the accounts of
// its region, the login store, core.conf and the secret store. Dialogs are built directly, filled
// through their form probes and driven by real button clicks, while a ModalCloser answers the
// message boxes. Password changes in the shared region last, so a later case that needs known
// credentials makes its own region or account; cases that touch stored settings mostly put them
// back at their end.
class TestSettingsDialog : public QObject {
    Q_OBJECT

    qvn_test::CloudFleetFixture fleet_;

    RegionFixture& region() { return fleet_.region_fixture(); }
    QWidget* window() { return fleet_.window().win.get(); }

    // Fills the sign-in fields, presses OK and waits for the job's end.
    void sign_in(SettingsK8sLoginDialog& d, const QString& host, const QString& email,
                 const QString& password, const QString& otp = {}) {
        form(d).host_url_line_edit->setText(host);
        form(d).email_line_edit->setText(email);
        form(d).password_line_edit->setText(password);
        form(d).otp_code_line_edit->setText(otp);
        click_ok(d);
        // The flag falls when the job ends, whether the sign-in worked or not, and it is also down
        // when OK refused the fields and no job began. Callers therefore have to look at
        // k8s_config, result() or the boxes. A timeout here ends this helper only, and the calling
        // test goes on.
        QTRY_VERIFY_WITH_TIMEOUT(!d.k8s_logging_in, 20000);
    }

private slots:
    void initTestCase() {
        QVERIFY(fleet_.start());
        fleet_.open_window({});
    }

    void job_normalises_the_address_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("reached");
        QTest::newRow("scheme in capitals") << "HTTPS://h.example"
                                            << "https://h.example";
        QTest::newRow("leading blank") << " h.example"
                                       << "https://h.example";
        QTest::newRow("host starting with http") << "httpbin.example"
                                                 << "https://httpbin.example";
        QTest::newRow("named loopback") << "localhost:8470"
                                        << "http://localhost:8470";
        QTest::newRow("loopback address") << "127.0.0.9:1/x"
                                          << "http://127.0.0.9:1/x";
        QTest::newRow("v6 loopback") << "[::1]:8470"
                                     << "http://[::1]:8470";
        // Here too a prefix is not enough: the name begins like localhost but is an ordinary host,
        // so it is reached over https.
        QTest::newRow("a host named local") << "local.example.com"
                                            << "https://local.example.com";
        // Plain http is kept for loopback alone. For another host the typed scheme is replaced, so
        // credentials do not go out over an unencrypted connection.
        QTest::newRow("plain http to another host") << "http://remote.example/"
                                                    << "https://remote.example/";
        QTest::newRow("secure kept") << "https://remote.example"
                                     << "https://remote.example";
    }
    void job_normalises_the_address() {
        QFETCH(QString, typed);
        QFETCH(QString, reached);
        QObject owner;
        // The job is built but not started: the constructor alone does the normalising, so no
        // region is needed. The e-mail is trimmed and lowered, while the password keeps its
        // blanks, since they may be part of it.
        K8sLoginThread job(&owner, {.task = K8sLoginThread::LOGIN,
                                    .host_url = typed,
                                    .email = QStringLiteral("  Ana@Example.ORG "),
                                    .password = QStringLiteral(" Pw ")});
        QCOMPARE(job.host_url(), reached);
        QCOMPARE(job.email(), QStringLiteral("ana@example.org"));
        QCOMPARE(job.password(), std::optional<QString>(QStringLiteral(" Pw ")));
        QVERIFY(!job.missing_mandatory_mfa() && !job.otp_error_missing() &&
                !job.otp_error_incorrect());
    }

    void job_refuses_an_unknown_task() {
        QObject owner;
        // The task is checked in the constructor, before a thread exists, so a wrong name fails at
        // the caller and not later inside the job.
        QVERIFY_THROWS_EXCEPTION(
            quorvancore::AssertionError,
            K8sLoginThread(&owner, {.task = "LOGOUT", .host_url = "h", .email = "e"}));
    }

    void form_of_the_login_dialog() {
        SettingsK8sLoginDialog d(window());
        auto& ui = form(d);
        QCOMPARE(d.windowTitle(), QStringLiteral("Secure Login"));
        QCOMPARE(d.minimumWidth(), 450);
        QCOMPARE(ui.header_label->text(), QStringLiteral("Login to Enterprise Cloud Service"));
        QCOMPARE(ui.password_label->text(), QStringLiteral("Password:"));
        QVERIFY(ui.save_password_checkbox->isChecked());
        for (QLineEdit* e :
             {ui.password_line_edit, ui.password_current_line_edit, ui.password_again_line_edit})
            QCOMPARE(e->echoMode(), QLineEdit::Password);
        QCOMPARE(ui.otp_code_line_edit->echoMode(), QLineEdit::Normal);
        QCOMPARE(ui.password_reset_line_edit->placeholderText(),
                 QStringLiteral("We emailed you a password reset code"));
        // Tab walks the fields in row order, then the check box and the forgot button.
        QList<QWidget*> chain{
            ui.host_url_line_edit,         ui.email_line_edit,        ui.password_reset_line_edit,
            ui.password_current_line_edit, ui.password_line_edit,     ui.password_again_line_edit,
            ui.otp_code_line_edit,         ui.save_password_checkbox, ui.forgot_password_button};
        // The nine widgets give eight neighbouring pairs. nextInFocusChain() also returns widgets
        // that Tab passes over, such as labels, so those with NoFocus are skipped before the next
        // field is compared.
        for (int i = 0; i + 1 < chain.size(); ++i) {
            QWidget* next = chain[i]->nextInFocusChain();
            while (next && next->focusPolicy() == Qt::NoFocus)
                next = next->nextInFocusChain();
            QCOMPARE(next, chain[i + 1]);
        }
    }

    void login_dialog_layout_per_mode_data() {
        QTest::addColumn<bool>("change_password");
        QTest::addColumn<bool>("current_shown");
        QTest::addColumn<bool>("again_shown");
        QTest::addColumn<bool>("forgot_shown");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("password_label");
        QTest::newRow("sign-in") << false << false << false << true << "Secure Login"
                                 << "Password:";
        QTest::newRow("change") << true << true << true << false << "Change Password"
                                << "New password:";
    }
    void login_dialog_layout_per_mode() {
        QFETCH(bool, change_password);
        SettingsK8sLoginDialog d(window(), fleet_.login(), change_password);
        // isVisible() is false for a child of a window that is not on screen, so without show()
        // the columns that expect true would fail and those that expect false would prove nothing.
        d.show();
        auto& ui = form(d);
        QTEST(ui.password_current_line_edit->isVisible(), "current_shown");
        QTEST(ui.password_again_line_edit->isVisible(), "again_shown");
        QTEST(ui.forgot_password_button->isVisible(), "forgot_shown");
        QVERIFY(!ui.password_reset_line_edit->isVisible());
        QTEST(d.windowTitle(), "title");
        QTEST(ui.password_label->text(), "password_label");
        // The address is filled in from the login that was passed in, but the password field stays
        // empty in both modes, even when a login is given.
        QCOMPARE(ui.host_url_line_edit->text(), fleet_.login()->host_url());
        QVERIFY(ui.password_line_edit->text().isEmpty());
    }

    void ok_checks_the_fields_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("boxes");
        const QStringList login_error{"Please enter all of the information to login"};
        QTest::newRow("e-mail of 4 characters")
            << "a@b."
            << "pw" << QStringList{"Please enter a valid email address"} + login_error;
        QTest::newRow("empty password") << "a@b.c"
                                        << "" << login_error;
        QTest::newRow("no @") << "ab.cde"
                              << "pw"
                              << QStringList{"Please enter a valid email address"} + login_error;
    }
    void ok_checks_the_fields() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QStringList, boxes);
        ModalCloser closer;
        SettingsK8sLoginDialog d(window());
        d.show();
        form(d).host_url_line_edit->setText(region().host_url());
        form(d).email_line_edit->setText(email);
        form(d).password_line_edit->setText(password);
        click_ok(d);
        QTRY_COMPARE(closer.seen.size(), boxes.size());
        for (int i = 0; i < boxes.size(); ++i)
            QCOMPARE(closer.seen[i].text, boxes[i]);
        QVERIFY(!d.k8s_logging_in);
        // A result of 0 means that the dialog was not accepted; it is both the value a dialog
        // starts with and the value of Rejected. With k8s_logging_in still false, no job was
        // started for these fields.
        QCOMPARE(d.result(), 0);
    }

    void sign_in_gives_a_named_login_without_a_saved_password() {
        ModalCloser closer;
        SettingsK8sLoginDialog d(window());
        d.show();
        // Typed without a scheme: the loopback address is reached over plain http.
        QString host = region().host_url();
        host.remove(QStringLiteral("http://"));
        form(d).host_url_line_edit->setText(host);
        form(d).email_line_edit->setText(RegionFixture::PLAIN_EMAIL);
        form(d).password_line_edit->setText(RegionFixture::PASSWORD);
        // Unticked, the password is not kept.
        form(d).save_password_checkbox->setChecked(false);
        click_ok(d);
        // The flag is up as soon as the click has been handled, while the job still runs beside
        // the dialog. It is what makes the second click below do nothing.
        QVERIFY(d.k8s_logging_in);
        // A second OK while the job runs starts nothing and says nothing.
        click_ok(d);
        QTRY_VERIFY_WITH_TIMEOUT(!d.k8s_logging_in, 20000);
        QCOMPARE(closer.seen.size(), 0);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(d.k8s_config);
        QCOMPARE(d.k8s_config->cluster_name(), QStringLiteral("test-cluster"));
        QCOMPARE(d.k8s_config->region_name(), QStringLiteral("Test region"));
        QCOMPARE(d.k8s_config->host_url(), region().host_url());
        QVERIFY(!d.k8s_config->refresh_token().isEmpty());
        // The password is an unset optional and not an empty string, so "not kept" can be told
        // apart from a password that is empty.
        QVERIFY(!d.k8s_config->password());
    }

    void save_password_keeps_it_in_the_secret_store_only() {
        ModalCloser closer;
        SettingsK8sLoginDialog d(window());
        d.show();
        QVERIFY(form(d).save_password_checkbox->isChecked()); // as the form starts
        sign_in(d, region().host_url(), RegionFixture::PLAIN_EMAIL, RegionFixture::PASSWORD);
        QVERIFY(d.k8s_config);
        QCOMPARE(d.k8s_config->password(), std::optional<QString>(RegionFixture::PASSWORD));
        // Handing the list to the manager also stores it, and this is the step that could leak a
        // secret into a file. Both the search below and the list read back afterwards depend on
        // it.
        quorvan::CloudAppManagerProbe::set_k8s_config_list(fleet_.mgr(), {d.k8s_config});
        QFile conf(QDir::homePath() + "/.quorvan/core.conf");
        QVERIFY(conf.exists() || !QDir(QDir::homePath()).entryList().isEmpty());
        // The content of each .conf and .log file below the home directory is joined into one
        // buffer, hidden folders included, since core.conf lies in .quorvan. One search then
        // covers them all, for the password as well as for the refresh token.
        const QByteArray everything = [] {
            QByteArray all;
            QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (path.endsWith(".conf") || path.endsWith(".log")) {
                    QFile f(path);
                    if (f.open(QIODevice::ReadOnly))
                        all += f.readAll();
                }
            }
            return all;
        }();
        QVERIFY(!everything.contains(RegionFixture::PASSWORD.toUtf8()));
        QVERIFY(!everything.contains(d.k8s_config->refresh_token().toUtf8()));
        // The list is read afresh from the store. The files hold no password, so finding it here
        // shows that it came back from the secret store.
        const auto again = K8sLoginStore::get_k8s_config_list();
        QCOMPARE(again.size(), 1);
        QCOMPARE(again[0]->password(), std::optional<QString>(RegionFixture::PASSWORD));
        quorvan::CloudAppManagerProbe::set_k8s_config_list(fleet_.mgr(), {});
    }

    void failed_sign_ins_are_told_apart_data() {
        QTest::addColumn<QString>("host_suffix");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("otp");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("text"); // part of the first box's text
        QTest::newRow("one-time password missing")
            << "" << RegionFixture::MFA_EMAIL << RegionFixture::PASSWORD << ""
            << QStringList{"Missing one-time password"} << "One-time password is missing.";
        QTest::newRow("one-time password wrong")
            << "" << RegionFixture::MFA_EMAIL << RegionFixture::PASSWORD << "000000"
            << QStringList{"Incorrect one-time password"} << "Incorrect one-time password.";
        // An address with a path fails like a wrong password does, but brings a second box that
        // advises removing the path. The row after it has the same wrong password without a path
        // and must bring one box only.
        QTest::newRow("wrong password, address with a path")
            << "/console/x" << RegionFixture::PLAIN_EMAIL << "nope"
            << "" << QStringList{"Error", "Warning"} << "Login was not successful";
        QTest::newRow("wrong password")
            << "" << RegionFixture::PLAIN_EMAIL << "nope"
            << "" << QStringList{"Error"}
            << "Login was not successful. Please check your information and try again.";
        // The host part is swapped for a closed port below.
        QTest::newRow("region down")
            << "down" << RegionFixture::PLAIN_EMAIL << RegionFixture::PASSWORD << ""
            << QStringList{"Error"}
            << "Login was not successful. Please check your information and try again.";
    }
    void failed_sign_ins_are_told_apart() {
        QFETCH(QString, host_suffix);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, otp);
        QFETCH(QStringList, titles);
        QFETCH(QString, text);
        ModalCloser closer;
        SettingsK8sLoginDialog d(window());
        d.show();
        // "down" is a marker and not a suffix: it selects a loopback port on which nothing
        // listens. Other values are appended to the region's address, so "/console/x" gives the
        // region's URL followed by that path.
        const QString host =
            host_suffix == QLatin1String("down")
                ? QStringLiteral("http://127.0.0.1:%1").arg(qvn_test::closed_loopback_port())
                : region().host_url() + host_suffix;
        sign_in(d, host, email, password, otp);
        QTRY_COMPARE(closer.seen.size(), titles.size());
        QCOMPARE(closer.titles(), titles);
        QVERIFY2(closer.seen[0].text.contains(text), qPrintable(closer.seen[0].text));
        // Only the row whose address has a path expects two titles, so the text of the second box
        // is checked for that row alone.
        if (titles.size() == 2)
            QVERIFY(closer.seen[1].text.contains("/remove-this-part"));
        QCOMPARE(d.result(), 0);
        QVERIFY(!d.k8s_config);
    }

    // A region that wants one-time codes from everyone: Yes opens its enrolment page at the
    // address the job reached, through the system's browser opener.
    void missing_enrolment_opens_the_enrolment_page() {
        // The rule applies to a whole region, so it is set on a separate one; on the shared region
        // it would stop the plain account from signing in elsewhere in this class.
        RegionFixture strict({.mfa_mandatory = true});
        QVERIFY(strict.start());
        RecordingOpener opener;
        ModalCloser closer(ModalCloser::answer(QMessageBox::Yes));
        SettingsK8sLoginDialog d(window());
        d.show();
        QString host = strict.host_url();
        host.remove(QStringLiteral("http://"));
        sign_in(d, host, RegionFixture::PLAIN_EMAIL, RegionFixture::PASSWORD);
        const QString page = strict.host_url() + "/authx/accounts/mfa-enroll/";
        QTRY_COMPARE(closer.titles(), (QStringList{"MFA enrollment missing", "Info"}));
        QCOMPARE(closer.seen[1].text, "Opening " + page + " in your browser.");
        QTRY_COMPARE_WITH_TIMEOUT(opener.opened(), QStringList{page}, 10000);
        QCOMPARE(d.result(), 0);
    }

    void a_one_time_password_counts_once() {
        ModalCloser closer;
        // The code is computed once, before either dialog exists, so both send the same digits
        // even when a new 30-second step begins in between. Asking for a new code for the second
        // dialog could give a different one, which would not test reuse.
        const QString otp = current_otp(region());
        SettingsK8sLoginDialog first(window());
        first.show();
        sign_in(first, region().host_url(), RegionFixture::MFA_EMAIL, RegionFixture::PASSWORD, otp);
        QVERIFY(first.k8s_config);
        SettingsK8sLoginDialog second(window());
        second.show();
        sign_in(second, region().host_url(), RegionFixture::MFA_EMAIL, RegionFixture::PASSWORD,
                otp);
        // The list holds a single title, so the first sign-in brought no box. A spent code is
        // reported in the same way as a wrong one.
        QTRY_COMPARE(closer.titles(), QStringList{"Incorrect one-time password"});
        QVERIFY(!second.k8s_config);
    }

    void forgot_password_enters_reset_mode() {
        // The dialog is in reset mode once the user agrees, also when the request then fails.
        {
            // This closer lives in a block of its own, so it is gone before the next one is made.
            // It answers Yes to the question whether to reset, and the failing request then brings
            // at least one more box.
            ModalCloser closer(ModalCloser::answer(QMessageBox::Yes));
            SettingsK8sLoginDialog d(window());
            d.show();
            form(d).host_url_line_edit->setText(
                QStringLiteral("http://127.0.0.1:%1").arg(qvn_test::closed_loopback_port()));
            form(d).email_line_edit->setText(RegionFixture::PLAIN_EMAIL);
            QTest::mouseClick(form(d).forgot_password_button, Qt::LeftButton);
            // The flag alone would not do: it is false before the job starts as well as after it
            // ends. Two boxes, the question and the report of the failure, show that the request
            // has really been tried.
            QTRY_VERIFY_WITH_TIMEOUT(!d.k8s_logging_in && closer.seen.size() >= 2, 20000);
            QVERIFY(d.password_reset_code_sent);
            QVERIFY(!form(d).forgot_password_button->isVisible());
            QVERIFY(form(d).password_reset_line_edit->isVisible());
            QCOMPARE(d.windowTitle(), QStringLiteral("Reset Password"));
        }
        ModalCloser closer(ModalCloser::answer(QMessageBox::Yes));
        SettingsK8sLoginDialog d(window());
        d.show();
        form(d).host_url_line_edit->setText(region().host_url());
        form(d).email_line_edit->setText(RegionFixture::PLAIN_EMAIL);
        QTest::mouseClick(form(d).forgot_password_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(d.password_reset_code_sent, 20000);
        // password_reset_code_sent is also set when the request fails, as the block above shows.
        // The "Password reset" box is therefore waited for as well, so that the mail has been
        // written before its code is read from the log.
        QTRY_COMPARE(closer.titles(), (QStringList{"Forgot password", "Password reset"}));
        QVERIFY(form(d).password_reset_line_edit->isVisible());
        QVERIFY(!form(d).forgot_password_button->isVisible());
        QCOMPARE(d.windowTitle(), QStringLiteral("Reset Password"));
        const QString code = last_reset_code(region());
        QVERIFY(!code.isEmpty());
        form(d).password_reset_line_edit->setText(code);
        form(d).password_line_edit->setText(NEW_PASSWORD);
        form(d).password_again_line_edit->setText(NEW_PASSWORD);
        click_ok(d);
        QTRY_VERIFY_WITH_TIMEOUT(!d.k8s_logging_in, 20000);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        // A reset ends with a login, so the dialog delivers a usable refresh token without a
        // second sign-in. From here on the plain account of the shared region has NEW_PASSWORD.
        QVERIFY(d.k8s_config && !d.k8s_config->refresh_token().isEmpty());
    }

    void change_password_then_back() {
        ModalCloser closer;
        SettingsK8sLoginDialog d(window(), config(region().host_url(), RegionFixture::PLAIN_EMAIL),
                                 true);
        d.show();
        // This is the password the reset case left behind. If that case is removed or moved behind
        // this one, the region refuses the change.
        form(d).password_current_line_edit->setText(NEW_PASSWORD);
        // The two entries differ only in the case of their last letter, so the dialog must compare
        // them exactly. It stays open after the refusal, and correcting one field is enough to go
        // on.
        form(d).password_line_edit->setText(RegionFixture::PASSWORD + "A");
        form(d).password_again_line_edit->setText(RegionFixture::PASSWORD + "a");
        click_ok(d);
        QTRY_COMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen[0].text, QStringLiteral("Your new passwords are not the same"));
        form(d).password_again_line_edit->setText(RegionFixture::PASSWORD + "A");
        click_ok(d);
        QTRY_VERIFY_WITH_TIMEOUT(!d.k8s_logging_in, 20000);
        // Box 0 was the mismatch, so the success message is at index 1. value() gives an empty
        // string while that box has not appeared yet, which lets the wait poll without reading
        // past the end of the list.
        QTRY_COMPARE(closer.titles().value(1), QStringLiteral("Change Password"));
        QCOMPARE(closer.seen[1].text, QStringLiteral("Your password has been changed"));
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(d.k8s_config && !d.k8s_config->cluster_name().isEmpty());
    }

    void change_whose_closing_login_fails_reports_that_login() {
        // The closing login offers the code the first login used, which the region refuses.
        ModalCloser closer;
        SettingsK8sLoginDialog d(window(), config(region().host_url(), RegionFixture::MFA_EMAIL),
                                 true);
        d.show();
        form(d).password_current_line_edit->setText(RegionFixture::PASSWORD);
        form(d).password_line_edit->setText(NEW_PASSWORD);
        form(d).password_again_line_edit->setText(NEW_PASSWORD);
        // The code of the next step is used, because a_one_time_password_counts_once may have
        // spent the current one only moments ago. At second 1000 that case would have used step
        // 33, and this one sends step 34.
        form(d).otp_code_line_edit->setText(current_otp(region(), 1));
        click_ok(d);
        QTRY_VERIFY_WITH_TIMEOUT(!d.k8s_logging_in, 20000);
        QTRY_COMPARE(closer.titles(), QStringList{"Incorrect one-time password"});
        // The box is the one for a wrong code, and its details carry the region's own error word.
        // The dialog stays open without a login, so the caller cannot take the change for a
        // finished sign-in.
        QVERIFY(closer.seen[0].detailed_text.contains("otp_incorrect"));
        QCOMPARE(d.result(), 0);
        QVERIFY(d.isVisible());
        QVERIFY(!d.k8s_config);
    }

    void region_page_lists_edits_and_saves() {
        const QString host = region().host_url();
        qvn_test::save_logins(
            {config(host, "a@x.org"), config(host, "b@x.org"), config(host, "c@x.org")});
        QWidget parent;
        SettingsK8sWidget page(&parent);
        auto& ui = *SettingsPageFormProbe::ui(page);
        QCOMPARE(ui.k8s_cluster_list_widget->count(), 3);
        QCOMPARE(ui.k8s_group_header->text(), QStringLiteral("Quorvan AI Regions"));
        QCOMPARE(ui.k8s_cluster_list_widget->item(1)->text(),
                 QStringLiteral("127.0.0.1 - None at None - b@x.org"));
        QList<bool> asked_change;
        page.run_login_dialog = [&](SettingsK8sWidget*, const quorvancore::K8sConfigPtr& initial,
                                    bool change) -> quorvancore::K8sConfigPtr {
            asked_change << change;
            if (!initial)
                return config(host, "new@x.org");
            return initial->email() == "b@x.org" ? config(host, "b2@x.org") : nullptr;
        };
        ui.k8s_cluster_list_widget->setCurrentRow(1);
        QTest::mouseClick(ui.k8s_edit_button, Qt::LeftButton);
        QStringList emails;
        for (const auto& c : page.k8s_config_list)
            emails << c->email();
        // The edited login takes the place of the old one, so the order of the others is kept. The
        // selection, however, falls back to row 0, so a test that goes on with another row must
        // select it again.
        QCOMPARE(emails, (QStringList{"a@x.org", "b2@x.org", "c@x.org"}));
        QCOMPARE(ui.k8s_cluster_list_widget->currentRow(), 0);
        QTest::mouseClick(ui.k8s_add_new_button, Qt::LeftButton);
        QCOMPARE(page.k8s_config_list.last()->email(), QStringLiteral("new@x.org"));
        ui.k8s_cluster_list_widget->setCurrentRow(0);
        QTest::mouseClick(ui.change_password_button, Qt::LeftButton); // answered with none
        // Three logins and the added one make four. The null answer to the password change neither
        // removed nor replaced an entry.
        QCOMPARE(page.k8s_config_list.size(), 4);
        QCOMPARE(asked_change, (QList<bool>{false, false, true}));
        QTest::mouseClick(ui.k8s_delete_button, Qt::LeftButton);
        QCOMPARE(page.k8s_config_list.first()->email(), QStringLiteral("b2@x.org"));

        // The spy is made after the edits, so it counts what save() announces and nothing that the
        // page did before.
        QSignalSpy changed(fleet_.mgr().events.get(),
                           &CloudAppManagerEvents::_on_k8s_config_changed);
        page.save();
        QCOMPARE(changed.count(), 1);
        const auto saved = K8sLoginStore::get_k8s_config_list();
        // Three logins, one added and one deleted, leave three. The first is now the edited one,
        // and its token shows that the secret was stored together with the entry.
        QCOMPARE(saved.size(), 3);
        QCOMPARE(saved[0]->email(), QStringLiteral("b2@x.org"));
        QCOMPARE(saved[0]->refresh_token(), QStringLiteral("t-b2@x.org"));
        page.save(); // the same entries: nothing stored, nothing announced
        QCOMPARE(changed.count(), 1);

        while (ui.k8s_cluster_list_widget->count() > 0) {
            // The row is selected anew on each pass, since Delete works on the current row and the
            // selection after a deletion is not relied on.
            ui.k8s_cluster_list_widget->setCurrentRow(0);
            QTest::mouseClick(ui.k8s_delete_button, Qt::LeftButton);
        }
        QCOMPARE(ui.k8s_group_header->text(), QStringLiteral("Already have an account?"));
        // The page's parent is never shown, so isVisible() would be false for each of these
        // widgets. isHidden() tells which of them the page itself has hidden.
        QVERIFY(ui.k8s_cluster_list_widget->isHidden());
        QVERIFY(ui.k8s_edit_button->isHidden());
        QVERIFY(!ui.k8s_add_new_button->isHidden());
        quorvan::CloudAppManagerProbe::set_k8s_config_list(fleet_.mgr(), {});
    }

    // A login the login tool saved while the page was open stays when the page's own change
    // is saved.
    void region_page_keeps_a_login_saved_meanwhile() {
        const QString host = region().host_url();
        qvn_test::save_logins({config(host, "a@x.org"), config(host, "b@x.org")});
        quorvan::CloudAppManagerProbe::set_k8s_config_list(fleet_.mgr(),
                                                           K8sLoginStore::get_k8s_config_list());
        QWidget parent;
        SettingsK8sWidget page(&parent);
        auto& ui = *SettingsPageFormProbe::ui(page);
        QCOMPARE(ui.k8s_cluster_list_widget->count(), 2);
        {
            // The tool's own copy of core.conf and the secret store.
            quorvancore::CoreConf tool;
            tool.init();
            const QString section = K8sLoginStore::SECTION;
            // Two logins are stored as entries 0 and 1, so the third gets the prefix "2_". The
            // values go through a second CoreConf object, so neither the open page nor the global
            // configuration is told of them.
            for (const auto& [field, value] :
                 QList<std::pair<QString, QString>>{{"host_url", host},
                                                    {"email", "c@x.org"},
                                                    {"username", ""},
                                                    {"cluster_name", ""},
                                                    {"region_name", ""}})
                tool._save_value(section, QStringLiteral("2_") + field, value);
            // The count is raised after the fields have been written, so a reader in between does
            // not see a count that includes a half-written entry.
            tool._save_value(section, QStringLiteral("count"), qint64(3));
        }
        ui.k8s_cluster_list_widget->setCurrentRow(0);
        QTest::mouseClick(ui.k8s_delete_button, Qt::LeftButton);
        page.save();
        QStringList emails;
        for (const auto& c : K8sLoginStore::get_k8s_config_list())
            emails << c->email();
        // The page knew a and b and deleted a; writing its own list would leave b alone. Finding c
        // as well shows that save() applies the page's change to what is stored at that moment.
        QCOMPARE(emails, (QStringList{"b@x.org", "c@x.org"}));
        qvn_test::save_logins({});
        quorvan::CloudAppManagerProbe::set_k8s_config_list(fleet_.mgr(), {});
        // Saving a deletion starts a logout on the global thread pool. It is waited for here, so
        // that it does not run on into the next case.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    }

    // Delete, then Save, logs the login out: the region ends its refresh token (and what it
    // was renewed to) and the secret store forgets it.
    void region_page_delete_logs_out() {
        // A region of its own: the cases before changed the shared one's passwords.
        RegionFixture own;
        QVERIFY(own.start());
        const quorvancore::K8sConfigPtr login = qvn_test::login_at(own);
        const QString token = login->refresh_token();
        QVERIFY(!token.isEmpty());
        qvn_test::save_logins({login});
        // The manager holds the saved list, as after start-up.
        quorvan::CloudAppManagerProbe::set_k8s_config_list(fleet_.mgr(),
                                                           K8sLoginStore::get_k8s_config_list());
        QWidget parent;
        SettingsK8sWidget page(&parent);
        auto& ui = *SettingsPageFormProbe::ui(page);
        QCOMPARE(ui.k8s_cluster_list_widget->count(), 1);
        ui.k8s_cluster_list_widget->setCurrentRow(0);
        QTest::mouseClick(ui.k8s_delete_button, Qt::LeftButton);
        QCOMPARE(ui.k8s_cluster_list_widget->count(), 0);
        page.save();
        QVERIFY(K8sLoginStore::get_k8s_config_list().isEmpty());
        // The secret is looked up under the id made from the login and the field name. An empty
        // list alone would not prove this, since the entry in core.conf and its secret are stored
        // in different places.
        QVERIFY(!quorvancore::SecretStore::instance().get(
            K8sLoginStore::secret_id(*login, QStringLiteral("refresh_token"))));
        // The logout runs beside the page; its end is waited for, then the region asked.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        // The newest token of the login (a spent one sent again would end it anyway).
        const QString newest = quorvancore::K8sTokenManager::latest_refresh_token(token);
        // The endpoint would exchange a live refresh token for a new one. Status 401 therefore
        // shows that the logout reached the region, and that the login was not just forgotten on
        // this computer.
        QCOMPARE(qvn_test::http_call("POST", own.host_url() + "/api/v1/auth/token",
                                     QJsonDocument(QJsonObject{{"refresh_token", newest}}).toJson())
                     .status,
                 401);
    }

    // Add New opens the real login dialog: the user types the address and the account's
    // details into it and presses OK; the login it made becomes the page's new row.
    void region_page_adds_through_the_login_dialog() {
        // An account of its own: other cases change the fixture's passwords.
        const QString email = QStringLiteral("cy@example.org");
        const QString password = QStringLiteral("own horse 7");
        QTemporaryDir secrets;
        QFile pw(secrets.filePath("pw.txt"));
        QVERIFY(pw.open(QIODevice::WriteOnly));
        pw.write(password.toUtf8() + '\n');
        // The file is closed before the admin command runs, since that command opens it by name
        // and the written bytes must have left the buffer by then. The temporary folder removes it
        // when the test ends.
        pw.close();
        QCOMPARE(RegionFixture::admin(region().data_dir(),
                                      {"user", "add", "--email", email, "--password-file",
                                       pw.fileName(), "--username", "cy"}),
                 0);
        qvn_test::save_logins({});
        QWidget parent;
        SettingsK8sWidget page(&parent);
        auto& ui = *SettingsPageFormProbe::ui(page);
        QCOMPARE(page.k8s_config_list.size(), 0);
        QStringList opened;
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* d = qobject_cast<SettingsK8sLoginDialog*>(w);
            QVERIFY2(d, qPrintable(w->windowTitle()));
            // The two fields are noted before anything is typed. A value of "|" means that both
            // were empty, so Add New did not start from an existing login. keyClicks() adds to the
            // text that is there, so the typing relies on this too.
            opened << form(*d).host_url_line_edit->text() + QLatin1Char('|') +
                          form(*d).email_line_edit->text();
            QTest::keyClicks(form(*d).host_url_line_edit, region().host_url());
            QTest::keyClicks(form(*d).email_line_edit, email);
            QTest::keyClicks(form(*d).password_line_edit, password);
            // The dialog closes itself once the region has let the user in. A failure box over
            // it is noted and closed here: the outer closer waits for this handler's end.
            QStringList failures;
            QTimer boxes;
            // The timer looks for a message box every 5 ms, records its text and closes it. The
            // timer is also the context object of the connection, so the lambda, which refers to
            // local variables, cannot run once the handler has ended.
            connect(&boxes, &QTimer::timeout, &boxes, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    failures << box->text() + QStringLiteral(" | ") + box->detailedText();
                    box->done(0);
                }
            });
            boxes.start(5);
            click_ok(*d);
            // The wait ends on success or on the first failure box, whichever comes first, so a
            // refused sign-in is reported with its text at once and not after 20 seconds.
            QTRY_VERIFY_WITH_TIMEOUT(!d->isVisible() || !failures.isEmpty(), 20000);
            QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
            QCOMPARE(d->result(), int(QDialog::Accepted));
        });
        QTest::mouseClick(ui.k8s_add_new_button, Qt::LeftButton);
        QCOMPARE(opened, QStringList{"|"});
        // Only the login dialog passed through the closer. A box shown after it, while the page
        // took over the login, would make this 2.
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(page.k8s_config_list.size(), 1);
        const quorvancore::K8sConfigPtr added = page.k8s_config_list.first();
        QCOMPARE(added->email(), email);
        QCOMPARE(added->host_url(), region().host_url());
        QVERIFY(!added->refresh_token().isEmpty());
        QCOMPARE(ui.k8s_cluster_list_widget->count(), 1);
        QVERIFY(ui.k8s_cluster_list_widget->item(0)->text().endsWith(email));
        quorvan::CloudAppManagerProbe::set_k8s_config_list(fleet_.mgr(), {});
    }

    void network_page_round_trip() {
        auto& conf = quorvancore::core_conf_glbl();
        {
            // The block ends the first page before another is built, so what the rounds below show
            // was read from the configuration and not left over in a widget.
            QWidget parent;
            SettingsNetworkWidget page(&parent);
            SettingsPageFormProbe::ui(page)->proxy_host_edit->setText("proxy.example");
            SettingsPageFormProbe::ui(page)->proxy_port_edit->setText("8080");
            SettingsPageFormProbe::ui(page)->proxy_password_edit->setText("s3cret");
            SettingsPageFormProbe::ui(page)->proxy_password_repeat_edit->setText("s3cret");
            SettingsPageFormProbe::ui(page)->proxy_custom_ssh_edit->setText(
                "-o \"ProxyCommand=nc %h %p\"");
            page.save();
        }
        // The first round checks what was stored and saves it again unchanged. The second shows
        // that loading and saving alters nothing, which matters most for the ssh option with its
        // quotes and percent signs.
        for (int round = 0; round < 2; ++round) {
            QWidget parent;
            SettingsNetworkWidget page(&parent);
            QCOMPARE(SettingsPageFormProbe::ui(page)->proxy_host_edit->text(),
                     QStringLiteral("proxy.example"));
            QCOMPARE(SettingsPageFormProbe::ui(page)->proxy_port_edit->text(),
                     QStringLiteral("8080"));
            QCOMPARE(SettingsPageFormProbe::ui(page)->proxy_password_repeat_edit->text(),
                     QStringLiteral("s3cret"));
            QCOMPARE(SettingsPageFormProbe::ui(page)->proxy_custom_ssh_edit->text(),
                     QStringLiteral("-o \"ProxyCommand=nc %h %p\""));
            QCOMPARE(SettingsPageFormProbe::ui(page)->trust_local_certificates->text(),
                     QStringLiteral("Trust local SSL certificates (KWallet, Keyring or similar)"));
            page.save();
        }
        QFile core(QDir::homePath() + "/.quorvan/core.conf");
        if (core.open(QIODevice::ReadOnly))
            QVERIFY(!core.readAll().contains("s3cret"));

        // Mismatched passwords store nothing, from Save and from the bypass box.
        QWidget parent;
        SettingsNetworkWidget page(&parent);
        SettingsPageFormProbe::ui(page)->proxy_host_edit->setText("other.example");
        SettingsPageFormProbe::ui(page)->proxy_password_edit->setText("changed");
        // The page was loaded with "s3cret" in both fields, so changing only the first makes them
        // differ. The refusal must come before the first write: the host typed above is not stored
        // either.
        QVERIFY_THROWS_EXCEPTION(quorvancore::ValueError, page.save());
        QCOMPARE(conf.network__proxy_host(), std::optional<QString>("proxy.example"));
        QCOMPARE(conf.network__proxy_pwd(), std::optional<QString>("s3cret"));
        SettingsPageFormProbe::ui(page)->proxy_password_edit->setText("s3cret");
        const bool bypass = conf.network__bypass_ssl_verification().value_or(false);
        QTest::mouseClick(SettingsPageFormProbe::ui(page)->bypass_ssl_verification, Qt::LeftButton);
        QCOMPARE(conf.network__bypass_ssl_verification(), std::optional<bool>(!bypass));
        // Clicking the bypass box saves the page as a whole, so the host typed before the refusal
        // is stored now that the passwords agree again.
        QCOMPARE(conf.network__proxy_host(), std::optional<QString>("other.example"));
        QTest::mouseClick(SettingsPageFormProbe::ui(page)->bypass_ssl_verification, Qt::LeftButton);
        // Host and password are cleared and the settings applied again, so later cases do not run
        // behind the proxy. The port and the ssh option stay stored, which is why later cases
        // compare the port with the value they find and not with an empty one.
        conf.set_network__proxy_host(QString());
        conf.set_network__proxy_pwd(QString());
        conf.apply_proxy_settings(true);
    }

    void other_page_round_trip() {
        auto& prefs = app_prefs_glbl();
        QWidget parent;
        {
            SettingsGeneralWidget page(&parent);
            SettingsPageFormProbe::ui(page)->debug_mode_check_box->setChecked(true);
            SettingsPageFormProbe::ui(page)->modules_logging_edit->setText("urllib3:INFO");
            SettingsPageFormProbe::ui(page)->skip_welcome_screen_checkbox->setChecked(true);
            SettingsPageFormProbe::ui(page)->warn_for_unsaved_checkbox->setChecked(false);
            SettingsPageFormProbe::ui(page)->google_maps_api_key_edit->setText("map-key-1");
            page.save();
        }
        QVERIFY(prefs.user_settings__skip_welcome_screen());
        QVERIFY(!prefs.confirmation_settings__warn_for_unsaved_while_closing());
        QCOMPARE(quorvancore::core_conf_glbl().cloud__google_maps_api_key(),
                 std::optional<QString>("map-key-1"));
        // A new page is built to read the settings back, as the first one would only show its own
        // widgets.
        SettingsGeneralWidget page(&parent);
        QVERIFY(SettingsPageFormProbe::ui(page)->debug_mode_check_box->isChecked());
        QCOMPARE(SettingsPageFormProbe::ui(page)->modules_logging_edit->text(),
                 QStringLiteral("urllib3:INFO"));
        // "Get New" opens the key page each time and changes no setting.
        {
            RecordingOpener opener;
            QTest::mouseClick(SettingsPageFormProbe::ui(page)->get_new_google_maps_api_key_button,
                              Qt::LeftButton);
            QTest::mouseClick(SettingsPageFormProbe::ui(page)->get_new_google_maps_api_key_button,
                              Qt::LeftButton);
            // Two clicks have to give two openings, so the button does not stay disabled or
            // remember that it was used. The stored key is compared afterwards, since fetching a
            // new one is left to the user.
            QTRY_COMPARE_WITH_TIMEOUT(opener.opened().size(), 2, 10000);
            QCOMPARE(opener.opened().value(0), SettingsGeneralWidget::GET_GOOGLE_MAPS_API_KEY_URL);
            QVERIFY(
                opener.opened().value(0).endsWith("/maps/documentation/javascript/get-api-key"));
            QCOMPARE(quorvancore::core_conf_glbl().cloud__google_maps_api_key(),
                     std::optional<QString>("map-key-1"));
        }
        SettingsPageFormProbe::ui(page)->debug_mode_check_box->setChecked(false);
        SettingsPageFormProbe::ui(page)->warn_for_unsaved_checkbox->setChecked(true);
        page.save();
        // With debug mode off, the default log level has to be INFO again, so the cases that
        // follow do not log at the level set in the first block.
        QCOMPARE(quorvancore::LogManager::get_default_log_level(), QStringLiteral("INFO"));
        QVERIFY(prefs.confirmation_settings__warn_for_unsaved_while_closing());
    }

    void dialog_tabs_and_size() {
        SettingsDialog d(window());
        QTabWidget* tabs = form(d)->tab_holder;
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Region"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Network"));
        QCOMPARE(tabs->tabText(2), QStringLiteral("Other"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(!tabs->tabIcon(i).isNull());
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(d.height(), 800);
        QVERIFY(d.width() >= 650 + 40);
        QCOMPARE(d.windowTitle(), QStringLiteral("Settings"));
        d.view_tab(d.network_tab);
        QCOMPARE(tabs->currentIndex(), 1);
        // The second argument is the name of the dialog's member, such as "k8s_tab", and not the
        // title on the tab. An unknown name like "network" leaves the current tab as it is and
        // raises nothing.
        d.view_tab(nullptr, "k8s_tab");
        QCOMPARE(tabs->currentIndex(), 0);
        d.view_tab(nullptr, "network");
        QCOMPARE(tabs->currentIndex(), 0);
        // One of the two arguments must be given, and not both: neither a call without a tab nor a
        // call with a tab and a name is accepted.
        QVERIFY_THROWS_EXCEPTION(quorvancore::AssertionError, d.view_tab(nullptr));
        QVERIFY_THROWS_EXCEPTION(quorvancore::AssertionError, d.view_tab(d.general_tab, "k8s_tab"));
        QCOMPARE(d.k8s_tab->objectName(), QStringLiteral("settings_k8s_tab"));
        QCOMPARE(d.k8s_tab->scroll_area->maximumHeight(), 700);
        QCOMPARE(d.k8s_tab->scrollable_vl->itemAt(0)->widget(), d.k8s_tab->k8s_conf_widget());
    }

    // The bypass box saves the page at once, and the dialog's Cancel keeps what it saved.
    void cancel_keeps_what_the_bypass_box_saved() {
        auto& conf = quorvancore::core_conf_glbl();
        const auto bypass = conf.network__bypass_ssl_verification();
        const auto host = conf.network__proxy_host();
        {
            SettingsDialog d(window());
            d.show();
            SettingsPageFormProbe::ui(*d.network_tab->network_widget())
                ->proxy_host_edit->setText("typed.example");
            // Typing alone stores nothing. The host reaches the configuration only with the click
            // on the bypass box, which the next checks compare with this state.
            QCOMPARE(conf.network__proxy_host(), host);
            QTest::mouseClick(SettingsPageFormProbe::ui(*d.network_tab->network_widget())
                                  ->bypass_ssl_verification,
                              Qt::LeftButton);
            QCOMPARE(conf.network__bypass_ssl_verification(),
                     std::optional<bool>(!bypass.value_or(false)));
            QCOMPARE(conf.network__proxy_host(), std::optional<QString>("typed.example"));
            QTest::mouseClick(form(d)->button_box->button(QDialogButtonBox::Cancel),
                              Qt::LeftButton);
            QCOMPARE(d.result(), int(QDialog::Rejected));
        }
        // The same two values are checked once more after the dialog has been destroyed, so
        // neither Cancel nor the destructor puts the old ones back.
        QCOMPARE(conf.network__bypass_ssl_verification(),
                 std::optional<bool>(!bypass.value_or(false)));
        QCOMPARE(conf.network__proxy_host(), std::optional<QString>("typed.example"));
        // The next tests start from the settings this one found.
        conf.set_network__bypass_ssl_verification(bypass);
        conf.set_network__proxy_host(host);
        conf.apply_proxy_settings(true);
    }

    // A Save the Network page refuses stores nothing, from any page, and Cancel after it
    // leaves core.conf and the proxy password as they were; the next open shows the old values.
    void refused_save_stores_nothing_data() {
        QTest::addColumn<QString>("typed_host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<QString>("reason");
        QTest::newRow("passwords differ") << "proxy.local"
                                          << "8080"
                                          << "other"
                                          << "passwords do not match";
        // Both the passwords and the port are wrong here, and the reason expected is the one about
        // the passwords, so they are checked before the port.
        QTest::newRow("passwords differ, port words") << "proxy.local"
                                                      << "abc"
                                                      << "other"
                                                      << "passwords do not match";
        // Two hosts and three ports give six rows. 0 and 70000 lie just below and well above the
        // range of 1 to 65535, and "abc" is no number at all. The passwords agree, so the port is
        // the only reason left; it is refused even when no proxy host is set.
        for (const char* host : {"", "proxy.local"})
            for (const char* port : {"abc", "0", "70000"})
                QTest::addRow("port %s, host %s", port, *host ? "set" : "empty")
                    << host << port << "pw-1"
                    << QStringLiteral("Proxy port is not a number from 1 to 65535: ") + port;
    }
    void refused_save_stores_nothing() {
        QFETCH(QString, typed_host);
        QFETCH(QString, port);
        QFETCH(QString, repeat);
        QFETCH(QString, reason);
        auto& conf = quorvancore::core_conf_glbl();
        // The whole file is compared byte by byte later, so a changed value, an added key or a
        // mere rewrite in another order would be noticed.
        const QByteArray file = conf_bytes();
        const auto key = conf.cloud__google_maps_api_key();
        const auto host = conf.network__proxy_host();
        const auto pwd = conf.network__proxy_pwd();
        const auto port_before = conf.network__proxy_port();
        // The rows need an empty proxy host to start from, since the page opened at the end must
        // show one. A case above that leaves a host behind fails here and not in a confusing place
        // further down.
        QVERIFY(host.value_or(QString()).isEmpty());
        {
            SettingsDialog d(window());
            d.show();
            Ui::Form_SettingsNetworkWidget* net =
                SettingsPageFormProbe::ui(*d.network_tab->network_widget());
            net->proxy_host_edit->setText(typed_host);
            net->proxy_port_edit->setText(port);
            net->proxy_password_edit->setText("pw-1");
            net->proxy_password_repeat_edit->setText(repeat);
            // The key belongs to another page and is valid in itself. It is typed so that the
            // checks can show that the refusal of the Network page kept it from being stored too.
            SettingsPageFormProbe::ui(*d.general_tab->settings_general_widget())
                ->google_maps_api_key_edit->setText("refused-key");
            try {
                // Called directly, accept() lets the ValueError through to the caller. The button
                // clicks below go through the event handlers instead, where the same refusal must
                // end in a message box.
                d.accept();
                QFAIL("the Save was not refused");
            } catch (const quorvancore::ValueError& e) {
                QVERIFY2(e.text.contains(reason), qPrintable(e.text));
            }
            // The Save button and the bypass box each bring the refusal in one error box.
            {
                qvn_test::ModalCloser closer;
                QTest::mouseClick(form(d)->button_box->button(QDialogButtonBox::Save),
                                  Qt::LeftButton);
                QTest::mouseClick(net->bypass_ssl_verification, Qt::LeftButton);
                QCOMPARE(closer.seen.size(), 2);
                for (const auto& box : closer.seen)
                    QVERIFY2(box.text.contains(reason), qPrintable(box.text));
            }
            QVERIFY(d.isVisible());
            QCOMPARE(conf_bytes(), file);
            QCOMPARE(conf.network__proxy_host(), host);
            QCOMPARE(conf.network__proxy_pwd(), pwd);
            QCOMPARE(conf.cloud__google_maps_api_key(), key);
            QTest::mouseClick(form(d)->button_box->button(QDialogButtonBox::Cancel),
                              Qt::LeftButton);
        }
        QCOMPARE(conf_bytes(), file);
        QWidget parent;
        // A new page is opened to see what the user would find next time: the old host and port,
        // with nothing left of the refused input.
        SettingsNetworkWidget page(&parent);
        QCOMPARE(SettingsPageFormProbe::ui(page)->proxy_host_edit->text(), QString());
        QCOMPARE(conf.network__proxy_port(), port_before);
        QCOMPARE(SettingsPageFormProbe::ui(page)->proxy_port_edit->text(),
                 port_before.value_or(QString()));
    }

    // A proxy port the page refuses, found stored (written by hand or by an older version), is
    // not the user's Save to refuse: the Other page saves, the dialog closes and the stored
    // proxy stays as it was, not applied, as at start-up.
    void a_stored_refused_port_blocks_no_other_page_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::newRow("host set, port words") << "proxy.stored"
                                              << "abc";
        QTest::newRow("host set, port 0") << "proxy.stored"
                                          << "0";
        QTest::newRow("host empty, port 70000") << ""
                                                << "70000";
    }
    void a_stored_refused_port_blocks_no_other_page() {
        QFETCH(QString, host);
        QFETCH(QString, port);
        auto& conf = quorvancore::core_conf_glbl();
        const auto host_before = conf.network__proxy_host();
        const auto port_before = conf.network__proxy_port();
        const auto key_before = conf.cloud__google_maps_api_key();
        // The values are set on the configuration directly, which takes a port that the page would
        // refuse. The page then loads it, and the port counts as untouched by the user, unlike the
        // ports typed in refused_save_stores_nothing.
        conf.set_network__proxy_host(host);
        conf.set_network__proxy_port(port);
        // The key differs from row to row, "key-beside-abc" and then "key-beside-0", so a key left
        // from an earlier row cannot pass for one saved by this row.
        const QString key = QStringLiteral("key-beside-") + port;
        {
            SettingsDialog d(window());
            d.show();
            SettingsPageFormProbe::ui(*d.general_tab->settings_general_widget())
                ->google_maps_api_key_edit->setText(key);
            QTest::mouseClick(form(d)->button_box->button(QDialogButtonBox::Save), Qt::LeftButton);
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QCOMPARE(conf.cloud__google_maps_api_key(), std::optional<QString>(key));
            QCOMPARE(conf.network__proxy_host(), std::optional<QString>(host));
            QCOMPARE(conf.network__proxy_port(), std::optional<QString>(port));
            // The stored proxy is kept but not put into the environment. Were it applied, the
            // variable would name the host of the first two rows.
            QVERIFY(!qgetenv("HTTP_PROXY").contains("proxy.stored"));
        }
        // The bypass box saves the page with the stored proxy as well.
        {
            QWidget parent;
            SettingsNetworkWidget page(&parent);
            const bool bypass = conf.network__bypass_ssl_verification().value_or(false);
            // The box is clicked twice, so the page is saved twice with the refused port in it,
            // and the setting ends where it began.
            QTest::mouseClick(SettingsPageFormProbe::ui(page)->bypass_ssl_verification,
                              Qt::LeftButton);
            QCOMPARE(conf.network__bypass_ssl_verification(), std::optional<bool>(!bypass));
            QTest::mouseClick(SettingsPageFormProbe::ui(page)->bypass_ssl_verification,
                              Qt::LeftButton);
            QCOMPARE(conf.network__bypass_ssl_verification(), std::optional<bool>(bypass));
        }
        // The earlier values go back through the configuration, and the proxy settings are applied
        // last, so that they are computed from the restored host and port.
        conf.set_network__proxy_host(host_before);
        conf.set_network__proxy_port(port_before);
        conf.set_cloud__google_maps_api_key(key_before);
        conf.apply_proxy_settings(true);
    }

    void a_page_that_cannot_be_built_leaves_the_others() {
        ModalCloser closer;
        // The hook is static and so applies to every settings dialog. It throws for one field
        // only, and it is removed right after the constructor, before a check can end the test and
        // leave it set.
        SettingsDialog::before_tab_built = [](const char* field) {
            if (QByteArray(field) == "network_tab")
                throw quorvancore::ValueError("unreadable core.conf value");
        };
        SettingsDialog d(window());
        SettingsDialog::before_tab_built = nullptr;
        QCOMPARE(form(d)->tab_holder->count(), 2);
        QCOMPARE(form(d)->tab_holder->tabText(1), QStringLiteral("Other"));
        // A page that could not be built leaves a null pointer and no entry in tab_list, so code
        // that uses these members has to allow for it. The Other page moves up from index 2 to
        // index 1.
        QVERIFY(!d.network_tab);
        QCOMPARE(d.tab_list.size(), 2);
        QTRY_COMPARE(closer.seen.size(), 1);
        QVERIFY(closer.seen[0].text.contains(
            "Could not initialize network settings. If you manually changed .conf files, please "
            "revert your changes."));
        QVERIFY(closer.seen[0].detailed_text.contains("unreadable core.conf value"));
    }

    // Save goes page by page: when the Network page refuses, the Region page before it has
    // saved its change and the Other page after it has not; the dialog stays.
    void save_through_the_dialog() {
        const QString host = region().host_url();
        qvn_test::save_logins({config(host, "a@x.org"), config(host, "b@x.org")});
        quorvan::CloudAppManagerProbe::set_k8s_config_list(fleet_.mgr(),
                                                           K8sLoginStore::get_k8s_config_list());
        {
            ModalCloser closer;
            SettingsDialog d(window());
            SettingsK8sWidget& page = *d.k8s_tab->k8s_conf_widget();
            page.run_login_dialog = [&](SettingsK8sWidget*, const quorvancore::K8sConfigPtr&,
                                        bool) { return config(host, "b2@x.org"); };
            auto& k8s = *SettingsPageFormProbe::ui(page);
            k8s.k8s_cluster_list_widget->setCurrentRow(1);
            QTest::mouseClick(k8s.k8s_edit_button, Qt::LeftButton);
            SettingsPageFormProbe::ui(*d.general_tab->settings_general_widget())
                ->google_maps_api_key_edit->setText("map-key-2");
            // One character in the first password field and none in the second is enough for the
            // Network page to refuse the Save.
            SettingsPageFormProbe::ui(*d.network_tab->network_widget())
                ->proxy_password_edit->setText("x");
            QVERIFY_THROWS_EXCEPTION(quorvancore::ValueError, d.accept());
            QCOMPARE(d.result(), 0);
            QStringList emails;
            for (const auto& c : K8sLoginStore::get_k8s_config_list())
                emails << c->email();
            QCOMPARE(emails, (QStringList{"a@x.org", "b2@x.org"}));
            QVERIFY(quorvancore::core_conf_glbl().cloud__google_maps_api_key() != "map-key-2");
            SettingsPageFormProbe::ui(*d.network_tab->network_widget())
                ->proxy_password_edit->clear();
            // The same dialog is accepted again after the correction. The Region page has already
            // stored its change, so this time the Save gets past the Network page and reaches the
            // key on the Other page.
            d.accept();
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QCOMPARE(quorvancore::core_conf_glbl().cloud__google_maps_api_key(),
                     std::optional<QString>("map-key-2"));
        }
        qvn_test::save_logins({});
        quorvan::CloudAppManagerProbe::set_k8s_config_list(fleet_.mgr(), {});
        // Replacing and removing logins can leave work on the global thread pool; it is finished
        // here, before the next case stores logins of its own.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    }

    void pictures_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void pictures() {
        QFETCH(bool, dark);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // The scheme is set before the dialogs are built and holds until the end of the function,
        // so the pictures below are all taken in the same one.
        qvn_test::SchemeScope scope(dark);
        qvn_test::save_logins({fleet_.login()->clone(),
                               config("https://eu.quorvan.example", RegionFixture::MFA_EMAIL)});
        {
            SettingsDialog d(window());
            d.show();
            for (int i = 0; i < form(d)->tab_holder->count(); ++i) {
                form(d)->tab_holder->setCurrentIndex(i);
                // The name is made from the tab's title and the scheme, so the first tab gives
                // "settings_region_light" and then "settings_region_dark". A renamed tab therefore
                // renames its picture.
                QVERIFY(qvn_test::screenshot(
                    &d, "settings_" + form(d)->tab_holder->tabText(i).toLower() + "_" + scheme));
            }
        }
        for (bool change : {false, true}) {
            // The sign-in form is shown without a login, and the change form with the fixture's
            // login filled in, which matches how each of the two is opened.
            SettingsK8sLoginDialog d(window(), change ? fleet_.login() : nullptr, change);
            d.show();
            QVERIFY(qvn_test::screenshot(
                &d, QStringLiteral("login_%1_%2").arg(change ? "change" : "sign_in", scheme)));
        }
        ModalCloser closer(ModalCloser::answer(QMessageBox::Yes));
        SettingsK8sLoginDialog reset(window());
        reset.show();
        form(reset).host_url_line_edit->setText(region().host_url());
        form(reset).email_line_edit->setText(RegionFixture::PLAIN_EMAIL);
        QTest::mouseClick(form(reset).forgot_password_button, Qt::LeftButton);
        // The picture needs only the layout of the reset mode, which is in place once this flag is
        // set, so the mail and its code are not read here.
        QTRY_VERIFY_WITH_TIMEOUT(reset.password_reset_code_sent, 20000);
        QVERIFY(qvn_test::screenshot(&reset, "login_reset_" + scheme));
        qvn_test::save_logins({});
    }

    void cleanupTestCase() { fleet_.close(); }
};

QVN_TEST_MAIN(TestSettingsDialog)
#include "test_settings_dialog.moc"
