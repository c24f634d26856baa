// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the message boxes a test opens: records what each box showed, then acts on it (by
// default it presses Escape), so modal calls return without a user.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace qvn_test {

struct SeenBox {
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

class BoxDriver : public QObject {
public:
    using Action = std::function<void(QMessageBox*)>;

    explicit BoxDriver(Action action = key(Qt::Key_Escape)) : action_(std::move(action)) {
        connect(&timer_, &QTimer::timeout, this, &BoxDriver::poll);
        timer_.start(5);
    }

    // Actions for the common replies.
    static Action click(QMessageBox::StandardButton button) {
        return [button](QMessageBox* box) {
            QAbstractButton* b = box->button(button);
            QVERIFY2(b, "the box has no such button");
            QTest::mouseClick(b, Qt::LeftButton);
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

    QList<SeenBox> seen;

private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        for (const QPointer<QMessageBox>& h : handled_) {
            if (h == box)
                return;
        }
        handled_ << box;
        seen << record(box);
        const QPointer<QMessageBox> guard = box;
        if (action_)
            action_(box);
        if (guard && guard->isVisible()) // an action that failed must not leave the test hanging
            guard->done(0);
    }

    static SeenBox record(QMessageBox* box) {
        SeenBox s;
        s.title = box->windowTitle();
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
        s.modality = box->windowModality();
        s.parent = box->parentWidget();
        return s;
    }

    Action action_;
    QTimer timer_;
    QList<QPointer<QMessageBox>> handled_;
};

} // namespace qvn_test
