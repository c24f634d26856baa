// SPDX-License-Identifier: GPL-3.0-or-later
// What the browser tests read and answer of the web view beyond its public section: its
// texts, addresses and session rules, the engine's objects, its fields and its hooks.
#pragma once

#include "browser/browser_view.h"

#include <QLabel>

#include <utility>

namespace quorvan {

// Lets browser tests drive and inspect a BrowserView: the functions pass their arguments straight
// to the view or return one of its fields, and the struct keeps no state of its own. Access to
// non-public members rests on the view granting it to this struct by name, so a rename here has to
// be matched there. Functions that take a View act on that one object; the others go through the
// view's static functions, so state they hand out by reference outlives any single view. A plain
// reference can be written through, a const one only read.
struct BrowserViewProbe {
    using View = BrowserView;
    using SavePathAsker = View::SavePathAsker;

    // texts
    static inline const QString& NO_SESSION_COOKIE_MSG = View::NO_SESSION_COOKIE_MSG;
    // Bound by reference, so a test compares with the view's own wording and needs no edit when
    // that wording changes.
    static inline const QString& NO_REGION_MSG = View::NO_REGION_MSG;
    static inline const QString& NO_NODE_MSG = View::NO_NODE_MSG;
    static inline const QString& NOT_ENABLED_MSG = View::NOT_ENABLED_MSG;
    static inline const QString& NEW_TAB_REFUSED_MSG = View::NEW_TAB_REFUSED_MSG;

    // addresses, origins and sessions
    static QString
    login_url(const QString& url,
              std::optional<quorvancore::ExternalServiceType> external_service_type) {
        return View::login_url(url, external_service_type);
    }
    static bool is_worker_tunnel(const QUrl& url, const quorvancore::CloudNode& node) {
        return View::is_worker_tunnel(url, node);
    }
    static bool is_region_origin(const QUrl& url, const quorvancore::K8sRegion& region) {
        return View::is_region_origin(url, region);
    }
    static void clear_session_store() { View::clear_session_store(); }
    static ConsoleSessionStore& console_session_store_static() {
        return View::console_session_store_static();
    }
    static bool _is_this_my_workers_url(const View& v, const QString& url) {
        return v._is_this_my_workers_url(url);
    }

    // the engine's requests and the view's hooks
    static void new_window_requested(View& v, const QUrl& url, bool user_initiated) {
        v.new_window_requested(url, user_initiated);
    }
    // Returned as a writable reference, so a test can put a recording function in its place; the
    // hook belongs to no single view, so the old value has to be put back afterwards.
    static std::function<void(const QUrl&)>& external_browser() { return View::external_browser(); }
    static void _on_download_requested(View& v, WebDownload* download) {
        v._on_download_requested(download);
    }
    static void _show_status_bar(View& v, const QString& message) { v._show_status_bar(message); }
    static void set_cookies_(View& v, const QVariantMap& cookies) { v.set_cookies_(cookies); }
    static SavePathAsker& save_path_asker() { return View::save_path_asker(); }

    // the engine's objects and the page's state
    template <typename V = QWebEngineView> static V* web_view(const View& v) {
        // V defaults to the engine's own class; a test names another type to get the pointer as
        // that type without a cast of its own.
        return v.web_view<V>();
    }
    template <typename P = QWebEnginePage> static P* page(const View& v) { return v.page<P>(); }
    template <typename P = QWebEngineProfile> static P* profile(const View& v) {
        return v.profile<P>();
    }
    static QObject* engine_profile(const View& v) { return v.engine_profile(); }
    static QString title(const View& v) { return v.title(); }
    static QString requested_url(const View& v) { return v.requested_url(); }
    static bool is_loading(const View& v) { return v.is_loading(); }

    // fields
    static Tab* parent_tab(const View& v) { return v.parent_tab; }
    static const quorvancore::K8sRegionPtr& k8s_region(const View& v) { return v.k8s_region; }
    static const quorvancore::CloudNodePtr& node(const View& v) { return v.node; }
    // Follows later changes of the field; copy the string first to compare before and after.
    static const QString& loading_msg(const View& v) { return v.loading_msg; }
    static const std::optional<quorvancore::ExternalServiceType>&
    external_service_type(const View& v) {
        return v.external_service_type;
    }
    static std::optional<QString>& download_file_path(View& v) { return v.download_file_path; }
    static std::shared_ptr<const WebEngineUrlRequestInterceptor>& interceptor(View& v) {
        return v.interceptor;
    }
    // A reference to the pointer itself, so a test can replace the label as well as read it. The
    // flag below is a separate field, and writing one leaves the other as it was.
    static QLabel*& label_working(View& v) { return v.label_working; }
    static bool& label_working_active(View& v) { return v.label_working_active; }
};

} // namespace quorvan
