// SPDX-License-Identifier: GPL-3.0-or-later
// Answers the modal windows a test provokes, so modal calls return without a user: records what
// each one showed, then acts on it. A message box gets Escape unless told otherwise; any other
// modal window is closed unless a handler is given for it. A message box that waits for nobody
// (non-modal) is met the same way unless `meet_non_modal` is off. `choose_file` answers a file
// dialog.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>
#include <utility>

namespace qvn_test {

// The workers tests start report this machine's own free disk and memory, which the build and
// the other tests fill: a warning that either runs low is no part of what a test checks, and
// one nobody answers holds the test until it times out. Such a box is closed as it shows
// (close_capacity_warnings, for every widget test) and never met by a ModalCloser, unless a
// KeepCapacityWarnings scope is open: a test of the warnings themselves.
inline bool is_capacity_warning(const QWidget* w) {
    const auto* box = qobject_cast<const QMessageBox*>(w);
    return box && box->text().contains(QLatin1String(" is running low on "));
}

inline int& capacity_warnings_kept() {
    static int kept = 0;
    return kept;
}

inline bool dismissed_capacity_warning(const QWidget* w) {
    return capacity_warnings_kept() == 0 && is_capacity_warning(w);
}

struct KeepCapacityWarnings {
    KeepCapacityWarnings() { ++capacity_warnings_kept(); }
    ~KeepCapacityWarnings() { --capacity_warnings_kept(); }
    KeepCapacityWarnings(const KeepCapacityWarnings&) = delete;
    KeepCapacityWarnings& operator=(const KeepCapacityWarnings&) = delete;
};

class CapacityWarningCloser : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show && o->isWidgetType() &&
            dismissed_capacity_warning(static_cast<QWidget*>(o))) {
            auto* box = static_cast<QMessageBox*>(o);
            qInfo("Closed as it showed (this machine's capacity): %s", qPrintable(box->text()));
            QMetaObject::invokeMethod(
                box, [box] { box->done(0); }, Qt::QueuedConnection);
        }
        return false;
    }
};

// Once, after the application is made.
inline void close_capacity_warnings() {
    qApp->installEventFilter(new CapacityWarningCloser(qApp));
}

// The message boxes on screen, modal or not, in no set order.
inline QList<QMessageBox*> shown_message_boxes() {
    QList<QMessageBox*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            out << box;
    return out;
}

// What one modal window showed. A window other than a message box fills only the title,
// modality and parent.
struct SeenBox {
    bool is_message_box = false;
    QString title;
    QString text;
    QString detailed_text;
    bool has_check_box = false;
    QString check_box_text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QPixmap pixmap;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget* parent = nullptr;
};

inline int& closers_alive() {
    static int alive = 0;
    return alive;
}

class ModalCloser : public QObject {
public:
    using Action = std::function<void(QMessageBox*)>;
    using WindowAction = std::function<void(QWidget*)>;

    explicit ModalCloser(Action on_box = key(Qt::Key_Escape), WindowAction on_other = {})
        : on_box_(std::move(on_box)), on_other_(std::move(on_other)) {
        ++closers_alive();
        connect(&timer_, &QTimer::timeout, this, &ModalCloser::poll);
        timer_.start(5);
    }
    ~ModalCloser() override { --closers_alive(); }
    ModalCloser(const ModalCloser&) = delete;
    ModalCloser& operator=(const ModalCloser&) = delete;

    // Replies for message boxes. click() fails the test when the box lacks the button;
    // answer() then closes the box as Escape would.
    static Action click(QMessageBox::StandardButton button) {
        return [button](QMessageBox* box) {
            QAbstractButton* b = box->button(button);
            QVERIFY2(b, "the box has no such button");
            QTest::mouseClick(b, Qt::LeftButton);
        };
    }
    static Action answer(QMessageBox::StandardButton button) {
        return [button](QMessageBox* box) {
            if (QAbstractButton* b = box->button(button))
                QTest::mouseClick(b, Qt::LeftButton);
            else
                QTest::keyClick(box, Qt::Key_Escape);
        };
    }
    static Action key(Qt::Key key) {
        return [key](QMessageBox* box) { QTest::keyClick(box, key); };
    }
    static Action check_then_close() {
        return [](QMessageBox* box) {
            QVERIFY(box->checkBox());
            QTest::mouseClick(box->checkBox(), Qt::LeftButton);
            QTest::keyClick(box, Qt::Key_Escape);
        };
    }

    // Every window met, in order.
    QList<SeenBox> seen;
    // Off: a non-modal message box stays as it is, for the test to read.
    bool meet_non_modal = true;
    // One line per window, for a test's own messages: "text | details" of a message box, the
    // title of any other window.
    QStringList texts;

    QStringList titles() const {
        QStringList out;
        for (const SeenBox& s : seen)
            out << s.title;
        return out;
    }

private:
    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        // A window shown again later is met anew.
        handled_.removeIf([](const QPointer<QWidget>& w) { return !w || !w->isVisible(); });
        if (!modal || !modal->isVisible() || handled_.contains(modal) ||
            dismissed_capacity_warning(modal))
            modal = meet_non_modal ? non_modal_box() : nullptr;
        if (!modal)
            return;
        handled_ << modal;
        const QPointer<QWidget> guard = modal;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen << record(box);
            texts << box->text() + QStringLiteral(" | ") + box->detailedText();
            if (on_box_)
                on_box_(box);
        } else {
            seen << record(modal);
            texts << modal->windowTitle();
            if (on_other_)
                on_other_(modal);
        }
        // An action that failed, or one that left the window open, must not hang the test.
        if (guard && guard->isVisible())
            close_window(guard);
    }

    QWidget* non_modal_box() const {
        for (QMessageBox* box : shown_message_boxes())
            if (box->windowModality() == Qt::NonModal && !handled_.contains(box) &&
                !dismissed_capacity_warning(box))
                return box;
        return nullptr;
    }

    static void close_window(QWidget* w) {
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->done(0); // also a box without an Escape button
        else
            w->close();
    }

    static SeenBox record(QWidget* w) {
        SeenBox s;
        s.title = w->windowTitle();
        s.modality = w->windowModality();
        s.parent = w->parentWidget();
        return s;
    }

    static SeenBox record(QMessageBox* box) {
        SeenBox s = record(static_cast<QWidget*>(box));
        s.is_message_box = true;
        s.text = box->text();
        s.detailed_text = box->detailedText();
        s.has_check_box = box->checkBox() != nullptr;
        if (s.has_check_box)
            s.check_box_text = box->checkBox()->text();
        s.icon = box->icon();
        s.pixmap = box->iconPixmap();
        s.buttons = box->standardButtons();
        s.default_button = box->defaultButton() ? box->standardButton(box->defaultButton())
                                                : QMessageBox::NoButton;
        return s;
    }

    Action on_box_;
    WindowAction on_other_;
    QTimer timer_;
    QList<QPointer<QWidget>> handled_;
};

// A modal window that shows while no ModalCloser lives (the late answer of a function that
// already failed, say) holds the program in its loop until Qt Test's function timeout ends
// it, and every function after it is lost. Once set up, such a window is closed and fails the
// function it came in.
inline void fail_on_unmet_windows() {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (closers_alive() > 0 || !modal || !modal->isVisible() ||
            dismissed_capacity_warning(modal))
            return;
        const auto* box = qobject_cast<QMessageBox*>(modal);
        const QString what = box ? box->text() : modal->windowTitle();
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->done(0);
        else
            modal->close();
        const QByteArray why = "A window came that no closer met: " + what.toUtf8();
        if (QTest::currentTestFunction())
            QTest::qFail(why.constData(), __FILE__, __LINE__);
        else
            qWarning("%s", why.constData());
    });
    timer->start(50);
}

// Picks `path` in a file dialog on screen and accepts it. selectFile() leaves the name box as
// it is while that box has the keyboard focus (a user may be typing there), and whether it has
// it yet depends on the window system's timing: under load the dialog was accepted with no
// name, took the folder for one and stayed open.
inline void choose_file(QFileDialog* dialog, const QString& path) {
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->clearFocus();
    dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept(); // public there, protected in QFileDialog
}

} // namespace qvn_test
