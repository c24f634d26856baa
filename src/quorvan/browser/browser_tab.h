// SPDX-License-Identifier: GPL-3.0-or-later
// Tabs that show web content: a plain page, a region's app or service, a worker's service or
// plot, the documentation and the tutorial, with the jobs that get their pages ready.
#pragma once

#include "foundation/qvn_thread.h"
#include "sdk/cloud/cloud_def.h"
#include "tabs/tab.h"

#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

class QVBoxLayout;

namespace quorvancore {
class CloudNode;
class TCPTunnelManager;
class K8sRegion;
} // namespace quorvancore

namespace quorvan {

class BrowserView;

// The address with the value of every "token" query parameter hidden, for boxes and logs.
QString mask_token_in_url(const QString& url);

struct BrowserTabOptions {
    bool specific_login_url = true;
    std::optional<quorvancore::ExternalServiceType> external_service_type = {};
    // Poll the address until it answers before the first display.
    bool wait_until_html_ok = false;
    TabState state = TabState::UNKNOWN;
};

struct DisplayWebPageOptions {
    bool called_from_open = false;
    bool inject_jwt_auth_token = false;
    bool inject_session_cookie = false;
};

// Asks an address once a second until it answers below 400 or the limit passes.
class WaitForHtmlOKThread : public QVNThread {
    Q_OBJECT
public:
    static constexpr int DEFAULT_TIMEOUT_SEC = 10;

    WaitForHtmlOKThread(QObject* parent, const QString& url,
                        const DisplayWebPageOptions& flags = {},
                        int timeout_sec = DEFAULT_TIMEOUT_SEC, const QString& success_msg = {},
                        const QString& error_msg = {});

    const QString url;
    // Carried unchanged for the display that follows.
    const bool called_from_open;
    const bool inject_jwt_auth_token;
    const bool inject_session_cookie;
    const int timeout_sec;
    // Read once the job has ended.
    bool ok() const { return ok_; }
    int tries() const { return tries_; }

protected:
    void _run() override;

private:
    bool ok_ = false;
    int tries_ = 0;
};

class BrowserTab : public Tab {
    Q_OBJECT
public:
    static constexpr TabCommand WEB_MENU{"web_menu"};
    static constexpr TabCommand BACK{"back"};
    static constexpr TabCommand FORWARD{"forward"};
    static constexpr TabCommand RELOAD{"reload"};
    static constexpr TabCommand OPEN_IN_BROWSER{"open_in_browser"};
    static inline const QString NOT_READY_MSG =
        QStringLiteral("Service is not ready. Please try again later");
    static inline const QString OPENING_IN_BROWSER_MSG =
        QStringLiteral("Opening web page in your browser");

    BrowserTab(int tab_id, const QString& tab_name, const QString& web_url,
               std::shared_ptr<quorvancore::CloudNode> node = {},
               std::shared_ptr<quorvancore::K8sRegion> k8s_region = {},
               const QString& tool_tip = QString(), int delay_open_sec = 0,
               const BrowserTabOptions& options = {});
    ~BrowserTab() override;

    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    void display_web_page(const QString& url, const DisplayWebPageOptions& options = {});
    void run_wait_until_html_ok(const QString& url, const DisplayWebPageOptions& options = {});
    static void open_in_external_browser(const QString& url);
    void delete_() override;
    void gained_focus() override;
    std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>>
    get_tab_name_right_click_actions() override;
    QStringList get_main_frame_actions_to_hide() const override;
    std::optional<QIcon> icon() const override;

    bool web_browser_enabled() const;
    virtual QString page_name() const;
    virtual QString loading_msg() const;
    // The address handed outside the tab; none while there is nothing to hand.
    virtual std::optional<QString> _get_url();

    // Empty: no address (yet).
    QString web_url;
    std::shared_ptr<quorvancore::CloudNode> node;
    std::shared_ptr<quorvancore::K8sRegion> k8s_region;
    int delay_open_sec = 0;
    bool specific_login_url = true;
    std::optional<quorvancore::ExternalServiceType> external_service_type;
    bool wait_until_html_ok = false;
    bool inject_session_cookie = false;
    // Made with the tab's widgets, so present from init() on.
    BrowserView* browser_view = nullptr;
    QVBoxLayout* vbox_layout = nullptr;

protected:
    void _create_widgets() override;
    void _create_actions() override;
    void _connect_to_events();
    void _disconnect_from_events();
    void _download_completed(const QString& download_file_path);
    // The view's load-finished event, after every load.
    virtual void load_finished() {}
    void _on_back();
    void _on_forward();
    void _on_reload();
    virtual void _on_open_in_browser();
    void _wait_until_html_ok_thread_finished(WaitForHtmlOKThread& job);
    // The tab's actions named `names`, in creation order, that have a popup entry.
    QList<QAction*> popup_actions_named(const QStringList& names) const;

private:
    friend struct BrowserTabProbe;
    void show_in_view_(const QString& url, const DisplayWebPageOptions& options);

    // Children of the tab: a delay ends with the tab.
    QPointer<QTimer> delay_timer_;
    QPointer<WaitForHtmlOKThread> wait_job_;
};

class AppBrowserTab : public BrowserTab {
    Q_OBJECT
public:
    AppBrowserTab(int tab_id, const QString& tab_name, const QString& web_url,
                  std::shared_ptr<quorvancore::K8sRegion> k8s_region,
                  std::shared_ptr<quorvancore::CloudNode> node = {}, int delay_open_sec = 0,
                  const QString& tool_tip = QString(), TabState state = TabState::UNKNOWN);
};

class ExtSvcTab : public BrowserTab {
    Q_OBJECT
public:
    ExtSvcTab(int tab_id, const QString& tab_name, const QString& svc_name,
              std::shared_ptr<quorvancore::K8sRegion> k8s_region, const QString& service_url,
              const QString& url_suffix, const QString& tool_tip, int delay_open_sec,
              TabState state = TabState::UNKNOWN);
    // The service address with one "/" before the suffix; empty without a service address.
    static QString service_address(const QString& service_url, const QString& url_suffix);

    std::optional<QIcon> icon() const override;
    QString page_name() const override;
    QString loading_msg() const override;

    QString svc_name;
    QString url_suffix;
    bool first_time_load_completed = false;
    bool auto_logged_in_vs_code = false;

protected:
    ExtSvcTab(int tab_id, const QString& tab_name, const QString& svc_name,
              std::shared_ptr<quorvancore::CloudNode> node,
              std::shared_ptr<quorvancore::K8sRegion> k8s_region, const QString& service_url,
              const QString& url_suffix, const QString& tool_tip, int delay_open_sec,
              TabState state);
};

// Opens (or reuses) the local tunnel to one service of a worker.
class CreateTunnelForExtSvcThread : public QVNThread {
    Q_OBJECT
public:
    CreateTunnelForExtSvcThread(QObject* parent, const QString& svc_name,
                                quorvancore::CloudNodePtr node, const QString& url_suffix = {},
                                const QString& success_msg = {}, const QString& error_msg = {});

    const QString svc_name;
    const quorvancore::CloudNodePtr node;
    const QString url_suffix;
    // Read once the job has ended; the service's options (its token among them) go with
    // purge_payload().
    bool conn_is_healthy() const { return conn_is_healthy_; }
    std::optional<int> local_port() const { return local_port_; }
    const std::optional<QVariantMap>& options() const { return options_; }
    void purge_payload() override { options_.reset(); }

protected:
    void _run() override;
    // What the tunnel manager answered; a job of another way to the service sets it too.
    void set_result(bool conn_is_healthy, std::optional<int> local_port,
                    std::optional<QVariantMap> options);

private:
    // Taken on the GUI thread when the job is made: the window may get a new manager meanwhile.
    const std::shared_ptr<quorvancore::TCPTunnelManager> tunnels_;
    bool conn_is_healthy_ = false;
    std::optional<int> local_port_;
    std::optional<QVariantMap> options_;
};

class ExtSvcNodeTab : public ExtSvcTab {
    Q_OBJECT
public:
    static constexpr TabCommand COPY_URL{"copy_url"};
    static constexpr TabCommand COPY_PASSWORD{"copy_password"};
    static inline const QString UNSUPPORTED_MSG = QStringLiteral(
        "The selected service type is not supported for display in an external browser.\n\nFor "
        "external browser usage, please opt for a centralized service not hosted within your "
        "personal Worker environment.");

    // Throws ValueError "No Worker provided" without a worker.
    ExtSvcNodeTab(int tab_id, const QString& tab_name, const QString& svc_name,
                  std::shared_ptr<quorvancore::CloudNode> node, const QString& url_suffix,
                  const QString& tool_tip, int delay_open_sec, TabState state = TabState::UNKNOWN);

    std::optional<QString> _get_url() override;
    std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>>
    get_tab_name_right_click_actions() override;

    std::optional<QString> auth_token;
    QString local_url;

protected:
    void _create_actions() override;
    void load_finished() override;
    void _on_open_in_browser() override;
    void _tunnel_conn_finished(CreateTunnelForExtSvcThread& job);
    void _view_vs_code_pwd_if_requested();
    void _copy_url();
    void _copy_vscode();
    void _auto_login_vscode();
    // The sign-in script with the password as a JSON string literal.
    static QString vscode_login_script(const QString& password);

private:
    friend struct BrowserTabProbe;
    // Shown from the tunnel's end: (scheme, host, port) the sign-in may run on.
    QUrl tunnel_origin_;
};

// Asks the worker for its plot page and the page's token.
class CreateOrGetPlotThread : public QVNThread {
    Q_OBJECT
public:
    CreateOrGetPlotThread(QObject* parent, quorvancore::CloudNodePtr node,
                          const QString& success_msg = {}, const QString& error_msg = {});

    const quorvancore::CloudNodePtr node;
    // Read once the job has ended; gone with purge_payload().
    const std::optional<QString>& plot_token() const { return plot_token_; }
    void purge_payload() override { plot_token_.reset(); }

protected:
    void _run() override;

private:
    std::optional<QString> plot_token_;
};

class PlotTab : public BrowserTab {
    Q_OBJECT
public:
    static constexpr TabCommand COPY_URL{"copy_url"};

    // Throws ValueError "No Worker provided" without a worker.
    PlotTab(int tab_id, const QString& tab_name, std::shared_ptr<quorvancore::CloudNode> node,
            const QString& tool_tip = QString());
    // The worker's plot address with `token`; https only on port 443, no port written.
    static QString plot_url(const quorvancore::CloudNode& node, const QString& token);

    QString loading_msg() const override;
    std::optional<QIcon> icon() const override;
    std::optional<QString> _get_url() override;
    std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>>
    get_tab_name_right_click_actions() override;

    std::optional<QString> plot_token;

protected:
    void _create_actions() override;
    void _create_or_get_plot_thread_finished(CreateOrGetPlotThread& job);
    void _copy_url();
};

class HelpTab : public BrowserTab {
    Q_OBJECT
public:
    HelpTab(int tab_id, const QString& tab_name, const QString& tool_tip = QString(),
            TabState state = TabState::UNKNOWN);
    // The documentation site's root, a setting.
    static QString docs_url();

    QString page_name() const override;
    QString loading_msg() const override;
    std::optional<QIcon> icon() const override;
};

class TutorialTab : public BrowserTab {
    Q_OBJECT
public:
    TutorialTab(int tab_id, const QString& tab_name, const QString& tool_tip = QString(),
                TabState state = TabState::UNKNOWN);
    static QString tutorial_url();

    QString page_name() const override;
    QString loading_msg() const override;
    std::optional<QIcon> icon() const override;
};

} // namespace quorvan
