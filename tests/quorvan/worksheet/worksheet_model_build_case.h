// SPDX-License-Identifier: GPL-3.0-or-later
// A base of a worksheet Model command test class (after QObject): a real local worker with the
// worksheets a build needs in its uploads, a headless main window per case, and the steps of
// opening a worksheet there and starting a build the cases share.
#pragma once

#include "support/dialogs_probe.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/worker_service_fixture.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "worker/worker_fixture.h"
#include "worker/worker_token.h"

#include "charts/graph_plot.h"
#include "dialogs/dialogs2_build_model.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/core_def.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "tabs/tab_keeper.h"
#include "worksheet/worksheet_page.h"

#include "dialogs/ui_form_buildmodeldialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <memory>
#include <optional>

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

namespace qvn_test {

class ModelBuildCase : public WorksheetPageFixture {
protected:
    using Probe = quorvan::WorksheetPageProbe;
    using Build = quorvan::WorksheetPageBuildPollProbe;

    static constexpr int kEnd = 120000;
    static constexpr int kBuildEnd = 300000;
    static constexpr qint64 kGiB = qint64(1) << 30;

    // Forty rides: the fare follows the distance and the label the distance, so every kind of model
    // learns something.
    static QByteArray rides_csv() {
        QByteArray csv = "distance,city,fare,long_ride\n";
        for (int i = 0; i < 40; ++i)
            csv += QByteArray::number(i) + (i % 2 ? ",Oslo," : ",Lima,") +
                   QByteArray::number(3 + 2 * i + (i % 3)) + (i >= 20 ? ",yes" : ",no") + "\n";
        return csv;
    }

    // Forty days of sales with a weekly swing.
    static QByteArray daily_sales_csv() {
        QByteArray csv = "day,sales\n";
        const QDate first(2026, 1, 1);
        for (int i = 0; i < 40; ++i)
            csv += first.addDays(i).toString(Qt::ISODate).toLatin1() + "," +
                   QByteArray::number(100 + i + 5 * (i % 7)) + "\n";
        return csv;
    }

    // Thirty weeks of sales, each on a Sunday.
    static QByteArray weekly_sales_csv() {
        QByteArray csv = "day,sales\n";
        const QDate first(2026, 1, 4);
        for (int i = 0; i < 30; ++i)
            csv += first.addDays(7 * i).toString(Qt::ISODate).toLatin1() + "," +
                   QByteArray::number(200 + 3 * i + 10 * (i % 4)) + "\n";
        return csv;
    }

    // Two sales a day: the date column repeats.
    static QByteArray repeated_days_csv() {
        QByteArray csv = "day,sales\n";
        const QDate first(2026, 1, 1);
        for (int i = 0; i < 20; ++i)
            csv += first.addDays(i / 2).toString(Qt::ISODate).toLatin1() + "," +
                   QByteArray::number(10 + i) + "\n";
        return csv;
    }

    // A worker object for the running service with an instance template of the given name.
    // Without a template name the worker has no template.
    static quorvancore::CloudNodePtr templated_node(const WorkerRun& worker,
                                                    const std::optional<QString>& template_name) {
        quorvancore::CloudNodeDesc d;
        d.instance_id = worker.instance_id();
        d.name = QStringLiteral("Worker-1");
        d.region = std::make_shared<quorvancore::LocalRegion>();
        d.state = quorvancore::NodeState::RUNNING;
        d.port = worker.port();
        d.ready = true;
        if (template_name) {
            auto templ = std::make_shared<quorvancore::InstanceTemplate>();
            templ->name = *template_name;
            d.instance_config.instance_template = templ;
        }
        auto n = std::make_shared<quorvancore::CloudNode>(d);
        const qint64 exp = QDateTime::currentSecsSinceEpoch() + 900;
        n->set_jwt_access_token(QString::fromLatin1(quorvancore::WorkerToken::sign(
                                    WorkerRun::KEY, {"alice", worker.instance_id(), exp})),
                                QDateTime::fromSecsSinceEpoch(exp));
        return n;
    }

    // The data of a combo box item whose text is `text`, made current; false when there is none.
    static bool choose(QComboBox* combo, const QString& text) {
        const int at = combo->findText(text);
        if (at < 0)
            return false;
        combo->setCurrentIndex(at);
        return true;
    }

    // Answers the next message box with `button` from a timer of its own, so a box that opens
    // inside another window's handler is answered too. Records its title.
    static void answer_next_box(QMessageBox::StandardButton button, QStringList* titles) {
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
    static qint64 machine_memory_bytes() {
        QFile f(QStringLiteral("/proc/meminfo"));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        // "MemTotal:       24576000 kB"
        return f.readLine().simplified().split(' ').value(1).toLongLong() * 1024;
    }

    static QStringList artist_labels(const quorvan::GraphAxes& ax) {
        QStringList out;
        for (const quorvan::GraphAxes::Artist& a : ax.artists())
            out << a.label;
        return out;
    }

    WorkerRun worker_{QStringLiteral("w-model-build")};
    // The template names AutoML: the command asks nothing about it.
    quorvancore::CloudNodePtr node_;
    std::unique_ptr<QSignalSpy> pages_asked_;

    // A window that opens while the test sets up is no part of what it tests: it is closed,
    // so no wait is held by it, and named in the failure.
    static bool nothing_shown(const ModalCloser& closer) {
        const QStringList& shown = closer.texts;
        if (shown.isEmpty())
            return true;
        qWarning("Shown while setting up: %s", qPrintable(shown.join(QLatin1Char('\n'))));
        return false;
    }

    quorvan::WorksheetPage* open_on_worker(const QString& file,
                                           const quorvancore::CloudNodePtr& node = {}) {
        const quorvancore::CloudNodePtr n = node ? node : node_;
        quorvancore::api_manager_glbl().cloud_manager().put_node(n);
        ModalCloser unexpected;
        quorvan::WorksheetPage* page = qvn_test::open_worksheet_page(
            keeper(),
            {.conn_conf = std::make_shared<quorvancore::WorkerFileConnConf>(
                 quorvancore::CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/") + file),
             .tab_name = QFileInfo(file).baseName(),
             .node = n});
        return nothing_shown(unexpected) ? page : nullptr;
    }
    // The worksheet with its "day" column turned into dates, on the desktop and the worker.
    quorvan::WorksheetPage* open_dated(const QString& file,
                                       const quorvancore::CloudNodePtr& node = {}) {
        quorvan::WorksheetPage* page = open_on_worker(file, node);
        if (!page)
            return nullptr;
        and_wait(*page, [&] {
            Probe::_run_step(*page, std::make_shared<quorvancore::Step>(
                                        quorvancore::StepType::CHANGE_COLUMN_TYPE,
                                        quorvancore::StepParams{
                                            {quorvancore::StepParam::COLUMN_NAME, "day"},
                                            {quorvancore::StepParam::COLUMN_TYPE, "Date Time"}}));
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
    QString build_folder(const quorvancore::ModelConfig& conf) const {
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
    void start_running_build(quorvan::WorksheetPage& page, const QString& model_name) {
        int builds = 0;
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            if (auto* dialog = qobject_cast<quorvan::BuildModelDialog*>(w)) {
                ++builds;
                QVERIFY(choose(quorvan::BuildModelDialogProbe::ui(*dialog)->target_combo,
                               QStringLiteral("long_ride")));
                quorvan::BuildModelDialogProbe::ui(*dialog)->model_name_edit->setText(model_name);
                quorvan::BuildModelDialogProbe::ui(*dialog)->limit_models_edit->setText(
                    QStringLiteral("dt"));
                QTest::mouseClick(quorvan::BuildModelDialogProbe::ui(*dialog)->buttonBox->button(
                                      QDialogButtonBox::Ok),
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

    // initTestCase(): the worker, with the worksheets the cases open in its uploads.
    void start_worker() {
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
    void stop_worker() { QVERIFY(worker_.stop()); }
    // init()
    void open_window() {
        // The low-memory question only where a row asks for it, whatever this machine has free.
        quorvan::app_prefs_glbl()._save_value(
            QStringLiteral("cloud"), QStringLiteral("warn_for_low_ram_model_container"), 0);
        start_window(true);
        // Page requests are read here, not turned into browser tabs.
        quorvan::EventHub* hub = quorvan::app_status_glbl().signals_.get();
        QObject::disconnect(hub, &quorvan::EventHub::_on_open_ext_svc_node_web_page, nullptr,
                            nullptr);
        pages_asked_ =
            std::make_unique<QSignalSpy>(hub, &quorvan::EventHub::_on_open_ext_svc_node_web_page);
    }
    // cleanup()
    void close_window_left_open() {
        pages_asked_.reset();
        {
            // A row that failed may leave a window open: it must not hold the window's close.
            ModalCloser left_open;
            close_window();
        }
        quorvan::app_prefs_glbl().remove_value(QStringLiteral("cloud"),
                                               QStringLiteral("warn_for_low_ram_model_container"));
    }
};

} // namespace qvn_test
