// SPDX-License-Identifier: GPL-3.0-or-later
// The embedded web view: its own off-the-record web-engine profile, a loading label until the
// first page has loaded, a region's console session for the region's own host, a worker's
// token for the page's own origin on loopback, downloads saved where the user chooses, and the
// pages it does not host handed to the system web browser.
#pragma once

#include "sdk/cloud/cloud_def.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QVBoxLayout;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace quorvan {

class Tab;

// Whether the web engine is there; a view built while it is off is an empty widget that hands
// every page to the system web browser.
bool browser_enabled();
// Tests turn the engine off and on again.
void set_browser_enabled(bool enabled);

// Tells a view's owner of finished loads and saved downloads.
class BrowserViewEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void on_download_completed(const QString& download_file_path);
    void connect_on_download_completed(QObject* receiver,
                                       std::function<void(const QString&)> handler);
    void disconnect_on_download_completed(QObject* receiver);
    void on_load_finished();
    void connect_on_load_finished(QObject* receiver, std::function<void()> handler);
    void disconnect_on_load_finished(QObject* receiver);

signals:
    void _on_download_completed(const QString& download_file_path);
    void _on_load_finished();
};

// The browser session cookies a region's console handed out.
struct ConsoleSession {
    // Throws ValueError without a region.
    ConsoleSession(quorvancore::K8sRegionPtr k8s_region, QVariantMap session_dict);
    quorvancore::K8sRegionPtr k8s_region;
    QVariantMap session_dict;
};

// The console sessions of the process, one per region login; GUI thread only.
class ConsoleSessionStore {
public:
    std::optional<ConsoleSession> get_console_session(const quorvancore::K8sRegion& region) const;
    void add_console_session(const ConsoleSession& session);
    void clear();
    QList<ConsoleSession> console_session_list;
};

class WebDownload;
class WebEngineView;

// Adds the worker's bearer token to the requests of the page's own origin (scheme, host and
// port of `page_url`), except a plain-http origin that is not on loopback.
class WebEngineUrlRequestInterceptor {
public:
    WebEngineUrlRequestInterceptor(quorvancore::CloudNodePtr node, const QUrl& page_url);
    QList<std::pair<QByteArray, QByteArray>> headers_for(const QUrl& request_url) const;
    // Whether a request to `url` may carry the token of a page opened at `page_url`.
    static bool token_allowed(const QUrl& url, const QUrl& page_url);

    const quorvancore::CloudNodePtr node;
    const QUrl page_url;
};

class BrowserView : public QWidget {
    Q_OBJECT
    // Tests read the view's state and texts and answer its hooks through it.
    friend struct BrowserViewProbe;

public:
    static inline const QString DEFAULT_LOADING_MSG = QStringLiteral("Loading...");

    explicit BrowserView(
        QWidget* parent, Tab* parent_tab = nullptr, quorvancore::K8sRegionPtr k8s_region = {},
        quorvancore::CloudNodePtr node = {}, const QString& loading_msg = DEFAULT_LOADING_MSG,
        std::optional<quorvancore::ExternalServiceType> external_service_type = std::nullopt);
    ~BrowserView() override;

    // --- loading and navigating ---
    // Loads `url`. With inject_session_cookie the region's console session is set for the
    // region's host first (throws ValueError without a region) and, with specific_login_url,
    // the service's login address on the url's host is opened with `url` to go on to. With
    // inject_jwt_auth_token the worker's token goes along to the page's own origin (throws
    // ValueError without a worker). The page loads once the session is known.
    void display_web_page(const QString& url, bool inject_jwt_auth_token = false,
                          bool inject_session_cookie = false, bool specific_login_url = true);
    static void open_in_external_browser(const QString& url);
    void on_back();
    void on_forward();
    void on_reload();
    // True while the loading label shows, that is until the first load has finished.
    bool is_busy() const;
    // Releases the web objects; never throws.
    void delete_();

    // --- the page as the engine has it ---
    // Null while the engine is not loaded or after delete_().
    QWidget* engine_widget() const;
    QObject* engine_page() const;
    QUrl current_url() const;
    void run_javascript(const QString& script, std::function<void(const QVariant&)> done = {});
    // Whether a page from a local file may read other files or reach remote addresses.
    void set_local_content_access(bool file_urls, bool remote_urls);
    QLabel* loading_label() const { return label_working; }

    // Data members in construction order; the public ones are what the owning tabs read.
    const bool web_browser_enabled;

private:
    static inline const QString NO_SESSION_COOKIE_MSG =
        QStringLiteral("Could not get a session cookie for console. Will not auto login.");
    static inline const QString NO_REGION_MSG =
        QStringLiteral("To handle sessions a region must be assigned to web page");
    static inline const QString NO_NODE_MSG =
        QStringLiteral("To handle auth token a Worker must be assigned to web page");
    static inline const QString NOT_ENABLED_MSG =
        QStringLiteral("App browser is not enabled. Opening URL in external browser");
    static inline const QString NEW_TAB_REFUSED_MSG = QStringLiteral(
        "The requested url cannot be opened in a new browser tab.\n\nIn order to use multiple "
        "tabs, please right click the tab name and select 'Open in browser'");

    Tab* const parent_tab;
    const quorvancore::K8sRegionPtr k8s_region;
    const quorvancore::CloudNodePtr node;
    const QString loading_msg;
    const std::optional<quorvancore::ExternalServiceType> external_service_type;
    // The path chosen for the latest download request; each download keeps its own.
    std::optional<QString> download_file_path;
    std::shared_ptr<const WebEngineUrlRequestInterceptor> interceptor;
    QLabel* label_working = nullptr;
    bool label_working_active = false;

public:
    // The owning tabs hear of finished loads and saved downloads through it.
    BrowserViewEvents* events = nullptr;

signals:
    void page_loaded(bool ok);

private:
    // --- addresses, origins and sessions ---
    // The service's login address on the host of `url`, going on to `url` when it names more
    // than the host ("?next=" value percent-encoded).
    static QString login_url(const QString& url,
                             std::optional<quorvancore::ExternalServiceType> external_service_type);
    // The login address for `url` by this view's kind of service.
    QString _get_login_url(const QString& url) const;
    // True only for plain http to 127.0.0.1 on the worker's own port.
    static bool is_worker_tunnel(const QUrl& url, const quorvancore::CloudNode& node);
    // True when `url` has the scheme, host and port of the region's console (`host_url`).
    static bool is_region_origin(const QUrl& url, const quorvancore::K8sRegion& region);
    // Forgets every kept console session (a new login, tests).
    static void clear_session_store();
    static ConsoleSessionStore& console_session_store_static();
    // Whether `url` is a page of the view's worker ("<dns>/wn/<instance id>/...").
    bool _is_this_my_workers_url(const QString& url) const;

    // --- the engine's requests: new windows, downloads, certificates, loads ---
    void new_window_requested(const QUrl& url, bool user_initiated);
    // How pages reach the system web browser; tests record them.
    static std::function<void(const QUrl&)>& external_browser();
    void _on_download_requested(WebDownload* download);
    void _show_status_bar(const QString& message);
    // Asks where to save a download; tests answer it.
    using SavePathAsker =
        std::function<QString(QWidget*, const QString& suggested, const QString& filter)>;
    static SavePathAsker& save_path_asker();

    // The engine's objects, for callers that include the engine's headers (tests); null
    // while the engine is not loaded or after delete_().
    template <typename V = QWebEngineView> V* web_view() const {
        return qobject_cast<V*>(engine_widget());
    }
    template <typename P = QWebEnginePage> P* page() const {
        return qobject_cast<P*>(engine_page());
    }
    template <typename P = QWebEngineProfile> P* profile() const {
        return qobject_cast<P*>(engine_profile());
    }
    QObject* engine_profile() const;
    // The page's title as the engine has it.
    QString title() const;
    // The address display_web_page last asked for (after the login-address rewrite).
    QString requested_url() const { return requested_url_; }
    bool is_loading() const { return loading_; }

    void _create_widgets();
    void set_cookies_(const QVariantMap& cookies);
    void start_load_(const QUrl& url);
    void _on_load_completed(bool ok);
    bool _on_page_cert_ignore_error(const QUrl& url);
    void _on_download_state_changed(WebDownload* download, const QString& path);

    std::unique_ptr<WebEngineView> engine_;
    QVBoxLayout* vbox_layout = nullptr;
    QString requested_url_;
    bool loading_ = false;
};

} // namespace quorvan
