// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/browser_view.h"

#include "browser/browser_tab.h"
#include "browser/web_engine_backend.h"

#include "feedback/alert_box.h"
#include "feedback/link_opener.h"
#include "feedback/notifier.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "platform/log_manager.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/core_context.h"
#include "sdk/core/core_def.h"
#include "sdk/core/net_backend.h"
#include "widgets/common_widgets_statusbar.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLibrary>
#include <QMutex>
#include <QOpenGLContext>
#include <QVBoxLayout>

#include <cstdio>

#include <unistd.h>

QT_BEGIN_NAMESPACE
// Qt's own setter of the context QOpenGLContext::globalShareContext() returns, as Qt WebEngine
// declares it; the application object sets it the same way.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace quorvan {

namespace {

log_manager::Logger& logger() {
    return log_manager::get_logger(log_manager::Log::BROWSER);
}

bool& enabled_flag() {
    static bool enabled = true;
    return enabled;
}

QUrl region_host_url(const quorvancore::K8sRegion& region) {
    auto config = region.k8s_config();
    return config ? QUrl(config->host_url()) : QUrl();
}

int port_or_default(const QUrl& u) {
    return u.port(u.scheme() == QLatin1String("https") ? 443 : 80);
}

bool same_origin(const QUrl& a, const QUrl& b) {
    return !a.host().isEmpty() && a.scheme() == b.scheme() &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           port_or_default(a) == port_or_default(b);
}

// An address without its query and fragment, which may carry an access token.
QString loggable(const QUrl& url) {
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

} // namespace

bool browser_enabled() {
    return enabled_flag();
}

void set_browser_enabled(bool enabled) {
    enabled_flag() = enabled;
}

// Events -------------------------------------------------------------------------------------

void BrowserViewEvents::on_download_completed(const QString& download_file_path) {
    emit _on_download_completed(download_file_path);
}

void BrowserViewEvents::connect_on_download_completed(QObject* receiver,
                                                      std::function<void(const QString&)> handler) {
    connect(this, &BrowserViewEvents::_on_download_completed, receiver, std::move(handler));
}

void BrowserViewEvents::disconnect_on_download_completed(QObject* receiver) {
    disconnect(this, &BrowserViewEvents::_on_download_completed, receiver, nullptr);
}

void BrowserViewEvents::on_load_finished() {
    emit _on_load_finished();
}

void BrowserViewEvents::connect_on_load_finished(QObject* receiver, std::function<void()> handler) {
    connect(this, &BrowserViewEvents::_on_load_finished, receiver, std::move(handler));
}

void BrowserViewEvents::disconnect_on_load_finished(QObject* receiver) {
    disconnect(this, &BrowserViewEvents::_on_load_finished, receiver, nullptr);
}

// Console sessions ---------------------------------------------------------------------------

ConsoleSession::ConsoleSession(quorvancore::K8sRegionPtr k8s_region_, QVariantMap session_dict_)
    : k8s_region(std::move(k8s_region_)), session_dict(std::move(session_dict_)) {
    if (!k8s_region)
        throw quorvancore::ValueError(QStringLiteral("A console session needs its region"));
}

std::optional<ConsoleSession>
ConsoleSessionStore::get_console_session(const quorvancore::K8sRegion& region) const {
    const QString key = region.hash_key();
    for (const ConsoleSession& s : console_session_list)
        if (s.k8s_region->hash_key() == key)
            return s;
    return std::nullopt;
}

void ConsoleSessionStore::add_console_session(const ConsoleSession& session) {
    console_session_list << session;
}

void ConsoleSessionStore::clear() {
    console_session_list.clear();
}

// Token interceptor --------------------------------------------------------------------------

WebEngineUrlRequestInterceptor::WebEngineUrlRequestInterceptor(quorvancore::CloudNodePtr node_,
                                                               const QUrl& page_url_)
    : node(std::move(node_)), page_url(page_url_) {}

bool WebEngineUrlRequestInterceptor::token_allowed(const QUrl& url, const QUrl& page_url) {
    // Plain http beyond this machine would carry the token in clear.
    if (page_url.scheme() == QLatin1String("http") &&
        !quorvancore::net_is_loopback_address(page_url.host()))
        return false;
    return same_origin(url, page_url);
}

QList<std::pair<QByteArray, QByteArray>>
WebEngineUrlRequestInterceptor::headers_for(const QUrl& request_url) const {
    if (!node || !token_allowed(request_url, page_url))
        return {};
    QString token;
    try {
        token = node->get_jwt_access_token();
    } catch (const std::exception&) {
        logger().error(QStringLiteral("Could not get the Worker's token for its page"),
                       {.exc_info = true});
        return {};
    }
    if (token.isEmpty())
        return {};
    return {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()}};
}

// Engine module --------------------------------------------------------------------------------

namespace {

QOpenGLContext* own_share_context = nullptr;

void delete_share_context() {
    if (QOpenGLContext::globalShareContext() == own_share_context)
        qt_gl_set_global_share_context(nullptr);
    delete own_share_context;
    own_share_context = nullptr;
}

// The engine draws through an OpenGL context shared with the contexts of the windows that show
// its pages. Qt::AA_ShareOpenGLContexts set before the application object would make it there,
// and on a real display that costs the launch a GL start-up its first paint never uses. It is
// made here, as Qt makes it, before the engine is loaded and so before any window draws with
// GL (nothing else in the application does). A process that linked the engine already has one.
void make_share_context() {
    if (QOpenGLContext::globalShareContext())
        return;
    own_share_context = new QOpenGLContext;
    own_share_context->setFormat(QSurfaceFormat::defaultFormat());
    // Without a GL platform (offscreen) creation fails and the engine draws in software.
    own_share_context->create();
    qt_gl_set_global_share_context(own_share_context);
    qAddPostRoutine(delete_share_context);
    // What checks the attribute (GL and Quick widgets moved to another window) must see the
    // context shared. Qt warns of the attribute set after the application object, as it is
    // when the engine makes its own context late; the context is made, so that warning would
    // only mislead.
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (type != QtWarningMsg || !message.contains(QLatin1String("AA_ShareOpenGLContexts")))
                previous(type, context, message);
        });
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(previous);
}

} // namespace

WebEngineFactory* web_engine_factory(QString* error) {
    static QMutex mutex;
    static WebEngineFactory* factory = nullptr;
    static QString failure;
    QMutexLocker lock(&mutex);
    if (!factory && failure.isEmpty()) {
        make_share_context();
        // Beside the executable; a setting of the environment names another build of it.
        QString path = qEnvironmentVariable("QVN_WEB_ENGINE_MODULE");
        if (path.isEmpty())
            path = QDir(QCoreApplication::applicationDirPath())
                       .filePath(QStringLiteral("lib") + QLatin1String(WEB_ENGINE_MODULE) +
                                 QStringLiteral(".so"));
        QLibrary library(path);
        library.setLoadHints(QLibrary::PreventUnloadHint);
        auto entry = reinterpret_cast<WebEngineFactoryEntry>(library.resolve(WEB_ENGINE_ENTRY));
        if (entry)
            factory = entry();
        // Once, as the engine comes: pages then run without the engine's own confinement.
        if (factory && qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
            logger().warning(
                ::geteuid() == 0
                    ? QStringLiteral("The web engine runs without its sandbox: the sandbox cannot "
                                     "start for the root user")
                    : QStringLiteral("The web engine runs without its sandbox: "
                                     "QTWEBENGINE_DISABLE_SANDBOX is set"));
        if (!factory) {
            failure = library.errorString();
            logger().error(QStringLiteral("The web engine could not be loaded: ") + failure);
            std::fputs("ERROR: QT browser not enabled.\n", stdout);
            std::fflush(stdout);
        }
    }
    if (error)
        *error = failure;
    return factory;
}

// View ---------------------------------------------------------------------------------------

ConsoleSessionStore& BrowserView::console_session_store_static() {
    static ConsoleSessionStore store;
    return store;
}

std::function<void(const QUrl&)>& BrowserView::external_browser() {
    static std::function<void(const QUrl&)> open = [](const QUrl& url) { open_link(url); };
    return open;
}

BrowserView::SavePathAsker& BrowserView::save_path_asker() {
    static SavePathAsker ask = [](QWidget* parent, const QString& suggested,
                                  const QString& filter) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Save File"), suggested, filter);
    };
    return ask;
}

BrowserView::BrowserView(QWidget* parent, Tab* parent_tab_, quorvancore::K8sRegionPtr k8s_region_,
                         quorvancore::CloudNodePtr node_, const QString& loading_msg_,
                         std::optional<quorvancore::ExternalServiceType> external_service_type_)
    : QWidget(parent), web_browser_enabled(browser_enabled() && web_engine_factory()),
      parent_tab(parent_tab_), k8s_region(std::move(k8s_region_)), node(std::move(node_)),
      loading_msg(loading_msg_), external_service_type(external_service_type_) {
    if (!web_browser_enabled)
        return;
    _create_widgets();
    events = new BrowserViewEvents(this);
}

BrowserView::~BrowserView() = default;

void BrowserView::_create_widgets() {
    setContentsMargins(0, 0, 0, 0);
    // White in both colour schemes: pages bring their own colours.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setAutoFillBackground(true);
    setPalette(pal);
    label_working = new QLabel(loading_msg, this);
    label_working->setObjectName(QStringLiteral("browser_loading_label"));
    label_working_active = true;
    label_working->setAlignment(Qt::AlignCenter | Qt::AlignTop);
    label_working->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    label_working->setStyleSheet(app_status_glbl().is_dark_mode
                                     ? QStringLiteral("padding: 5px; color: gray")
                                     : QStringLiteral("padding: 5px;"));
    // The label stands above the page until the first load has finished.
    vbox_layout = new QVBoxLayout(this);
    vbox_layout->setContentsMargins(0, 0, 0, 0);
    vbox_layout->addWidget(label_working);
    WebEngineHooks hooks;
    hooks.load_finished = [this](bool ok) { _on_load_completed(ok); };
    hooks.new_window_requested = [this](const QUrl& url, bool user_initiated) {
        new_window_requested(url, user_initiated);
    };
    if (quorvancore::core_conf_glbl().network__bypass_ssl_verification().value_or(false))
        hooks.accept_certificate_error = [this](const QUrl& url) {
            return _on_page_cert_ignore_error(url);
        };
    hooks.download_requested = [this](WebDownload* download) { _on_download_requested(download); };
    engine_ = web_engine_factory()->create_view(this, std::move(hooks));
    engine_->set_attribute(WebAttribute::JAVASCRIPT_CAN_ACCESS_CLIPBOARD, true);
    engine_->set_attribute(WebAttribute::JAVASCRIPT_CAN_PASTE, true);
    vbox_layout->addWidget(engine_->widget());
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

QString BrowserView::_get_login_url(const QString& url) const {
    return login_url(url, external_service_type);
}

bool BrowserView::is_worker_tunnel(const QUrl& url, const quorvancore::CloudNode& node) {
    return url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1") &&
           node.port() > 0 && url.port() == node.port();
}

bool BrowserView::is_region_origin(const QUrl& url, const quorvancore::K8sRegion& region) {
    const QUrl host = region_host_url(region);
    if (!host.isValid() || host.host().isEmpty())
        return false;
    return url.scheme() == host.scheme() && url.host() == host.host() &&
           port_or_default(url) == port_or_default(host);
}

void BrowserView::clear_session_store() {
    console_session_store_static().clear();
}

bool BrowserView::_is_this_my_workers_url(const QString& url) const {
    try {
        if (!node || node->dns_address().isEmpty())
            return false;
        const QString prefix =
            node->dns_address() + QStringLiteral("/wn/") + node->instance_id() + QLatin1Char('/');
        return url.startsWith(QStringLiteral("https://") + prefix) ||
               url.startsWith(QStringLiteral("http://") + prefix);
    } catch (const std::exception&) {
        logger().error(QStringLiteral("Could not detect if a url is worker url"),
                       {.exc_info = true});
        return false;
    }
}

void BrowserView::new_window_requested(const QUrl& requested_url, bool user_initiated) {
    try {
        const QString url = requested_url.toString();
        if (_is_this_my_workers_url(url)) {
            if (user_initiated)
                notifier_glbl().popup_error(NEW_TAB_REFUSED_MSG, {.user_error = true});
            return;
        }
        logger().info(QStringLiteral("A url is requested to open in a new browser tab/window. "
                                     "Opening in external browser."));
        open_in_external_browser(url);
    } catch (const std::exception&) {
        logger().error(QStringLiteral("Could not handle browser new window request event"),
                       {.exc_info = true});
    }
}

void BrowserView::open_in_external_browser(const QString& url) {
    external_browser()(QUrl(url));
}

void BrowserView::display_web_page(const QString& url, bool inject_jwt_auth_token,
                                   bool inject_session_cookie, bool specific_login_url) {
    if (!web_browser_enabled) {
        open_in_external_browser(url);
        notifier_glbl().popup_success(NOT_ENABLED_MSG);
        return;
    }
    if (inject_session_cookie && !k8s_region)
        throw quorvancore::ValueError(NO_REGION_MSG);
    if (inject_jwt_auth_token && !node)
        throw quorvancore::ValueError(NO_NODE_MSG);

    requested_url_ = (inject_session_cookie && specific_login_url) ? _get_login_url(url) : url;
    if (inject_jwt_auth_token) {
        // Each page with the token gets its own interceptor, bound to that page's origin.
        auto rule =
            std::make_shared<const WebEngineUrlRequestInterceptor>(node, QUrl(requested_url_));
        interceptor = rule;
        engine_->set_request_headers(
            [rule](const QUrl& request_url) { return rule->headers_for(request_url); });
    }
    loading_ = true;

    if (inject_session_cookie) {
        if (auto kept = console_session_store_static().get_console_session(*k8s_region)) {
            set_cookies_(kept->session_dict);
        } else {
            logger().debug(QStringLiteral("No session cookies found for region ") +
                           k8s_region->name() + QStringLiteral(", will create."));
            const std::optional<QVariantMap> cookies =
                quorvancore::K8sConsoleClient(k8s_region).get_console_browser_session_cookies();
            if (cookies) {
                console_session_store_static().add_console_session(
                    ConsoleSession(k8s_region, *cookies));
                set_cookies_(*cookies);
            } else {
                logger().error(NO_SESSION_COOKIE_MSG);
            }
        }
    }

    const QUrl target(requested_url_);
    logger().debug(QStringLiteral("Opening: ") + loggable(target));
    if (!engine_)
        return;
    engine_->set_url(target);
    const bool external =
        quorvancore::core_context_glbl().is_k8s() && external_service_type &&
        quorvancore::KNOWN_COMPLEX_WEB_SERVICES.contains(*external_service_type) &&
        app_prefs_glbl().user_settings__skip_advanced_browser_pages_on_linux();
    if (!external) {
        engine_->widget()->show();
        return;
    }
    AlertBox box(this);
    const auto answer = box.question(
        QStringLiteral("Will open Jupyter Lab in your browser.\n\nWould you like to copy the "
                       "notebook login URL to your clipboard as well?"),
        {.title = QStringLiteral("Jupyter Lab"),
         .buttons = QMessageBox::Yes | QMessageBox::No,
         .default_button = QMessageBox::No});
    if (answer == QMessageBox::Yes) {
        QGuiApplication::clipboard()->setText(requested_url_);
        box.information(QStringLiteral("The below URL is copied to your clipboard.\n\n") +
                        requested_url_);
    }
    open_in_external_browser(requested_url_);
    // Only a browser tab, which shows one address, is closed for the system browser.
    if (dynamic_cast<BrowserTab*>(parent_tab) && app_status_glbl().signals_)
        app_status_glbl().signals_->on_close_tab(parent_tab);
}

void BrowserView::set_cookies_(const QVariantMap& cookies) {
    if (cookies.isEmpty())
        return;
    const QUrl origin = region_host_url(*k8s_region);
    if (!origin.isValid() || origin.host().isEmpty()) {
        logger().error(NO_SESSION_COOKIE_MSG);
        return;
    }
    if (!engine_)
        return;
    for (auto it = cookies.constBegin(); it != cookies.constEnd(); ++it) {
        logger().debug(QStringLiteral("Using session cookie for region: ") + k8s_region->name() +
                       QStringLiteral(" name: ") + it.key());
        // No domain: the cookie is host-only, for the console's host and nothing under it.
        engine_->set_cookie({.name = it.key().toUtf8(),
                             .value = it.value().toString().toUtf8(),
                             .path = QStringLiteral("/"),
                             .http_only = true,
                             .secure = origin.scheme() == QLatin1String("https")},
                            origin);
    }
}

void BrowserView::start_load_(const QUrl& url) {
    logger().debug(QStringLiteral("Opening: ") + loggable(url));
    if (engine_)
        engine_->load(url);
}

void BrowserView::_on_load_completed(bool ok) {
    loading_ = false;
    try {
        if (label_working_active) {
            label_working->setVisible(false);
            vbox_layout->removeWidget(label_working);
            label_working_active = false;
        }
    } catch (const std::exception&) {
        logger().error(QStringLiteral("Could not remove web page busy notification label"),
                       {.exc_info = true});
    }
    events->on_load_finished();
    emit page_loaded(ok);
}

bool BrowserView::_on_page_cert_ignore_error(const QUrl&) {
    // Only connected while SSL checks are bypassed: every certificate error of the page goes.
    return true;
}

void BrowserView::on_back() {
    if (engine_ && !is_busy())
        engine_->back();
}

void BrowserView::on_forward() {
    if (engine_ && !is_busy())
        engine_->forward();
}

void BrowserView::on_reload() {
    if (engine_ && !is_busy())
        engine_->reload();
}

bool BrowserView::is_busy() const {
    // The loading label as shown: a view that is not shown (its tab not current) is not busy.
    return label_working && label_working->isVisible();
}

void BrowserView::_show_status_bar(const QString& message) {
    QVNStatusBar* bar = app_status_glbl().statusbar;
    if (!bar)
        return;
    // The length rule by characters, with no cap.
    bar->showMessage(message, Notifier::status_display_msec(message, std::nullopt, false));
}

void BrowserView::delete_() {
    try {
        if (engine_) {
            if (vbox_layout)
                vbox_layout->removeWidget(engine_->widget());
            engine_->delete_later();
            engine_.reset();
        }
    } catch (const std::exception&) {
        logger().warning(QStringLiteral("Could not delete web components"), {.exc_info = true});
    }
}

void BrowserView::_on_download_requested(WebDownload* download) {
    if (!web_browser_enabled) {
        logger().warning(QStringLiteral("Web browser not enabled"));
        return;
    }
    const QString name = download->file_name();
    const QString suffix = QFileInfo(name).suffix();
    download_file_path = save_path_asker()(this, name, QStringLiteral("*.") + suffix);
    if (download_file_path->isEmpty())
        return;
    // Each download reports its own file, also while another one runs.
    const QString path = *download_file_path;
    download->on_state_changed(
        this, [this, download, path] { _on_download_state_changed(download, path); });
    download->set_target(QFileInfo(path).absolutePath(), QFileInfo(path).fileName());
    download->accept();
}

void BrowserView::_on_download_state_changed(WebDownload* download, const QString& path) {
    std::optional<QString> completed;
    try {
        if (!download)
            throw quorvancore::SystemError(QStringLiteral("The download is gone"));
        switch (download->state()) {
        case WebDownloadState::IN_PROGRESS:
            _show_status_bar(QStringLiteral("Downloading ") + QFileInfo(path).fileName());
            break;
        case WebDownloadState::COMPLETED:
            _show_status_bar(QStringLiteral("Finished downloading ") + path);
            completed = path;
            if (download_file_path == path)
                download_file_path.reset();
            break;
        case WebDownloadState::CANCELLED:
            _show_status_bar(QStringLiteral("Cancelled downloading ") + path);
            if (download_file_path == path)
                download_file_path.reset();
            break;
        default:
            break;
        }
    } catch (const std::exception&) {
        logger().warning(QStringLiteral("Could not handle download"), {.exc_info = true});
        download_file_path.reset();
    }
    if (completed && events)
        events->on_download_completed(*completed);
}

QWidget* BrowserView::engine_widget() const {
    return engine_ ? engine_->widget() : nullptr;
}

QObject* BrowserView::engine_page() const {
    return engine_ ? engine_->page_object() : nullptr;
}

QObject* BrowserView::engine_profile() const {
    return engine_ ? engine_->profile_object() : nullptr;
}

QUrl BrowserView::current_url() const {
    return engine_ ? engine_->url() : QUrl();
}

QString BrowserView::title() const {
    return engine_ ? engine_->title() : QString();
}

void BrowserView::run_javascript(const QString& script, std::function<void(const QVariant&)> done) {
    if (engine_)
        engine_->run_javascript(script, std::move(done));
}

void BrowserView::set_local_content_access(bool file_urls, bool remote_urls) {
    if (!engine_)
        return;
    engine_->set_attribute(WebAttribute::LOCAL_CONTENT_CAN_ACCESS_FILE_URLS, file_urls);
    engine_->set_attribute(WebAttribute::LOCAL_CONTENT_CAN_ACCESS_REMOTE_URLS, remote_urls);
}

} // namespace quorvan
