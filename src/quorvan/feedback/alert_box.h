// SPDX-License-Identifier: GPL-3.0-or-later
// Modal message boxes of five kinds (information, success, error, warning, question) shown over
// one parent widget. A failure while a box is built or shown goes to standard error, never to
// the caller.
#pragma once

#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <optional>

class QCheckBox;
class QWidget;

namespace quorvan {

enum class AlertBoxType { INFO = 0, SUCCESS = 1, ERROR = 2, WARN = 3, QUESTION = 4 };

// `details` defaults to the empty text; std::nullopt is "none" and reads "None" in a failure
// line. An absent or empty `title` takes the kind's default title. `additional_question` adds a
// check box when given, even as the empty text. `custom_pixmap_resource` replaces the kind's
// picture for one box.
struct AlertBoxOptions {
    std::optional<QString> details = QString();
    QString title = {};
    std::optional<QString> additional_question = {};
    QString custom_pixmap_resource = {};
};

struct AlertBoxErrorOptions {
    std::optional<QString> details = QString();
    QString title = {};
    std::optional<QString> additional_question = {};
    bool exc_info = false;   // append the trace of the failure being handled
    bool user_error = false; // the user can put it right: no "An error occurred" heading
    QString custom_pixmap_resource = {};
};

struct AlertBoxWarningOptions {
    std::optional<QString> details = QString();
    QString title = {};
    std::optional<QString> additional_question = {};
    bool exc_info = false;
    QString custom_pixmap_resource = {};
};

struct AlertBoxQuestionOptions {
    std::optional<QString> details = QString();
    QString title = {};
    std::optional<QString> additional_question = {};
    QMessageBox::StandardButtons buttons = QMessageBox::NoButton; // none: a single OK button
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    QString custom_pixmap_resource = {};
};

class AlertBox {
public:
    static constexpr int MAX_MSG_LEN = 500;
    static constexpr int WINDOWS_PIXELS = 64;

    explicit AlertBox(QWidget* parent);
    ~AlertBox();
    AlertBox(const AlertBox&) = delete;
    AlertBox& operator=(const AlertBox&) = delete;

    // Each shows one modal box and returns when the user closes it, also when it opens over
    // another box still open. They never throw.
    void success(const QString& msg, const AlertBoxOptions& options = {});
    void information(const QString& msg, const AlertBoxOptions& options = {});
    void error(const QString& msg, const AlertBoxErrorOptions& options = {});
    void warning(const QString& msg, const AlertBoxWarningOptions& options = {});
    // The standard button the user chose; none when no box could be shown.
    std::optional<QMessageBox::StandardButton>
    question(const QString& msg, const AlertBoxQuestionOptions& options = {});

    // Whether the check box of the last box built here was checked.
    bool additional_question_reply() const;

    void _update_custom_pixmap(const QString& custom_pixmap_resource);

    static constexpr QMessageBox::StandardButton Yes = QMessageBox::Yes;
    static constexpr QMessageBox::StandardButton No = QMessageBox::No;

private:
    friend struct AlertBoxProbe;

    std::optional<QPixmap> get_pixmap_(AlertBoxType alert_box_type,
                                       const QString& custom_pixmap_resource = {});
    static QString get_default_title_(AlertBoxType alert_box_type);
    static QMessageBox::Icon get_default_icon_(AlertBoxType alert_box_type);
    static std::optional<QPixmap> load_pixmap_(const QString& resource);

    void _create_alert_box(AlertBoxType alert_box_type, const QString& msg,
                           const std::optional<QString>& details, const QString& title,
                           const std::optional<QString>& additional_question,
                           const QString& custom_pixmap_resource);
    // Runs the box just built and releases it once it is closed; the reply, or none when there
    // was no box to run or it vanished while open.
    std::optional<QMessageBox::StandardButton> exec_built_box_();
    QString add_trace_(std::optional<QString> details) const;

    std::optional<QPixmap> success_pixmap;
    std::optional<QPixmap> err_pixmap;
    std::optional<QPixmap> question_pixmap;
    std::optional<QPixmap> information_pixmap;
    std::optional<QPixmap> warning_pixmap;
    std::optional<QPixmap> custom_pixmap;
    QPointer<QWidget> parent;
    QPointer<QMessageBox> _q_alert_box;
    QPointer<QCheckBox> _additional_question_checkbox;
    // The check box's state as the user left it; kept after its box is released.
    bool additional_question_checked_ = false;
};

} // namespace quorvan
