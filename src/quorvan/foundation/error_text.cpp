// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/error_text.h"

#include "sdk/core/core_def.h"

namespace quorvan {

QString error_text(const std::exception& e) {
    // An engine error's text is what Python's str() gave for it.
    if (const auto* err = dynamic_cast<const quorvancore::Error*>(&e))
        return err->text;
    return QString::fromUtf8(e.what());
}

QString typed_error_text(std::exception_ptr exc) {
    // Rethrowing a null exception_ptr is undefined behaviour, so it is answered first.
    if (!exc)
        return QStringLiteral("Unknown error");
    try {
        std::rethrow_exception(exc);
    } catch (const quorvancore::Error& e) {
        // This handler must stay ahead of the std::exception one, which would otherwise catch
        // engine errors and lose their kind.
        return e.type_name() + QStringLiteral(": ") + e.text;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString outcome_details(const quorvancore::OPResult& result, const QString& empty_part) {
    // The line break stays even when a part is empty: message "Failed", no details and "-" as
    // empty_part give "Failed", a break, "-".
    const auto part = [&](const QString& text) { return text.isEmpty() ? empty_part : text; };
    return part(result.msg) + QLatin1Char('\n') + part(result.details);
}

} // namespace quorvan
