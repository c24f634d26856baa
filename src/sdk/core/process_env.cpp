// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/process_env.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quorvancore::process_env {

namespace {

std::mutex& writer_mutex() {
    static std::mutex m;
    return m;
}

QString name_error(const QByteArray& name) {
    if (name.isEmpty() || name.contains('='))
        return QStringLiteral("illegal environment variable name");
    if (name.contains('\0'))
        return QStringLiteral("embedded null byte");
    return {};
}

bool names(const char* entry, const QByteArray& name) {
    return std::strncmp(entry, name.constData(), name.size()) == 0 && entry[name.size()] == '=';
}

// Never freed: a reader may hold it for as long as it likes.
char* lasting_copy(const QByteArray& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(out, text.constData(), text.size());
    out[text.size()] = '\0';
    return out;
}

// The current entries without `name`, plus `entry` when given, as a new array; the old one
// stays as it is.
void publish(const QByteArray& name, char* entry) {
    char** old = environ;
    size_t n = 0;
    while (old && old[n])
        ++n;
    auto** fresh = static_cast<char**>(std::malloc((n + 2) * sizeof(char*)));
    size_t k = 0;
    for (size_t i = 0; i < n; ++i)
        if (!names(old[i], name))
            fresh[k++] = old[i];
    if (entry)
        fresh[k++] = entry;
    fresh[k] = nullptr;
    __atomic_store_n(&environ, fresh, __ATOMIC_RELEASE);
}

} // namespace

QString set(const QByteArray& name, const QByteArray& value) {
    if (QString why = name_error(name); !why.isEmpty())
        return why;
    if (value.contains('\0'))
        return QStringLiteral("embedded null byte");
    char* entry = lasting_copy(name + '=' + value);
    std::lock_guard lock(writer_mutex());
    // A name already there changes in place: one pointer, read whole by any reader.
    for (char** e = environ; e && *e; ++e)
        if (names(*e, name)) {
            __atomic_store_n(e, entry, __ATOMIC_RELEASE);
            return {};
        }
    publish(name, entry);
    return {};
}

QString unset(const QByteArray& name) {
    if (QString why = name_error(name); !why.isEmpty())
        return why;
    std::lock_guard lock(writer_mutex());
    for (char** e = environ; e && *e; ++e)
        if (names(*e, name)) {
            publish(name, nullptr);
            break;
        }
    return {};
}

} // namespace quorvancore::process_env
