// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_common.h"

#include "scout/ui_form_scout_action_buttons_widget.h"
#include "scout/ui_form_scout_selected_key_widget.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

namespace quorvan::scout {

// A click goes from the button box to _on_ok() or _on_cancel() and from there to the events
// object, where the managers of the sources listen. That object is created before the signals are
// connected because both handlers use it without a check, and as a child of this widget it is
// deleted with it.
ScoutActionButtonsWidget::ScoutActionButtonsWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::Form_scout_action_buttons_widget>()) {
    ui->setupUi(this);
    events = new ScoutActionButtonsWidgetEvents(this);
    connect(ui->button_box, &QDialogButtonBox::accepted, this, &ScoutActionButtonsWidget::_on_ok);
    connect(ui->button_box, &QDialogButtonBox::rejected, this,
            &ScoutActionButtonsWidget::_on_cancel);
    setVisible(false);
}

ScoutActionButtonsWidget::~ScoutActionButtonsWidget() = default;

// The form's button box must keep its standard Ok button, because button() returns null for one
// that is absent.
void ScoutActionButtonsWidget::set_ok_button_text(const QString& ok_button_text) {
    ui->button_box->button(QDialogButtonBox::Ok)->setText(ok_button_text);
}

void ScoutActionButtonsWidget::_on_ok() {
    events->on_ok();
}

void ScoutActionButtonsWidget::_on_cancel() {
    events->on_cancel();
}

ScoutActionButtonsWidgetMgr::ScoutActionButtonsWidgetMgr(ScoutActionButtonsWidget* widget,
                                                         Explore2TaskPtr task)
    : action_buttons_widget(widget), explore2_task(std::move(task)) {
    // The widget and the task must both be given. The text is read once, so a later change in the
    // task does not reach the button.
    action_buttons_widget->set_ok_button_text(explore2_task->ok_button_text);
    // Sets only the starting state; a source may still call show() later, as the app catalogue
    // does on a selection.
    if (explore2_task->can_write())
        show();
    else
        hide();
}

void ScoutActionButtonsWidgetMgr::show() {
    action_buttons_widget->setVisible(true);
}

void ScoutActionButtonsWidgetMgr::hide() {
    action_buttons_widget->setVisible(false);
}

ScoutSelectedKeyWidget::ScoutSelectedKeyWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::Form_scout_selected_key_widget>()) {
    ui->setupUi(this);
    setVisible(false);
}

ScoutSelectedKeyWidget::~ScoutSelectedKeyWidget() = default;

QString ScoutSelectedKeyWidget::selected_key() const {
    return ui->selected_key_line_edit->text();
}

void ScoutSelectedKeyWidget::set_selected_key(const QString& key) {
    ui->selected_key_line_edit->setText(key);
}

ScoutSelectedKeyWidgetMgr::ScoutSelectedKeyWidgetMgr(ScoutSelectedKeyWidget* widget,
                                                     Explore2TaskPtr task)
    : selected_key_widget(widget), explore2_task(std::move(task)) {
    // show() is called without a key here, so the line keeps the text it has.
    if (explore2_task->can_write())
        show();
    else
        hide();
}

void ScoutSelectedKeyWidgetMgr::show(const std::optional<QString>& key) {
    if (key)
        selected_key_widget->set_selected_key(*key);
    selected_key_widget->setVisible(true);
}

// The text survives hiding, so selected_key() still returns it while the box cannot be seen.
void ScoutSelectedKeyWidgetMgr::hide() {
    selected_key_widget->setVisible(false);
}

QString ScoutSelectedKeyWidgetMgr::selected_key() const {
    return selected_key_widget->selected_key();
}

} // namespace quorvan::scout
