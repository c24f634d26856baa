// SPDX-License-Identifier: GPL-3.0-or-later
// The SDK's network thread and its blocking HTTP JSON client. Requests run on one thread of their
// own ("quorvan-remote-io"); a caller waits on a condition with a bound, never in a nested event
// loop, so a call from the GUI thread freezes for at most the bound and never re-enters.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace quorvancore {

struct HttpResponse {
    // 0 when no HTTP answer came (refused, unreachable, timed out).
    int status = 0;
    QByteArray body = {};
    // The transport failure, empty when an HTTP answer came (whatever its status).
    QString network_error = {};
    bool timed_out = false;

    bool reached() const { return status != 0; }
    bool ok() const { return status >= 200 && status < 300; }
    // The body as JSON; nullopt when it is not valid JSON.
    std::optional<QJsonDocument> json() const;
};

struct HttpRequestOptions {
    // Sent as "Authorization: Bearer <token>" when not empty; never logged.
    QString bearer_token = {};
    std::optional<QJsonDocument> json_body = {};
    // Sent as is when there is no JSON body (uploads), with `content_type`.
    std::optional<QByteArray> raw_body = {};
    QByteArray content_type = {};
    QList<std::pair<QByteArray, QByteArray>> headers = {};
};

class HttpJsonClient {
public:
    static inline const int HTTP_TIMEOUT_MSEC = 30000;

    explicit HttpJsonClient(int timeout_msec = HTTP_TIMEOUT_MSEC) : timeout_msec_(timeout_msec) {}

    // Blocks until the answer or the bound. Safe from any thread but the network thread itself
    // (which throws SystemError).
    HttpResponse request(const QByteArray& verb, const QUrl& url,
                         const HttpRequestOptions& options = {}) const;
    HttpResponse get(const QUrl& url, const QString& bearer_token = {}) const;
    HttpResponse post_json(const QUrl& url, const QJsonDocument& body,
                           const QString& bearer_token = {}) const;

    int timeout_msec() const { return timeout_msec_; }

    // "<base>/<path>" with exactly one slash between them.
    static QUrl join(const QString& base_url, const QString& path);

private:
    int timeout_msec_;
};

// A folder packed as one ZIP for an upload: regular files only, links left out, every path
// relative to the folder. Throws SystemError when the folder cannot be read or packed.
QByteArray zip_folder(const QString& dir_path);

class OPResult;

// Outcomes of a region's HTTP answers, worded as users see them.
struct RegionAnswer {
    // The answer's failure; none when the request reached the region and got a 2xx answer.
    static std::optional<OPResult> failure(const QString& host_url, const HttpResponse& response);
    // A 2xx answer that is not the JSON expected.
    static OPResult unreadable(const QString& host_url, const HttpResponse& response,
                               const QString& why);
};

} // namespace quorvancore
