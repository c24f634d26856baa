// SPDX-License-Identifier: GPL-3.0-or-later
// The data-profile tab: waits for the report a worker writes, downloads it, shows it under a
// readable name in its embedded view and saves copies of it.
#pragma once

#include "browser/browser_tab.h"
#include "foundation/qvn_thread.h"
#include "platform/shared.h"

#include <QFile>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace quorvancore {
class CloudNode;
}

namespace quorvan {

// Waits on the worker for the report "<profile_uuid>.html" to exist and not be empty, then
// downloads it into the system temporary folder. Its own worker process is ended on every way
// out once it was opened.
class DownloadProfileThread : public QVNThread {
    Q_OBJECT
public:
    static constexpr int DEFAULT_TIME_OUT_SECONDS = 7200;
    static inline const QString TIME_OUT_MSG = QStringLiteral(
        "Profiler timeout. Please consider profiling inside a Jupyter notebook using 'from "
        "quorvancore import Profiler; Profiler.profile(df)'");

    DownloadProfileThread(QObject* parent, std::shared_ptr<quorvancore::CloudNode> node,
                          const QString& profile_uuid, const QString& tab_name,
                          const QString& success_msg = QString(),
                          const QString& error_msg = QString(),
                          int time_out_seconds = DEFAULT_TIME_OUT_SECONDS,
                          int sleep_seconds = shared::AppDef::SLEEP_TO_RECHECK_PROFILE);

    const std::shared_ptr<quorvancore::CloudNode> node;
    const QString profile_uuid;
    const QString tab_name;
    const int time_out_seconds;
    const int sleep_seconds;
    // The local path of the report once it was found on the worker; read after the job.
    const std::optional<QString>& temp_file() const { return temp_file_; }
    // Status requests sent, read after the job.
    int request_count() const { return request_count_; }

protected:
    void _run() override;

private:
    std::optional<QString> temp_file_;
    int request_count_ = 0;
};

class ProfilingTab : public BrowserTab {
    Q_OBJECT
public:
    static constexpr int PROFILER_TAKING_TOO_LONG_HINT_MIN = 10;
    static inline const QString LOADING_MSG = QStringLiteral(".. Generating Advanced Profile ..");
    static inline const QString DISPLAYING_MSG = QStringLiteral("Displaying profile..");

    ProfilingTab(int tab_id, const QString& tab_name,
                 std::shared_ptr<quorvancore::CloudNode> cloud_node, const QString& profile_uuid,
                 TabState state = TabState::UNKNOWN, const QString& tool_tip = QString());

    // Starts the download; always true.
    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    void download_profile();
    void _on_download_profile_finished(DownloadProfileThread& download_profile_thread);
    void _profiler_taking_too_long_warning();
    // The same for every mode: a copy of the shown report where the user chooses.
    void save(SaveMode save_mode = SaveMode::SAVE) override;
    // Asks the job to stop; the report stays on disk.
    void delete_() override;
    std::optional<QIcon> icon() const override;
    QString page_name() const override;
    QString loading_msg() const override;
    QStringList get_main_frame_actions_to_hide() const override;

    // The file name the report is shown under: the tab name's file-safe characters (spaces as
    // "_"), "_", the time tag and ".html"; never a path of its own.
    static QString display_file_name(const QString& tab_name, const QString& time_tag);
    // The hint's notebook code, one statement a line.
    static QString hint_text();

    QString profile_uuid;
    std::optional<QString> profile_to_display;
    std::optional<bool> profiler_completed;
    QPointer<DownloadProfileThread> download_profile_thread;
    // The download's limit and poll interval; tests shorten them.
    int download_time_out_seconds = DownloadProfileThread::DEFAULT_TIME_OUT_SECONDS;
    int download_sleep_seconds = shared::AppDef::SLEEP_TO_RECHECK_PROFILE;

protected:
    void _create_widgets() override;

private:
    friend struct ProfilingTabProbe;

    // Moves the report to its readable name; a test swaps it for one that fails.
    std::function<bool(const QString& from, const QString& to)> rename_report_ =
        [](const QString& from, const QString& to) { return QFile::rename(from, to); };
};

} // namespace quorvan
