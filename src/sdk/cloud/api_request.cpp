// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/api_request.h"

namespace quorvancore {

// Supplies what requests and answers fall back on: a request with no answer type of its own gets a
// plain Response, whose read takes nothing from the body, and to_text builds the log line from
// type_name and op_result.
ResponsePtr Request::make_response() const {
    return std::make_shared<Response>();
}

QString Response::to_text() const {
    // An unset op_result is tested first, so it is dereferenced only when it holds a value.
    QString outcome = !op_result             ? QStringLiteral("no outcome")
                      : op_result->success() ? QStringLiteral("success: ") + op_result->msg
                                             : QStringLiteral("failure: ") + op_result->msg;
    QString name = type_name();
    // "RunScriptResponse" reads "Run Script Response" in logs.
    QString spaced;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // Runs of capitals stay together: "GetWSStateResponse" becomes "Get WSState Response".
        if (i > 0 && name[i].isUpper() && name[i - 1].isLower())
            spaced += QLatin1Char(' ');
        spaced += name[i];
    }
    return spaced + QStringLiteral(" : ") + outcome;
}

void Response::read(const QJsonObject&, const QHash<QString, BulkItem>&) {}

} // namespace quorvancore
