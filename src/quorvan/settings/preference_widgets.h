// SPDX-License-Identifier: GPL-3.0-or-later
// The settings pages (Region, Network, Other), their shared base, and the region login dialog
// that signs in to a region's service, changes the password or resets it with an e-mailed
// code. A saved password goes to the secret store only (through the login store), never to
// core.conf or a log line.
#pragma once

#include "feedback/alert_box.h"
#include "sdk/cloud/api_k8s.h"
#include "widgets/common_widgets_dialog.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace Ui {
class Form_SettingsGeneralWidget;
class Form_SettingsK8sConfWidget;
class Form_SettingsK8sLoginDialog;
class Form_SettingsNetworkWidget;
} // namespace Ui

namespace log_manager {
class Logger;
}
namespace quorvancore {
class CoreConf;
}

namespace quorvan {

class AppPrefs;
class AppStatus;
class CloudAppManager;
class IconStore;
class K8sLoginThread;
class ThreadManager;

// What every settings page and tab page shares: the application's settings objects and a
// message box of its own.
class SettingsWidget : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWidget(QWidget* parent);

    static log_manager::Logger& logger();
    static AppStatus& app_status();
    static quorvancore::CoreConf& core_conf();
    static AppPrefs& app_prefs();
    // Throws AssertionError "Cloud App manager is None" before start-up made the manager.
    static CloudAppManager& cloud_fleet_mgr();
    // Hands the address to the desktop's browser opener; its answer is not waited for.
    static void open_in_system_browser(const QString& url);

    QWidget* const parent_widget;
    IconStore& icons;
    AlertBox alert_box;
};

class SettingsK8sLoginDialog : public QVNDialog {
    Q_OBJECT

public:
    static inline const QString LOGIN = QStringLiteral("LOGIN");

    // With a login, its service address and e-mail fill the fields (never a password).
    explicit SettingsK8sLoginDialog(QWidget* parent,
                                    quorvancore::K8sConfigPtr initial_k8s_config = {},
                                    bool change_password = false);
    ~SettingsK8sLoginDialog() override;

    // The login of the last successful job; null until then.
    quorvancore::K8sConfigPtr k8s_config;
    const quorvancore::K8sConfigPtr initial_k8s_config;
    const bool change_password;
    bool password_reset_code_sent = false;
    // A job is running: OK does nothing meanwhile.
    bool k8s_logging_in = false;

    // The e-mail when it passes the check, else none (after an error box).
    std::optional<QString> _get_email();
    static QString _get_icon_url(const QString& task);
    // The hint shown when a failed job's address has more than a host.
    static QString host_url_hint();
    void _validate_host_url(const QString& host_url);
    void _login();
    void _change_or_reset_password(const QString& task);
    bool _validate_new_password(const QString& task);
    void _on_forgot_password();
    void _k8s_login_finished(K8sLoginThread& k8s_login_thread);

private:
    friend struct SettingsK8sLoginDialogProbe;

    void _initialize();
    void _create_event_handlers();
    void _set_visibility_and_labels();
    void _on_ok();
    void _on_cancel();
    void start_job_(K8sLoginThread* job);

    const std::unique_ptr<Ui::Form_SettingsK8sLoginDialog> ui;
    const std::unique_ptr<ThreadManager> thread_manager;
};

// The Region page: the user's region logins, added, edited, renewed and removed in memory,
// handed to the cloud worker manager on Save.
class SettingsK8sWidget : public SettingsWidget {
    Q_OBJECT
public:
    explicit SettingsK8sWidget(QWidget* parent);
    ~SettingsK8sWidget() override;

    void save();
    void refresh_ui();
    void refresh_cluster_list_widget();
    void on_add_new_k8s_cluster();
    static QString row_text(const quorvancore::K8sConfig& config);

private:
    // Tests fill the page's form through the probe.
    friend struct SettingsPageFormProbe;
    const std::unique_ptr<Ui::Form_SettingsK8sConfWidget> ui;

public:
    QList<quorvancore::K8sConfigPtr> k8s_config_list;

    // Opens the login dialog; tests replace it to answer without a window.
    std::function<quorvancore::K8sConfigPtr(
        SettingsK8sWidget* page, const quorvancore::K8sConfigPtr& initial, bool change_password)>
        run_login_dialog;

private:
    // The logins saved when the page opened: any other saved by Save's time came from elsewhere.
    QStringList keys_at_open_;
    int _selected_cluster_index() const;
    void _on_edit_k8s_cluster_config();
    void _on_change_password();
    void _on_delete_k8s_cluster_config();
    void _on_selected_cluster_changed();
    void _create_event_handlers();
    void _adjust_fonts();
    void replace_selected_(bool change_password);
};

class SettingsNetworkWidget : public SettingsWidget {
    Q_OBJECT
public:
    explicit SettingsNetworkWidget(QWidget* parent);
    ~SettingsNetworkWidget() override;

    void refresh_ui();
    // Throws ValueError when the two proxy passwords differ, or when the proxy host or port was
    // changed and the port is not a number from 1 to 65535.
    void verify() const;
    // Verifies, then stores every value; a refused page stores nothing.
    void save();
    static QString trust_caption();

private:
    // Tests fill the page's form through the probe.
    friend struct SettingsPageFormProbe;
    const std::unique_ptr<Ui::Form_SettingsNetworkWidget> ui;
    // The proxy host and port as stored when the page was filled.
    QString stored_host_;
    QString stored_port_;

    void _bypass_ssl_verification_changed();
    bool proxy_as_stored_() const;
};

class SettingsGeneralWidget : public SettingsWidget {
    Q_OBJECT
public:
    static inline const QString GET_GOOGLE_MAPS_API_KEY_URL =
        QStringLiteral("https://developers.google.com/maps/documentation/javascript/get-api-key");

    explicit SettingsGeneralWidget(QWidget* parent);
    ~SettingsGeneralWidget() override;

    void refresh_ui();
    void save();

private:
    // Tests fill the page's form through the probe.
    friend struct SettingsPageFormProbe;
    const std::unique_ptr<Ui::Form_SettingsGeneralWidget> ui;

    void _on_get_new_google_maps_api_key_button_clicked();
};

} // namespace quorvan
