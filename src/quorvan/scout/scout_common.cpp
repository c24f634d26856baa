// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_common.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace quorvan::scout {

void ScoutActionButtonsWidgetEvents::connect_ok(QObject* context, std::function<void()> handler) {
    connect(this, &ScoutActionButtonsWidgetEvents::_on_ok, context, std::move(handler));
}

void ScoutActionButtonsWidgetEvents::connect_cancel(QObject* context,
                                                    std::function<void()> handler) {
    connect(this, &ScoutActionButtonsWidgetEvents::_on_cancel, context, std::move(handler));
}

ScoutActionButtonsWidget::ScoutActionButtonsWidget(QWidget* parent)
    : QWidget(parent), events(new ScoutActionButtonsWidgetEvents(this)) {
    setObjectName(QStringLiteral("scout_action_buttons_widget"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    button_box->setObjectName(QStringLiteral("button_box"));
    layout->addWidget(button_box);
    connect(button_box, &QDialogButtonBox::accepted, events,
            &ScoutActionButtonsWidgetEvents::_on_ok);
    connect(button_box, &QDialogButtonBox::rejected, events,
            &ScoutActionButtonsWidgetEvents::_on_cancel);
    setVisible(false);
}

void ScoutActionButtonsWidget::set_ok_text(const QString& text) {
    button_box->button(QDialogButtonBox::Ok)->setText(text);
}

ScoutSelectedKeyWidget::ScoutSelectedKeyWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("scout_selected_key_widget"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(new QLabel(QStringLiteral("Selected:"), this));
    selected_key_edit = new QLineEdit(this);
    selected_key_edit->setObjectName(QStringLiteral("selected_key_edit"));
    layout->addWidget(selected_key_edit);
    setVisible(false);
}

QString ScoutSelectedKeyWidget::selected_key() const {
    return selected_key_edit->text();
}

void ScoutSelectedKeyWidget::set_selected_key(const QString& key) {
    selected_key_edit->setText(key);
}

} // namespace quorvan::scout
