// SPDX-License-Identifier: GPL-3.0-or-later
// The region login dialog: signs in to a region's service and gives the new login. The
// password is kept with the login only when the user asks for it, and then only in the
// secret store (through the login store), never in core.conf or a log line.
#pragma once

#include "sdk/cloud/api_k8s.h"
#include "widgets/common_widgets_dialog.h"

#include <memory>
#include <optional>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace quorvan {

class ThreadManager;

class SettingsK8sLoginDialog : public QVNDialog {
    Q_OBJECT

public:
    // Job kinds; only the sign-in is built here.
    static inline const QString LOGIN = QStringLiteral("LOGIN");

    // The widgets; only the dialog and its test touch them.
    struct Form {
        QLabel* header_label = nullptr;
        QLineEdit* host_url_line_edit = nullptr;
        QLineEdit* email_line_edit = nullptr;
        QLineEdit* password_line_edit = nullptr;
        QLineEdit* otp_code_line_edit = nullptr;
        QCheckBox* save_password_checkbox = nullptr;
        QDialogButtonBox* button_box = nullptr;
    };

    // With a login, its service address and e-mail fill the fields (never a password).
    explicit SettingsK8sLoginDialog(QWidget* parent,
                                    quorvancore::K8sConfigPtr initial_k8s_config = {});
    ~SettingsK8sLoginDialog() override;

    // The login of the last successful sign-in; null until then.
    quorvancore::K8sConfigPtr k8s_config;
    const quorvancore::K8sConfigPtr initial_k8s_config;
    // A sign-in is running: OK does nothing meanwhile.
    bool k8s_logging_in = false;

    // The e-mail when it passes the check, else none (after an error box).
    std::optional<QString> _get_email();
    static QString _get_icon_url(const QString& task);
    void _login();

private:
    friend struct SettingsK8sLoginDialogProbe;

    void _initialize();
    void _create_event_handlers();
    void _on_ok();
    void _on_cancel();

    const std::unique_ptr<ThreadManager> thread_manager;

    const std::unique_ptr<Form> ui;
};

} // namespace quorvan
