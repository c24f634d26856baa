// SPDX-License-Identifier: GPL-3.0-or-later
// The preview pane of a source panel and its controllers: one reads a file on this computer
// at once, the other asks the source's worker in a background job. A controller shows the
// result in the pane and then announces it with the sample's and the whole source's figures.
#pragma once

#include "foundation/event_hub_macros.h"
#include "foundation/qvn_thread.h"
#include "sdk/data/dataframe.h"
#include "sdk/sources/local_file.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QSyntaxHighlighter;

namespace Ui {
class Form_scout_preview_widget;
}
namespace log_manager {
class Logger;
}
namespace quorvancore {
class ConnConf;
struct PreviewResponse;
} // namespace quorvancore

namespace quorvan {
class AlertBox;
class CloudAppManager;
class Notifier;
class QVNTM;
class ThreadManager;
} // namespace quorvan

namespace quorvan::scout {

class ScoutWebsClientMgr;

// Asks a worker for a preview sample of one source. The defaults it fills in go into the
// caller's configuration; it sends its own copy of it.
class PreviewThread : public QVNThread {
    Q_OBJECT
public:
    static constexpr qint64 DEFAULT_PREVIEW_SIZE = 1000;
    static inline const QString DEFAULT_PREVIEW_METHOD = QStringLiteral("TOP");

    PreviewThread(QObject* parent, std::shared_ptr<ScoutWebsClientMgr> webs_client_mgr,
                  const std::shared_ptr<quorvancore::ConnConf>& conn_conf,
                  std::optional<QString> key = std::nullopt, bool popup_error = false,
                  const QString& success_msg = QString(), const QString& error_msg = QString());

    const std::shared_ptr<ScoutWebsClientMgr>& webs_client_mgr() const { return webs_client_mgr_; }
    // The configuration sent, with the job's defaults filled in.
    const std::shared_ptr<quorvancore::ConnConf>& conn_conf() const { return conn_conf_; }
    const std::optional<QString>& key() const { return key_; }
    bool popup_error() const { return popup_error_; }
    // None until the worker answered.
    const std::shared_ptr<quorvancore::PreviewResponse>& preview_response() const {
        return preview_response_;
    }
    // The configuration carries secrets and the answer a sample: a handled job keeps neither.
    void purge_payload() override;

protected:
    void _run() override;

private:
    std::shared_ptr<ScoutWebsClientMgr> webs_client_mgr_;
    std::shared_ptr<quorvancore::ConnConf> conn_conf_;
    const std::optional<QString> key_;
    const bool popup_error_;
    std::shared_ptr<quorvancore::PreviewResponse> preview_response_;
};

// The pane: a table of the first rows, a file's text (coloured for Python and SQL), or a
// loading label. It changes only on its controller's commands.
class ScoutPreviewWidget : public QWidget {
    Q_OBJECT
public:
    explicit ScoutPreviewWidget(QWidget* parent);
    ~ScoutPreviewWidget() override;

    // A frame wins over a text; with neither the views are disabled. `file_path` only picks
    // the colouring of a text.
    void display_data(const std::optional<QString>& preview_text = std::nullopt,
                      quorvancore::DataFramePtr preview_df = {},
                      const std::optional<QString>& file_path = std::nullopt);
    void display_as_loading();
    void hide();
    void disable();
    // Back to the empty, hidden state of a new pane.
    void refresh();

    log_manager::Logger& logger;
    quorvancore::DataFramePtr df;
    QPointer<QVNTM> grid_model;
    // The colouring installed on the text view's document, if any.
    QPointer<QSyntaxHighlighter> highlighter;

private:
    // Tests reach the form through it.
    friend struct ScoutPreviewWidgetProbe;

    const std::unique_ptr<Ui::Form_scout_preview_widget> ui;

    void _initialize();
    void _display_table();
    void _display_text();
    void _assign_highlighter(const QString& file_path);
    void _register_events() {}
};

#define QVN_SCOUT_PREVIEW_MGR_EVENTS(EVENT, EVENT_IGNORING_MORE, OWN_CONNECTOR)                    \
    EVENT(preview_ready,                                                                           \
          (bool has_df, const std::optional<QString>& key, std::optional<qint64> sample_rows,      \
           std::optional<qint64> total_rows, std::optional<qint64> total_size_in_bytes),           \
          (has_df, key, sample_rows, total_rows, total_size_in_bytes))

// Carries the preview-ready event: whether a table was shown, the element key, rows in the
// sample, rows in the whole source and its size in bytes. Absent figures stay absent.
class ScoutPreviewWidgetMgrEvents : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(
        bool has_df, std::optional<QString> key, std::optional<qint64> sample_rows,
        std::optional<qint64> total_rows, std::optional<qint64> total_size_in_bytes)>;

    ScoutPreviewWidgetMgrEvents() = default;

    QVN_EVENTS_MEMBERS(QVN_SCOUT_PREVIEW_MGR_EVENTS)

Q_SIGNALS:
    QVN_EVENTS_SIGNALS(QVN_SCOUT_PREVIEW_MGR_EVENTS)
};

struct PreviewResult {
    std::optional<QString> key = {};
    std::optional<QString> preview_text = {};
    quorvancore::DataFramePtr df = {};
    std::optional<qint64> sample_rows = {};
    std::optional<qint64> total_rows = {};
    std::optional<qint64> total_size_in_bytes = {};
    std::optional<QString> file_path = {};
};

// Drives one pane; the kinds supply only how a preview is obtained.
class ScoutPreviewWidgetMgr {
public:
    explicit ScoutPreviewWidgetMgr(ScoutPreviewWidget* preview_widget);
    virtual ~ScoutPreviewWidgetMgr();
    ScoutPreviewWidgetMgr(const ScoutPreviewWidgetMgr&) = delete;
    ScoutPreviewWidgetMgr& operator=(const ScoutPreviewWidgetMgr&) = delete;

    void refresh();
    // True when a preview was started; its result reaches _on_preview_result now or later.
    virtual bool start_preview(const std::shared_ptr<quorvancore::ConnConf>& conn_conf,
                               const std::optional<QString>& key = std::nullopt) = 0;
    void disable();
    void display_as_loading();
    void hide();
    void display();

    QPointer<ScoutPreviewWidget> preview_widget;
    const std::unique_ptr<AlertBox> alert_box;
    log_manager::Logger& logger;
    const std::unique_ptr<ScoutPreviewWidgetMgrEvents> events;

protected:
    // Shows the result (when it has content) and then announces it.
    void _on_preview_result(const PreviewResult& result);

private:
    void display_data_(const std::optional<QString>& preview_text,
                       const quorvancore::DataFramePtr& df,
                       const std::optional<QString>& file_path);
};

// Previews a file on this computer, on the caller's thread.
class ScoutLocalFilePreviewWidgetMgr : public ScoutPreviewWidgetMgr {
public:
    explicit ScoutLocalFilePreviewWidgetMgr(ScoutPreviewWidget* preview_widget);

    // The configuration must be a LocalFileConnConf (AssertionError otherwise). False, with
    // an error line, when the file could not be previewed.
    bool start_preview(const std::shared_ptr<quorvancore::ConnConf>& conn_conf,
                       const std::optional<QString>& key = std::nullopt) override;

    quorvancore::LocalFile local_file;
};

// Previews worker files, object storage and relational queries through the source's worker.
// Only the latest preview started is shown and announced.
class ScoutCloudPreviewWidgetMgr : public ScoutPreviewWidgetMgr {
public:
    ScoutCloudPreviewWidgetMgr(ScoutPreviewWidget* preview_widget,
                               std::shared_ptr<ScoutWebsClientMgr> webs_client_mgr);
    ~ScoutCloudPreviewWidgetMgr() override;

    bool start_preview(const std::shared_ptr<quorvancore::ConnConf>& conn_conf,
                       const std::optional<QString>& key = std::nullopt) override;
    bool start_preview(const std::shared_ptr<quorvancore::ConnConf>& conn_conf,
                       const std::optional<QString>& key, bool popup_error,
                       const QString& error_msg = QStringLiteral("Could not preview data"));

    void _on_api_get_preview_data(PreviewThread& preview_thread);
    void _display_extension_error_if_required(const PreviewThread& preview_thread);

    CloudAppManager& cloud_fleet_mgr;
    const std::shared_ptr<ScoutWebsClientMgr> webs_client_mgr;
    Notifier& notifier;
    const std::unique_ptr<ThreadManager> thread_manager;

private:
    // Which request is the latest; an answer to an older one is dropped.
    quint64 latest_request_ = 0;
};

} // namespace quorvan::scout
