// SPDX-License-Identifier: GPL-3.0-or-later
// The worker's interactive plot page and the job that asks the worker for it.
#include "browser/browser_tab.h"

#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/job_manager.h"
#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/core/core_def.h"

#include <QApplication>
#include <QClipboard>
#include <QUrl>

namespace quorvan {

namespace {
std::shared_ptr<quorvancore::CloudNode> plot_node(std::shared_ptr<quorvancore::CloudNode> node) {
    if (!node)
        throw quorvancore::ValueError(QStringLiteral("No Worker provided"));
    return node;
}
} // namespace

CreateOrGetPlotThread::CreateOrGetPlotThread(QObject* parent, quorvancore::CloudNodePtr node_,
                                             const QString& success_msg_, const QString& error_msg_)
    : QVNThread(parent, success_msg_, error_msg_), node(std::move(node_)) {}

void CreateOrGetPlotThread::_run() {
    quorvancore::CreatePlotRequest request;
    request.dark_mode = app_status().is_dark_mode;
    const quorvancore::ResponsePtr response =
        quorvancore::api_manager_glbl().get_response(node, 0, request);
    if (!response || !response->op_result)
        return;
    set_op_result(*response->op_result);
    if (!response->op_result->success())
        return;
    auto plot = std::dynamic_pointer_cast<quorvancore::CreatePlotResponse>(response);
    if (!plot)
        throw quorvancore::SystemError(QStringLiteral("The Worker's answer is not a plot page"));
    if (!plot->plot_token.isEmpty())
        plot_token_ = plot->plot_token;
}

QString PlotTab::plot_url(const quorvancore::CloudNode& node, const QString& token) {
    const QString scheme = node.port() == 443 ? QStringLiteral("https") : QStringLiteral("http");
    return scheme + QStringLiteral("://") + node.dns_address() + QStringLiteral("/wn/") +
           node.instance_id() + QStringLiteral("/plot/?token=") + token;
}

PlotTab::PlotTab(int tab_id_, const QString& tab_name_,
                 std::shared_ptr<quorvancore::CloudNode> node_, const QString& tool_tip_)
    : BrowserTab(tab_id_, tab_name_, QString(), plot_node(std::move(node_)), {}, tool_tip_, 0,
                 {.wait_until_html_ok = true}) {
    if (tool_tip.isEmpty())
        tool_tip = node->name() + QStringLiteral(" interactive plot");
    thread_manager->start(
        std::make_unique<CreateOrGetPlotThread>(main_frame(), node, QStringLiteral("Opening plot"),
                                                QStringLiteral("Could not open plot")),
        [this](CreateOrGetPlotThread& j) { _create_or_get_plot_thread_finished(j); });
}

void PlotTab::_create_or_get_plot_thread_finished(CreateOrGetPlotThread& job) {
    if (!job.success()) {
        notifier().notify_thread_result(&job, {.intro_msg = QStringLiteral("Could not open plot")});
        return;
    }
    plot_token = job.plot_token();
    if (!plot_token)
        throw quorvancore::ValueError(QStringLiteral("Could not get plot token"));
    display_web_page(plot_url(*node, *plot_token));
}

QString PlotTab::loading_msg() const {
    return QStringLiteral(".. Loading Quorvan AI Plot ..");
}

std::optional<QIcon> PlotTab::icon() const {
    return icons().plot_icon();
}

std::optional<QString> PlotTab::_get_url() {
    const std::optional<QString> url = BrowserTab::_get_url();
    if (!url || !plot_token)
        return std::nullopt;
    const qsizetype question = url->indexOf(QLatin1Char('?'));
    return *url + (question > 0 ? QStringLiteral("&token=") : QStringLiteral("?token=")) +
           *plot_token;
}

void PlotTab::_copy_url() {
    const std::optional<QString> url = _get_url();
    if (!url || url->isEmpty()) {
        notifier().alert_box->information(
            QStringLiteral("Service is not ready. Please try again later."));
        return;
    }
    QApplication::clipboard()->setText(*url);
    notifier().alert_box->information(QStringLiteral("URL copied to clipboard.\n\n") +
                                      mask_token_in_url(*url));
}

void PlotTab::_create_actions() {
    if (!web_browser_enabled())
        return;
    BrowserTab::_create_actions();
    create_action(COPY_URL, {.text = QStringLiteral("Copy URL"),
                             .icon = icons().copy_icon(),
                             .on_action = [this] { _copy_url(); },
                             .tooltip = QStringLiteral("Copy current URL including security token"),
                             .menu_parent_name = WEB_MENU});
}

std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>>
PlotTab::get_tab_name_right_click_actions() {
    return {std::nullopt, popup_actions_named({BACK.name(), FORWARD.name(), RELOAD.name(),
                                               COPY_URL.name(), OPEN_IN_BROWSER.name()})};
}

} // namespace quorvan
