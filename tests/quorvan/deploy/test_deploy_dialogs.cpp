// SPDX-License-Identifier: GPL-3.0-or-later
// The deployment dialogs over real regions on loopback: one with two workflow services, one
// without any, and one whose console never answers; open worksheets sales, stock and report.
// The worksheet deploy dialog's options, schedule, checks and service lists; the task
// dependency dialog's flows, orders and copies; the workflow-files dialog's folder choice and
// checks; and workflow files deployed to the region.
#include "quorvan/mainwin/mainwin_test_util.h"
#include "support/cloud_probe.h"
#include "support/dialogs_probe.h"
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"
#include "support/recording_opener.h"
#include "support/region_desktop_fixture.h"
#include "support/region_fixture.h"
#include "support/scout_file_fixture.h"

#include "cloud/cloud_fleet_mgr.h"
#include "deploy/deployment.h"
#include "feedback/notifier.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "outline/outline_model.h"
#include "scout/scout_def.h"
#include "scout/scout_dialogs.h"
#include "scout/scout_tree_nav.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "widgets/common_widgets_statusbar.h"

#include "ui_form_deploy_workflow_dialog.h"
#include "ui_form_task_dependency_dialog.h"
#include "ui_form_ws_deploy.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;
using qvn_test::RegionFixture;

namespace {

// The forms are private: the test reaches them through the dialog probes.
[[maybe_unused]] Ui::ws_deploy_dialog* form(quorvan::WSDeployDialog& d) {
    // The overloads of form() share one name, so the template late_list_dropped can write
    // form(dialog) for either deploy dialog and the compiler picks the matching probe.
    return quorvan::WSDeployDialogProbe::ui(d);
}
[[maybe_unused]] Ui::task_dependency_dialog_base* form(quorvan::TaskDependencyDialog& d) {
    return quorvan::TaskDependencyDialogProbe::ui(d);
}
[[maybe_unused]] Ui::deploy_workflow_dialog* form(quorvan::DeployWorkflowDialog& d) {
    return quorvan::DeployWorkflowDialogProbe::ui(d);
}

// Builds a worksheet whose single step loads /data/<name>.csv; nothing here creates that file. The
// sampling values are relied on later: copies_leave_open_worksheets_unchanged expects TOP and the
// app size of 50 to survive. Pass a node to give the worksheet a worker, and through it a region;
// without one the node stays null.
WorksheetManagerPtr open_worksheet(const QString& name, CloudNodePtr node = {}) {
    auto options = std::make_shared<SampleOptions>();
    options->sampling_method = QStringLiteral("TOP");
    options->sample_size_worker = 500;
    options->sample_size_app = 50;
    auto wsm = std::make_shared<WorksheetManager>(
        WorksheetManager::Options{.node = std::move(node), .sample_options = options});
    // The name is what a flow text refers to: "[sales, stock] >> report" can be read only while
    // open worksheets carry those names.
    wsm->ws()->ws_name = name;
    auto conn = std::make_shared<LocalFileConnConf>(QStringLiteral("/data/") + name +
                                                    QStringLiteral(".csv"));
    wsm->ws()->set_step_list({std::make_shared<Step>(
        StepType::LOAD,
        StepParams{{StepParam::CONN_CONF, QVariant::fromValue<ConnConfPtr>(conn)}})});
    return wsm;
}

// An empty list still writes the workflow_services entry, which is how the region without services
// is configured.
QJsonObject services(QJsonArray list) {
    return QJsonObject{{"workflow_services", list}};
}

// Returns the visible texts in combo order. The waiting checks call it again on each poll, so it
// has to read the combo afresh rather than keep a list.
QStringList items(QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// An item's data may hold either a region pointer or a region's hash key as text, so the stored
// type is tested before the value is read. Regions are compared by hash_key, not by address. With
// no match it returns -1, which as a combo index means that nothing is selected.
int region_index(QComboBox* combo, const CloudRegionPtr& region) {
    for (int i = 0; i < combo->count(); ++i) {
        const QVariant d = combo->itemData(i);
        if (d.metaType() == QMetaType::fromType<CloudRegionPtr>() && d.value<CloudRegionPtr>() &&
            d.value<CloudRegionPtr>()->hash_key() == region->hash_key())
            return i;
        if (d.metaType() == QMetaType::fromType<QString>() && d.toString() == region->hash_key())
            return i;
    }
    return -1;
}

// Joins the first two columns of the top-level rows, as in "1 sales" for order 1 and worksheet
// sales. Child rows are not visited. reads_shows_and_writes_flows splits the text at the blank to
// get the order back, so the separator matters there.
QStringList tree_rows(QAbstractItemView* view) {
    QStringList out;
    QAbstractItemModel* m = view->model();
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, 0).data().toString() + QLatin1Char(' ') +
                   m->index(r, 1).data().toString();
    return out;
}

using qvn_test::RecordingOpener;

} // namespace

// Qt Test runs initTestCase first, then the private slots in the order declared, then
// cleanupTestCase. The slots share one main window, the three regions and the open worksheet list,
// so a test that changes shared state has to put it back. A slot named like a test plus _data
// supplies that test's rows, and the test runs once for each row.
class TestDeployDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWin> main_;
    // win_ and statusbar_ are borrowed from main_, which owns the window. They must not be used
    // once cleanupTestCase has reset main_.
    QMainWindow* win_ = nullptr;
    QVNStatusBar* statusbar_ = nullptr;
    // The order of the two services is part of the tests: it is the order expected in the combos,
    // and "wf-main" is expected as the files dialog's first choice. Deployment tests also look for
    // their files under the service key.
    RegionFixture live_{{.extra_settings = services(
                             {QJsonObject{{"key", "wf-main"}, {"name", "Workflows"}},
                              QJsonObject{{"key", "wf-second"}, {"name", "Second workflows"}}})}};
    RegionFixture empty_{{.extra_settings = services({})}};
    // A bare TCP server that accepts connections but never replies, so a request sent to it stays
    // pending until the test aborts the socket.
    QTcpServer silent_;
    // Accepted sockets are appended and not removed, even after abort(), so a growing size means a
    // new connection. The sockets are children of silent_, so the pointers stay usable while the
    // server lives, and aborting one a second time does nothing.
    QList<QTcpSocket*> silent_peers_;
    // CloudRegions reads this list through the callback set in initTestCase. Changing it takes
    // effect in the tests together with reset_region_list() and refresh_regions(), as
    // no_region_fails_to_the_uncaught_error_handling does.
    QList<K8sConfigPtr> configs_;
    // Looked up once in initTestCase and kept for the whole run. Comparisons with what a dialog
    // holds go by hash_key, so the two need not be the same object.
    K8sRegionPtr live_region_, empty_region_, silent_region_;
    // The dialogs get this list through the active_wsm_list callback. Its order fixes the indices
    // used with the worksheet combo: 0 is the "Select worksheet" entry, 1 sales, 2 stock and 3
    // report. Tests that append a worksheet must restore the list.
    WorksheetManagerList open_;

    // Finds the listed region by its host URL, which is how a fixture is tied to the region object
    // the dialogs will offer. A null result is caught by the check in initTestCase.
    K8sRegionPtr listed(const QString& host_url) {
        for (const K8sRegionPtr& r : CloudRegions::get_k8s_regions())
            if (r->k8s_config()->host_url() == host_url)
                return r;
        return nullptr;
    }
    // Makes a node from a description alone; no worker is launched. That is enough for the tests
    // that need nothing but a worksheet whose node names a region.
    CloudNodePtr worker_in(const CloudRegionPtr& region) {
        return std::make_shared<CloudNode>(
            CloudNodeDesc{.instance_id = QStringLiteral("i-deploy"), .region = region});
    }
    // value(0) gives a null pointer on an empty list, where operator[] would assert.
    WorksheetManagerPtr sales() const { return open_.value(0); }

    // In a dialog made of `args`: the silent region, then the live one, whose list (`live`)
    // stays when the silent region's connections end and its late list is dropped.
    template <class Dialog, class... Args>
    void late_list_dropped(const QStringList& live, Args&&... args) {
        // The capture must exist before the dialog, because the proof that the late list was
        // dropped is a debug message logged while the dialog is open.
        qvn_test::LogCapture log;
        ModalCloser closer;
        Dialog dialog(std::forward<Args>(args)...);
        // Requests still waiting at the silent region end first: a refresh token renews once
        // at a time, so the dialog's renewal would wait for theirs.
        for (QTcpSocket* s : silent_peers_)
            s->abort();
        // Counted after the old connections were aborted and before the region is chosen. As the
        // list does not shrink, a larger size later means a connection that arrived after this
        // point.
        const qsizetype peers = silent_peers_.size();
        form(dialog)->region_combo->setCurrentIndex(
            region_index(form(dialog)->region_combo, silent_region_));
        // The switch to the live region must wait until the silent one has been contacted.
        // Switching sooner could leave no pending request, and so no late result to drop.
        QTRY_VERIFY_WITH_TIMEOUT(silent_peers_.size() > peers, 20000);
        form(dialog)->region_combo->setCurrentIndex(
            region_index(form(dialog)->region_combo, live_region_));
        // The live region's services must arrive while the silent region's request is still open.
        // This sets up the order under test: the request made first ends last.
        QTRY_COMPARE_WITH_TIMEOUT(items(form(dialog)->workflow_service_combo), live, 20000);
        // Each request that reaches the silent region ends at once (one waiting for another's
        // renewal comes only after it).
        const auto end_silent = [this] {
            // Runs on every poll, not once, since a new connection may appear after an earlier one
            // was aborted. It returns true so that the && in the wait goes on to look at the log.
            for (QTcpSocket* s : silent_peers_)
                s->abort();
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(
            end_silent() && log.messages("DEBUG").contains(
                                "Dropped the workflow services of a region no longer selected"),
            40000);
        // Compared again after the drop was logged: the earlier match shows that the live list
        // arrived, this one that the late result did not replace it.
        QCOMPARE(items(form(dialog)->workflow_service_combo), live);
        QVERIFY(closer.seen.isEmpty());
    }

private slots:
    void initTestCase() {
        // A headless main window whose open worksheets are the test's own.
        icons_glbl().reset_icons();
        // The window comes first because win_, the status bar and the later calls depend on it.
        // The regions follow, then the worksheets, and last the callback that hands the open
        // worksheets to the dialogs.
        main_ = qvn_test::make_main_win(true);
        qvn_test::skip_start_up_tasks(*main_);
        main_->turn_welcome_screen_off();
        win_ = main_.get();
        statusbar_ = main_->statusbar();
        win_->resize(900, 600);
        qvn_test::attach_desktop(win_);
        // Both fixtures must be running before login() and listed() use their host URLs.
        QVERIFY(live_.start());
        QVERIFY(empty_.start());
        // Listening without a port number lets the system choose a free one, so serverPort() means
        // something only after this call succeeds.
        QVERIFY(silent_.listen(QHostAddress::LocalHost));
        connect(&silent_, &QTcpServer::newConnection, this, [this] {
            // Takes all connections waiting at that moment; nextPendingConnection() returns null
            // when there are no more, which ends the loop.
            while (QTcpSocket* s = silent_.nextPendingConnection())
                silent_peers_ << s; // read nothing, answer nothing
        });
        const QString silent_url = QStringLiteral("http://127.0.0.1:%1").arg(silent_.serverPort());
        // Saved logins carry the account's user name, the first part of a deployment folder.
        const auto login = [](const RegionFixture& fixture) {
            // Logging in yields a configuration with a host, an email and a refresh token. A new
            // one is built from these with the user name "ana" added, and the deployment tests
            // expect that name in their paths, as in workflows/wf-main/ana/daily_sales.
            const K8sConfigPtr c = qvn_test::logged_in_region(fixture)->k8s_config();
            return std::make_shared<K8sConfig>(K8sConfigInit{.host_url = c->host_url(),
                                                             .email = c->email(),
                                                             .refresh_token = c->refresh_token(),
                                                             .username = "ana"});
        };
        // The silent region gets a made-up refresh token, since its server reads nothing. It also
        // has no user name, and no test deploys to it.
        configs_ = {login(live_), login(empty_),
                    std::make_shared<K8sConfig>(K8sConfigInit{.host_url = silent_url,
                                                              .email = "ana@example.org",
                                                              .refresh_token = "never-read"})};
        // The callback reads configs_ at the time of the call, so a test can swap the list without
        // installing a new source. The source must be set before the region list is reset and
        // refreshed, or the refresh would not see these three regions.
        CloudRegions::set_k8s_config_source([this] { return configs_; });
        CloudRegions::reset_region_list();
        CloudAppManagerProbe::refresh_regions(CloudAppManagerFactory::get_singleton());
        live_region_ = listed(live_.host_url());
        empty_region_ = listed(empty_.host_url());
        silent_region_ = listed(silent_url);
        // Stops the run here if a region is missing. Otherwise later tests would pass null regions
        // to the dialogs and fail in less obvious ways.
        QVERIFY(live_region_ && empty_region_ && silent_region_);
        open_ = {open_worksheet("sales"), open_worksheet("stock"), open_worksheet("report")};
        // The worksheet list is also read through a callback, so a worksheet appended to open_ by
        // a test is seen without registering the window again.
        app_status_glbl().set_main_win(
            main_.get(),
            {.window = win_, .statusbar = statusbar_, .active_wsm_list = [this] { return open_; }});
        win_->show();
    }
    void cleanupTestCase() {
        // Waiting requests to the silent region are ended before the app manager is dropped, and
        // the main window goes last. After this win_ and statusbar_ point to nothing usable.
        qvn_test::forget_desktop_region();
        for (QTcpSocket* s : silent_peers_)
            s->abort();
        CloudAppManagerFactory::drop_singleton();
        main_.reset();
    }

    // --- worksheet deploy dialog: options ---

    void options_data() {
        // The option and button columns name the same choice in two ways: the dialog's own option
        // value and the object name of the button that selects it.
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("view_code");
        QTest::addColumn<bool>("workflow_widgets");
        QTest::addColumn<QString>("template_name");
        QTest::addColumn<bool>("is_workflow");
        // The workflow and library rows share the template name PYTHON_LIB. Only the second half
        // of the pair, is_workflow, tells them apart, so get_selected_template() has to be
        // compared as a pair.
        QTest::newRow("workflow") << "AIRFLOW"
                                  << "deploy_option_workflow_button"
                                  << "Deploy Workflow to Production"
                                  << "<b>Workflow Automations</b> streamline" << false << true
                                  << "PYTHON_LIB" << true;
        QTest::newRow("notebook") << "JUPYTER"
                                  << "deploy_option_jupyter_button"
                                  << "Create Jupyter Notebook"
                                  << "<b>Jupyter Notebooks</b> offer" << true << false << "JUPYTER"
                                  << false;
        QTest::newRow("library") << "PYTHON_LIB"
                                 << "deploy_option_python_lib_button"
                                 << "Create Python Library"
                                 << "<b>Python libraries</b> allow" << true << false << "PYTHON_LIB"
                                 << false;
    }
    // Applies an option by a real button click, then checks everything that depends on it: title,
    // description, button styles, visible widgets and template.
    void options() {
        QFETCH(QString, option);
        QFETCH(QString, button);
        QFETCH(QString, title);
        QFETCH(QString, description);
        QFETCH(bool, view_code);
        QFETCH(bool, workflow_widgets);
        QFETCH(QString, template_name);
        QFETCH(bool, is_workflow);
        WSDeployDialog dialog(win_, sales(), "sales", "[sales, stock] >> report");
        dialog.show();
        // Advanced is opened first because isVisible() is false for a widget inside a hidden
        // frame, so the visibility checks below would say nothing.
        QTest::mouseClick(form(dialog)->advanced_button, Qt::LeftButton);
        QVERIFY(form(dialog)->advanced_frame->isVisible());
        // Start from another option, so the row is applied by the click.
        QTest::mouseClick(option == WSDeployDialog::AIRFLOW
                              ? form(dialog)->deploy_option_jupyter_button
                              : form(dialog)->deploy_option_workflow_button,
                          Qt::LeftButton);
        // Set to the opposite of the expected value, so the comparison after the click can pass
        // only if choosing the option changes the box.
        form(dialog)->view_exported_code_check->setChecked(!view_code);
        QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(dialog.current_deployment_option, option);
        QCOMPARE(dialog.windowTitle(), title);
        QVERIFY(form(dialog)->deploy_option_description_label->text().startsWith(description));
        QCOMPARE(form(dialog)->view_exported_code_check->isChecked(), view_code);
        // Goes through the buttons whose object name starts with deploy_option_. The chosen one
        // must carry the selected style and the others an empty one, so a style left over from the
        // option clicked before would fail.
        for (QPushButton* b :
             dialog.findChildren<QPushButton*>(QRegularExpression("^deploy_option_")))
            QCOMPARE(b->styleSheet(), b->objectName() == button
                                          ? WSDeployDialog::SELECTED_MODEL_BTN_STYLE
                                          : QString());
        // These widgets matter only to a workflow and are shown or hidden together. The casts are
        // needed because a braced list in a range-for must have elements of one type.
        for (QWidget* w : {static_cast<QWidget*>(form(dialog)->schedule_interval_combo),
                           static_cast<QWidget*>(form(dialog)->region_combo),
                           static_cast<QWidget*>(form(dialog)->workflow_service_combo),
                           static_cast<QWidget*>(form(dialog)->schedule_start_date_time_edit),
                           static_cast<QWidget*>(form(dialog)->task_dependency_line_edit),
                           static_cast<QWidget*>(form(dialog)->task_dependency_edit_button)})
            QCOMPARE(w->isVisible(), workflow_widgets);
        // The deployment name and the credentials box must stay visible for every option, unlike
        // the group above.
        QVERIFY(form(dialog)->deployment_name_edit->isVisible());
        QVERIFY(form(dialog)->save_cloud_credentials_check->isVisible());
        QCOMPARE(dialog.get_selected_template(), std::make_pair(template_name, is_workflow));
        // An option value the dialog does not know throws instead of falling back to one it does.
        QVERIFY_THROWS_EXCEPTION(NotImplementedError, dialog._on_deploy_option_select("ZIP"));
    }

    // Opened with an empty flow: the name is filled in, but there is neither a dependency text nor
    // a worksheet list yet. final_wsm_list must test false here, meaning that it is not set.
    void opens_as_a_workflow() {
        WSDeployDialog dialog(win_, sales(), "sales", "");
        QCOMPARE(form(dialog)->deployment_name_edit->text(), QStringLiteral("sales"));
        QCOMPARE(form(dialog)->task_dependency_line_edit->text(), QString());
        QCOMPARE(dialog.final_dag_flow, QString());
        QVERIFY(!dialog.final_wsm_list);
        // isVisibleTo(&dialog) asks whether the frame would show if the dialog did. The dialog is
        // not shown in this test, so isVisible() would be false whatever the state of the frame.
        QVERIFY(!form(dialog)->advanced_frame->isVisibleTo(&dialog));
        QVERIFY(!form(dialog)->view_exported_code_check->isChecked());
        // The token box only reports a choice, and starts off.
        QVERIFY(!form(dialog)->save_cloud_credentials_check->isChecked());
        QCOMPARE(form(dialog)->schedule_interval_combo->placeholderText(),
                 QStringLiteral("Select interval or write your cron value."));
        // Advanced opens and closes with its arrow.
        QTest::mouseClick(form(dialog)->advanced_button, Qt::LeftButton);
        QCOMPARE(form(dialog)->advanced_button->arrowType(), Qt::DownArrow);
        QVERIFY(dialog.advanced_options_on());
        QTest::mouseClick(form(dialog)->advanced_button, Qt::LeftButton);
        QCOMPARE(form(dialog)->advanced_button->arrowType(), Qt::RightArrow);
        QVERIFY(!form(dialog)->advanced_frame->isVisibleTo(&dialog));
    }

    // --- schedule ---

    void starts_yesterday_at_midnight_utc() {
        ModalCloser closer;
        WSDeployDialog dialog(win_, sales(), "sales", "");
        // The day is counted in UTC, since a local date can differ by one. At 01:00 on 10 May in a
        // zone three hours ahead, UTC is still at 22:00 on 9 May, so the start is 8 May 00:00 UTC
        // and not 9 May.
        const QDate yesterday = QDateTime::currentDateTimeUtc().date().addDays(-1);
        const double expected =
            double(QDateTime(yesterday, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch());
        QCOMPARE(dialog.get_selected_schedule_start_date_ts(), std::optional<double>(expected));
        // Without any choice by the user the dialog stands on Daily, so the getter gives a usable
        // interval at once.
        QCOMPARE(dialog.get_selected_schedule_interval(), std::optional<QString>("@daily"));
        // Other tests choose items by number and rely on this order: 0 is the prompt, 1 Once, 3
        // Daily, 6 Yearly and 7 Custom.
        QCOMPARE(items(form(dialog)->schedule_interval_combo),
                 (QStringList{"Please select interval", "Once", "Hourly", "Daily", "Weekly",
                              "Monthly", "Yearly", "Custom"}));
        QVERIFY(closer.seen.isEmpty());
    }

    void interval_getter_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("commit");
        QTest::addColumn<QString>("expected"); // "<none>" for none
        QTest::newRow("once") << 1 << "" << false << "@once";
        QTest::newRow("yearly") << 6 << "" << false << "@yearly";
        // What the user typed counts, committed or not; a preset only while its name stands.
        QTest::newRow("typed over daily, not committed")
            << 3 << "*/2 * * * *" << false << "*/2 * * * *";
        QTest::newRow("daily retyped") << 3 << "Daily" << false << "@daily";
        QTest::newRow("placeholder, nothing typed") << 0 << "" << false << "<none>";
        QTest::newRow("placeholder, text typed") << 0 << "*/15 * * * *" << false << "*/15 * * * *";
        QTest::newRow("typed and committed") << 3 << "30 6 * * MON" << true << "30 6 * * MON";
    }
    void interval_getter() {
        QFETCH(int, index);
        QFETCH(QString, typed);
        QFETCH(bool, commit);
        QFETCH(QString, expected);
        WSDeployDialog dialog(win_, sales(), "sales", "");
        auto* combo = form(dialog)->schedule_interval_combo;
        combo->setCurrentIndex(index);
        // The prompt's own text is cleared, so the rows for index 0 start from an empty field and
        // what is typed is the whole value.
        if (index == 0)
            combo->setEditText(QString());
        if (!typed.isEmpty()) {
            // Selecting the text first makes the typed keys replace the preset's name; otherwise
            // they would be added to it.
            combo->lineEdit()->selectAll();
            QTest::keyClicks(combo->lineEdit(), typed);
        }
        // Enter makes the editable combo add the text as a new item: the 8 listed entries become 9
        // and the new one has index 8. It carries no item data, so the getter has to take the
        // interval from the text.
        if (commit) {
            QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
            QCOMPARE(combo->count(), 9);
            QCOMPARE(combo->itemData(8), QVariant());
        }
        const auto got = dialog.get_selected_schedule_interval();
        QCOMPARE(got.value_or(QStringLiteral("<none>")), expected);
    }

    // Custom puts the sample in, asks once, and Yes opens the help page in the system browser
    // (the desktop's xdg-open); No opens nothing.
    void custom_interval() {
        // One opener serves both blocks, so its record covers the Yes and the No dialogs together
        // and the total at the end can be checked.
        RecordingOpener opener;
        {
            // The closer must exist before Custom is chosen: the question box is modal and runs
            // inside setCurrentIndex(), which returns only once the box has been answered.
            ModalCloser yes(ModalCloser::click(QMessageBox::Yes));
            WSDeployDialog dialog(win_, sales(), "sales", "");
            form(dialog)->schedule_interval_combo->setCurrentIndex(7);
            QCOMPARE(yes.seen.size(), 1);
            QCOMPARE(yes.seen[0].title, QStringLiteral("Custom CRON interval"));
            QVERIFY(yes.seen[0].text.startsWith("You can define a custom schedule interval"));
            QCOMPARE(yes.seen[0].default_button, QMessageBox::Yes);
            QCOMPARE(dialog.get_selected_schedule_interval(),
                     std::optional<QString>("0 2 * * THU"));
            // The help page is opened by a separate process, so its record may appear some time
            // after the box has closed.
            QTRY_COMPARE_WITH_TIMEOUT(opener.opened().size(), 1, 30000);
            const QUrl opened(opener.opened().first());
            // The page address carries the cron text as its fragment with blanks turned into
            // underscores: "0 2 * * THU" becomes "0_2_*_*_THU". The rest must equal the address
            // from the preferences.
            QCOMPARE(opened.fragment(), QStringLiteral("0_2_*_*_THU"));
            QCOMPARE(opened.toString(QUrl::RemoveFragment),
                     app_prefs_glbl().help__cron_help_page_url());
            // Custom again asks nothing; another item then Custom asks again.
            form(dialog)->schedule_interval_combo->setCurrentIndex(7);
            // Index 7 is already current, and QComboBox reports a change only when the index
            // really changes. Going through Hourly, index 2, makes the next choice of Custom a
            // change again.
            QCOMPARE(yes.seen.size(), 1);
            form(dialog)->schedule_interval_combo->setCurrentIndex(2);
            form(dialog)->schedule_interval_combo->setCurrentIndex(7);
            QCOMPARE(yes.seen.size(), 2);
            QTRY_COMPARE_WITH_TIMEOUT(opener.opened().size(), 2, 30000);
        }
        {
            ModalCloser no(ModalCloser::click(QMessageBox::No));
            WSDeployDialog dialog(win_, sales(), "sales", "");
            form(dialog)->schedule_interval_combo->setCurrentIndex(7);
            QCOMPARE(no.seen.size(), 1);
            // Answering No still leaves the sample in the field; the answer decides only about the
            // help page.
            QCOMPARE(dialog.get_selected_schedule_interval(),
                     std::optional<QString>("0 2 * * THU"));
            form(dialog)->schedule_interval_combo->lineEdit()->selectAll();
            QTest::keyClicks(form(dialog)->schedule_interval_combo->lineEdit(), "0 3 1 * *");
            QCOMPARE(dialog.get_selected_schedule_interval(), std::optional<QString>("0 3 1 * *"));
        }
        // An opener started now writes after any the No answer might have started.
        QProcess::startDetached(QStandardPaths::findExecutable(QStringLiteral("xdg-open")),
                                {QStringLiteral("http://marker/")});
        // Waiting for the marker gives a page opened by mistake time to be recorded. The total of
        // 3 is then the two pages opened after Yes plus the marker; a fourth entry would mean that
        // No had opened one.
        QTRY_VERIFY_WITH_TIMEOUT(opener.opened().contains("http://marker/"), 30000);
        QCOMPARE(opener.opened().size(), 3);
    }

    // --- checks on OK ---

    void cron_validator_data() {
        // Rows for a five-field check: minute, hour, day of month, month, weekday. Each field has
        // its own range, so 24 is refused as an hour and 0 as a day of the month, while weekday
        // accepts 7 as well as 0 for Sunday.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("thursdays") << "0 2 * * THU" << true;
        QTest::newRow("lower-case names") << "0 2 * jan,feb mon-fri" << true;
        QTest::newRow("every quarter hour") << "*/15 * * * *" << true;
        QTest::newRow("ranges and lists") << "0,30 8-18 1-15 1-12 1-5" << true;
        QTest::newRow("range with step") << "0-30/10 * * * *" << true;
        QTest::newRow("sunday as 7") << "0 0 * * 7" << true;
        // The question mark is refused like other bad text, but ok_checks expects the dialog to
        // give it a message of its own.
        QTest::newRow("question mark") << "0 2 * * ?" << false;
        QTest::newRow("six fields") << "0 0 2 * * THU" << false;
        QTest::newRow("four fields") << "0 2 * *" << false;
        QTest::newRow("words") << "every day" << false;
        QTest::newRow("minute too large") << "60 * * * *" << false;
        QTest::newRow("hour too large") << "0 24 * * *" << false;
        QTest::newRow("day zero") << "0 0 0 * *" << false;
        // Both ends of 9-5 are legal hours, but a range has to run upwards, so checking the
        // numbers one by one would not be enough.
        QTest::newRow("reversed range") << "0 9-5 * * *" << false;
        QTest::newRow("zero step") << "*/0 * * * *" << false;
        QTest::newRow("empty list entry") << "0, * * * *" << false;
        QTest::newRow("unknown name") << "0 2 * * THUR" << false;
        QTest::newRow("empty") << "" << false;
        // Typed as a custom value, a preset is read as the region reads it.
        QTest::newRow("daily preset") << "@daily" << true;
        QTest::newRow("yearly preset") << "@yearly" << true;
        QTest::newRow("unknown preset") << "@fortnightly" << false;
    }
    void cron_validator() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(is_valid_cron_expression(text), valid);
    }

    // Tries OK with an option, a preset index and a text. An empty refusal means that the dialog
    // must close as accepted; otherwise the column holds the complete text of the error box.
    void ok_checks_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("refusal"); // empty when accepted
        QTest::newRow("preset") << "AIRFLOW" << 1 << ""
                                << "";
        // The prompt with no text is accepted for a workflow, so a missing schedule is not an
        // error; only a text that cannot be read is.
        QTest::newRow("placeholder") << "AIRFLOW" << 0 << ""
                                     << "";
        QTest::newRow("sample") << "AIRFLOW" << 7 << "0 2 * * THU"
                                << "";
        QTest::newRow("steps") << "AIRFLOW" << 7 << "*/15 * * * *"
                               << "";
        QTest::newRow("question mark")
            << "AIRFLOW" << 7 << "0 2 * * ?"
            << "Your cron value: '0 2 * * ?' is not valid.\n\nPlease consider replacing ? with *";
        QTest::newRow("words")
            << "AIRFLOW" << 7 << "every day"
            << "Your cron value: 'every day' is not valid.\n\nPlease check again";
        // The same words that are refused for a workflow pass for a notebook: the interval is
        // checked only where it will be used.
        QTest::newRow("words, notebook") << "JUPYTER" << 7 << "every day"
                                         << "";
        // Typed over the preset the dialog opens with, without Enter.
        QTest::newRow("typed over daily") << "AIRFLOW" << 3 << "*/2 * * * *"
                                          << "";
        QTest::newRow("words over daily")
            << "AIRFLOW" << 3 << "every two minutes"
            << "Your cron value: 'every two minutes' is not valid.\n\nPlease check again";
    }
    void ok_checks() {
        QFETCH(QString, option);
        QFETCH(int, index);
        QFETCH(QString, text);
        QFETCH(QString, refusal);
        ModalCloser closer;
        WSDeployDialog dialog(win_, sales(), "sales", "");
        dialog.show();
        form(dialog)->schedule_interval_combo->setCurrentIndex(index);
        if (index == 0)
            form(dialog)->schedule_interval_combo->setEditText(QString());
        // setEditText() changes the text but not the index, the state left when a user types over
        // an item without pressing Enter.
        if (!text.isEmpty())
            form(dialog)->schedule_interval_combo->setEditText(text);
        dialog._on_deploy_option_select(option);
        // Choosing index 7 has already brought up the Custom question. Clearing the record here
        // leaves only boxes caused by OK to be counted.
        closer.seen.clear();
        QTest::mouseClick(form(dialog)->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        if (refusal.isEmpty()) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(closer.seen.isEmpty());
            // In the notebook row the getter still returns "every day". It reports the text as it
            // stands; refusing bad text is the job of the check on OK.
            if (index != 0 && !text.isEmpty())
                QCOMPARE(dialog.get_selected_schedule_interval(), std::optional<QString>(text));
        } else {
            // A refused OK must leave the dialog open with exactly one box shown, so the user can
            // correct the value.
            QVERIFY(dialog.isVisible());
            QCOMPARE(closer.seen.size(), 1);
            QCOMPARE(closer.seen[0].text, refusal);
            QCOMPARE(closer.seen[0].title, QStringLiteral("Error"));
        }
    }

    void help_boxes() {
        ModalCloser closer;
        WSDeployDialog dialog(win_, sales(), "sales", "");
        dialog.show();
        QTest::mouseClick(form(dialog)->advanced_button, Qt::LeftButton);
        QTest::mouseClick(form(dialog)->schedule_interval_help_button, Qt::LeftButton);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen[0].title, QStringLiteral("Help"));
        // The box shows the button's tool tip, so changing the tool tip changes the help text too.
        QCOMPARE(closer.seen[0].text, form(dialog)->schedule_interval_help_button->toolTip());
        // The task dependency button adds no message box, which is why the count stays at 1 after
        // this click.
        QTest::mouseClick(form(dialog)->task_dependency_help_button, Qt::LeftButton);
        QCOMPARE(closer.seen.size(), 1);
    }

    // --- region and workflow service ---

    void worker_region_preselected() {
        // Follows one choice of region from start to end: preselected through the worker, services
        // loading, a service chosen, and the region taken back.
        ModalCloser closer;
        WSDeployDialog dialog(win_, open_worksheet("sales", worker_in(live_region_)), "sales", "");
        QCOMPARE(form(dialog)->region_combo->currentIndex(),
                 region_index(form(dialog)->region_combo, live_region_));
        // The services arrive asynchronously, so this must be checked before any waiting call lets
        // the event loop deliver them.
        QCOMPARE(items(form(dialog)->workflow_service_combo), QStringList{"Loading.."});
        QTRY_COMPARE_WITH_TIMEOUT(
            items(form(dialog)->workflow_service_combo),
            (QStringList{"Generate files only", "Workflows", "Second workflows"}), 20000);
        // The first entry, "Generate files only", is a choice without a service, so the key is
        // empty. Service entries therefore start at index 1, and index 2 below is wf-second.
        QCOMPARE(dialog.selected_workflow_service_key(), std::nullopt);
        form(dialog)->workflow_service_combo->setCurrentIndex(2);
        QCOMPARE(dialog.selected_workflow_service_key(), std::optional<QString>("wf-second"));
        QCOMPARE(dialog.selected_region()->hash_key(), live_region_->hash_key());
        // Index 0 is the entry without a region. Choosing it must empty the service list as well,
        // or a key from the old region could still be returned.
        form(dialog)->region_combo->setCurrentIndex(0);
        QCOMPARE(form(dialog)->workflow_service_combo->count(), 0);
        QVERIFY(!dialog.selected_region());
        QCOMPARE(dialog.selected_workflow_service_key(), std::nullopt);
        QVERIFY(closer.seen.isEmpty());
    }

    void no_worker_no_search() {
        WSDeployDialog dialog(win_, sales(), "sales", "");
        QCOMPARE(form(dialog)->region_combo->currentIndex(), 0);
        QCOMPARE(items(form(dialog)->workflow_service_combo),
                 QStringList{"Please select a Quorvan AI region"});
        QVERIFY(!dialog.selected_region());
        // The flag is still set because no search has run. It lets the first search end without a
        // warning, so opening the dialog alone must not use it up.
        QVERIFY(dialog.is_initial_workflow_service_search);
    }

    // An empty result shows the same text in the combo every time, but a warning box only from the
    // second search on. The first search starts by itself from the worker's region, not from a
    // choice of the user.
    void first_empty_search_is_silent() {
        ModalCloser closer;
        WSDeployDialog dialog(win_, open_worksheet("sales", worker_in(empty_region_)), "sales", "");
        const QStringList none{"No workflow service found. Files will be generated only."};
        QTRY_COMPARE_WITH_TIMEOUT(items(form(dialog)->workflow_service_combo), none, 20000);
        QVERIFY(closer.seen.isEmpty());
        form(dialog)->region_combo->setCurrentIndex(
            region_index(form(dialog)->region_combo, live_region_));
        // Waits for the live region's three entries, so that its search has ended before the empty
        // region is chosen again and the next result is known to be that region's.
        QTRY_COMPARE_WITH_TIMEOUT(form(dialog)->workflow_service_combo->count(), 3, 20000);
        form(dialog)->region_combo->setCurrentIndex(
            region_index(form(dialog)->region_combo, empty_region_));
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, 20000);
        QCOMPARE(closer.seen[0].text,
                 QStringLiteral("There is no workflow service defined or you do not have the "
                                "necessary permissions to use any.\nPlease contact your system "
                                "administrator for assistance."));
        QCOMPARE(items(form(dialog)->workflow_service_combo), none);
    }

    // A region that never answers, then the live one: the live list stays when the first ends.
    void late_list_of_another_region_dropped() {
        // Three entries are expected: this dialog puts "Generate files only" before the region's
        // two services.
        late_list_dropped<WSDeployDialog>({"Generate files only", "Workflows", "Second workflows"},
                                          win_, sales(), "sales", "");
    }

    // --- task dependency dialog ---

    void reads_shows_and_writes_flows_data() {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("written");
        QTest::newRow("side by side")
            << "[sales, stock] >> report" << QStringList{"1 sales", "1 stock", "2 report"}
            << "[sales, stock] >> report";
        // In "[sales >> stock, report]" sales and report have nothing before them and get stage 1;
        // stock follows sales and gets stage 2. Writing goes by stage, so the text becomes
        // "[sales, report] >> stock" and stock now also waits for report.
        QTest::newRow("nested") << "[sales >> stock, report]"
                                << QStringList{"1 sales", "1 report", "2 stock"}
                                << "[sales, report] >> stock";
        QTest::newRow("empty") << "" << QStringList{} << "";
    }
    void reads_shows_and_writes_flows() {
        QFETCH(QString, flow);
        QFETCH(QStringList, rows);
        QFETCH(QString, written);
        std::unique_ptr<TaskDependencyDialog> made;
        // Constructing the dialog reads the flow and may throw. Catching it here reports the
        // exception's text as this row's failure. The pointer is needed because the dialog must
        // outlive the try block.
        try {
            made = std::make_unique<TaskDependencyDialog>(win_, flow, nullptr);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        TaskDependencyDialog& dialog = *made;
        QCOMPARE(tree_rows(dialog.task_dependency_tree_view), rows);
        QCOMPARE(form(dialog)->add_edit_controls_groupbox->title(), QStringLiteral("Add Task"));
        QCOMPARE(form(dialog)->worksheet_select_combo->currentText(),
                 QStringLiteral("Select worksheet"));
        // The order offered for a new task is the highest one plus 1. The rows are sorted, so the
        // last holds the highest: "2 report" gives 3, and an empty flow gives 1.
        QCOMPARE(form(dialog)->execution_order_line_edit->text(),
                 QString::number(rows.isEmpty() ? 1 : rows.last().section(' ', 0, 0).toInt() + 1));
        const auto [wsm_list, text] = dialog.get_final_dag_details();
        QCOMPARE(text, written);
        QCOMPARE(wsm_list.size(), rows.size());
        // The same flow opens again.
        TaskDependencyDialog again(win_, text, nullptr);
        // The rewritten text must be readable again and keep the number of tasks, since a flow
        // saved from one dialog is the input of the next.
        QCOMPARE(tree_rows(again.task_dependency_tree_view).size(), rows.size());
    }

    void unknown_task_refused() {
        // No open worksheet is called stocks, so the constructor throws and no dialog is left with
        // part of the flow.
        QVERIFY_THROWS_EXCEPTION(ValueError,
                                 TaskDependencyDialog(win_, "sales >> stocks", nullptr));
    }

    // Each copy's load step takes its task's sampling; the open worksheets keep theirs.
    void copies_leave_open_worksheets_unchanged() {
        // Both the pointer and its contents are kept for comparison. A changed dictionary would
        // reveal an edit made in place, which the pointer alone would miss; a changed pointer
        // would reveal a replaced object with equal contents.
        const ConnConfPtr before = sales()->ws()->load_step_conn_conf();
        const QVariantMap before_dict = before->to_dict();
        TaskDependencyDialog dialog(win_, "[sales, stock] >> report", nullptr);
        const QString sales_key = dialog.task_keys.first();
        // The change is made in the task's own options, not the worksheet's. RANDOM and 7 must
        // reach the copy's load step, while the worksheet keeps TOP and 500.
        dialog.task_list_dict.find(sales_key)->sample_options->sampling_method = "RANDOM";
        dialog.task_list_dict.find(sales_key)->sample_options->sample_size_worker = 7;
        const auto [wsm_list, text] = dialog.get_final_dag_details();
        QCOMPARE(wsm_list.size(), 3);
        QVERIFY(wsm_list[0]->ws() != sales()->ws());
        QCOMPARE(wsm_list[0]->get_code_friendly_ws_name(), QStringLiteral("sales"));
        const ConnConfPtr copied = wsm_list[0]->ws()->load_step_conn_conf();
        QCOMPARE(copied->sampling_method, std::optional<QString>("RANDOM"));
        QCOMPARE(copied->sample_size, std::optional<qint64>(7));
        // The app sample size was not changed in the task, so the copy has the 50 that
        // open_worksheet() set. This shows that the other options are carried over too.
        QCOMPARE(copied->sample_size_app, std::optional<qint64>(50));
        QCOMPARE(sales()->ws()->load_step_conn_conf(), before);
        QCOMPARE(sales()->ws()->load_step_conn_conf()->to_dict(), before_dict);
        QCOMPARE(sales()->ws()->sample_options->sampling_method, std::optional<QString>("TOP"));
    }

    // The worksheet row stands as the form builds it: the box sized by its contents, the
    // sampling description on one line.
    void worksheet_row_as_the_form_builds_it() {
        TaskDependencyDialog dialog(win_, "", nullptr);
        dialog.show();
        // The properties are read after the dialog has been shown, so a change made while showing
        // it would be noticed as well.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QComboBox* box = form(dialog)->worksheet_select_combo;
        QCOMPARE(box->sizeAdjustPolicy(), QComboBox::AdjustToContentsOnFirstShow);
        QCOMPARE(box->minimumContentsLength(), 0);
        QCOMPARE(box->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QVERIFY(!form(dialog)->sampling_short_description_label->wordWrap());
    }

    // Takes the dialog through adding, editing and deleting tasks in one sequence. The later steps
    // depend on the rows left by the earlier ones, so their order matters.
    void orders_and_states() {
        ModalCloser closer;
        TaskDependencyDialog dialog(win_, "", nullptr);
        dialog.show();
        // ws is an index in the worksheet combo, so 1 is sales, 2 stock and 3 report. The order is
        // passed as text, as the user would type it.
        const auto add = [&](int ws, const QString& order) {
            form(dialog)->worksheet_select_combo->setCurrentIndex(ws);
            form(dialog)->execution_order_line_edit->setText(order);
            QTest::mouseClick(form(dialog)->add_button, Qt::LeftButton);
        };
        add(1, "2");
        add(2, "5");
        add(3, "5");
        add(1, "9");
        QVERIFY(closer.seen.isEmpty());
        QCOMPARE(tree_rows(dialog.task_dependency_tree_view),
                 (QStringList{"2 sales", "5 stock", "5 report", "9 sales"}));
        // The highest order in use is 9, so 10 is offered next; the gaps at 1, 3, 4 and so on are
        // not filled.
        QCOMPARE(form(dialog)->execution_order_line_edit->text(), QStringLiteral("10"));
        // Orders 2, 5, 5, 9: three stages, the worksheet added twice standing twice.
        QCOMPARE(dialog.get_final_dag_details().second,
                 QStringLiteral("sales >> [stock, report] >> sales"));
        QCOMPARE(dialog.get_final_dag_details().first.size(), 4);
        // A row clicked is edited; Update keeps its place.
        auto* view = dialog.task_dependency_tree_view;
        // visualRect() gives the cell in viewport coordinates, so the click has to go to the
        // viewport and not to the view itself.
        const QRect second = view->visualRect(view->model()->index(1, 1));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, second.center());
        QCOMPARE(form(dialog)->add_edit_controls_groupbox->title(), QStringLiteral("Edit Task"));
        QVERIFY(form(dialog)->update_button->isVisible());
        QVERIFY(form(dialog)->delete_button->isVisible());
        QVERIFY(!form(dialog)->add_button->isVisible());
        QCOMPARE(form(dialog)->worksheet_select_combo->currentText(), QStringLiteral("stock"));
        QCOMPARE(form(dialog)->execution_order_line_edit->text(), QStringLiteral("5"));
        form(dialog)->execution_order_line_edit->setText("1");
        QTest::mouseClick(form(dialog)->update_button, Qt::LeftButton);
        // Moving stock from 5 to 1 puts it first in the tree, which sorts by order.
        QCOMPARE(tree_rows(dialog.task_dependency_tree_view),
                 (QStringList{"1 stock", "2 sales", "5 report", "9 sales"}));
        // The worksheet list goes by when a task was added, not by its order: stock was added
        // second and stays at index 1, although it is now the tree's first row.
        QCOMPARE(dialog.get_final_dag_details().first[1]->get_code_friendly_ws_name(),
                 QStringLiteral("stock"));
        QCOMPARE(form(dialog)->add_edit_controls_groupbox->title(), QStringLiteral("Add Task"));
        // Update must also clear the selection; the form is back in its adding state, and a row
        // still marked would suggest that it is being edited.
        QVERIFY(!view->selectionModel()->hasSelection());
        // Delete the highest: the next order follows the new highest.
        const QRect last = view->visualRect(view->model()->index(3, 1));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, last.center());
        QTest::mouseClick(form(dialog)->delete_button, Qt::LeftButton);
        QCOMPARE(tree_rows(dialog.task_dependency_tree_view),
                 (QStringList{"1 stock", "2 sales", "5 report"}));
        // With the task at order 9 gone, the highest is 5 and the next order falls back from 10 to
        // 6.
        QCOMPARE(form(dialog)->execution_order_line_edit->text(), QStringLiteral("6"));
        // Add without a worksheet stores nothing.
        form(dialog)->worksheet_select_combo->setCurrentIndex(0);
        QTest::mouseClick(form(dialog)->add_button, Qt::LeftButton);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen[0].text, QStringLiteral("Select Worksheet"));
        // The three tasks left after the deletion are still there, so the refused Add neither
        // added nor removed one.
        QCOMPARE(dialog.task_list_dict.size(), 3);
    }

    // Only plain digits are read; anything else is stage 1, without a word.
    void order_field_data() {
        // Gives the typed text and the order stored for it. "007" is read as 7 and "0" is kept as
        // 0, so zero is a valid stage and not a sign of failure. " 3" has a digit but also a
        // blank, so it becomes 1.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("stored");
        QTest::newRow("leading zeros") << "007" << 7;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("twelve") << "12" << 12;
        QTest::newRow("leading blank") << " 3" << 1;
        QTest::newRow("empty") << "" << 1;
        QTest::newRow("negative") << "-2" << 1;
        QTest::newRow("decimal") << "2.5" << 1;
        QTest::newRow("letters") << "abc" << 1;
    }
    void order_field() {
        QFETCH(QString, typed);
        QFETCH(int, stored);
        ModalCloser closer;
        TaskDependencyDialog dialog(win_, "", nullptr);
        // A worksheet is chosen first because Add without one is refused, and the order field
        // would then not be reached.
        form(dialog)->worksheet_select_combo->setCurrentIndex(2);
        form(dialog)->execution_order_line_edit->setText(typed);
        QTest::mouseClick(form(dialog)->add_button, Qt::LeftButton);
        QCOMPARE(dialog.task_list_dict.size(), 1);
        QCOMPARE(dialog.task_list_dict.first().execution_order, stored);
        QVERIFY(closer.seen.isEmpty());
    }

    // A second open worksheet with the same code-friendly name cannot become a task.
    void shared_name_refused() {
        ModalCloser closer;
        const auto saved = open_;
        // Appended before the dialog is made, so the second sales is in its combo at index 4,
        // after the entry for no worksheet and the three usual ones.
        open_ << open_worksheet("sales");
        TaskDependencyDialog dialog(win_, "", nullptr);
        form(dialog)->worksheet_select_combo->setCurrentIndex(4);
        QTest::mouseClick(form(dialog)->add_button, Qt::LeftButton);
        // Restored before the checks: a failing check returns from the test at once and would
        // leave the extra worksheet open for the tests that follow.
        open_ = saved;
        QVERIFY(dialog.task_list_dict.isEmpty());
        QCOMPARE(closer.seen.size(), 1);
        QVERIFY(closer.seen[0].text.contains("\"sales\""));
    }

    // --- workflow-files dialog ---

    void worker_folder_fixes_the_region() {
        ModalCloser closer;
        DeployWorkflowDialog dialog(win_);
        QCOMPARE(form(dialog)->region_combo->currentIndex(), 0);
        QCOMPARE(form(dialog)->workflow_service_combo->count(), 0);
        // What the replaced picker will return. The lambda captures it by reference, so the test
        // sets it before a click to play a worker folder, a local folder or a cancelled choice.
        std::shared_ptr<scout::Explore2ResultBase> next;
        // folder_picker() returns a reference to a picker shared by the whole class, so the
        // replacement affects every such dialog until the saved one is put back.
        auto saved = DeployWorkflowDialog::folder_picker();
        DeployWorkflowDialog::folder_picker() = [&next](QWidget*, const scout::Explore2Task& task) {
            // A failing QCOMPARE executes a plain return, which would not compile in a lambda that
            // returns a result. The inner lambda returns nothing, so the macro can be used there.
            [&] {
                QCOMPARE(task.ok_button_text, QStringLiteral("Select workflow files directory"));
            }();
            return next;
        };
        const CloudNodePtr worker = worker_in(live_region_);
        // A folder on a worker comes with its node and region. The dialog takes the key from the
        // last part of the path, so "/data/flows/daily_sales" gives "daily_sales".
        next = std::make_shared<scout::Explore2Result>(
            std::make_shared<WorkerFileConnConf>("/data/flows/daily_sales"), live_region_,
            scout::Explore2ResultOptions{.node = worker});
        QTest::mouseClick(form(dialog)->workflow_files_location_tool_button, Qt::LeftButton);
        QCOMPARE(dialog.workflow_files_dir(), QStringLiteral("/data/flows/daily_sales"));
        QCOMPARE(dialog.workflow_key(), QStringLiteral("daily_sales"));
        QCOMPARE(dialog.selected_node(), worker);
        // The region is locked while the folder is on a worker, since the worker's region decides
        // it.
        QVERIFY(!form(dialog)->region_combo->isEnabled());
        QCOMPARE(dialog.selected_region()->hash_key(), live_region_->hash_key());
        // This dialog has no entry for files only, so the first service is current as soon as the
        // list arrives and its key is wf-main.
        QTRY_COMPARE_WITH_TIMEOUT(items(form(dialog)->workflow_service_combo),
                                  (QStringList{"Workflows", "Second workflows"}), 20000);
        QCOMPARE(dialog.workflow_service_key(), std::optional<QString>("wf-main"));

        // A local folder ending with a separator: no key, the region to choose again.
        QTemporaryDir local;
        // Nothing follows the last "/" of this path, so the derived key is empty. The result has
        // no region or node, which must unlock the region and clear what the worker folder had
        // set.
        next = std::make_shared<scout::Explore2Result>(
            std::make_shared<LocalFileConnConf>(local.path() + "/"), nullptr);
        QTest::mouseClick(form(dialog)->workflow_files_location_tool_button, Qt::LeftButton);
        QCOMPARE(dialog.workflow_key(), QString());
        QVERIFY(!dialog.selected_node());
        QVERIFY(form(dialog)->region_combo->isEnabled());
        QCOMPARE(form(dialog)->region_combo->currentIndex(), 0);
        QCOMPARE(form(dialog)->workflow_service_combo->count(), 0);

        // Cancelled: nothing changes.
        next = nullptr;
        QTest::mouseClick(form(dialog)->workflow_files_location_tool_button, Qt::LeftButton);
        QCOMPARE(dialog.workflow_files_dir(), local.path() + "/");
        // Tests that run later need the real picker; folder_chosen_in_the_explorer opens it.
        DeployWorkflowDialog::folder_picker() = saved;
        QVERIFY(closer.seen.isEmpty());
    }

    // The folder button opens the real explorer: the user clicks a local folder's row and
    // presses its OK; the folder and its name come back to the dialog.
    void folder_chosen_in_the_explorer() {
        const QString samples = QDir::homePath() + QStringLiteral("/quorvan/samples/data");
        const QString folder = samples + QStringLiteral("/nightly_flows");
        // The folder must exist before the explorer opens, so that its row can be found in the
        // tree.
        qvn_test::make_file(folder + QStringLiteral("/nightly.py"), "print('nightly')\n");
        DeployWorkflowDialog dialog(win_);
        dialog.show();
        // The explorer may hold several widgets with the same object name, so findChild() could
        // return a hidden one. This returns the first that is visible, or null if there is none.
        const auto visible = [](QWidget* parent, const QString& name) -> QWidget* {
            for (QWidget* w : parent->findChildren<QWidget*>(name))
                if (w->isVisible())
                    return w;
            return nullptr;
        };
        QStringList explorers;
        QString key_shown;
        // The explorer is modal: the click on the folder button does not return until it has
        // closed. All work inside the explorer therefore has to happen in this callback, and
        // results are kept in the variables declared above it.
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* explorer = qobject_cast<scout::ScoutDialog*>(w);
            QVERIFY2(explorer, qPrintable(w->windowTitle()));
            explorers << explorer->explore2_task->ok_button_text;
            scout::ScoutTreeNavWidget* tree = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    // Reset and searched again on every poll, because the tree may appear, or its
                    // rows may load, after the first try. The wait ends once a visible tree has a
                    // row for the folder.
                    tree = nullptr;
                    for (auto* t : explorer->findChildren<scout::ScoutTreeNavWidget*>())
                        if (t->isVisible())
                            tree = t;
                    return tree && qvn_test::tree_index(*tree, folder).isValid();
                }(),
                30000);
            qvn_test::click_tree_row(*tree, folder);
            auto* key = qobject_cast<QLineEdit*>(visible(explorer, "selected_key_line_edit"));
            auto* buttons = qobject_cast<QDialogButtonBox*>(visible(explorer, "button_box"));
            // A failed check here leaves only the callback, not the test; the comparisons after
            // the click then see the missing values.
            QVERIFY(key && buttons);
            // Copied before OK is pressed, since the explorer and its line edit cannot be read
            // after it has closed.
            key_shown = key->text();
            QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        QTest::mouseClick(form(dialog)->workflow_files_location_tool_button, Qt::LeftButton);
        QCOMPARE(explorers, QStringList{"Select workflow files directory"});
        QCOMPARE(key_shown, folder);
        QCOMPARE(closer.seen.size(), 1); // the explorer alone: no warning box
        QCOMPARE(dialog.workflow_files_dir(), folder);
        QCOMPARE(dialog.workflow_key(), QStringLiteral("nightly_flows"));
        QVERIFY(!dialog.selected_node());
        QVERIFY(form(dialog)->region_combo->isEnabled());
    }

    // Fills in the dialog one field at a time and presses OK after each. This fixes the order of
    // the checks: folder, region, service, key.
    void ok_refusals() {
        ModalCloser closer;
        DeployWorkflowDialog dialog(win_);
        dialog.show();
        // Returns the text of the first box that OK caused, or an empty string if there was none.
        // Clearing the record first keeps answers from earlier presses out.
        const auto press_ok = [&] {
            closer.seen.clear();
            QTest::mouseClick(form(dialog)->buttonBox->button(QDialogButtonBox::Ok),
                              Qt::LeftButton);
            return closer.seen.isEmpty() ? QString() : closer.seen[0].text;
        };
        QCOMPARE(press_ok(), QStringLiteral("Please select workflow files location"));
        // The path is written straight into the field. The key stays empty then, which the later
        // refusal for a missing key depends on; choosing through the picker would have filled it.
        form(dialog)->workflow_files_location_line_edit->setText("/data/flows/x");
        QCOMPARE(press_ok(), QStringLiteral("Please select a Quorvan AI region"));
        form(dialog)->region_combo->setCurrentIndex(
            region_index(form(dialog)->region_combo, live_region_));
        // Pressed right after the region was chosen, before its services have arrived, so a list
        // still loading counts as no service.
        QCOMPARE(press_ok(), QStringLiteral("Please select a workflow service"));
        QTRY_COMPARE_WITH_TIMEOUT(form(dialog)->workflow_service_combo->count(), 2, 20000);
        QCOMPARE(press_ok(), QStringLiteral("Please select a workflow (DAG) key"));
        QVERIFY(dialog.isVisible());
        form(dialog)->workflow_key_line_edit->setText("x");
        QCOMPARE(press_ok(), QString());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void failed_search_warns_every_time() {
        ModalCloser closer;
        DeployWorkflowDialog dialog(win_);
        // Unlike the worksheet dialog, this one warns on its very first empty search, and its
        // service list stays empty instead of showing a message.
        form(dialog)->region_combo->setCurrentIndex(
            region_index(form(dialog)->region_combo, empty_region_));
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, 20000);
        QCOMPARE(closer.seen[0].text,
                 QStringLiteral("There is no Workflow Service defined or you do not have the "
                                "necessary permissions to use any.\nPlease contact your system "
                                "administrator for assistance."));
        QCOMPARE(form(dialog)->workflow_service_combo->count(), 0);
    }

    // The workflow-files dialog keeps the live region's list too when the silent one ends.
    void files_dialog_drops_a_late_list() {
        // Two entries only: unlike the worksheet dialog, this one offers no entry for files only.
        late_list_dropped<DeployWorkflowDialog>({"Workflows", "Second workflows"}, win_);
    }

    // Update to a worksheet whose code-friendly name another open one shares is refused too.
    void shared_name_refused_on_update() {
        ModalCloser closer;
        TaskDependencyDialog dialog(win_, "sales", nullptr);
        dialog.show();
        const auto saved = open_;
        // The second stock is opened after the dialog was made, so the clash must be found against
        // the worksheets open when Update is pressed.
        open_ << open_worksheet("stock");
        auto* view = dialog.task_dependency_tree_view;
        // Clicking the row puts the form into its editing state, where Update applies to this
        // task.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(0, 1)).center());
        // Selects the worksheet by name, so the test does not depend on where the combo places it.
        dialog._prepare_worksheet_combo("stock");
        QTest::mouseClick(form(dialog)->update_button, Qt::LeftButton);
        open_ = saved;
        QCOMPARE(closer.seen.size(), 1);
        QVERIFY(closer.seen[0].text.contains("\"stock\""));
        // The refused update must leave the task as it was, still naming sales.
        QCOMPARE(dialog.task_list_dict.first().task_name, QStringLiteral("sales"));
    }

    // --- the deployment job ---

    void deployed_from_the_desktop() {
        // Follows a deployment from the local folder through to the region's disk: the start
        // message, the life of the deployer, the result box and the file that was written.
        ModalCloser closer;
        QTemporaryDir files;
        QFile dag(files.filePath("daily_sales.py"));
        QVERIFY(dag.open(QIODevice::WriteOnly));
        dag.write("print('daily')\n");
        dag.close();
        // The spy must be connected before the start, since the message is expected by the time
        // start_deployment() returns.
        QSignalSpy messages(statusbar_, &QStatusBar::messageChanged);
        auto deployer = WorkflowFilesDeployer::create(win_, live_region_, "wf-main", "daily_sales",
                                                      files.path());
        // A weak pointer watches the deployer without keeping it alive. After the reset below the
        // test holds no share in it, so any life left is the job's own doing.
        std::weak_ptr<WorkflowFilesDeployer> alive = deployer;
        deployer->start_deployment();
        deployer.reset();
        QVERIFY(!messages.isEmpty());
        QCOMPARE(messages.last().value(0).toString(), WorkflowFilesDeployer::STARTED_MSG);
        // The job keeps its deployer until its result is shown, in a box even on success.
        QVERIFY(!alive.expired());
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, 30000);
        QVERIFY2(closer.seen[0].text.contains(WorkflowFilesDeployer::SUCCESS_MSG),
                 qPrintable(closer.seen[0].text));
        // The deployer must also be released after the result was shown; one that kept itself
        // alive for good would fail here.
        QTRY_VERIFY(alive.expired());
        // Under workflows the path is built from the service key, the user name and the workflow
        // key, followed by the files of the chosen folder.
        QVERIFY(
            QFile::exists(live_.data_dir() + "/workflows/wf-main/ana/daily_sales/daily_sales.py"));
    }

    // The destination is the user name and the key, the key passed on as it stands.
    void destination_folder() {
        // The job is only constructed, not started, so the folder does not have to exist. The
        // blank in "daily sales" must reach the path unchanged.
        DeployWorkflowFilesThread job(win_, live_region_, "wf-main", "/tmp/flows", "daily sales");
        QCOMPARE(job.destination_dir_path(), QStringLiteral("ana/daily sales"));
    }

    // The key goes to the region as it stands: one that names no single folder is the
    // region's to refuse, and the deployment fails in its box with nothing written.
    void keys_the_region_refuses_data() {
        // None of these keys names one plain folder: they are empty, refer to the same or a higher
        // folder, or contain a separator.
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("climbing") << "../../x";
        QTest::newRow("backslash") << "a\\b";
    }
    void keys_the_region_refuses() {
        QFETCH(QString, key);
        ModalCloser closer;
        QTemporaryDir files;
        QFile dag(files.filePath("x.py"));
        QVERIFY(dag.open(QIODevice::WriteOnly));
        dag.write("print('x')\n");
        dag.close();
        // The same message again would change nothing on the bar.
        statusbar_->clearMessage();
        QSignalSpy messages(statusbar_, &QStatusBar::messageChanged);
        // The deployer is a temporary and the test keeps no pointer to it, so the result box
        // depends on the job holding on to its deployer.
        WorkflowFilesDeployer::create(win_, live_region_, "wf-main", key, files.path())
            ->start_deployment();
        QVERIFY(!messages.isEmpty());
        QCOMPARE(messages.last().value(0).toString(), WorkflowFilesDeployer::STARTED_MSG);
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, 30000);
        QVERIFY2(closer.seen[0].text.contains(WorkflowFilesDeployer::ERROR_MSG),
                 qPrintable(closer.seen[0].text));
        // The box must contain the region's own reason besides the general error text, which shows
        // that the refusal came back from the region.
        QVERIFY2(closer.seen[0].text.contains("A workflow destination is"),
                 qPrintable(closer.seen[0].text));
        const QDir workflows(live_.data_dir() + "/workflows");
        // The whole workflows tree is searched, because a wrongly accepted key could land outside
        // the user's folder: from wf-main/ana, "../../x" leads to workflows/x. No other test here
        // deploys a file named x.py, so any hit belongs to this one.
        QDirIterator it(workflows.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            QVERIFY2(!it.next().endsWith(QLatin1String("/x.py")), qPrintable(it.filePath()));
    }

    // From a real worker of the region: its process packs a folder of its home and deploys it
    // for the worker's owner; a folder outside the home is refused with its reason.
    void deployed_from_a_worker() {
        QString why;
        const CloudNodePtr worker = qvn_test::launch_small_worker(live_region_, &why);
        QVERIFY2(worker, qPrintable(why));
        // worker_home() gives the place on this machine where the worker's home is stored. The
        // file is written there, while the deployment names the same folder as the worker sees it,
        // /home/ubuntu/flows/nightly.
        const QString home = qvn_test::worker_home(live_, worker);
        QVERIFY(QDir().mkpath(home + "/flows/nightly"));
        QFile dag(home + "/flows/nightly/nightly.py");
        QVERIFY(dag.open(QIODevice::WriteOnly));
        dag.write("print('nightly')\n");
        dag.close();
        // The worker's processes as its service lists them; each deployment's own process
        // is gone once its result shows, whatever the result.
        const auto processes = [&]() -> int {
            // The count is read after a refresh, as the node would otherwise hold an older figure.
            // -1 stands for a failed refresh or an unknown count, so it cannot be mistaken for
            // zero processes.
            if (!cloud_manager_glbl().refresh_node(worker).success())
                return -1;
            return worker->processes_count().value_or(-1);
        };
        // Taken before the first deployment as the count to return to. It must be valid, or two
        // failed readings of -1 would look like a match.
        const int before = processes();
        QVERIFY(before >= 0);
        const auto run = [&](const QString& key, const QString& folder) {
            // A new closer for each deployment, so its record starts empty and the one box counted
            // belongs to this run.
            ModalCloser closer;
            WorkflowFilesDeployer::create(win_, live_region_, "wf-main", key, folder, worker)
                ->start_deployment();
            // Wrapped in lambdas that return nothing, because the waiting macros contain a plain
            // return and run() returns a text. A timeout leaves only the inner lambda, so the text
            // is then read with value(0), which tolerates an empty list.
            [&] { QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, 60000); }();
            [&] { QTRY_COMPARE_WITH_TIMEOUT(processes(), before, 30000); }();
            return closer.seen.value(0).text;
        };
        const QString ok = run("nightly", "/home/ubuntu/flows/nightly");
        QVERIFY2(ok.contains(WorkflowFilesDeployer::SUCCESS_MSG), qPrintable(ok));
        QFile landed(live_.data_dir() + "/workflows/wf-main/ana/nightly/nightly.py");
        QVERIFY(landed.open(QIODevice::ReadOnly));
        // Compares the contents, since a file of the right name could still have been damaged
        // while it was packed or sent.
        QCOMPARE(landed.readAll(), QByteArray("print('nightly')\n"));
        const QString refused = run("outside", "/etc");
        QVERIFY2(refused.contains(WorkflowFilesDeployer::ERROR_MSG), qPrintable(refused));
        QVERIFY2(refused.contains("outside the Worker's home"), qPrintable(refused));
        // Checks the disk as well as the message: the refused deployment must not even leave an
        // empty folder behind.
        QVERIFY(!QDir(live_.data_dir() + "/workflows/wf-main/ana/outside").exists());
    }

    // A worker whose process cannot start: its failure is the result, nothing is sent.
    void worker_process_that_cannot_start() {
        ModalCloser closer;
        // This node exists only as a description and was never launched, so there is no machine on
        // which the process could start.
        auto gone = std::make_shared<CloudNode>(
            CloudNodeDesc{.instance_id = QStringLiteral("i-gone"), .region = live_region_});
        auto deployer = WorkflowFilesDeployer::create(win_, live_region_, "wf-main", "from_worker",
                                                      "/home/ubuntu/flows", gone);
        deployer->start_deployment();
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, 30000);
        QVERIFY(closer.seen[0].text.contains(WorkflowFilesDeployer::ERROR_MSG));
        // Shows that the failure came before anything was written: not even the destination folder
        // exists.
        QVERIFY(!QDir(live_.data_dir() + "/workflows/wf-main/ana/from_worker").exists());
    }

    // Pictures for a reviewer: each option with Advanced open, the task and workflow-files
    // dialogs, light and dark.
    void screenshots_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void screenshots() {
        QFETCH(bool, dark);
        // Made before any dialog, so that all dialogs of the row are built and drawn in the chosen
        // scheme.
        const qvn_test::SchemeScope scheme(dark);
        const QString tone = dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const QString& option :
             {WSDeployDialog::AIRFLOW, WSDeployDialog::JUPYTER, WSDeployDialog::PYTHON_LIB}) {
            WSDeployDialog dialog(win_, sales(), "sales", "[sales, stock] >> report");
            dialog._on_deploy_option_select(option);
            dialog.show();
            QTest::mouseClick(form(dialog)->advanced_button, Qt::LeftButton);
            // The picture is taken only once the window is on screen; an earlier one could be
            // blank or lack its final layout.
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QVERIFY(
                qvn_test::screenshot(&dialog, "deploy_dialog_" + option.toLower() + "_" + tone));
        }
        TaskDependencyDialog tasks(win_, "[sales, stock] >> report", nullptr);
        tasks.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tasks));
        QVERIFY(qvn_test::screenshot(&tasks, "deploy_task_dialog_" + tone));
        DeployWorkflowDialog files(win_);
        // The fields are filled in directly, so the picture shows a completed form without opening
        // the explorer.
        form(files)->workflow_files_location_line_edit->setText("/home/ubuntu/flows/nightly");
        form(files)->workflow_key_line_edit->setText("nightly");
        files.show();
        QVERIFY(QTest::qWaitForWindowExposed(&files));
        QVERIFY(qvn_test::screenshot(&files, "deploy_workflow_files_dialog_" + tone));
    }

    // Without a Kubernetes region the dialog's region list fails its check: the failure leaves
    // start() for the uncaught-error handling, and no box of its own is shown.
    void no_region_fails_to_the_uncaught_error_handling() {
        const auto saved = configs_;
        // Emptying the list is enough, because the installed source reads configs_ when called.
        // The reset and the refresh then build the region list again without any region.
        configs_.clear();
        CloudRegions::reset_region_list();
        CloudAppManagerProbe::refresh_regions(CloudAppManagerFactory::get_singleton());
        ModalCloser closer;
        bool failed = false;
        try {
            DeployWithDialog(win_).start();
        } catch (const AssertionError&) {
            failed = true;
        }
        // Restored before the checks, so a failure here does not leave the shared state without
        // regions.
        configs_ = saved;
        CloudRegions::reset_region_list();
        CloudAppManagerProbe::refresh_regions(CloudAppManagerFactory::get_singleton());
        QVERIFY(failed);
        QCOMPARE(closer.seen.size(), 0);
        // The same check on the dialog itself, built directly with no parent: its constructor must
        // throw the error that start() passes on above.
        QVERIFY_THROWS_EXCEPTION(AssertionError, [] {
            const QList<K8sConfigPtr> none;
            // This replaces the source itself with one that holds its own empty list, since the
            // lambda does not capture the test object and cannot reach configs_.
            CloudRegions::set_k8s_config_source([none] { return none; });
            CloudRegions::reset_region_list();
            CloudAppManagerProbe::refresh_regions(CloudAppManagerFactory::get_singleton());
            DeployWorkflowDialog dialog(nullptr);
        }());
        // The source set at the start was replaced above, so restoring configs_ alone would not
        // bring the regions back. The callback is installed again before the list is rebuilt.
        CloudRegions::set_k8s_config_source([this] { return configs_; });
        CloudRegions::reset_region_list();
        CloudAppManagerProbe::refresh_regions(CloudAppManagerFactory::get_singleton());
    }
};

// Supplies the program's main function for this test class. The .moc include after it is needed
// because a class with Q_OBJECT is defined in a source file and not in a header.
QVN_TEST_MAIN(TestDeployDialogs)
#include "test_deploy_dialogs.moc"
