// SPDX-License-Identifier: GPL-3.0-or-later
// The two small boxes under an opened source: the OK/Cancel box and the selected-key box. Both
// end their constructors hidden; the source shows them when they apply.
#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>

class QDialogButtonBox;
class QLineEdit;

namespace quorvan::scout {

class ScoutActionButtonsWidgetEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // `context` ends the connection when it is destroyed.
    void connect_ok(QObject* context, std::function<void()> handler);
    void connect_cancel(QObject* context, std::function<void()> handler);

signals:
    void _on_ok();
    void _on_cancel();
};

class ScoutActionButtonsWidget : public QWidget {
    Q_OBJECT
public:
    explicit ScoutActionButtonsWidget(QWidget* parent);

    // The caller's word for confirming ("Load", "Save", ...).
    void set_ok_text(const QString& text);

    QDialogButtonBox* button_box = nullptr;
    ScoutActionButtonsWidgetEvents* events = nullptr;
};

class ScoutSelectedKeyWidget : public QWidget {
    Q_OBJECT
public:
    explicit ScoutSelectedKeyWidget(QWidget* parent);

    QString selected_key() const;
    void set_selected_key(const QString& key);

    QLineEdit* selected_key_edit = nullptr;
};

} // namespace quorvan::scout
