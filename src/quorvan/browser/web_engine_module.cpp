// SPDX-License-Identifier: GPL-3.0-or-later
// The web engine module: the one place the engine's own classes are used. Built against Qt
// alone, so it loads beside any build of the application that shares its Qt.
#include "browser/web_engine_backend.h"

#include <QNetworkCookie>

#include <QPointer>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace quorvan {

namespace {

// Puts the headers of a callable on the profile's outgoing requests. It holds the callable rather
// than a finished list, so the answer can differ between a page's own origin and another host it
// fetches from.
class HeaderInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    HeaderInterceptor(QObject* parent, std::function<HttpHeaders(const QUrl&)> add)
        : QWebEngineUrlRequestInterceptor(parent), add_(std::move(add)) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        // An empty callable is allowed and leaves requests as they are; calling it would throw
        // std::bad_function_call.
        if (!add_)
            return;
        for (const auto& [name, value] : add_(info.requestUrl()))
            info.setHttpHeader(name, value);
    }

private:
    std::function<HttpHeaders(const QUrl&)> add_;
};

// Wraps an engine request it does not own. The guarded pointer turns null once the request is
// destroyed, so a late call gets a neutral answer instead of touching freed memory.
class EngineDownload : public WebDownload {
public:
    explicit EngineDownload(QWebEngineDownloadRequest* request) : request_(request) {}
    QString file_name() const override {
        return request_ ? request_->downloadFileName() : QString();
    }
    WebDownloadState state() const override {
        // A request that is gone reads as interrupted, so a caller polling the state sees an end
        // and not a download still running.
        if (!request_)
            return WebDownloadState::INTERRUPTED;
        switch (request_->state()) {
        case QWebEngineDownloadRequest::DownloadRequested:
            return WebDownloadState::REQUESTED;
        case QWebEngineDownloadRequest::DownloadInProgress:
            return WebDownloadState::IN_PROGRESS;
        case QWebEngineDownloadRequest::DownloadCompleted:
            return WebDownloadState::COMPLETED;
        case QWebEngineDownloadRequest::DownloadCancelled:
            return WebDownloadState::CANCELLED;
        case QWebEngineDownloadRequest::DownloadInterrupted:
            break;
        }
        return WebDownloadState::INTERRUPTED;
    }
    // Has to come before accept(): the engine takes a new directory or file name only while the
    // download is not yet accepted.
    void set_target(const QString& directory, const QString& file_name) override {
        if (!request_)
            return;
        request_->setDownloadDirectory(directory);
        request_->setDownloadFileName(file_name);
    }
    void accept() override {
        if (request_)
            request_->accept();
    }
    void on_state_changed(QObject* context, std::function<void()> changed) override {
        // The engine's new state is dropped here, so the callback reads it through state(). Naming
        // the context as receiver ends the connection when that object is destroyed.
        if (request_)
            QObject::connect(request_, &QWebEngineDownloadRequest::stateChanged, context,
                             [changed = std::move(changed)] { changed(); });
    }

private:
    QPointer<QWebEngineDownloadRequest> request_;
};

QWebEngineSettings::WebAttribute engine_attribute(WebAttribute attribute) {
    switch (attribute) {
    case WebAttribute::JAVASCRIPT_CAN_ACCESS_CLIPBOARD:
        return QWebEngineSettings::JavascriptCanAccessClipboard;
    case WebAttribute::JAVASCRIPT_CAN_PASTE:
        return QWebEngineSettings::JavascriptCanPaste;
    case WebAttribute::LOCAL_CONTENT_CAN_ACCESS_FILE_URLS:
        return QWebEngineSettings::LocalContentCanAccessFileUrls;
    case WebAttribute::LOCAL_CONTENT_CAN_ACCESS_REMOTE_URLS:
        // Leaves the switch for the shared return below, which also gives the function a value on
        // every path.
        break;
    }
    return QWebEngineSettings::LocalContentCanAccessRemoteUrls;
}

// Owns the profile, page and view through guarded pointers, because the parent widget may delete
// the view or profile first. Each method checks its pointer, so calls after that or after
// delete_later() do nothing or return null or empty values.
class EngineView : public WebEngineView {
public:
    EngineView(QWidget* parent, WebEngineHooks hooks) : hooks_(std::move(hooks)) {
        // No storage name: an off-the-record profile, nothing of a page outlives the view.
        profile_ = new QWebEngineProfile(parent);
        view_ = new QWebEngineView(parent);
        // The page has no parent and setPage() does not take ownership, so this class must free
        // it, in the destructor or in delete_later().
        page_ = new QWebEnginePage(profile_, nullptr);
        view_->setPage(page_);
        // The handlers capture this, so the view is named as receiver: they end with the view, and
        // delete_later() can cut them by that receiver. No window opens unless the hook arranges
        // one, as the request itself is left unanswered.
        QObject::connect(page_, &QWebEnginePage::newWindowRequested, view_,
                         [this](QWebEngineNewWindowRequest& request) {
                             if (hooks_.new_window_requested)
                                 hooks_.new_window_requested(request.requestedUrl(),
                                                             request.isUserInitiated());
                         });
        QObject::connect(page_, &QWebEnginePage::certificateError, view_,
                         [this](const QWebEngineCertificateError& e) {
                             // Returning without accepting leaves the engine to reject the
                             // certificate, so the load fails.
                             if (!hooks_.accept_certificate_error ||
                                 !hooks_.accept_certificate_error(e.url()))
                                 return;
                             // The signal passes a const object while accepting needs a mutable
                             // one; the copy shares its state with the original, so accepting it
                             // settles the same error.
                             QWebEngineCertificateError error = e;
                             error.acceptCertificate();
                         });
        QObject::connect(view_, &QWebEngineView::loadFinished, view_, [this](bool ok) {
            if (hooks_.load_finished)
                hooks_.load_finished(ok);
        });
        QObject::connect(profile_, &QWebEngineProfile::downloadRequested, view_,
                         [this](QWebEngineDownloadRequest* request) {
                             if (!hooks_.download_requested)
                                 return;
                             // The request outlives this call; its wrapper lives as long.
                             auto* download = new EngineDownload(request);
                             // Connected before the hook runs and without the view as receiver, so
                             // the wrapper is freed with its request even if the view goes first.
                             // A request the hook does not accept is cancelled by the engine.
                             QObject::connect(request, &QObject::destroyed,
                                              [download] { delete download; });
                             hooks_.download_requested(download);
                         });
    }

    ~EngineView() override {
        // A page must go before its profile.
        delete view_;
        delete page_;
        delete profile_;
    }

    QWidget* widget() const override { return view_; }
    QObject* page_object() const override { return page_; }
    QObject* profile_object() const override { return profile_; }
    void set_url(const QUrl& url) override {
        if (view_)
            view_->setUrl(url);
    }
    void load(const QUrl& url) override {
        if (view_)
            view_->load(url);
    }
    QUrl url() const override { return view_ ? view_->url() : QUrl(); }
    QString title() const override { return view_ ? view_->title() : QString(); }
    void back() override {
        if (view_)
            view_->back();
    }
    void forward() override {
        if (view_)
            view_->forward();
    }
    void reload() override {
        if (view_)
            view_->reload();
    }
    void set_cookie(const WebCookie& c, const QUrl& origin) override {
        if (!profile_)
            return;
        // No expiry date is set, which makes this a session cookie.
        QNetworkCookie cookie(c.name, c.value);
        cookie.setPath(c.path);
        cookie.setHttpOnly(c.http_only);
        cookie.setSecure(c.secure);
        profile_->cookieStore()->setCookie(cookie, origin);
    }
    void set_request_headers(std::function<HttpHeaders(const QUrl&)> add) override {
        if (!profile_)
            return;
        // Each page with its own rule gets its own interceptor.
        auto* old = interceptor_.data();
        // The old interceptor is deleted only after the profile has the new one, so the profile
        // never points at a freed object. As a child of the profile, the last one goes with it.
        interceptor_ = new HeaderInterceptor(profile_, std::move(add));
        profile_->setUrlRequestInterceptor(interceptor_);
        delete old;
    }
    void set_attribute(WebAttribute attribute, bool on) override {
        if (page_)
            page_->settings()->setAttribute(engine_attribute(attribute), on);
    }
    void run_javascript(const QString& script, std::function<void(const QVariant&)> done) override {
        // Without a page the script is dropped and done is never called, so a caller must not wait
        // for it.
        if (!page_)
            return;
        if (done)
            page_->runJavaScript(script, std::move(done));
        else
            page_->runJavaScript(script);
    }
    // Hooks and connections go first, since the handlers hold a pointer to this wrapper, which may
    // be destroyed before the engine objects are.
    void delete_later() override {
        hooks_ = {};
        // The engine objects outlive this wrapper until the event loop frees them.
        if (view_) {
            QObject::disconnect(view_, nullptr, view_, nullptr);
            if (page_)
                QObject::disconnect(page_, nullptr, view_, nullptr);
            if (profile_)
                QObject::disconnect(profile_, nullptr, view_, nullptr);
        }
        if (view_)
            view_->deleteLater();
        // The profile goes after its page, whatever happens to the view's parent meanwhile.
        if (profile_) {
            // Without a parent the profile cannot be deleted along with the parent widget while
            // the page still uses it; the page's destroyed signal then schedules its deletion.
            profile_->setParent(nullptr);
            if (page_)
                QObject::connect(page_, &QObject::destroyed, profile_, &QObject::deleteLater);
            else
                profile_->deleteLater();
        }
        if (page_)
            page_->deleteLater();
        // With the pointers cleared, the destructor deletes nothing a second time and a repeated
        // call finds nothing to do.
        view_ = nullptr;
        page_ = nullptr;
        profile_ = nullptr;
    }

private:
    WebEngineHooks hooks_;
    QPointer<QWebEngineProfile> profile_;
    QPointer<QWebEnginePage> page_;
    QPointer<QWebEngineView> view_;
    QPointer<HeaderInterceptor> interceptor_;
};

// The views it makes run this module's code, destructor included, so the module must stay loaded
// while one exists.
class EngineFactory : public WebEngineFactory {
public:
    std::unique_ptr<WebEngineView> create_view(QWidget* parent, WebEngineHooks hooks) override {
        return std::make_unique<EngineView>(parent, std::move(hooks));
    }
};

} // namespace

} // namespace quorvan

// C linkage keeps the symbol unmangled, so it can be looked up by the text in WEB_ENGINE_ENTRY;
// the two must match. Each call returns the same static object, which the caller must not delete.
extern "C" Q_DECL_EXPORT quorvan::WebEngineFactory* qvn_web_engine_factory() {
    static quorvan::EngineFactory factory;
    return &factory;
}
