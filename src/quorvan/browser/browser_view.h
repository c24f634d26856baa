// SPDX-License-Identifier: GPL-3.0-or-later
// The embedded web view: its own off-the-record web-engine profile, a loading label until the
// page has loaded, a region's console session for the region's own host and a worker's token
// for its tunnel on 127.0.0.1.
#pragma once

#include "sdk/cloud/cloud_def.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;
class QWebEngineProfile;
class QWebEngineView;

template <typename T> class QFutureWatcher;

namespace quorvan {

class Tab;
class WebEngineParts;

class BrowserView : public QWidget {
    Q_OBJECT
public:
    static inline const QString DEFAULT_LOADING_MSG = QStringLiteral("Loading...");
    static inline const QString NO_SESSION_COOKIE_MSG =
        QStringLiteral("Could not get a session cookie for console. Will not auto login.");
    static inline const QString NO_REGION_MSG =
        QStringLiteral("To handle sessions a region must be assigned to web page");
    static inline const QString NO_NODE_MSG = QStringLiteral("No Worker provided");

    explicit BrowserView(
        QWidget* parent, Tab* parent_tab = nullptr, quorvancore::K8sRegionPtr k8s_region = {},
        quorvancore::CloudNodePtr node = {}, const QString& loading_msg = DEFAULT_LOADING_MSG,
        std::optional<quorvancore::ExternalServiceType> external_service_type = std::nullopt);
    ~BrowserView() override;

    // Loads `url`. With inject_session_cookie the region's console session is set for the
    // region's host first (throws ValueError without a region) and, with specific_login_url,
    // the service's login address on the url's host is opened with `url` to go on to. With
    // inject_jwt_auth_token the worker's token goes along to its tunnel (throws ValueError
    // without a worker). The page loads once the session is known; `page_loaded` tells the end.
    void display_web_page(const QString& url, bool inject_jwt_auth_token = false,
                          bool inject_session_cookie = false, bool specific_login_url = true);

    // The service's login address on the host of `url`, going on to `url` when it names more
    // than the host ("?next=" value percent-encoded).
    static QString login_url(const QString& url,
                             std::optional<quorvancore::ExternalServiceType> external_service_type);
    // True only for plain http to 127.0.0.1 on the worker's own port: where its token may go.
    static bool is_worker_tunnel(const QUrl& url, const quorvancore::CloudNode& node);
    // True when `url` has the scheme, host and port of the region's console (`host_url`).
    static bool is_region_origin(const QUrl& url, const quorvancore::K8sRegion& region);
    // Forgets every kept console session (a new login, tests).
    static void clear_session_store();

    QWebEngineView* web_view() const { return web_view_; }
    QWebEngineProfile* profile() const { return profile_; }
    QLabel* loading_label() const { return loading_label_; }
    // The address display_web_page last asked for (after the login-address rewrite).
    QString requested_url() const { return requested_url_; }
    bool is_loading() const { return loading_; }

    Tab* const parent_tab;
    const quorvancore::K8sRegionPtr k8s_region;
    const quorvancore::CloudNodePtr node;
    const QString loading_msg;
    const std::optional<quorvancore::ExternalServiceType> external_service_type;

signals:
    void page_loaded(bool ok);

private:
    void set_cookies_(const QVariantMap& cookies);
    void start_load_(const QUrl& url);
    void on_load_finished_(bool ok);

    QWebEngineProfile* profile_ = nullptr;
    QWebEngineView* web_view_ = nullptr;
    QLabel* loading_label_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    // Null when the web engine could not be loaded; the label then says why.
    std::unique_ptr<WebEngineParts> engine_;
    bool token_header_set_ = false;
    QFutureWatcher<std::optional<QVariantMap>>* cookie_watcher_ = nullptr;
    QString requested_url_;
    quint64 generation_ = 0;
    bool loading_ = false;
};

} // namespace quorvan
