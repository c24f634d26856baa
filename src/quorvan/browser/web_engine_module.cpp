// SPDX-License-Identifier: GPL-3.0-or-later
// The module that holds every use of the web engine (see web_engine_parts.h).
#include "browser/web_engine_parts.h"

#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <utility>

namespace quorvan {

namespace {

class HeaderInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    HeaderInterceptor(QByteArray name, std::function<QByteArray(const QUrl&)> value_for,
                      QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), name_(std::move(name)),
          value_for_(std::move(value_for)) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QByteArray value = value_for_(info.requestUrl());
        if (!value.isEmpty())
            info.setHttpHeader(name_, value);
    }

private:
    const QByteArray name_;
    const std::function<QByteArray(const QUrl&)> value_for_;
};

class Parts : public WebEngineParts {
public:
    Parts(QWidget* parent, std::function<void(bool)> on_load_finished) {
        // No storage name: an off-the-record profile, nothing of a page outlives the view.
        profile_ = new QWebEngineProfile(parent);
        view_ = new QWebEngineView(parent);
        view_->setPage(new QWebEnginePage(profile_, view_));
        QObject::connect(view_, &QWebEngineView::loadFinished, view_,
                         [done = std::move(on_load_finished)](bool ok) { done(ok); });
    }
    ~Parts() override {
        // A page must go before its profile.
        delete view_;
        delete profile_;
    }

    QWebEngineView* view() const override { return view_; }
    QWidget* view_widget() const override { return view_; }
    QWebEngineProfile* profile() const override { return profile_; }

    void set_request_header(const QByteArray& name,
                            std::function<QByteArray(const QUrl&)> value_for) override {
        profile_->setUrlRequestInterceptor(
            new HeaderInterceptor(name, std::move(value_for), profile_));
    }
    void set_cookie(const QNetworkCookie& cookie, const QUrl& origin) override {
        profile_->cookieStore()->setCookie(cookie, origin);
    }
    void load(const QUrl& url) override { view_->load(url); }

private:
    QWebEngineProfile* profile_ = nullptr;
    QWebEngineView* view_ = nullptr;
};

} // namespace

} // namespace quorvan

extern "C" Q_DECL_EXPORT quorvan::WebEngineParts*
qvn_make_web_engine_parts(QWidget* parent, std::function<void(bool)> on_load_finished) {
    return new quorvan::Parts(parent, std::move(on_load_finished));
}
