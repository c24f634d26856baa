// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop application's own settings in app.conf, one typed property per setting, named
// <section>__<key>. Reads never fail (a typed fallback stands in); writes store at once.
#pragma once

#include "sdk/core/core_conf.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace quorvan {

class AppPrefs : public quorvancore::ConfBase {
public:
    AppPrefs() = default;

    bool help__development_mode() const;

    bool ai_assistant__advanced_on() const;
    void set_ai_assistant__advanced_on(bool value);

    // Local date-time of the stored POSIX time; none when unset or unreadable.
    std::optional<QDateTime> last_check_dates__tutorial() const;
    void set_last_check_dates__tutorial(const QDateTime& value);

    bool confirmation_settings__warn_for_unsaved_while_closing() const;
    void set_confirmation_settings__warn_for_unsaved_while_closing(bool value);
    bool confirmation_settings__remind_how_k8s_terminal_works() const;
    void set_confirmation_settings__remind_how_k8s_terminal_works(bool value);

    // Empty text reads as none; a write of the current value writes nothing.
    std::optional<QString> cloud__last_region_key() const;
    void set_cloud__last_region_key(const QString& value);
    // Never none; a none written is stored as empty text; a write of the current value writes
    // nothing.
    QString cloud__last_used_experiment_service_key() const;
    void set_cloud__last_used_experiment_service_key(const std::optional<QString>& value);

    int user_settings__auto_shut_down_minutes() const;
    void set_user_settings__auto_shut_down_minutes(int value);
    QString user_settings__last_worker_size() const;
    void set_user_settings__last_worker_size(const QString& value);
    QString user_settings__last_worker_image() const;
    void set_user_settings__last_worker_image(const QString& value);
    bool user_settings__skip_welcome_screen() const;
    void set_user_settings__skip_welcome_screen(bool value);
    bool user_settings__skip_advanced_browser_pages_on_linux() const;
    // The public page that explains cron expressions; an expression goes in its fragment.
    QString help__cron_help_page_url() const;
    // The root page of the documentation site that the help tab shows.
    QString help__docs_root_url() const;

protected:
    // The package folder, which may hold a default copy of app.conf.
    QString get_default_config_dir() const override;
    QString get_conf_file_name() const override;

private:
    bool read_bool(const char* section, const char* key, bool fallback) const;
    QString read_text(const char* section, const char* key, const QString& fallback) const;
};

// Created (and app.conf opened) on first call; a failure to open it reaches that caller.
AppPrefs& app_prefs_glbl();

} // namespace quorvan
