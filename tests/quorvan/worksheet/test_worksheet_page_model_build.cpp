// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet's Model command against a real local worker, on a headless main window: where
// the command stops before a build, the configuration and a real build of each kind of model
// the build dialog offers, the running build's status dialog (Abort, the build log), and a
// forecast predicted on the worker and charted, or failing there.
#include "support/dialogs_probe.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/worker_service_fixture.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "worker/worker_fixture.h"
#include "worker/worker_token.h"

#include "charts/chart_tab.h"
#include "charts/graph_plot.h"
#include "dialogs/dialogs2_build_model.h"
#include "dialogs/dialogs2_model_status.h"
#include "dialogs/dialogs_time_sample.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "worksheet/worksheet_page.h"

#include "dialogs/ui_form_buildmodeldialog.h"
#include "dialogs/ui_form_modelresultdialog.h"
#include "dialogs/ui_form_modelstatusdialog.h"

#include <QAbstractSeries>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>

namespace quorvan {

// The page's build fields the shared probe does not reach.
struct WorksheetPageBuildPollProbe {
    static auto& model_check_delay_msec(WorksheetPage& p) {
        return p.model_link_.model_check_delay_msec;
    }
    static auto& future_actions(WorksheetPage& p) { return p._future_action_list; }
    // The model command as the toolbar offers it.
    static bool model_action_enabled(WorksheetPage& p) {
        TabAction* a = p._find_action(WorksheetPage::MODEL);
        return a && a->toolbar_action && a->toolbar_action->isEnabled();
    }
};

} // namespace quorvan

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;
using Probe = WorksheetPageProbe;
using Build = WorksheetPageBuildPollProbe;

namespace {

constexpr int kEnd = 120000;
constexpr int kBuildEnd = 300000;
constexpr qint64 kGiB = qint64(1) << 30;

// Forty rides: the fare follows the distance and the label the distance, so every kind of model
// learns something.
QByteArray rides_csv() {
    QByteArray csv = "distance,city,fare,long_ride\n";
    for (int i = 0; i < 40; ++i)
        csv += QByteArray::number(i) + (i % 2 ? ",Oslo," : ",Lima,") +
               QByteArray::number(3 + 2 * i + (i % 3)) + (i >= 20 ? ",yes" : ",no") + "\n";
    return csv;
}

// Forty days of sales with a weekly swing.
QByteArray daily_sales_csv() {
    QByteArray csv = "day,sales\n";
    const QDate first(2026, 1, 1);
    for (int i = 0; i < 40; ++i)
        csv += first.addDays(i).toString(Qt::ISODate).toLatin1() + "," +
               QByteArray::number(100 + i + 5 * (i % 7)) + "\n";
    return csv;
}

// Thirty weeks of sales, each on a Sunday.
QByteArray weekly_sales_csv() {
    QByteArray csv = "day,sales\n";
    const QDate first(2026, 1, 4);
    for (int i = 0; i < 30; ++i)
        csv += first.addDays(7 * i).toString(Qt::ISODate).toLatin1() + "," +
               QByteArray::number(200 + 3 * i + 10 * (i % 4)) + "\n";
    return csv;
}

// Two sales a day: the date column repeats.
QByteArray repeated_days_csv() {
    QByteArray csv = "day,sales\n";
    const QDate first(2026, 1, 1);
    for (int i = 0; i < 20; ++i)
        csv += first.addDays(i / 2).toString(Qt::ISODate).toLatin1() + "," +
               QByteArray::number(10 + i) + "\n";
    return csv;
}

// A worker object for the running service with an instance template of the given name.
CloudNodePtr templated_node(const qvn_test::WorkerRun& worker, const QString& template_name) {
    CloudNodeDesc d;
    d.instance_id = worker.instance_id();
    d.name = QStringLiteral("Worker-1");
    d.region = std::make_shared<LocalRegion>();
    d.state = NodeState::RUNNING;
    d.port = worker.port();
    d.ready = true;
    auto templ = std::make_shared<InstanceTemplate>();
    templ->name = template_name;
    d.instance_config.instance_template = templ;
    auto n = std::make_shared<CloudNode>(d);
    const qint64 exp = QDateTime::currentSecsSinceEpoch() + 900;
    n->set_jwt_access_token(QString::fromLatin1(WorkerToken::sign(
                                qvn_test::WorkerRun::KEY, {"alice", worker.instance_id(), exp})),
                            QDateTime::fromSecsSinceEpoch(exp));
    return n;
}

// The data of a combo box item whose text is `text`, made current; false when there is none.
bool choose(QComboBox* combo, const QString& text) {
    const int at = combo->findText(text);
    if (at < 0)
        return false;
    combo->setCurrentIndex(at);
    return true;
}

// Answers the next message box with `button` from a timer of its own, so a box that opens
// inside another window's handler is answered too. Records its title.
void answer_next_box(QMessageBox::StandardButton button, QStringList* titles) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, button, titles] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        *titles << box->windowTitle();
        if (QAbstractButton* b = box->button(button))
            QTest::mouseClick(b, Qt::LeftButton);
        else
            box->done(0);
    });
    timer->start(5);
}

// This machine's memory, which the worker running on it has at most free.
qint64 machine_memory_bytes() {
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // "MemTotal:       24576000 kB"
    return f.readLine().simplified().split(' ').value(1).toLongLong() * 1024;
}

QStringList artist_labels(const GraphAxes& ax) {
    QStringList out;
    for (const GraphAxes::Artist& a : ax.artists())
        out << a.label;
    return out;
}

} // namespace

class TestWorksheetPageModelBuild : public QObject, public qvn_test::WorksheetPageFixture {
    Q_OBJECT
    qvn_test::WorkerRun worker_{QStringLiteral("w-model-build")};
    // The template names AutoML: the command asks nothing about it.
    CloudNodePtr node_;
    std::unique_ptr<QSignalSpy> pages_asked_;

    // A window that opens while the test sets up is no part of what it tests: it is closed,
    // so no wait is held by it, and named in the failure.
    static bool nothing_shown(const ModalCloser& closer) {
        // The worker reports this machine's own memory and disk, which other work may fill.
        QStringList shown;
        for (const QString& text : closer.texts)
            if (!text.contains(QLatin1String(" is running low on ")))
                shown << text;
        if (shown.isEmpty())
            return true;
        qWarning("Shown while setting up: %s", qPrintable(shown.join(QLatin1Char('\n'))));
        return false;
    }

    WorksheetPage* open_on_worker(const QString& file, const CloudNodePtr& node = {}) {
        const CloudNodePtr n = node ? node : node_;
        api_manager_glbl().cloud_manager().put_node(n);
        ModalCloser unexpected;
        WorksheetPage* page = qvn_test::open_worksheet_page(
            keeper(), {.conn_conf = std::make_shared<WorkerFileConnConf>(
                           CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/") + file),
                       .tab_name = QFileInfo(file).baseName(),
                       .node = n});
        return nothing_shown(unexpected) ? page : nullptr;
    }
    // The worksheet with its "day" column turned into dates, on the desktop and the worker.
    WorksheetPage* open_dated(const QString& file, const CloudNodePtr& node = {}) {
        WorksheetPage* page = open_on_worker(file, node);
        if (!page)
            return nullptr;
        and_wait(*page, [&] {
            Probe::_run_step(
                *page, std::make_shared<Step>(StepType::CHANGE_COLUMN_TYPE,
                                              StepParams{{StepParam::COLUMN_NAME, "day"},
                                                         {StepParam::COLUMN_TYPE, "Date Time"}}));
        });
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(page->ready() && !Probe::current_step_node_thread(*page),
                                     kEnd);
        }();
        return page;
    }
    bool go_online() {
        ModalCloser unexpected;
        qvn_test::online_worker_service(window->win.get(), {node_->region()});
        return nothing_shown(unexpected);
    }

    // The folder of the build `conf` names in the worker's home: the last two parts of its
    // model folder, which the worker names from the start of the build.
    QString build_folder(const ModelConfig& conf) const {
        const QFileInfo dir(conf.model_dir);
        const QString version = dir.fileName();
        const QString model = QFileInfo(dir.path()).fileName();
        if (version.isEmpty() || model.isEmpty())
            return {};
        QDirIterator it(worker_.home(), {version}, QDir::Dirs, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).dir().dirName() == model)
                return path;
        }
        return {};
    }

    // A build started through the command, polled slowly, seen by the page as running. Asked
    // again while it starts, the command opens the status dialog and starts nothing.
    void start_running_build(WorksheetPage& page, const QString& model_name) {
        int builds = 0;
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            if (auto* dialog = qobject_cast<BuildModelDialog*>(w)) {
                ++builds;
                QVERIFY(choose(BuildModelDialogProbe::ui(*dialog)->target_combo,
                               QStringLiteral("long_ride")));
                BuildModelDialogProbe::ui(*dialog)->model_name_edit->setText(model_name);
                BuildModelDialogProbe::ui(*dialog)->limit_models_edit->setText(
                    QStringLiteral("dt"));
                QTest::mouseClick(
                    BuildModelDialogProbe::ui(*dialog)->buttonBox->button(QDialogButtonBox::Ok),
                    Qt::LeftButton);
            }
        });
        Build::model_check_delay_msec(page) = 4000;
        Probe::_on_model(page);
        QCOMPARE(builds, 1);
        QVERIFY(Probe::model_build_starting(page) && !Probe::building_model(page));
        Probe::_on_model(page);
        QCOMPARE(builds, 1);
        QCOMPARE(closer.titles().last(), QStringLiteral("Building your AI model"));
        QTRY_VERIFY_WITH_TIMEOUT(Probe::building_model(page), kEnd);
    }
    // How many builds the worker made of the model of that name.
    int builds_of(const QString& folder_name) const {
        return int(QDir(worker_.home() + QStringLiteral("/models/") + folder_name)
                       .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                       .size());
    }

private Q_SLOTS:
    void initTestCase() {
        const QString started = worker_.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QDir().mkpath(worker_.home() + QStringLiteral("/uploads"));
        for (const auto& [name, data] :
             {std::pair{"rides.csv", rides_csv()}, std::pair{"sales.csv", daily_sales_csv()},
              std::pair{"repeated.csv", repeated_days_csv()},
              std::pair{"weekly.csv", weekly_sales_csv()}}) {
            QFile f(worker_.home() + QStringLiteral("/uploads/") + QLatin1String(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(data), data.size());
        }
        node_ = templated_node(worker_, QStringLiteral("Data science AutoML"));
    }
    void cleanupTestCase() { QVERIFY(worker_.stop()); }
    void init() {
        // The low-memory question only where a row asks for it, whatever this machine has free.
        app_prefs_glbl()._save_value(QStringLiteral("cloud"),
                                     QStringLiteral("warn_for_low_ram_model_container"), 0);
        start_window(true);
        // Page requests are read here, not turned into browser tabs.
        EventHub* hub = app_status_glbl().signals_.get();
        QObject::disconnect(hub, &EventHub::_on_open_ext_svc_node_web_page, nullptr, nullptr);
        pages_asked_ = std::make_unique<QSignalSpy>(hub, &EventHub::_on_open_ext_svc_node_web_page);
    }
    void cleanup() {
        pages_asked_.reset();
        {
            // A row that failed may leave a window open: it must not hold the window's close.
            ModalCloser left_open;
            close_window();
        }
        app_prefs_glbl()._remove_value(QStringLiteral("cloud"),
                                       QStringLiteral("warn_for_low_ram_model_container"));
    }

    // Every way the command ends before a build starts: what the user is shown, in order, and
    // that no build was started.
    void model_command_stops_data() {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("windows"); // titles of the windows shown, in order
        QTest::addColumn<QString>("text");        // part of the last box's text
        const QString build = QStringLiteral("Build AI Models to Predict the Unknown using AutoML");
        QTest::newRow("offline") << "offline"
                                 << "rides.csv" << QStringList{"Online"}
                                 << "You need to be online for this operation.";
        QTest::newRow("no worker") << "no worker"
                                   << "rides.csv" << QStringList{"Worker required"}
                                   << "This operation requires a Quorvan AI Worker.";
        QTest::newRow("low memory") << "low memory"
                                    << "rides.csv" << QStringList{"Low memory"} << "available RAM";
        // Every worker builds models: a template without AutoML in its name asks nothing.
        QTest::newRow("a worker without an AutoML template")
            << "no automl"
            << "rides.csv" << QStringList{build} << "";
        QTest::newRow("cancel") << "cancel"
                                << "rides.csv" << QStringList{build} << "";
        QTest::newRow("time sampling")
            << "time sampling"
            << "repeated.csv" << QStringList{build, "Date column is not unique", "time sample"}
            << "";
        // The dialog itself refuses these: OK stays disabled with the reason as its tip.
        QTest::newRow("no target") << "no target"
                                   << "rides.csv" << QStringList{build} << "";
        QTest::newRow("no date column") << "no date"
                                        << "sales.csv" << QStringList{build} << "";
        QTest::newRow("a build starting")
            << "starting"
            << "rides.csv" << QStringList{"Building your AI model"} << "";
    }
    void model_command_stops() {
        QFETCH(QString, stop);
        QFETCH(QString, file);
        QFETCH(QStringList, windows);
        QFETCH(QString, text);
        // The template names AutoML, in its own letter case, except where the row says not.
        const CloudNodePtr node = templated_node(worker_, stop == QLatin1String("no automl")
                                                              ? QStringLiteral("Basic")
                                                              : QStringLiteral("python AUTOML"));
        if (stop == QLatin1String("low memory")) {
            // The machine's whole memory reported free, under a threshold set two GiB above it.
            const qint64 total = machine_memory_bytes();
            QVERIFY(total > 0);
            node->set_system_stat({.mem_total_bytes = total, .mem_free_bytes = total});
            const qint64 threshold = (total / kGiB + 2) * kGiB;
            app_prefs_glbl()._save_value(QStringLiteral("cloud"),
                                         QStringLiteral("warn_for_low_ram_model_container"),
                                         threshold);
            text = QStringLiteral("This Worker has less than %1GB available RAM\n\n")
                       .arg(total / kGiB + 2);
        }
        WorksheetPage* page = file == QLatin1String("rides.csv") ? open_on_worker(file, node)
                                                                 : open_dated(file, node);
        QVERIFY(page);
        if (stop != QLatin1String("offline"))
            QVERIFY(go_online());
        if (stop == QLatin1String("no worker"))
            Probe::node(*page) = nullptr;
        if (stop == QLatin1String("starting"))
            Probe::model_build_starting(*page) = true;

        QStringList titles;
        std::optional<QStringList> time_sample_columns;
        bool time_sample_visualize = true;
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            if (auto* ts = qobject_cast<TimeSampleDialog*>(w)) {
                time_sample_columns =
                    QStringList{ts->date_column_name(), ts->summary_column_name()};
                time_sample_visualize = ts->visualize_now();
                return;
            }
            auto* dialog = qobject_cast<BuildModelDialog*>(w);
            if (!dialog)
                return;
            Ui::Form_build_model_dialog& ui = *BuildModelDialogProbe::ui(*dialog);
            if (stop == QLatin1String("time sampling")) {
                ui.model_option_time_series_button->click();
                QVERIFY(choose(ui.target_combo, QStringLiteral("sales")));
                answer_next_box(QMessageBox::Yes, &titles);
                QVERIFY(choose(ui.date_column_combo, QStringLiteral("day")));
                QVERIFY(!dialog->isVisible()); // it closed itself
            } else if (stop == QLatin1String("no target") || stop == QLatin1String("no date")) {
                const bool no_target = stop == QLatin1String("no target");
                if (no_target) {
                    ui.target_combo->setCurrentIndex(0);
                } else {
                    ui.model_option_time_series_button->click();
                    QVERIFY(choose(ui.target_combo, QStringLiteral("sales")));
                    ui.date_column_combo->setCurrentIndex(0);
                }
                QPushButton* ok = ui.buttonBox->button(QDialogButtonBox::Ok);
                QTest::mouseClick(ok, Qt::LeftButton);
                QTest::keyClick(ui.model_name_edit, Qt::Key_Return);
                QVERIFY(dialog->isVisible());
                QVERIFY(!ok->isEnabled());
                QCOMPARE(ok->toolTip(), no_target ? QStringLiteral("Please select target column.")
                                                  : QStringLiteral("Please select date column."));
                QTest::mouseClick(ui.buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            } else {
                QTest::mouseClick(ui.buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            }
        });
        const qsizetype log_entries = page->wsm->ws()->activity_log_list().size();
        Probe::_on_model(*page);

        // What the user saw: the closer's windows, with the box answered inside the dialog.
        QStringList seen = closer.titles();
        if (!titles.isEmpty())
            seen.insert(1, titles.first());
        if (time_sample_columns) // its title is its own; it is named by its part here
            seen.replaceInStrings(closer.seen.last().title, QStringLiteral("time sample"));
        QCOMPARE(seen, windows);
        if (!text.isEmpty()) {
            QVERIFY(closer.seen.last().is_message_box);
            QVERIFY2(closer.seen.last().text.contains(text), qPrintable(closer.seen.last().text));
        }
        // A question is answered No by default; Escape gives the same.
        if (closer.seen.last().is_message_box && closer.seen.last().title != QLatin1String("Error"))
            QCOMPARE(closer.seen.last().default_button,
                     stop == QLatin1String("offline") || stop == QLatin1String("no worker")
                         ? QMessageBox::Yes
                         : QMessageBox::No);

        // No build: no job, no step, the page as it was.
        QVERIFY(!page->wsm->ws()->build_model_step);
        QVERIFY(!Probe::building_model(*page));
        QCOMPARE(Probe::model_build_starting(*page), stop == QLatin1String("starting"));
        QCOMPARE(page->ready(), true);
        QCOMPARE(page->wsm->ws()->activity_log_list().size(), log_entries);
        if (stop == QLatin1String("time sampling")) {
            // The model command waits for the summary step, on the two columns chosen.
            QCOMPARE(time_sample_columns.value_or(QStringList()), (QStringList{"day", "sales"}));
            QVERIFY(!time_sample_visualize);
            const std::optional<FutureAction> queued = Probe::_peek_at_future_action(*page);
            QVERIFY(queued);
            QVERIFY(queued->future_action_type == FutureActionType::MODEL_TIME_SERIES);
            QCOMPARE(queued->extra_params->value("selected_column_list").toStringList(),
                     (QStringList{"day", "sales"}));
        } else {
            QVERIFY(!Probe::_peek_at_future_action(*page));
        }
        Probe::model_build_starting(*page) = false;
        Probe::node(*page) = node;
    }

    // The configuration the command makes for each kind of model, and a real build of it on the
    // worker, polled to its end.
    void builds_each_model_type_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("option"); // objective, time series, anomaly, clustering
        QTest::addColumn<QString>("technique");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("name");     // typed; "" clears the field
        QTest::addColumn<QString>("exp_name"); // typed; "" clears the field
        QTest::addColumn<QString>("algorithm");
        QTest::addColumn<int>("segments");
        QTest::addColumn<QString>("samples");
        QTest::addColumn<QString>("desc");
        QTest::addColumn<bool>("explain");
        QTest::addColumn<QString>("summarise"); // a time sampling frequency run first, or ""
        // Expected.
        QTest::addColumn<QString>("model_name");
        QTest::addColumn<QString>("problem_type");
        QTest::addColumn<QString>("conf_target"); // "-": none
        QTest::addColumn<QString>("time_feature");
        QTest::addColumn<int>("num_clusters");      // -1: none
        QTest::addColumn<int>("feature_selection"); // -1: none
        QTest::addColumn<QString>("log_exp_name");
        QTest::addColumn<QString>("conf_frequency");  // "-": none
        QTest::addColumn<QString>("built_frequency"); // the worker's, "-": none
        QTest::addColumn<QString>("horizon_unit");    // the result dialog's, beside the horizon

        QTest::newRow("regression") << "rides.csv"
                                    << "objective"
                                    << "Regression"
                                    << "fare"
                                    << ""
                                    << "Fares"
                                    << "fare runs"
                                    << "lr" << 0 << "30"
                                    << "fares by distance" << true << ""
                                    << "Fares"
                                    << "REGRESSION"
                                    << "fare"
                                    << "-" << -1 << 60 << "fare runs"
                                    << "-"
                                    << "-"
                                    << "periods";
        QTest::newRow("classification, default names") << "rides.csv"
                                                       << "objective"
                                                       << "Classification"
                                                       << "long_ride"
                                                       << ""
                                                       << ""
                                                       << ""
                                                       << "dt" << 0 << "40"
                                                       << "" << false << ""
                                                       << "long_ride prediction"
                                                       << "CLASSIFICATION"
                                                       << "long_ride"
                                                       << "-" << -1 << 60 << "long_ride prediction"
                                                       << "-"
                                                       << "-"
                                                       << "periods";
        QTest::newRow("time series") << "sales.csv"
                                     << "time series"
                                     << ""
                                     << "sales"
                                     << "day"
                                     << ""
                                     << ""
                                     << "naive" << 0 << "40"
                                     << "" << false << ""
                                     << "sales prediction"
                                     << "TIME_SERIES"
                                     << "sales"
                                     << "day" << -1 << -1 << "sales prediction"
                                     << "-"
                                     << "D"
                                     << "daily";
        QTest::newRow("anomaly, default name") << "rides.csv"
                                               << "anomaly"
                                               << ""
                                               << ""
                                               << ""
                                               << ""
                                               << ""
                                               << "iforest" << 0 << "40"
                                               << "" << false << ""
                                               << "Anomaly Detection"
                                               << "ANOMALY"
                                               << "-"
                                               << "-" << -1 << -1 << "Anomaly Detection"
                                               << "-"
                                               << "-"
                                               << "periods";
        QTest::newRow("clustering, a name of one blank") << "rides.csv"
                                                         << "clustering"
                                                         << ""
                                                         << ""
                                                         << ""
                                                         << " "
                                                         << ""
                                                         << "kmeans" << 3 << "40"
                                                         << "" << false << ""
                                                         << " "
                                                         << "CLUSTERING"
                                                         << "-"
                                                         << "-" << 3 << -1 << " "
                                                         << "-"
                                                         << "-"
                                                         << "periods";
        QTest::newRow("time series over a daily summary") << "repeated.csv"
                                                          << "time series"
                                                          << ""
                                                          << "sales"
                                                          << "day"
                                                          << "Daily sales"
                                                          << ""
                                                          << "naive" << 0 << "10"
                                                          << "" << false << "D"
                                                          << "Daily sales"
                                                          << "TIME_SERIES"
                                                          << "sales"
                                                          << "day" << -1 << -1 << "Daily sales"
                                                          << "D"
                                                          << "D"
                                                          << "daily";
        // pandas infers the weekday a weekly series falls on.
        QTest::newRow("time series, weekly") << "weekly.csv"
                                             << "time series"
                                             << ""
                                             << "sales"
                                             << "day"
                                             << "Weekly sales"
                                             << ""
                                             << "naive" << 0 << "30"
                                             << "" << false << ""
                                             << "Weekly sales"
                                             << "TIME_SERIES"
                                             << "sales"
                                             << "day" << -1 << -1 << "Weekly sales"
                                             << "-"
                                             << "W-SUN"
                                             << "weekly";
    }

    void builds_each_model_type() {
        QFETCH(QString, file);
        QFETCH(QString, option);
        QFETCH(QString, technique);
        QFETCH(QString, target);
        QFETCH(QString, date);
        QFETCH(QString, name);
        QFETCH(QString, exp_name);
        QFETCH(QString, algorithm);
        QFETCH(int, segments);
        QFETCH(QString, samples);
        QFETCH(QString, desc);
        QFETCH(bool, explain);
        QFETCH(QString, summarise);
        QFETCH(QString, model_name);
        QFETCH(QString, problem_type);
        QFETCH(QString, conf_target);
        QFETCH(QString, time_feature);
        QFETCH(int, num_clusters);
        QFETCH(int, feature_selection);
        QFETCH(QString, log_exp_name);
        QFETCH(QString, conf_frequency);
        QFETCH(QString, built_frequency);
        QFETCH(QString, horizon_unit);

        WorksheetPage* page =
            file == QLatin1String("rides.csv") ? open_on_worker(file) : open_dated(file);
        QVERIFY(page);
        if (!summarise.isEmpty())
            and_wait(*page, [&] {
                Probe::_run_step(*page,
                                 std::make_shared<Step>(
                                     StepType::TIME_SAMPLE,
                                     StepParams{{StepParam::TIME_SAMPLE_DATE_COL, "day"},
                                                {StepParam::TIME_SAMPLE_SUMMARY_COL, "sales"},
                                                {StepParam::TIME_SAMPLE_AGG_METHOD, "sum"},
                                                {StepParam::TIME_SAMPLE_FREQUENCY, summarise}}));
            });
        QTRY_VERIFY_WITH_TIMEOUT(page->ready() && !Probe::current_step_node_thread(*page), kEnd);
        QVERIFY(go_online());
        Build::model_check_delay_msec(*page) = 200;

        int builds = 0;
        std::shared_ptr<ModelConfig> shown;
        QString shown_unit;
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            if (auto* result = qobject_cast<ModelResultDialog*>(w)) {
                shown = result->model_conf; // closed without next steps
                shown_unit = ModelResultDialogProbe::ui(*result)->frequency_label->text();
                return;
            }
            auto* dialog = qobject_cast<BuildModelDialog*>(w);
            if (!dialog)
                return;
            ++builds;
            Ui::Form_build_model_dialog& ui = *BuildModelDialogProbe::ui(*dialog);
            if (option == QLatin1String("time series"))
                ui.model_option_time_series_button->click();
            else if (option == QLatin1String("anomaly"))
                ui.model_option_anomaly_detection_button->click();
            else if (option == QLatin1String("clustering"))
                ui.model_option_clustering_button->click();
            else
                ui.model_option_predict_objective_button->click();
            if (!target.isEmpty())
                QVERIFY(choose(ui.target_combo, target));
            if (!date.isEmpty())
                QVERIFY(choose(ui.date_column_combo, date));
            if (!technique.isEmpty())
                QVERIFY(choose(ui.modeling_type_combo, technique));
            if (option == QLatin1String("anomaly") || option == QLatin1String("clustering")) {
                const int at = ui.limit_models_combo->findData(algorithm);
                QVERIFY(at >= 0);
                ui.limit_models_combo->setCurrentIndex(at);
            } else {
                ui.limit_models_edit->setText(algorithm);
            }
            if (segments > 0)
                ui.number_of_clusters_spinbox->setValue(segments);
            ui.feature_selection_spinbox->setValue(60);
            ui.model_name_edit->setText(name);
            ui.log_exp_name_edit->setText(exp_name);
            ui.training_samples_edit->setText(samples);
            ui.model_desc_text_edit->setPlainText(desc);
            ui.explain_check->setChecked(explain);
            QVERIFY(choose(ui.experiment_svc_combo, QStringLiteral("Inside Worker")));
            QTest::mouseClick(ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        Probe::_on_model(*page);
        QCOMPARE(builds, 1);

        // The configuration sent, and the page while the build starts.
        const std::shared_ptr<ModelConfig> conf =
            Probe::active_model_build_task_model_config(*page);
        QVERIFY(conf);
        QCOMPARE(conf->model_name, model_name);
        QCOMPARE(conf->problem_type, problem_type);
        QCOMPARE(conf->target.value_or("-"), conf_target);
        QCOMPARE(conf->time_feature.value_or("-"), time_feature);
        QCOMPARE(conf->time_frequency.value_or("-"), conf_frequency);
        QCOMPARE(conf->num_clusters.value_or(-1), num_clusters);
        QCOMPARE(conf->feature_selection_percent.value_or(-1), feature_selection);
        QCOMPARE(conf->log_exp_name, log_exp_name);
        QCOMPARE(conf->limit_to_models.value_or("-"), algorithm);
        QCOMPARE(conf->re_sample_size.value_or(-1), samples.toLongLong());
        QCOMPARE(conf->model_desc.value_or("-"), desc.isEmpty() ? QStringLiteral("-") : desc);
        QCOMPARE(conf->explain, explain);
        QVERIFY(!conf->use_gpu);
        QVERIFY(!conf->sensitive_features);
        QVERIFY(!conf->setup_params && !conf->tune_params);
        QVERIFY(!conf->log_experiment_service_key); // the worker's own service
        QCOMPARE(conf->node_name.value_or("-"), QStringLiteral("Worker-1"));
        QCOMPARE(conf->node_instance_id.value_or("-"), worker_.instance_id());
        QVERIFY(!conf->user_name.isEmpty());
        const StepPtr build_step = page->wsm->ws()->build_model_step;
        QVERIFY(build_step);
        QCOMPARE(build_step->step_type, StepType::NODE_MODEL_BUILD);
        QVERIFY(build_step->step_params.value(StepParam::MODEL_CONF).value<ModelConfigPtr>() ==
                conf);
        QVERIFY(!page->wsm->ws()->step_list().contains(build_step));
        QVERIFY(!page->ready());
        QVERIFY(Build::model_action_enabled(*page));
        QVERIFY(!Probe::keep_heart_beat_on(*page));

        // Built on the worker and shown.
        QTRY_VERIFY_WITH_TIMEOUT(shown, kBuildEnd);
        QCOMPARE(shown->state, CoreDef::MODEL_STATE_COMPLETED);
        QVERIFY2(shown->errors.isEmpty(), qPrintable(shown->errors));
        QCOMPARE(shown->final_model, algorithm);
        QCOMPARE(shown->model_name, model_name);
        QCOMPARE(shown->time_frequency.value_or("-"), built_frequency);
        QCOMPARE(shown_unit, horizon_unit);
        const QString folder = build_folder(*shown);
        QVERIFY2(!folder.isEmpty(), qPrintable(shown->version_name));
        QVERIFY(QFile::exists(folder + QStringLiteral("/model.joblib")));
        QVERIFY(QFile::exists(folder + QStringLiteral("/experiment/build.log")));
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QVERIFY(!Probe::building_model(*page));
        QVERIFY(Probe::keep_heart_beat_on(*page));
        // Built once: the status checks never start another build.
        QCOMPARE(QDir(QFileInfo(folder).path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
                 1);
    }

    // The buttons of the status dialog of a running build: Abort reopens the worksheet on the
    // same worker in a new page; the log button asks for the build log in Jupyter; Ok does
    // nothing.
    void status_dialog_buttons_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("abort") << "abort";
        QTest::newRow("all logs") << "logs";
        QTest::newRow("ok") << "ok";
    }
    void status_dialog_buttons() {
        QFETCH(QString, button);
        WorksheetPage* page = open_on_worker(QStringLiteral("rides.csv"));
        QVERIFY(page);
        QVERIFY(go_online());
        const int old_id = page->tab_id;
        start_running_build(*page, QStringLiteral("Long rides ") + button);
        if (QTest::currentTestFailed())
            return;
        const std::shared_ptr<ModelConfig> running =
            Probe::active_model_build_task_model_config(*page);
        QVERIFY(running);

        int builds = 0;
        bool summary_shown = false;
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            if (qobject_cast<BuildModelDialog*>(w))
                ++builds;
            auto* status = qobject_cast<ModelStatusDialog*>(w);
            if (!status)
                return;
            summary_shown = ModelStatusDialogProbe::ui(*status)->tab_holder->count() == 2;
            if (button == QLatin1String("abort")) {
                QTest::mouseClick(ModelStatusDialogProbe::ui(*status)->abort_button,
                                  Qt::LeftButton);
            } else if (button == QLatin1String("logs")) {
                ModelStatusDialogProbe::ui(*status)->tab_holder->setCurrentIndex(1);
                QVERIFY(ModelStatusDialogProbe::ui(*status)->open_log_folder_button->isVisible());
                QTest::mouseClick(ModelStatusDialogProbe::ui(*status)->open_log_folder_button,
                                  Qt::LeftButton);
            } else {
                QTest::mouseClick(
                    ModelStatusDialogProbe::ui(*status)->buttonBox->button(QDialogButtonBox::Ok),
                    Qt::LeftButton);
            }
        });
        Probe::_on_model(*page);
        QCOMPARE(closer.titles(), QStringList{"Building your AI model"});
        QCOMPARE(builds, 0);
        QVERIFY(summary_shown);

        if (button == QLatin1String("abort")) {
            // A new page on the same worker, with the same data, takes this page's place.
            WorksheetPage* reopened = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    for (const auto& tab : keeper().tab_list())
                        if (auto* p = qobject_cast<WorksheetPage*>(tab.get()))
                            if (p->tab_id != old_id && p->ready())
                                reopened = p;
                    return reopened != nullptr;
                }(),
                kEnd);
            QTRY_VERIFY_WITH_TIMEOUT(!qobject_cast<WorksheetPage*>(keeper().get_tab(old_id)), kEnd);
            QCOMPARE(reopened->tab_name(), QStringLiteral("rides"));
            QVERIFY(Probe::node(*reopened));
            QCOMPARE(Probe::node(*reopened)->instance_id(), worker_.instance_id());
            QCOMPARE(reopened->wsm->ws()->df()->columns(),
                     (QStringList{"distance", "city", "fare", "long_ride"}));
            QCOMPARE(reopened->wsm->ws()->df()->row_count(), 40);
            QVERIFY(!Probe::building_model(*reopened));
            QCOMPARE(pages_asked_->size(), 0);
            QCOMPARE(builds_of(QStringLiteral("Long_rides_abort")), 1);
            return;
        }
        QVERIFY(keeper().get_tab(old_id));
        if (button == QLatin1String("ok"))
            QCOMPARE(pages_asked_->size(), 0);
        else
            QCOMPARE(pages_asked_->size(), 1);
        // The build goes on and ends as usual.
        QVERIFY(Probe::building_model(*page));
        ModalCloser results;
        QTRY_VERIFY_WITH_TIMEOUT(page->ready() && !Probe::building_model(*page), kBuildEnd);
        QCOMPARE(builds_of(QStringLiteral("Long_rides_") + button), 1);
        if (button == QLatin1String("logs")) {
            // The address is the build's log in the worker's home, as Jupyter there serves it.
            const QList<QVariant> a = pages_asked_->first();
            const QString folder = build_folder(*running);
            QVERIFY2(!folder.isEmpty(), qPrintable(running->model_dir));
            const QString log = folder + QStringLiteral("/experiment/build.log");
            QVERIFY(QFile::exists(log));
            QCOMPARE(a[0].toString(), QStringLiteral("jupyter_lab"));
            QCOMPARE(a[1].toString(), QStringLiteral("W-1 nb"));
            QCOMPARE(a[5].toString(),
                     QStringLiteral("/lab/tree/") + QDir(worker_.home()).relativeFilePath(log));
            QCOMPARE(a[6].toString(), QStringLiteral("Jupyter notebook on Worker Worker-1"));
        }
    }

    // A forecast built on the worker and predicted there from the result dialog: once it has
    // run, the sample takes the forecast rows and the chart of sales and forecast opens; when
    // it fails on the worker, after the worker has taken it, neither happens.
    void forecast_through_the_worker_data() {
        QTest::addColumn<bool>("model_kept");
        QTest::newRow("ran") << true;
        QTest::newRow("fails on the worker") << false;
    }
    void forecast_through_the_worker() {
        QFETCH(bool, model_kept);
        WorksheetPage* page = open_dated(QStringLiteral("sales.csv"));
        QVERIFY(page);
        QVERIFY(go_online());
        Build::model_check_delay_msec(*page) = 200;
        Probe::sample_options(*page)->sample_size_app = 1000;
        constexpr int horizon = 7;

        std::shared_ptr<ModelConfig> built;
        QString removed;
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            if (auto* dialog = qobject_cast<BuildModelDialog*>(w)) {
                Ui::Form_build_model_dialog& ui = *BuildModelDialogProbe::ui(*dialog);
                ui.model_option_time_series_button->click();
                QVERIFY(choose(ui.target_combo, QStringLiteral("sales")));
                QVERIFY(choose(ui.date_column_combo, QStringLiteral("day")));
                ui.model_name_edit->setText(QStringLiteral("Sales"));
                ui.limit_models_edit->setText(QStringLiteral("naive"));
                QTest::mouseClick(ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
            } else if (auto* result = qobject_cast<ModelResultDialog*>(w)) {
                built = result->model_conf;
                Ui::Form_model_result_dialog& ui = *ModelResultDialogProbe::ui(*result);
                for (QCheckBox* c : {ui.mlflow_register_model_check, ui.mlflow_check,
                                     ui.jupyter_check, ui.deploy_model_check})
                    c->setChecked(false);
                ui.predict_now_check->setChecked(true);
                ui.visualize_now_check->setChecked(true);
                ui.forecast_horizon_spinbox->setValue(horizon);
                if (!model_kept) {
                    // The worker takes the step and finds no model when it runs it.
                    removed = build_folder(*built) + QStringLiteral("/model.joblib");
                    QVERIFY(QFile::remove(removed));
                }
                QTest::mouseClick(ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
            }
        });
        QSignalSpy accepted(page, &WorksheetPage::node_steps_finished);
        Probe::_on_model(*page);
        QTRY_VERIFY_WITH_TIMEOUT(built, kBuildEnd);
        // Taken by the worker either way: the outcome comes later.
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, kEnd);
        QVERIFY(accepted.first().first().toBool());
        QTRY_VERIFY_WITH_TIMEOUT(page->ready() && page->wsm->ws()->df(), kEnd);

        ChartTab* chart = nullptr;
        const auto find_chart = [&] {
            for (const auto& tab : keeper().tab_list())
                if (auto* c = qobject_cast<ChartTab*>(tab.get()))
                    chart = c;
            return chart != nullptr;
        };
        if (!model_kept) {
            // The worker's reason reaches the user.
            QTRY_VERIFY_WITH_TIMEOUT(closer.texts.join('\n').contains("No model found"), kEnd);
            QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
            QCOMPARE(Probe::sample_options(*page)->sample_size_app.value_or(0), 1000);
            QVERIFY(!find_chart());
            QVERIFY(Build::future_actions(*page).isEmpty());
            QVERIFY(!page->wsm->ws()->df()->columns().contains(QStringLiteral("predicted sales")));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(find_chart(), kEnd);
        QCOMPARE(Probe::sample_options(*page)->sample_size_app.value_or(0), 1000 + horizon);
        const quorvancore::DataFrame& df = *page->wsm->ws()->df();
        QCOMPARE(df.columns(), (QStringList{"day", "sales", "predicted sales"}));
        QCOMPARE(df.row_count(), 40 + horizon);
        QCOMPARE(chart->graph_title, QStringLiteral("Sales Forecast"));
        const QVariantList layer =
            QVariantList{QVariantList{"type", "plot"}, QVariantList{"x", "day"}};
        QCOMPARE(
            chart->layer_struct,
            (QVariantList{QVariant(layer + QVariantList{QVariantList{"y", "sales"}}),
                          QVariant(layer + QVariantList{QVariantList{"y", "predicted sales"}})}));
        // Drawn: sales, then the forecast over the same days and the days after.
        QVERIFY(chart->ax);
        QCOMPARE(chart->ax->title(), QStringLiteral("Sales Forecast"));
        QCOMPARE(chart->ax->artists().size(), 2);
        QCOMPARE(artist_labels(*chart->ax), (QStringList{"sales", "predicted sales"}));
        const auto points = [&](int i) {
            auto* line = qobject_cast<QXYSeries*>(chart->ax->artists()[i].series.value(0));
            return line ? line->count() : -1;
        };
        QCOMPARE(points(0), 40);
        QCOMPARE(points(1), 40 + horizon);
        QVERIFY(Build::future_actions(*page).isEmpty());
    }
};

QVN_TEST_MAIN(TestWorksheetPageModelBuild)
#include "test_worksheet_page_model_build.moc"
