// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/app_prefs.h"

#include <QCoreApplication>

#include <cmath>

namespace quorvan {

namespace {

QString s(const char* text) {
    return QString::fromLatin1(text);
}

} // namespace

AppPrefs& app_prefs_glbl() {
    static AppPrefs* prefs = [] {
        auto* p = new AppPrefs; // lives to the end of the process; jobs may read it late
        try {
            p->init();
        } catch (...) {
            delete p;
            throw;
        }
        return p;
    }();
    return *prefs;
}

QString AppPrefs::get_default_config_dir() const {
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

QString AppPrefs::get_conf_file_name() const {
    return QStringLiteral("app.conf");
}

bool AppPrefs::read_bool(const char* section, const char* key, bool fallback) const {
    try {
        return find<bool>(s(section), s(key)).value_or(fallback);
    } catch (...) {
        return fallback;
    }
}

QString AppPrefs::read_text(const char* section, const char* key, const QString& fallback) const {
    try {
        return find<QString>(s(section), s(key)).value_or(fallback);
    } catch (...) {
        return fallback;
    }
}

bool AppPrefs::help__development_mode() const {
    return read_bool("help", "development_mode", false);
}

bool AppPrefs::ai_assistant__advanced_on() const {
    return read_bool("ai_assistant", "advanced_on", false);
}
void AppPrefs::set_ai_assistant__advanced_on(bool value) {
    _save_value(s("ai_assistant"), s("advanced_on"), value);
}

std::optional<QDateTime> AppPrefs::last_check_dates__tutorial() const {
    try {
        const std::optional<double> stored = find<double>(s("last_check_dates"), s("tutorial"));
        if (!stored)
            return std::nullopt;
        const double secs = *stored;
        // Beyond this QDateTime has no dates to give.
        if (!std::isfinite(secs) || std::fabs(secs) > 9.0e12)
            return std::nullopt;
        const QDateTime dt = QDateTime::fromMSecsSinceEpoch(std::llround(secs * 1000.0));
        return dt.isValid() ? std::optional<QDateTime>(dt) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}
void AppPrefs::set_last_check_dates__tutorial(const QDateTime& value) {
    // A date-time without a zone is local time; QDateTime already holds it that way.
    _save_value(s("last_check_dates"), s("tutorial"),
                static_cast<double>(value.toMSecsSinceEpoch()) / 1000.0);
}

bool AppPrefs::confirmation_settings__warn_for_unsaved_while_closing() const {
    return read_bool("confirmation_settings", "warn_for_unsaved_while_closing", true);
}
void AppPrefs::set_confirmation_settings__warn_for_unsaved_while_closing(bool value) {
    _save_value(s("confirmation_settings"), s("warn_for_unsaved_while_closing"),
                value ? QStringLiteral("True") : QStringLiteral("False"));
}
bool AppPrefs::confirmation_settings__remind_how_k8s_terminal_works() const {
    return read_bool("confirmation_settings", "remind_how_k8s_terminal_works", true);
}
void AppPrefs::set_confirmation_settings__remind_how_k8s_terminal_works(bool value) {
    _save_value(s("confirmation_settings"), s("remind_how_k8s_terminal_works"),
                value ? QStringLiteral("True") : QStringLiteral("False"));
}

std::optional<QString> AppPrefs::cloud__last_region_key() const {
    const QString v = read_text("cloud", "last_region_key", QString());
    return v.isEmpty() ? std::nullopt : std::optional<QString>(v);
}
void AppPrefs::set_cloud__last_region_key(const QString& value) {
    if (cloud__last_region_key() == std::optional<QString>(value))
        return;
    _save_value(s("cloud"), s("last_region_key"), value);
}

QString AppPrefs::cloud__last_used_experiment_service_key() const {
    return read_text("cloud", "last_used_experiment_service_key", QString());
}
void AppPrefs::set_cloud__last_used_experiment_service_key(const std::optional<QString>& value) {
    const QString v = value.value_or(QString());
    if (cloud__last_used_experiment_service_key() == v)
        return;
    _save_value(s("cloud"), s("last_used_experiment_service_key"), v);
}

int AppPrefs::user_settings__auto_shut_down_minutes() const {
    // A decimal integer, or 0: a fraction is no number of minutes.
    const QString text = read_text("user_settings", "auto_shut_down_minutes", QString());
    bool ok = false;
    const int minutes = text.trimmed().toInt(&ok);
    return ok ? minutes : 0;
}
void AppPrefs::set_user_settings__auto_shut_down_minutes(int value) {
    _save_value(s("user_settings"), s("auto_shut_down_minutes"), value);
}

QString AppPrefs::user_settings__last_worker_size() const {
    return read_text("user_settings", "last_worker_size", QString());
}
void AppPrefs::set_user_settings__last_worker_size(const QString& value) {
    _save_value(s("user_settings"), s("last_worker_size"), value);
}
QString AppPrefs::user_settings__last_worker_image() const {
    return read_text("user_settings", "last_worker_image", QString());
}
void AppPrefs::set_user_settings__last_worker_image(const QString& value) {
    _save_value(s("user_settings"), s("last_worker_image"), value);
}

bool AppPrefs::user_settings__skip_welcome_screen() const {
    return read_bool("user_settings", "skip_welcome_screen", false);
}
void AppPrefs::set_user_settings__skip_welcome_screen(bool value) {
    _save_value(s("user_settings"), s("skip_welcome_screen"), value);
}
bool AppPrefs::user_settings__skip_advanced_browser_pages_on_linux() const {
    return read_bool("user_settings", "skip_advanced_browser_pages_on_linux", true);
}

QString AppPrefs::help__cron_help_page_url() const {
    return read_text("help", "cron_help_page_url", QStringLiteral("https://crontab.guru/"));
}

QString AppPrefs::help__docs_root_url() const {
    return read_text("help", "docs_root_url", QStringLiteral("https://docs.quorvan.ai/"));
}

} // namespace quorvan
