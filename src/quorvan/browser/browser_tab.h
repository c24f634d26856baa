// SPDX-License-Identifier: GPL-3.0-or-later
// Tabs that show web content: a plain page, a region's app or service, a worker's service or
// plot, the documentation and the tutorial.
#pragma once

#include "tabs/tab.h"

#include <memory>

namespace quorvancore {
class CloudNode;
class K8sRegion;
} // namespace quorvancore

namespace quorvan {

class BrowserView;

class BrowserTab : public Tab {
    Q_OBJECT
public:
    BrowserTab(int tab_id, const QString& tab_name, const QString& web_url,
               std::shared_ptr<quorvancore::CloudNode> node = {},
               std::shared_ptr<quorvancore::K8sRegion> k8s_region = {},
               const QString& tool_tip = QString(), int delay_open_sec = 0);

    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;

    QString web_url;
    std::shared_ptr<quorvancore::CloudNode> node;
    std::shared_ptr<quorvancore::K8sRegion> k8s_region;
    int delay_open_sec = 0;
    // The embedded view once open() has made it (not for a tab without an address).
    BrowserView* browser_view = nullptr;

protected:
    void _create_widgets() override;
    void _create_actions() override;
    // Loads web_url into browser_view; kinds choose the session and token that go along.
    virtual void _display_page();
    // False: the tab names its address on a plain page instead of loading it.
    virtual bool loads_in_view_() const { return true; }
};

class AppBrowserTab : public BrowserTab {
    Q_OBJECT
public:
    AppBrowserTab(int tab_id, const QString& tab_name, const QString& web_url,
                  std::shared_ptr<quorvancore::K8sRegion> k8s_region);

protected:
    // The region's console session goes along only to the region's own origin.
    void _display_page() override;
};

class ExtSvcTab : public BrowserTab {
    Q_OBJECT
public:
    ExtSvcTab(int tab_id, const QString& tab_name, const QString& svc_name,
              std::shared_ptr<quorvancore::K8sRegion> k8s_region, const QString& service_url,
              const QString& url_suffix, const QString& tool_tip, int delay_open_sec);
    static QString service_address(const QString& service_url, const QString& url_suffix);
    QString svc_name;

protected:
    // Signed in through the service's login address with the region's console session.
    void _display_page() override;
};

class ExtSvcNodeTab : public BrowserTab {
    Q_OBJECT
public:
    // Throws ValueError "No Worker provided" without a worker.
    ExtSvcNodeTab(int tab_id, const QString& tab_name, const QString& svc_name,
                  std::shared_ptr<quorvancore::CloudNode> node, const QString& url_suffix,
                  const QString& tool_tip, int delay_open_sec);
    QString svc_name;
    QString url_suffix;
};

class PlotTab : public BrowserTab {
    Q_OBJECT
public:
    PlotTab(int tab_id, const QString& tab_name, std::shared_ptr<quorvancore::CloudNode> node,
            const QString& tool_tip = QString());
};

class HelpTab : public BrowserTab {
    Q_OBJECT
public:
    HelpTab(int tab_id, const QString& tab_name, const QString& tool_tip);
    static QString docs_url();

protected:
    // The documentation site is outside the region: shown as its address for now.
    bool loads_in_view_() const override { return false; }
};

class TutorialTab : public BrowserTab {
    Q_OBJECT
public:
    TutorialTab(int tab_id, const QString& tab_name, const QString& tool_tip);
    static QString tutorial_url();

protected:
    // The documentation site is outside the region: shown as its address for now.
    bool loads_in_view_() const override { return false; }
};

} // namespace quorvan
