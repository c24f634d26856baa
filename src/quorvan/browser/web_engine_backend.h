// SPDX-License-Identifier: GPL-3.0-or-later
// The web engine behind the embedded view, as a module the application loads on the first page
// it shows: linked at start, the engine's libraries cost more than the rest of the launch.
// Only Qt types cross this line, and calls go both ways through plain functions, so neither
// side needs the other's symbols.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <utility>

class QObject;
class QWidget;

namespace quorvan {

enum class WebDownloadState { REQUESTED, IN_PROGRESS, COMPLETED, CANCELLED, INTERRUPTED };

// One download the page asked for; lives while its engine request does.
class WebDownload {
public:
    virtual ~WebDownload() = default;
    virtual QString file_name() const = 0;
    virtual WebDownloadState state() const = 0;
    virtual void set_target(const QString& directory, const QString& file_name) = 0;
    virtual void accept() = 0;
    // Calls `changed` in `context`'s thread on each state change, until either goes.
    virtual void on_state_changed(QObject* context, std::function<void()> changed) = 0;
};

// Settings a page may be given; each maps to the engine's attribute of the same meaning.
enum class WebAttribute {
    JAVASCRIPT_CAN_ACCESS_CLIPBOARD,
    JAVASCRIPT_CAN_PASTE,
    LOCAL_CONTENT_CAN_ACCESS_FILE_URLS,
    LOCAL_CONTENT_CAN_ACCESS_REMOTE_URLS,
};

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// A cookie for the page's store; no domain makes it host-only, for the origin's host alone.
struct WebCookie {
    QByteArray name = {};
    QByteArray value = {};
    QString path = {};
    bool http_only = false;
    bool secure = false;
};

struct WebEngineHooks {
    std::function<void(bool ok)> load_finished;
    std::function<void(const QUrl& url, bool user_initiated)> new_window_requested;
    // Whether a certificate error of this address is overridden; unset: never.
    std::function<bool(const QUrl& url)> accept_certificate_error;
    std::function<void(WebDownload* download)> download_requested;
};

// One off-the-record profile, its page and the view showing it.
class WebEngineView {
public:
    virtual ~WebEngineView() = default;
    // The engine's view widget, a child of the parent given at creation.
    virtual QWidget* widget() const = 0;
    virtual QObject* page_object() const = 0;
    virtual QObject* profile_object() const = 0;
    virtual void set_url(const QUrl& url) = 0;
    virtual void load(const QUrl& url) = 0;
    virtual QUrl url() const = 0;
    virtual QString title() const = 0;
    virtual void back() = 0;
    virtual void forward() = 0;
    virtual void reload() = 0;
    virtual void set_cookie(const WebCookie& cookie, const QUrl& origin) = 0;
    // Headers added to each request the page makes, asked per request address.
    virtual void set_request_headers(std::function<HttpHeaders(const QUrl& request_url)> add) = 0;
    virtual void set_attribute(WebAttribute attribute, bool on) = 0;
    virtual void run_javascript(const QString& script,
                                std::function<void(const QVariant&)> done = {}) = 0;
    // Frees the engine objects at the next event loop turn; the widget is gone afterwards.
    virtual void delete_later() = 0;
};

class WebEngineFactory {
public:
    virtual ~WebEngineFactory() = default;
    virtual std::unique_ptr<WebEngineView> create_view(QWidget* parent, WebEngineHooks hooks) = 0;
};

// The module's one entry point.
using WebEngineFactoryEntry = WebEngineFactory* (*)();
inline constexpr const char* WEB_ENGINE_ENTRY = "qvn_web_engine_factory";
inline constexpr const char* WEB_ENGINE_MODULE = "quorvan_web_engine";

// The loaded engine, or null with the reason in `error` when it cannot be loaded.
WebEngineFactory* web_engine_factory(QString* error = nullptr);

} // namespace quorvan
