// SPDX-License-Identifier: GPL-3.0-or-later
// The region's service tabs and the worker's service tabs with their tunnel job.
#include "browser/browser_tab.h"

#include "browser/browser_view.h"
#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/core/core_def.h"
#include "sdk/net/tcp_tunnel.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>

namespace quorvan {

namespace {

log_manager::Logger& browser_logger() {
    return log_manager::get_logger(log_manager::Log::BROWSER);
}

std::shared_ptr<quorvancore::CloudNode> require_node(std::shared_ptr<quorvancore::CloudNode> node) {
    if (!node)
        throw quorvancore::ValueError(QStringLiteral("No Worker provided"));
    return node;
}

struct ServiceLook {
    const char* keyword;
    const char* page_name;
    const char* loading_msg;
    QIcon (IconStore::*icon)() const;
};

// First match wins, so a name with two keywords takes the earlier row.
const ServiceLook* look_of(const QString& svc_name) {
    static const ServiceLook looks[] = {
        {"jupyter", "Jupyter Lab", ".. Loading Jupyter Lab Service ..", &IconStore::jupyter_icon},
        {"mlflow", "MLflow", ".. Loading MLflow Service ..", &IconStore::mlflow_icon},
        {"airflow", "Airflow", ".. Loading Airflow Service ..", &IconStore::airflow_icon},
        {"spark", "Spark", ".. Loading Spark UI ..", &IconStore::spark_square_icon},
        {"dask", "Dask", ".. Loading Dask UI ..", &IconStore::dask_icon},
        {"streamlit", "GenAI App", ".. Loading GenAI App ..", &IconStore::streamlit_icon},
        {"vscode", "Visual Studio Code", ".. Loading Visual Studio Code  ..",
         &IconStore::vscode_icon},
    };
    const QString lower = svc_name.toLower();
    for (const ServiceLook& look : looks)
        if (lower.contains(QLatin1String(look.keyword)))
            return &look;
    return nullptr;
}

std::optional<quorvancore::ExternalServiceType> service_type_of(const QString& svc_name) {
    std::optional<quorvancore::ExternalServiceType> type =
        quorvancore::ExternalServiceType::from_value(svc_name);
    if (!type)
        browser_logger().warning(QStringLiteral("Could not detect external service type of ") +
                                 svc_name);
    return type;
}

} // namespace

// ---------------------------------------------------------------- region service tab

QString ExtSvcTab::service_address(const QString& service_url, const QString& url_suffix) {
    if (service_url.isEmpty())
        return {};
    const QString base =
        service_url.endsWith(QLatin1Char('/')) ? service_url : service_url + QLatin1Char('/');
    const QString suffix = url_suffix.startsWith(QLatin1Char('/')) ? url_suffix.mid(1) : url_suffix;
    return base + suffix;
}

ExtSvcTab::ExtSvcTab(int tab_id_, const QString& tab_name_, const QString& svc_name_,
                     std::shared_ptr<quorvancore::K8sRegion> k8s_region_,
                     const QString& service_url, const QString& url_suffix_,
                     const QString& tool_tip_, int delay_open_sec_, TabState state_)
    : ExtSvcTab(tab_id_, tab_name_, svc_name_, {}, std::move(k8s_region_), service_url, url_suffix_,
                tool_tip_, delay_open_sec_, state_) {}

ExtSvcTab::ExtSvcTab(int tab_id_, const QString& tab_name_, const QString& svc_name_,
                     std::shared_ptr<quorvancore::CloudNode> node_,
                     std::shared_ptr<quorvancore::K8sRegion> k8s_region_,
                     const QString& service_url, const QString& url_suffix_,
                     const QString& tool_tip_, int delay_open_sec_, TabState state_)
    : BrowserTab(tab_id_, tab_name_, service_address(service_url, url_suffix_), std::move(node_),
                 std::move(k8s_region_), tool_tip_, delay_open_sec_,
                 {.external_service_type = service_type_of(svc_name_), .state = state_}),
      svc_name(svc_name_), url_suffix(url_suffix_) {
    inject_session_cookie = true;
}

std::optional<QIcon> ExtSvcTab::icon() const {
    if (const ServiceLook* look = look_of(svc_name))
        return (icons().*(look->icon))();
    return BrowserTab::icon();
}

QString ExtSvcTab::page_name() const {
    if (const ServiceLook* look = look_of(svc_name))
        return QString::fromUtf8(look->page_name);
    return BrowserTab::page_name();
}

QString ExtSvcTab::loading_msg() const {
    if (const ServiceLook* look = look_of(svc_name))
        return QString::fromUtf8(look->loading_msg);
    return BrowserTab::loading_msg();
}

// ---------------------------------------------------------------- tunnel job

CreateTunnelForExtSvcThread::CreateTunnelForExtSvcThread(QObject* parent, const QString& svc_name_,
                                                         quorvancore::CloudNodePtr node_,
                                                         const QString& url_suffix_,
                                                         const QString& success_msg_,
                                                         const QString& error_msg_)
    : QVNThread(parent, success_msg_, error_msg_), svc_name(svc_name_), node(std::move(node_)),
      url_suffix(url_suffix_), tunnels_(app_status().tcp_tunnel_manager) {}

void CreateTunnelForExtSvcThread::_run() {
    quorvancore::TCPTunnelManager* mgr = tunnels_.get();
    if (!mgr)
        throw quorvancore::SystemError(QStringLiteral("No tunnel manager"));
    const quorvancore::KnownServiceResult result =
        mgr->get_or_start_known_service({.svc_name = svc_name,
                                         .node = node,
                                         .auto_start_after_failure = false,
                                         .singleton_service_per_node = true,
                                         .url_suffix = url_suffix});
    set_result(result.healthy, result.local_port, result.options);
}

void CreateTunnelForExtSvcThread::set_result(bool conn_is_healthy, std::optional<int> local_port,
                                             std::optional<QVariantMap> options) {
    conn_is_healthy_ = conn_is_healthy;
    local_port_ = local_port;
    options_ = std::move(options);
}

// ---------------------------------------------------------------- worker service tab

ExtSvcNodeTab::ExtSvcNodeTab(int tab_id_, const QString& tab_name_, const QString& svc_name_,
                             std::shared_ptr<quorvancore::CloudNode> node_,
                             const QString& url_suffix_, const QString& tool_tip_,
                             int delay_open_sec_, TabState state_)
    : ExtSvcTab(tab_id_, tab_name_, svc_name_, require_node(std::move(node_)), {}, QString(),
                url_suffix_, tool_tip_, delay_open_sec_, state_) {
    // The worker's services sit behind its tunnel, not behind a region's console.
    inject_session_cookie = false;
    local_url =
        quorvancore::TCPTunnel::generate_ext_svc_url(svc_name, node, url_suffix, node->is_k8s());
    thread_manager->start(
        std::make_unique<CreateTunnelForExtSvcThread>(main_frame(), svc_name, node, url_suffix),
        [this](CreateTunnelForExtSvcThread& j) { _tunnel_conn_finished(j); });
}

void ExtSvcNodeTab::_tunnel_conn_finished(CreateTunnelForExtSvcThread& job) {
    const QString lower = job.svc_name.toLower();
    if (!job.success() || !job.conn_is_healthy()) {
        AlertBox& box = *notifier().alert_box;
        const auto close_me = [this] {
            if (app_status().signals_)
                app_status().signals_->on_close_tab(this);
        };
        if (lower.contains(QLatin1String("spark"))) {
            QString reason =
                QStringLiteral("Please load some data using the Spark engine and try again..");
            if (node && node->is_distributed() && !node->auto_distributed() &&
                !node->is_coordinator())
                reason = QStringLiteral(
                    "This worker is not the coordinator (primary) worker of the Spark cluster.");
            box.information(QStringLiteral("Spark UI is not active.\n\n") + reason);
            close_me();
        } else if (lower.contains(QLatin1String("dask"))) {
            QString reason = QStringLiteral("Have you started a Dask cluster?");
            if (node && !node->is_distributed())
                reason = QStringLiteral("This worker is not part of a distributed Dask cluster.");
            else if (node && !node->is_coordinator())
                reason = QStringLiteral(
                    "This worker is not the coordinator (primary) worker of the Dask cluster.");
            box.information(QStringLiteral("Dask UI is not active.\n\n") + reason);
            close_me();
        } else if (lower.contains(QLatin1String("streamlit"))) {
            box.warning(
                QStringLiteral("GenAI test app is not running.\n\nPlease make sure you have "
                               "started the test application using Jupyter or VS Code "
                               "and try again."),
                {.custom_pixmap_resource = QStringLiteral(":/rc/img/logos/streamlit.svg")});
            close_me();
        } else {
            const QString intro =
                QStringLiteral("Could not connect to Worker and display the page.");
            if (job.success()) {
                // An unhealthy tunnel is a failure even when the job itself ran to its end, and
                // is reported as a failed job's is.
                const QString reason =
                    job.options() ? job.options()->value(QStringLiteral("reason")).toString()
                                  : QString();
                notifier().popup_error(
                    reason.isEmpty() ? QStringLiteral("The service did not answer.") : reason,
                    {.intro_msg = intro});
            } else {
                notifier().notify_thread_result(&job, {.force_popup = true, .intro_msg = intro});
            }
        }
        return;
    }
    if (local_url.contains(QLatin1String("{port}")) && job.local_port())
        local_url.replace(QLatin1String("{port}"), QString::number(*job.local_port()));
    const bool bearer = lower.contains(QLatin1String("mlflow")) ||
                        lower.contains(QLatin1String("spark")) ||
                        lower.contains(QLatin1String("streamlit"));
    if (!bearer && lower.startsWith(QLatin1String("jupyter")) &&
        local_url.contains(QLatin1String("{token}")) && job.options() &&
        !job.options()->isEmpty() && job.options()->contains(QStringLiteral("token"))) {
        auth_token = job.options()->value(QStringLiteral("token")).toString();
        local_url.replace(QLatin1String("{token}"), *auth_token);
    }
    const QUrl shown(local_url);
    tunnel_origin_ = QUrl();
    tunnel_origin_.setScheme(shown.scheme());
    tunnel_origin_.setHost(shown.host());
    tunnel_origin_.setPort(shown.port());
    display_web_page(local_url, {.inject_jwt_auth_token = bearer});
    if (lower == QLatin1String("vscode")) {
        if (!job.options() || !job.options()->contains(QStringLiteral("token")))
            throw quorvancore::ValueError(QStringLiteral("token not located for service"));
        auth_token = job.options()->value(QStringLiteral("token")).toString();
    }
}

void ExtSvcNodeTab::load_finished() {
    try {
        if (first_time_load_completed)
            return;
        first_time_load_completed = true;
        if (svc_name.startsWith(QLatin1String("vscode")))
            _auto_login_vscode();
    } catch (const std::exception&) {
        browser_logger().error(QStringLiteral("Could not handle web page load completed event"),
                               {.exc_info = true});
    }
}

QString ExtSvcNodeTab::vscode_login_script(const QString& password) {
    // A JSON string is a valid script string literal whatever the password holds.
    const QByteArray array = QJsonDocument(QJsonArray{password}).toJson(QJsonDocument::Compact);
    const QString literal = QString::fromUtf8(array.mid(1, array.size() - 2));
    QString script =
        QStringLiteral("(function () {\n"
                       "  var field = document.querySelector('input[name=\"password\"]');\n"
                       "  if (field) { field.value = __vscode_password__; }\n"
                       "  var submit = document.querySelector('input[type=\"submit\"]');\n"
                       "  if (submit) { submit.click(); }\n"
                       "})();");
    return script.replace(QLatin1String("__vscode_password__"), literal);
}

void ExtSvcNodeTab::_auto_login_vscode() {
    if (auto_logged_in_vs_code)
        return;
    auto_logged_in_vs_code = true;
    try {
        if (!auth_token || auth_token->isEmpty())
            throw quorvancore::ValueError(QStringLiteral("No token found for VS Code"));
        if (!browser_view || !browser_view->engine_page())
            throw quorvancore::SystemError(QStringLiteral("No web page to sign in on"));
        // The password goes only to the tunnel's own page, never to a page it led to.
        const QUrl at = browser_view->current_url();
        if (!tunnel_origin_.isValid() || at.scheme() != tunnel_origin_.scheme() ||
            at.host() != tunnel_origin_.host() || at.port() != tunnel_origin_.port())
            throw quorvancore::ValueError(QStringLiteral("The page is not the service's own"));
        browser_view->run_javascript(vscode_login_script(*auth_token));
    } catch (const std::exception&) {
        browser_logger().error(QStringLiteral("Could not auto-login VSCode"), {.exc_info = true});
        _view_vs_code_pwd_if_requested();
    }
}

void ExtSvcNodeTab::_view_vs_code_pwd_if_requested() {
    const auto answer = alert_box->question(
        QStringLiteral("Would you like to copy VS Code password to the clipboard?"),
        {.title = QStringLiteral("VS Code password"),
         .buttons = QMessageBox::Yes | QMessageBox::No,
         .default_button = QMessageBox::Yes,
         .custom_pixmap_resource = QStringLiteral(":/rc/img/logos/vscode.svg")});
    if (answer != QMessageBox::Yes)
        return;
    if (!auth_token || auth_token->isEmpty())
        throw quorvancore::ValueError(QStringLiteral("No token found for VS Code"));
    QApplication::clipboard()->setText(*auth_token);
}

void ExtSvcNodeTab::_on_open_in_browser() {
    const std::optional<QString> url = _get_url();
    if (!url || url->isEmpty())
        return;
    if (svc_name.startsWith(QLatin1String("vscode")))
        _view_vs_code_pwd_if_requested();
    open_in_external_browser(*url);
}

std::optional<QString> ExtSvcNodeTab::_get_url() {
    std::optional<QString> url = BrowserTab::_get_url();
    if (!url || url->isEmpty() || !node)
        return url;
    if (svc_name.startsWith(QLatin1String("jupyter")) && auth_token && !auth_token->isEmpty()) {
        const qsizetype question = url->indexOf(QLatin1Char('?'));
        return *url + (question > 0 ? QStringLiteral("&token=") : QStringLiteral("?token=")) +
               *auth_token;
    }
    if (svc_name.startsWith(QLatin1String("vscode")) || svc_name.startsWith(QLatin1String("dask")))
        return url;
    alert_box->warning(UNSUPPORTED_MSG);
    return std::nullopt;
}

void ExtSvcNodeTab::_copy_url() {
    const std::optional<QString> url = _get_url();
    if (!url || url->isEmpty()) {
        notifier().alert_box->information(QStringLiteral("Service is not ready. Please try again "
                                                         "later."));
        return;
    }
    QApplication::clipboard()->setText(*url);
    notifier().alert_box->information(QStringLiteral("URL copied to clipboard.\n\n") +
                                      mask_token_in_url(*url));
}

void ExtSvcNodeTab::_copy_vscode() {
    if (!auth_token || auth_token->isEmpty()) {
        notifier().alert_box->information(QStringLiteral(
            "Service is not ready (no password located yet). Please try again later."));
        return;
    }
    QApplication::clipboard()->setText(*auth_token);
    notifier().alert_box->information(QStringLiteral("Password copied to clipboard."));
}

void ExtSvcNodeTab::_create_actions() {
    if (!web_browser_enabled())
        return;
    BrowserTab::_create_actions();
    const QString lower = svc_name.toLower();
    if (lower.contains(QLatin1String("jupyter")))
        create_action(COPY_URL, {.text = QStringLiteral("Copy URL"),
                                 .icon = icons().copy_icon(),
                                 .on_action = [this] { _copy_url(); },
                                 .tooltip = QStringLiteral("Copy current URL including security "
                                                           "token"),
                                 .menu_parent_name = WEB_MENU});
    if (lower.contains(QLatin1String("vscode")))
        create_action(COPY_PASSWORD,
                      {.text = QStringLiteral("Copy Password"),
                       .icon = icons().copy_icon(),
                       .on_action = [this] { _copy_vscode(); },
                       .tooltip = QStringLiteral("Copy VS Code password to clipboard"),
                       .menu_parent_name = WEB_MENU});
}

std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>>
ExtSvcNodeTab::get_tab_name_right_click_actions() {
    const QString lower = svc_name.toLower();
    if (lower.contains(QLatin1String("jupyter")))
        return {std::nullopt,
                popup_actions_named({RELOAD.name(), OPEN_IN_BROWSER.name(), COPY_URL.name()})};
    if (lower.contains(QLatin1String("vscode")))
        return {std::nullopt,
                popup_actions_named({RELOAD.name(), OPEN_IN_BROWSER.name(), COPY_PASSWORD.name()})};
    return BrowserTab::get_tab_name_right_click_actions();
}

} // namespace quorvan
