// SPDX-License-Identifier: GPL-3.0-or-later
#include "alert_box.h"

#include "foundation/error_text.h"
#include "sdk/core/core_def.h"
#include "sdk/core/util.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>

#include <cstdio>

namespace quorvan {

namespace {

// Asked anew for every picture, so a test can pretend another system.
bool scale_pictures() {
    return quorvancore::OSHelper::is_windows();
}

void write_stderr(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // The length is passed explicitly, so a null character inside the text does not cut the output
    // short.
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// One line for a box that could not be shown; the caller never hears of it.
void write_failure_line(const char* heading, const QString& description, const QString& msg,
                        const std::optional<QString>& details) {
    write_stderr(QString::fromUtf8(heading) + description +
                 QStringLiteral(".\n\nOriginal Message: ") + msg + QStringLiteral("\nDetails: ") +
                 details.value_or(QStringLiteral("None")) + QLatin1Char('\n'));
}

// Runs `body`, turning any failure into the operation's failure line.
template <class Body>
void guarded(const char* heading, const QString& msg, const std::optional<QString>& details,
             Body&& body) {
    // msg and details are read when the failure is caught, so they show how far the texts were
    // prepared.
    try {
        // The public calls run their whole work in here, so a failure to build or show a box ends
        // as text on stderr and does not reach the code that wanted to report something.
        body();
    } catch (...) {
        write_failure_line(heading, typed_error_text(std::current_exception()), msg, details);
    }
}

// Lengths count code points, so a cut never splits a surrogate pair.
qsizetype code_point_count(const QString& text) {
    // A surrogate pair counts once and a lone surrogate also counts once. A letter, a pair and a
    // letter have size 4 but give 3.
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
    }
    return count;
}

QString first_code_points(const QString& text, qsizetype n) {
    // Steps through the text by the same rule as code_point_count, so the two agree on where a
    // character ends. For a letter, a pair and a letter with n = 2, i stops at 3 and both halves
    // of the pair are kept. A text shorter than n comes back whole.
    qsizetype i = 0;
    for (qsizetype taken = 0; i < text.size() && taken < n; ++i, ++taken) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
    }
    return text.left(i);
}

const QString& resource_of(AlertBoxType type) {
    // Static because the function returns a reference, which must stay valid after the call.
    static const QString information = QStringLiteral(":/rc/img/information.png");
    static const QString success = QStringLiteral(":/rc/img/toolbar/checked.png");
    static const QString error = QStringLiteral(":/rc/img/error.png");
    static const QString question = QStringLiteral(":/rc/img/question.png");
    switch (type) {
    case AlertBoxType::SUCCESS:
        return success;
    case AlertBoxType::ERROR:
    case AlertBoxType::WARN:
        return error; // warnings have no picture of their own
    case AlertBoxType::QUESTION:
        return question;
    case AlertBoxType::INFO:
    default:
        return information;
    }
}

} // namespace

AlertBox::AlertBox(QWidget* parent_widget) : parent(parent_widget) {
    // Pictures need the GUI application; without one a box is never shown anyway.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    // Each kind is paired with the address of its member, so the loop writes straight into the
    // fields get_pixmap_ reads later.
    const std::pair<AlertBoxType, std::optional<QPixmap>*> kinds[] = {
        {AlertBoxType::SUCCESS, &success_pixmap},  {AlertBoxType::ERROR, &err_pixmap},
        {AlertBoxType::WARN, &warning_pixmap},     {AlertBoxType::QUESTION, &question_pixmap},
        {AlertBoxType::INFO, &information_pixmap},
    };
    for (const auto& [type, field] : kinds) {
        try {
            *field = QPixmap(resource_of(type));
            // Scaling starts from the picture just stored. A resource that did not load leaves a
            // null pixmap in the field, not an empty optional, so users of the field have to test
            // for both.
            if (scale_pictures())
                *field = (*field)->scaled(WINDOWS_PIXELS, WINDOWS_PIXELS, Qt::KeepAspectRatio,
                                          Qt::SmoothTransformation);
        } catch (...) {
            // One picture failing leaves the others; its boxes show the standard icon.
        }
    }
}

AlertBox::~AlertBox() {
    // A box still open belongs to a call further up the stack, which releases it itself.
    if (_q_alert_box && !_q_alert_box->isVisible())
        delete _q_alert_box.data();
}

void AlertBox::_update_custom_pixmap(const QString& custom_pixmap_resource) {
    try {
        // The member is shared by all calls on this alert box and replaced each time. Every
        // failure path empties it, so a picture from an earlier call cannot turn up in a later
        // box.
        custom_pixmap = QPixmap(custom_pixmap_resource);
        if (scale_pictures())
            custom_pixmap = custom_pixmap->scaled(WINDOWS_PIXELS, WINDOWS_PIXELS,
                                                  Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // A resource that cannot be loaded raises no exception but gives a pixmap of width 0, so
        // it has to be recognised by its size.
        if (custom_pixmap->width() == 0)
            custom_pixmap.reset();
    } catch (...) {
        custom_pixmap.reset();
    }
}

std::optional<QPixmap> AlertBox::get_pixmap_(AlertBoxType alert_box_type,
                                             const QString& custom_pixmap_resource) {
    // A custom picture takes precedence even when it fails to load: the result is then none, which
    // leads to the standard icon and not to the picture of the type.
    if (!custom_pixmap_resource.isEmpty()) {
        _update_custom_pixmap(custom_pixmap_resource);
        return custom_pixmap;
    }
    switch (alert_box_type) {
    case AlertBoxType::INFO:
        return information_pixmap;
    case AlertBoxType::SUCCESS:
        return success_pixmap;
    case AlertBoxType::ERROR:
        return err_pixmap;
    case AlertBoxType::WARN:
        return warning_pixmap;
    case AlertBoxType::QUESTION:
        return question_pixmap;
    }
    return std::nullopt;
}

QString AlertBox::get_default_title_(AlertBoxType alert_box_type) {
    switch (alert_box_type) {
    case AlertBoxType::SUCCESS:
        return QStringLiteral("Success");
    case AlertBoxType::ERROR:
        return QStringLiteral("Error");
    case AlertBoxType::WARN:
        return QStringLiteral("Warning");
    case AlertBoxType::QUESTION:
        return QStringLiteral("Question");
    case AlertBoxType::INFO:
        break;
    }
    // Shared by INFO and any value outside the enumeration, so a box gets a title in every case.
    return QStringLiteral("Info");
}

QMessageBox::Icon AlertBox::get_default_icon_(AlertBoxType alert_box_type) {
    switch (alert_box_type) {
    case AlertBoxType::ERROR: // the critical icon reads as a crash; errors here rarely are
    case AlertBoxType::WARN:
        return QMessageBox::Warning;
    case AlertBoxType::QUESTION:
        return QMessageBox::Question;
    case AlertBoxType::INFO:
    case AlertBoxType::SUCCESS:
        break;
    }
    return QMessageBox::Information;
}

// Prepares the box and stores it in _q_alert_box without showing it; exec_built_box_ has to
// follow. Without a QApplication the pointer stays null, which exec_built_box_ reports as an
// error.
void AlertBox::_create_alert_box(AlertBoxType alert_box_type, const QString& msg_in,
                                 const std::optional<QString>& details_in, const QString& title,
                                 const std::optional<QString>& additional_question,
                                 const QString& custom_pixmap_resource) {
    // A hidden box left here is one whose call failed before it ran; an open one belongs to a
    // call further up the stack.
    if (_q_alert_box && !_q_alert_box->isVisible())
        delete _q_alert_box.data();
    // Cleared even when an outer box is still open. That call holds its own pointer in
    // exec_built_box_ and does not depend on this member to finish.
    _q_alert_box = nullptr;
    QString msg = msg_in;
    QString details = details_in.value_or(QString());

    // Message boxes are widgets and need a full QApplication. With a console application, or none,
    // the text goes to stderr, and the missing box then adds a failure line through guarded().
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        write_stderr(QStringLiteral("Error occurred. ") + msg + QLatin1Char('\n'));
        if (!details.isEmpty())
            write_stderr(QStringLiteral("Details: ") + details + QLatin1Char('\n'));
        return;
    }

    // If the parent widget has been destroyed, its guarded pointer is null and the box opens as a
    // window of its own.
    auto* box = new QMessageBox(parent.data());
    _q_alert_box = box;
    // Window modality blocks only the windows the box belongs to. When another modal widget is
    // already active, the box blocks the whole application instead.
    box->setWindowModality(QApplication::activeModalWidget() ? Qt::ApplicationModal
                                                             : Qt::WindowModal);

    if (additional_question) {
        auto* check_box = new QCheckBox(*additional_question, box);
        // The check box is a child of the message box and dies with it, which is why its state is
        // copied to additional_question_checked_ before the box is released.
        _additional_question_checkbox = check_box;
        box->setCheckBox(check_box);
    } else {
        _additional_question_checkbox = nullptr;
    }
    // Reset for each box, so an answer given to an earlier question is not reported for this one.
    additional_question_checked_ = false;

    // A picture that failed to load (an empty one included) gives way to the standard icon.
    const std::optional<QPixmap> pixmap = get_pixmap_(alert_box_type, custom_pixmap_resource);
    if (pixmap && !pixmap->isNull())
        box->setIconPixmap(*pixmap);
    else
        box->setIcon(get_default_icon_(alert_box_type));

    // The full message goes in front of the details before it is cut, so nothing is lost. The
    // limit covers the message alone; the hint is added on top, so the text shown is somewhat
    // longer than MAX_MSG_LEN.
    if (code_point_count(msg) > MAX_MSG_LEN) {
        details = msg + QStringLiteral("\n\n") + details;
        msg = first_code_points(msg, MAX_MSG_LEN) + QStringLiteral(" ..\n...\nSee more in details");
    }

    box->setWindowTitle(title.isEmpty() ? get_default_title_(alert_box_type) : title);
    box->setText(msg);
    if (!details.isEmpty())
        box->setDetailedText(details);
}

std::optional<QMessageBox::StandardButton> AlertBox::exec_built_box_() {
    // A local guarded pointer, because exec() runs an event loop in which another call can replace
    // _q_alert_box or the parent can be destroyed along with the box.
    const QPointer<QMessageBox> box = _q_alert_box;
    if (!box)
        throw quorvancore::SystemError(QStringLiteral("No message box could be created"));
    const QPointer<QCheckBox> check_box = _additional_question_checkbox;
    box->exec();
    if (!box)
        return std::nullopt; // its parent went away while it was open
    // Read before the box is deleted, since the clicked button belongs to it.
    const QMessageBox::StandardButton reply = box->standardButton(box->clickedButton());
    // A box opened meanwhile on this alert box is the one whose check box counts.
    if (box == _q_alert_box)
        additional_question_checked_ = check_box && check_box->isChecked();
    // Closed boxes are released at once, so a long-lived parent does not collect them.
    delete box.data();
    return reply;
}

bool AlertBox::additional_question_reply() const {
    // While the box is open the check box is asked directly; once it is gone the guarded pointer
    // is null and the saved answer counts.
    if (_additional_question_checkbox)
        return _additional_question_checkbox->isChecked();
    return additional_question_checked_;
}

QString AlertBox::add_trace_(std::optional<QString> details) const {
    // The trace follows the caller's details without a separator, so details that should stand
    // apart need their own line break at the end.
    QString text = details.value_or(QString()) + QStringLiteral("Exception traceback:\n");
    try {
        // The trace describes the failure being handled at this moment, so the calls that ask for
        // it belong inside the caller's catch block. Outside one there is nothing to describe.
        const QString trace = quorvancore::Err::get_err_traceback();
        text += trace.isEmpty() ? QStringLiteral("No failure is being handled.") : trace;
    } catch (...) {
        // A failure while collecting the trace becomes part of the text, so the original message
        // is still shown.
        text += QStringLiteral("Could not receive error details. ") +
                typed_error_text(std::current_exception());
    }
    return text;
}

void AlertBox::success(const QString& msg, const AlertBoxOptions& options) {
    guarded("Error occurred while displaying success message. ", msg, options.details, [&] {
        _create_alert_box(AlertBoxType::SUCCESS, msg, options.details, options.title,
                          options.additional_question, options.custom_pixmap_resource);
        // Returns once the user has closed the box. The pressed button is dropped, as a message
        // with no choice needs no answer.
        exec_built_box_();
    });
}

void AlertBox::information(const QString& msg, const AlertBoxOptions& options) {
    guarded("Error occurred while displaying info message. ", msg, options.details, [&] {
        _create_alert_box(AlertBoxType::INFO, msg, options.details, options.title,
                          options.additional_question, options.custom_pixmap_resource);
        exec_built_box_();
    });
}

void AlertBox::error(const QString& msg_in, const AlertBoxErrorOptions& options) {
    // Local copies, because the body changes them while guarded() holds references to them. If the
    // box then fails, the failure line shows the prefixed message and the trace as far as they had
    // been added.
    QString msg = msg_in;
    std::optional<QString> details = options.details;
    guarded("Error occurred while displaying error message. ", msg, details, [&] {
        // A user error is shown as given. Otherwise "Disk full" becomes "An error occurred:", an
        // empty line and "Disk full", and the added prefix counts toward the length limit.
        if (!options.user_error)
            msg = QStringLiteral("An error occurred:\n\n") + msg;
        // Has to come before the box is created, because _create_alert_box takes the details as
        // they are at that moment.
        if (options.exc_info)
            details = add_trace_(details);
        _create_alert_box(AlertBoxType::ERROR, msg, details, options.title,
                          options.additional_question, options.custom_pixmap_resource);
        exec_built_box_();
    });
}

void AlertBox::warning(const QString& msg, const AlertBoxWarningOptions& options) {
    // Copied for the same reason as in error(): the trace is added inside the body and should show
    // up in a failure line. The message stays unchanged here, so it needs no copy.
    std::optional<QString> details = options.details;
    guarded("Error occurred while displaying warning message. ", msg, details, [&] {
        if (options.exc_info)
            details = add_trace_(details);
        _create_alert_box(AlertBoxType::WARN, msg, details, options.title,
                          options.additional_question, options.custom_pixmap_resource);
        exec_built_box_();
    });
}

std::optional<QMessageBox::StandardButton>
AlertBox::question(const QString& msg, const AlertBoxQuestionOptions& options) {
    // Stays empty when the box could not be shown or vanished with its parent, so callers must
    // handle "no answer" apart from any button.
    std::optional<QMessageBox::StandardButton> reply;
    guarded("Error occurred while displaying question message. ", msg, options.details, [&] {
        _create_alert_box(AlertBoxType::QUESTION, msg, options.details, options.title,
                          options.additional_question, options.custom_pixmap_resource);
        // exec_built_box_ makes the same check, but too late here: the button settings below
        // already dereference the pointer.
        if (!_q_alert_box)
            throw quorvancore::SystemError(QStringLiteral("No message box could be created"));
        // NoButton means the caller has no wish, and the message box keeps its own standard
        // button.
        if (options.buttons != QMessageBox::NoButton)
            _q_alert_box->setStandardButtons(options.buttons);
        // Must follow setStandardButtons, because a default can only be chosen among buttons the
        // box already has.
        if (options.default_button != QMessageBox::NoButton)
            _q_alert_box->setDefaultButton(options.default_button);
        reply = exec_built_box_();
    });
    return reply;
}

} // namespace quorvan
