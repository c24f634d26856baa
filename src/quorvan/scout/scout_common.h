// SPDX-License-Identifier: GPL-3.0-or-later
// The two small boxes under an opened source: the OK/Cancel box and the selected-key box, and the
// managers that apply the explorer's task to them. Both boxes end their constructors hidden; a
// manager or the source shows them when they apply.
#pragma once

#include "foundation/event_hub_macros.h"
#include "scout/scout_def.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class Form_scout_action_buttons_widget;
class Form_scout_selected_key_widget;
} // namespace Ui

namespace quorvan::scout {

// The OK and Cancel buttons.
#define QVN_SCOUT_ACTION_BUTTONS_EVENTS(EVENT, EVENT_IGNORING_MORE, OWN_CONNECTOR)                 \
    EVENT(ok, (), ())                                                                              \
    EVENT(cancel, (), ())

class ScoutActionButtonsWidgetEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QVN_EVENTS_MEMBERS(QVN_SCOUT_ACTION_BUTTONS_EVENTS)

Q_SIGNALS:
    QVN_EVENTS_SIGNALS(QVN_SCOUT_ACTION_BUTTONS_EVENTS)
};

class ScoutActionButtonsWidget : public QWidget {
    Q_OBJECT
public:
    explicit ScoutActionButtonsWidget(QWidget* parent);
    ~ScoutActionButtonsWidget() override;

    // The caller's word for confirming ("Load", "Save", ...); Cancel keeps its standard text.
    void set_ok_button_text(const QString& ok_button_text);
    void set_ok_text(const QString& text) { set_ok_button_text(text); }

    ScoutActionButtonsWidgetEvents* events = nullptr;

private:
    // Tests reach the form through it.
    friend struct ScoutActionButtonsWidgetProbe;

    const std::unique_ptr<Ui::Form_scout_action_buttons_widget> ui;

    void _on_ok();
    void _on_cancel();
};

class ScoutActionButtonsWidgetMgr {
public:
    ScoutActionButtonsWidgetMgr(ScoutActionButtonsWidget* action_buttons_widget,
                                Explore2TaskPtr explore2_task);

    void show();
    void hide();

    ScoutActionButtonsWidget* const action_buttons_widget;
    const Explore2TaskPtr explore2_task;
};

class ScoutSelectedKeyWidget : public QWidget {
    Q_OBJECT
public:
    explicit ScoutSelectedKeyWidget(QWidget* parent);
    ~ScoutSelectedKeyWidget() override;

    // Exactly what the line holds: nothing here trims or checks it.
    QString selected_key() const;
    void set_selected_key(const QString& key);

private:
    const std::unique_ptr<Ui::Form_scout_selected_key_widget> ui;
};

class ScoutSelectedKeyWidgetMgr {
public:
    ScoutSelectedKeyWidgetMgr(ScoutSelectedKeyWidget* selected_key_widget,
                              Explore2TaskPtr explore2_task);

    // A given key (an empty one too) replaces the line's text; without one it stays.
    void show(const std::optional<QString>& key = std::nullopt);
    void hide();
    QString selected_key() const;

    ScoutSelectedKeyWidget* const selected_key_widget;
    const Explore2TaskPtr explore2_task;
};

} // namespace quorvan::scout
