// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/browser_tab.h"

#include "browser/browser_view.h"
#include "sdk/cloud/cloud_def.h"
#include "tabs/tab_keeper_pages.h"

#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace quorvan {

namespace {
std::shared_ptr<quorvancore::CloudNode> require_node(std::shared_ptr<quorvancore::CloudNode> node) {
    if (!node)
        throw quorvancore::ValueError(QStringLiteral("No Worker provided"));
    return node;
}
} // namespace

BrowserTab::BrowserTab(int tab_id_, const QString& tab_name_, const QString& web_url_,
                       std::shared_ptr<quorvancore::CloudNode> node_,
                       std::shared_ptr<quorvancore::K8sRegion> k8s_region_,
                       const QString& tool_tip_, int delay_open_sec_)
    : Tab(tab_id_, tab_name_, tool_tip_, TabState::UNKNOWN), web_url(web_url_),
      node(std::move(node_)), k8s_region(std::move(k8s_region_)), delay_open_sec(delay_open_sec_) {}

void BrowserTab::_create_widgets() {}
void BrowserTab::_create_actions() {}

bool BrowserTab::open(const std::optional<QVariantMap>&) {
    if (web_url.isEmpty() || !loads_in_view_()) {
        add_plain_page(tab_widget,
                       web_url.isEmpty()
                           ? QStringLiteral("The page will be shown here once it is ready.")
                           : QStringLiteral("This tab will show ") + web_url)
            ->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return true;
    }
    auto* layout = tab_widget->layout() ? qobject_cast<QVBoxLayout*>(tab_widget->layout())
                                        : new QVBoxLayout(tab_widget);
    browser_view = new BrowserView(tab_widget, this, k8s_region, node);
    browser_view->setObjectName(QStringLiteral("browser_view"));
    if (layout) {
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(browser_view);
    }
    _display_page();
    return true;
}

void BrowserTab::_display_page() {
    browser_view->display_web_page(web_url);
}

void AppBrowserTab::_display_page() {
    const bool own_origin = k8s_region && BrowserView::is_region_origin(QUrl(web_url), *k8s_region);
    browser_view->display_web_page(web_url, false, own_origin, false);
}

void ExtSvcTab::_display_page() {
    browser_view->display_web_page(web_url, false, bool(k8s_region), true);
}

AppBrowserTab::AppBrowserTab(int tab_id_, const QString& tab_name_, const QString& web_url_,
                             std::shared_ptr<quorvancore::K8sRegion> k8s_region_)
    : BrowserTab(tab_id_, tab_name_, web_url_, {}, std::move(k8s_region_)) {}

QString ExtSvcTab::service_address(const QString& service_url, const QString& url_suffix) {
    if (service_url.isEmpty())
        return {};
    QString base =
        service_url.endsWith(QLatin1Char('/')) ? service_url : service_url + QLatin1Char('/');
    QString suffix = url_suffix;
    while (suffix.startsWith(QLatin1Char('/')))
        suffix.remove(0, 1);
    return base + suffix;
}

ExtSvcTab::ExtSvcTab(int tab_id_, const QString& tab_name_, const QString& svc_name_,
                     std::shared_ptr<quorvancore::K8sRegion> k8s_region_,
                     const QString& service_url, const QString& url_suffix,
                     const QString& tool_tip_, int delay_open_sec_)
    : BrowserTab(tab_id_, tab_name_, service_address(service_url, url_suffix), {},
                 std::move(k8s_region_), tool_tip_, delay_open_sec_),
      svc_name(svc_name_) {}

ExtSvcNodeTab::ExtSvcNodeTab(int tab_id_, const QString& tab_name_, const QString& svc_name_,
                             std::shared_ptr<quorvancore::CloudNode> node_,
                             const QString& url_suffix_, const QString& tool_tip_,
                             int delay_open_sec_)
    : BrowserTab(tab_id_, tab_name_, QString(), require_node(std::move(node_)), {}, tool_tip_,
                 delay_open_sec_),
      svc_name(svc_name_), url_suffix(url_suffix_) {}

PlotTab::PlotTab(int tab_id_, const QString& tab_name_,
                 std::shared_ptr<quorvancore::CloudNode> node_, const QString& tool_tip_)
    : BrowserTab(tab_id_, tab_name_, QString(), require_node(std::move(node_)), {}, tool_tip_) {
    if (tool_tip.isEmpty())
        tool_tip = node->name() + QStringLiteral(" interactive plot");
}

QString HelpTab::docs_url() {
    return QStringLiteral("https://docs.quorvan.ai/");
}

HelpTab::HelpTab(int tab_id_, const QString& tab_name_, const QString& tool_tip_)
    : BrowserTab(tab_id_, tab_name_, docs_url(), {}, {}, tool_tip_) {}

QString TutorialTab::tutorial_url() {
    return QStringLiteral("https://docs.quorvan.ai/tutorial/");
}

TutorialTab::TutorialTab(int tab_id_, const QString& tab_name_, const QString& tool_tip_)
    : BrowserTab(tab_id_, tab_name_, tutorial_url(), {}, {}, tool_tip_) {}

} // namespace quorvan
