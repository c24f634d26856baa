// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/browser_view.h"

#include "browser/web_engine_parts.h"
#include "platform/log_manager.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/core/core_def.h"

#include <QFutureWatcher>
#include <QHash>
#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkCookie>
#include <QStackedLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace quorvan {

namespace {

log_manager::Logger& logger() {
    return log_manager::get_logger(log_manager::Log::BROWSER);
}

// Console sessions by region login, shared by every view.
struct SessionStore {
    QMutex mutex;
    QHash<QString, QVariantMap> by_login;
};

SessionStore& session_store() {
    static SessionStore store;
    return store;
}

std::optional<QVariantMap> kept_session(const QString& key) {
    auto& store = session_store();
    QMutexLocker lock(&store.mutex);
    auto it = store.by_login.constFind(key);
    if (it == store.by_login.constEnd())
        return std::nullopt;
    return *it;
}

void keep_session(const QString& key, const QVariantMap& cookies) {
    auto& store = session_store();
    QMutexLocker lock(&store.mutex);
    store.by_login.insert(key, cookies);
}

QString session_key(const quorvancore::K8sRegion& region) {
    auto config = region.k8s_config();
    return config ? config->hash_key() : region.hash_key();
}

QUrl region_host_url(const quorvancore::K8sRegion& region) {
    auto config = region.k8s_config();
    return config ? QUrl(config->host_url()) : QUrl();
}

} // namespace

BrowserView::BrowserView(QWidget* parent, Tab* parent_tab_, quorvancore::K8sRegionPtr k8s_region_,
                         quorvancore::CloudNodePtr node_, const QString& loading_msg_,
                         std::optional<quorvancore::ExternalServiceType> external_service_type_)
    : QWidget(parent), parent_tab(parent_tab_), k8s_region(std::move(k8s_region_)),
      node(std::move(node_)), loading_msg(loading_msg_),
      external_service_type(external_service_type_) {
    QString engine_failure;
    try {
        engine_ = make_web_engine_parts(this, [this](bool ok) { on_load_finished_(ok); });
        profile_ = engine_->profile();
        web_view_ = engine_->view();
    } catch (...) {
        engine_failure = quorvancore::Err::text(std::current_exception());
        logger().error(engine_failure);
    }
    loading_label_ = new QLabel(engine_failure.isEmpty() ? loading_msg : engine_failure, this);
    loading_label_->setObjectName(QStringLiteral("browser_loading_label"));
    loading_label_->setAlignment(Qt::AlignCenter);
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(loading_label_);
    if (engine_)
        stack_->addWidget(engine_->view_widget());
    stack_->setCurrentWidget(loading_label_);
}

BrowserView::~BrowserView() {
    // The page goes before its profile.
    engine_.reset();
    web_view_ = nullptr;
    profile_ = nullptr;
}

QString
BrowserView::login_url(const QString& url,
                       std::optional<quorvancore::ExternalServiceType> external_service_type) {
    const QUrl target(url);
    QUrl login;
    login.setScheme(target.scheme());
    login.setHost(target.host());
    login.setPort(target.port());
    const bool grafana = external_service_type == quorvancore::ExternalServiceType::GRAFANA;
    login.setPath(grafana ? QStringLiteral("/login/generic_oauth")
                          : QStringLiteral("/login/quorvan_ai"));
    QString text = login.toString(QUrl::FullyEncoded);
    const QString path = target.path();
    if ((!path.isEmpty() && path != QLatin1String("/")) || target.hasQuery() ||
        target.hasFragment())
        text += QStringLiteral("?next=") + QString::fromLatin1(QUrl::toPercentEncoding(url));
    return text;
}

bool BrowserView::is_worker_tunnel(const QUrl& url, const quorvancore::CloudNode& node) {
    return url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1") &&
           node.port() > 0 && url.port() == node.port();
}

bool BrowserView::is_region_origin(const QUrl& url, const quorvancore::K8sRegion& region) {
    const QUrl host = region_host_url(region);
    if (!host.isValid() || host.host().isEmpty())
        return false;
    const auto default_port = [](const QUrl& u) {
        return u.port(u.scheme() == QLatin1String("https") ? 443 : 80);
    };
    return url.scheme() == host.scheme() && url.host() == host.host() &&
           default_port(url) == default_port(host);
}

void BrowserView::clear_session_store() {
    auto& store = session_store();
    QMutexLocker lock(&store.mutex);
    store.by_login.clear();
}

void BrowserView::display_web_page(const QString& url, bool inject_jwt_auth_token,
                                   bool inject_session_cookie, bool specific_login_url) {
    if (inject_jwt_auth_token && !node)
        throw quorvancore::ValueError(NO_NODE_MSG);
    if (inject_session_cookie && !k8s_region)
        throw quorvancore::ValueError(NO_REGION_MSG);

    if (!engine_) {
        logger().error(loading_label_->text());
        return;
    }
    const quint64 generation = ++generation_;
    if (inject_jwt_auth_token && !token_header_set_) {
        token_header_set_ = true;
        // The worker's bearer token goes to requests for its tunnel only.
        engine_->set_request_header(
            QByteArrayLiteral("Authorization"), [node = node](const QUrl& url) -> QByteArray {
                if (!node || !BrowserView::is_worker_tunnel(url, *node))
                    return {};
                const QString token = node->get_jwt_access_token();
                return token.isEmpty() ? QByteArray()
                                       : QByteArrayLiteral("Bearer ") + token.toUtf8();
            });
    }
    requested_url_ =
        (inject_session_cookie && specific_login_url) ? login_url(url, external_service_type) : url;
    loading_ = true;
    stack_->setCurrentWidget(loading_label_);

    if (!inject_session_cookie) {
        start_load_(QUrl(requested_url_));
        return;
    }
    const QString key = session_key(*k8s_region);
    if (auto kept = kept_session(key)) {
        set_cookies_(*kept);
        start_load_(QUrl(requested_url_));
        return;
    }
    // The console is asked off the GUI thread; a later call supersedes this one.
    delete cookie_watcher_;
    cookie_watcher_ = new QFutureWatcher<std::optional<QVariantMap>>(this);
    connect(cookie_watcher_, &QFutureWatcherBase::finished, this, [this, generation, key] {
        auto* watcher = cookie_watcher_;
        if (!watcher || generation != generation_)
            return;
        std::optional<QVariantMap> cookies = watcher->result();
        if (cookies && !cookies->isEmpty()) {
            keep_session(key, *cookies);
            set_cookies_(*cookies);
        } else {
            logger().error(NO_SESSION_COOKIE_MSG);
        }
        start_load_(QUrl(requested_url_));
    });
    const quorvancore::K8sRegionPtr region = k8s_region;
    cookie_watcher_->setFuture(QtConcurrent::run([region]() -> std::optional<QVariantMap> {
        try {
            return quorvancore::K8sConsoleClient(region).get_console_browser_session_cookies();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }));
}

void BrowserView::set_cookies_(const QVariantMap& cookies) {
    const QUrl origin = region_host_url(*k8s_region);
    if (!origin.isValid() || origin.host().isEmpty()) {
        logger().error(NO_SESSION_COOKIE_MSG);
        return;
    }
    for (auto it = cookies.constBegin(); it != cookies.constEnd(); ++it) {
        // No domain: the cookie is host-only, for the console's host and nothing under it.
        QNetworkCookie cookie(it.key().toUtf8(), it.value().toString().toUtf8());
        cookie.setPath(QStringLiteral("/"));
        cookie.setHttpOnly(true);
        cookie.setSecure(origin.scheme() == QLatin1String("https"));
        engine_->set_cookie(cookie, origin);
        logger().debug(QStringLiteral("Session cookie for region ") + k8s_region->name() +
                       QStringLiteral(": ") + it.key());
    }
}

void BrowserView::start_load_(const QUrl& url) {
    logger().debug(QStringLiteral("Opening: ") + url.toString());
    engine_->load(url);
}

void BrowserView::on_load_finished_(bool ok) {
    loading_ = false;
    stack_->setCurrentWidget(engine_->view_widget());
    emit page_loaded(ok);
}

} // namespace quorvan
