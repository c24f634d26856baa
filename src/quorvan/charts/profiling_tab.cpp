// SPDX-License-Identifier: GPL-3.0-or-later
#include "charts/profiling_tab.h"

#include "browser/browser_view.h"
#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/core_def.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace quorvan {

using quorvancore::CoreDef;

namespace {
// Fetches a finished report from a worker and shows it in a browser tab. Opening the tab starts a
// DownloadProfileThread, which polls the worker, downloads the file and leaves its local path for
// the finish handler. That handler gives the report a readable name, records it in
// profile_to_display and loads it in the view; save copies from that path and refuses to work
// before it is set. The profiler_completed flag keeps the delayed hint from overwriting the label
// once the job has ended or the tab has been closed.
log_manager::Logger& app_logger() {
    return log_manager::get_logger(log_manager::Log::APP);
}
log_manager::Logger& browser_log() {
    return log_manager::get_logger(log_manager::Log::BROWSER);
}
} // namespace

// ---------------------------------------------------------------- download job

DownloadProfileThread::DownloadProfileThread(QObject* parent,
                                             std::shared_ptr<quorvancore::CloudNode> node_,
                                             const QString& profile_uuid_, const QString& tab_name_,
                                             const QString& success_msg_, const QString& error_msg_,
                                             int time_out_seconds_, int sleep_seconds_)
    : QVNThread(parent, success_msg_, error_msg_), node(std::move(node_)),
      profile_uuid(profile_uuid_), tab_name(tab_name_), time_out_seconds(time_out_seconds_),
      sleep_seconds(sleep_seconds_) {}

// A normal run opens a process, sends one status request per pass until the report shows up with
// content, downloads it over the same connection and then ends the process. The result of the
// creation is stored before it is tested, so a failed creation is reported through the op result
// and not through an exception.
void DownloadProfileThread::_run() {
    quorvancore::ApiManager& api = quorvancore::api_manager_glbl();
    const quorvancore::CreateProcessResult created = api.create_process(node);
    set_op_result(created.op_result);
    const quorvancore::WebsClientPtr webs_client = created.webs_client;
    // Goes to kill_process as it is, even when the creation failed and no id came back.
    const std::optional<int> process_id = created.process_id;
    // Every way out from here ends the process just opened; a failure of that clean-up
    // becomes the job's failure, one already on its way goes on after it.
    bool killed = false;
    quorvancore::OPResult ended({.success = true});
    const auto kill = [&] {
        // The flag is raised before the call. If kill_process throws inside the try block, the
        // catch block calls kill again; that second call then does nothing and the first exception
        // is the one that goes on.
        if (std::exchange(killed, true))
            return;
        ended = api.kill_process(node, process_id);
    };
    try {
        if (!created.op_result.success() || !webs_client) {
            kill();
            return;
        }
        const QString profile_file_name = profile_uuid + QStringLiteral(".html");
        const QString node_profile_dir = CoreDef::NODE_HOME_PATH + QLatin1Char('/') +
                                         CoreDef::CONFIG_DIR + QLatin1Char('/') +
                                         CoreDef::DATA_PROFILE_DIR;
        const QString node_profile_path = node_profile_dir + QLatin1Char('/') + profile_file_name;
        quorvancore::GetFileStatusRequest get_file_status_request;
        get_file_status_request.node_path_list = {node_profile_path};
        get_file_status_request.recursive = false;
        for (;;) {
            // Tested once per pass, so a stop asked for during the sleep below takes effect on the
            // next pass, up to sleep_seconds later.
            if (was_interruption_requested() || isInterruptionRequested()) {
                app_logger().info(QStringLiteral(
                    "Interruption requested, quitting to download profiler. Note: Worker profiler "
                    "will continue working, consider killing worker by closing worksheet."));
                kill();
                return;
            }
            const quorvancore::ResponsePtr get_file_status_response =
                api.get_response(webs_client, get_file_status_request);
            ++request_count_;
            // The limit is checked before the reply is looked at: a report found in an answer that
            // comes too late still counts as a timeout. With the default of 7200, second 7200
            // passes and second 7201 throws.
            if (qint64(second_passed()) > time_out_seconds)
                throw quorvancore::TimeoutError(TIME_OUT_MSG);
            bool found = false;
            // A null reply or one of another type counts as "not there yet" and leads to another
            // poll.
            if (const auto* status = dynamic_cast<const quorvancore::GetFileStatusResponse*>(
                    get_file_status_response.get())) {
                // Comparing just the end of the path lets a reply that spells the folder
                // differently match. A file of size 0 does not count, so the polling goes on until
                // something has been written.
                for (const quorvancore::FileStatus& file_status : status->file_status_list)
                    if (file_status.file_path.endsWith(profile_file_name) &&
                        file_status.file_size > 0) {
                        found = true;
                        break;
                    }
            }
            if (found)
                break;
            // A negative interval would turn into a huge unsigned number of seconds, hence the
            // lower bound of 0.
            QThread::sleep(static_cast<unsigned long>(std::max(0, sleep_seconds)));
        }
        const QString temp_dir = QDir::tempPath();
        // Set before the download starts, so a path can be present although the download threw.
        // Readers have to test the job's success first, as the finish handler does.
        temp_file_ = QDir(temp_dir).filePath(profile_file_name);
        // Needs the connection of the process opened above, so it has to run before kill. Cutting
        // node_profile_dir leaves the bare file name, which puts the file where temp_file_ points.
        api.download_files({.node_path_list = {node_profile_path},
                            .client_dir_path = temp_dir,
                            .node_path_to_cut = node_profile_dir,
                            .recursive = false,
                            .skip_unmodified_files = false,
                            .webs_client = webs_client});
        app_logger().debug(QStringLiteral("Profile ready in ") + *temp_file_);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        kill();
        std::rethrow_exception(failure);
    }
    // Reached after a complete download. If ending the process fails here, the job fails even
    // though the report is already on disk.
    kill();
    if (!ended.success())
        throw quorvancore::SystemError(
            QStringLiteral("Could not end the profile's Worker process: ") + ended.msg);
}

// ---------------------------------------------------------------- tab

ProfilingTab::ProfilingTab(int tab_id_, const QString& tab_name_,
                           std::shared_ptr<quorvancore::CloudNode> cloud_node,
                           const QString& profile_uuid_, TabState state_, const QString& tool_tip_)
    : BrowserTab(tab_id_, tab_name_, QString(), std::move(cloud_node), {}, tool_tip_, 0,
                 {.state = state_}),
      profile_uuid(profile_uuid_) {}

void ProfilingTab::_create_widgets() {
    BrowserTab::_create_widgets();
    if (!browser_view)
        return;
    // Wrapping and mouse selection are for the long hint that may appear in this label: the user
    // can copy its code.
    if (QLabel* label = browser_view->loading_label()) {
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    // The report is a local page: it may neither read other local files nor reach out.
    browser_view->set_local_content_access(false, false);
}

// Returns before any report exists; the outcome arrives later in _on_download_profile_finished.
bool ProfilingTab::open(const std::optional<QVariantMap>&) {
    download_profile();
    return true;
}

void ProfilingTab::download_profile() {
    auto job = std::make_unique<DownloadProfileThread>(
        main_frame(), node, profile_uuid, tab_name(), QStringLiteral("Started advanced profile"),
        QStringLiteral("Could not create advanced profile"), download_time_out_seconds,
        download_sleep_seconds);
    // Taken before the job is moved away. The QPointer turns null when the job object is
    // destroyed, which is what delete_ tests.
    download_profile_thread = job.get();
    profiler_completed = false;
    thread_manager->start(std::move(job),
                          [this](DownloadProfileThread& j) { _on_download_profile_finished(j); });
    // 10 * 60 * 1000 = 600000 ms. With the tab as context object, the timer does not fire once the
    // tab is destroyed.
    QTimer::singleShot(PROFILER_TAKING_TOO_LONG_HINT_MIN * 60 * 1000, this,
                       [this] { _profiler_taking_too_long_warning(); });
}

QString ProfilingTab::hint_text() {
    return QStringLiteral(
        "Profiler taking too long?\nYou can continue waiting, or, profile inside a Jupyter "
        "notebook to see progress using the below code:\n\n"
        "import pandas as pd\n"
        "from quorvancore import Profiler\n"
        "df = pd.read_csv('your_file.csv')\n"
        "Profiler.profile(df)");
}

// An unset flag counts as not completed. The finish handler and delete_ both set it, so a timer
// that fires after either leaves the label alone.
void ProfilingTab::_profiler_taking_too_long_warning() {
    if (profiler_completed.value_or(false))
        return;
    if (browser_view && browser_view->loading_label())
        browser_view->loading_label()->setText(hint_text());
}

// For "My: data../x" and the tag "T", the colon and the slash are dropped and the blank becomes
// "_", giving "My_data..x"; the dots collapse and the result is "My_data.x_T.html". Collapsing
// needs a loop because one pass turns "...." into "..", not into a single dot.
QString ProfilingTab::display_file_name(const QString& tab_name_, const QString& time_tag) {
    static const QString unsafe = QStringLiteral("/\\<>:\"|?*");
    QString name;
    for (const QChar ch : tab_name_) {
        if (ch == QLatin1Char(' '))
            name += QLatin1Char('_');
        else if (!unsafe.contains(ch) && ch.category() != QChar::Other_Control &&
                 ch.category() != QChar::Other_Format)
            name += ch;
    }
    // No "..", and no leading dot that would hide the file.
    while (name.contains(QLatin1String("..")))
        name.replace(QLatin1String(".."), QLatin1String("."));
    // No two dots stand together any more, so this removes at most one.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    // Cut before the tag and ".html" are added, so neither can be lost to the limit.
    name = name.left(120);
    if (name.isEmpty())
        name = QStringLiteral("profile");
    return name + QLatin1Char('_') + time_tag + QStringLiteral(".html");
}

void ProfilingTab::_on_download_profile_finished(DownloadProfileThread& job) {
    // Comes first so that no early return or exception below leaves the pending hint timer free to
    // replace the text.
    profiler_completed = true;
    if (browser_view && browser_view->loading_label())
        browser_view->loading_label()->setText(DISPLAYING_MSG);
    notifier().notify_thread_result(&job);
    if (!job.success())
        return;
    // An unset path becomes an empty one and is caught by the same check as a file that has gone
    // from the disk.
    const QString temp_file = job.temp_file().value_or(QString());
    if (temp_file.isEmpty() || !QFileInfo::exists(temp_file)) {
        notifier().popup_error(
            QStringLiteral("Could not locate profile file. Please try again later"),
            {.log_context = temp_file});
        return;
    }
    const QString folder = QFileInfo(temp_file).absolutePath();
    // The dot between hours and minutes avoids ":", which file names on Windows cannot hold. Two
    // reports of one tab in the same minute get the same name; the check below then keeps the
    // second under its downloaded name.
    const QString time_tag =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH.mm"));
    QString display = QDir(folder).filePath(display_file_name(tab_name(), time_tag));
    // The readable name is used only if it stays in the same folder and is free. The link test is
    // needed besides exists(), which is false for a symbolic link whose target is missing.
    if (QFileInfo(display).absolutePath() != folder || QFileInfo::exists(display) ||
        QFileInfo(display).isSymLink()) {
        display = temp_file;
    }
    profile_to_display = display;
    // The report stays where it was downloaded; the job's coordinator logs the failure.
    if (display != temp_file && !rename_report_(temp_file, display))
        throw quorvancore::SystemError(QStringLiteral("Could not rename profile to ") + display);
    // Full encoding matters because the tab name may contain "#" or "%": unescaped, a "#" would
    // start a fragment and cut the path short.
    display_web_page(
        QUrl::fromLocalFile(QFileInfo(display).absoluteFilePath()).toString(QUrl::FullyEncoded));
    notifier().show_status_bar(tab_name() + QStringLiteral(" is ready"));
}

void ProfilingTab::save(SaveMode) {
    if (!profile_to_display || profile_to_display->isEmpty()) {
        alert_box->error(QStringLiteral("Profile not ready yet"), {.user_error = true});
        return;
    }
    if (!QFileInfo::exists(*profile_to_display)) {
        browser_log().error(QStringLiteral("Could not find ") + *profile_to_display);
        alert_box->error(QStringLiteral("Could not locate profile "));
        return;
    }
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({QStringLiteral("Html file (*.html)")});
    dialog.selectNameFilter(QStringLiteral("Html file (*.html)"));
    if (!dialog.exec())
        return;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return;
    const QString path = files.first();
    // The user may pick the displayed report itself. Without this test the remove below would
    // delete the very file that is to be copied.
    if (QFileInfo(path).absoluteFilePath() != QFileInfo(*profile_to_display).absoluteFilePath()) {
        // QFile::copy does not overwrite, so an existing target has to go first.
        if (QFileInfo::exists(path))
            QFile::remove(path);
        // A copy that fails is left to the uncaught-error handling.
        QFile report(*profile_to_display);
        if (!report.copy(path))
            throw quorvancore::SystemError(QStringLiteral("Could not save the profile to ") + path +
                                           QStringLiteral(": ") + report.errorString());
    }
    alert_box->information(QStringLiteral("Profile saved to: ") + path);
}

// The flag silences the pending hint. The job is merely asked to stop: it notices on its next pass
// and ends its worker process by itself.
void ProfilingTab::delete_() {
    profiler_completed = true;
    if (download_profile_thread)
        download_profile_thread->request_interruption();
    BrowserTab::delete_();
}

std::optional<QIcon> ProfilingTab::icon() const {
    return icons().profile_icon();
}

QString ProfilingTab::page_name() const {
    return QStringLiteral("Profile");
}

QString ProfilingTab::loading_msg() const {
    return LOADING_MSG;
}

QStringList ProfilingTab::get_main_frame_actions_to_hide() const {
    return {QStringLiteral("copy"),   QStringLiteral("save_as"),     QStringLiteral("save_toolbar"),
            QStringLiteral("rename"), QStringLiteral("export_data"), QStringLiteral("apply_steps")};
}

} // namespace quorvan
