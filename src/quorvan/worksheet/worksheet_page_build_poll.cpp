// SPDX-License-Identifier: GPL-3.0-or-later
// Following a model build: every run of the build job ends here, which checks again until the
// worker reports the build completed, then ends the build.
#include "worksheet/worksheet_page.h"

#include "dialogs/dialogs2_model_status.h"
#include "feedback/notifier.h"
#include "platform/log_manager.h"
#include "platform/shared.h"

#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/core/core_def.h"
#include "sdk/data/wsm.h"

#include <QProgressBar>

namespace quorvan {

// Takes the result of one finished run of the model build job and decides whether the build goes
// on. An unfinished model, or a web socket error that may still be retried, starts another run
// with the job's own follow-up options, so polling is a chain of runs rather than a loop. The
// other outcomes pass through one shared closing step, which makes the page ready again. The model
// configuration and build log are stored on the page first, so they are current whichever way the
// run ends.
void WorksheetPage::_on_create_and_check_model_thread_finished(CreateAndCheckModelThread& job) {
    model_build_starting = false;
    active_model_build_task_model_config = job.model_conf();
    active_model_build_task_build_log = job.build_log();
    // The build ends here, whatever way: the page is ready, the heart beat on again, an open
    // status dialog closed.
    const auto end_build = [this] {
        building_model = false;
        set_ready(true);
        // A dialog that is saving logs stays open, so the save is not cut off. The page lets go of
        // its pointer in both cases.
        if (model_build_status_dialogs && !model_build_status_dialogs->saving_logs)
            model_build_status_dialogs->reject();
        model_build_status_dialogs = nullptr;
        if (progress_bar)
            progress_bar->setVisible(false);
        _long_running_node_task_finished();
    };
    if (!job.success()) {
        if (quorvancore::ApiManager::is_webs_error(job.op_result())) {
            if (job.keep_polling()) {
                logger().warning(QStringLiteral("Web socket error while checking the model: ") +
                                 job.op_result().msg);
                // The build counts as still running here: the page is not made ready, and the
                // job's options carry the polling state into the next run.
                _start_create_and_check_model_thread(job.model_conf(), true,
                                                     job.next_check_options());
                return;
            }
            end_build();
            notifier().popup_error(
                QStringLiteral("Too many web socket connection errors occurred. Please make sure "
                               "Worker is healthy, reset/reboot if necessary and try again."),
                {.title = QStringLiteral("Connection error")});
            return;
        }
        // A failed run ends the build: nothing is left to follow.
        end_build();
        notifier().notify_thread_result(&job);
        return;
    }
    const std::shared_ptr<quorvancore::ModelConfig>& conf = job.model_conf();
    if (conf->state != quorvancore::CoreDef::MODEL_STATE_COMPLETED) {
        building_model = true;
        if (progress_bar) {
            progress_bar->setVisible(true);
            // A percentage not yet reported shows as 0.
            progress_bar->setValue(conf->percent_complete.value_or(0));
            progress_bar->setFormat(job.get_last_summary_log_msg());
        }
        // The flag keeps the hint to one showing, however many checks follow.
        if (!model_build_notified) {
            model_build_notified = true;
            notifier().show_status_bar(
                QStringLiteral("Building AI model: \tPlease click model button to view the "
                               "details"));
        }
        // With the node no longer active, polling stops and the build ends without a completion
        // message.
        if (job.node_is_active()) {
            _start_create_and_check_model_thread(conf, true, job.next_check_options());
        } else {
            logger().info(QStringLiteral("No need to continue to check the model status."));
            end_build();
        }
        return;
    }
    wsm->add_sys_log_success(QStringLiteral("Completed creating model"));
    if (model_build_start_time)
        logger().info(QStringLiteral("Model built in %1 seconds")
                          .arg(model_build_start_time->secsTo(QDateTime::currentDateTime())));
    end_build();
}

} // namespace quorvan
