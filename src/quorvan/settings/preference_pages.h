// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog's tab pages: a scrollable frame around one settings page that takes
// part in the dialog's Save.
#pragma once

#include "settings/preference_widgets.h"

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace quorvan {

class SettingsTab : public SettingsWidget {
    Q_OBJECT
public:
    explicit SettingsTab(QWidget* parent);

    virtual bool verify() = 0;
    virtual void on_save() = 0;

    QVBoxLayout* main_vertical_layout = nullptr;
    QScrollArea* scroll_area = nullptr;
    QWidget* scroll_area_widget_contents = nullptr;
    QVBoxLayout* scrollable_vl = nullptr;

protected:
    // Puts the hosted page into the frame.
    void host_(QWidget* page);

private:
    void create_widgets_();
};

// One tab page per settings page; they differ only in the page they host.
template <class Page> class SettingsPageTab : public SettingsTab {
public:
    SettingsPageTab(QWidget* parent, std::function<void()> on_ui_changed_, const char* name)
        : SettingsTab(parent), on_ui_changed(std::move(on_ui_changed_)) {
        setObjectName(QString::fromLatin1(name));
        page = new Page(scroll_area);
        host_(page);
    }
    // The hosted page checks its own fields when it saves.
    bool verify() override { return true; }
    void on_save() override { page->save(); }

    const std::function<void()> on_ui_changed;

protected:
    Page* page = nullptr;
};

class SettingsK8sTab : public SettingsPageTab<SettingsK8sWidget> {
    Q_OBJECT
public:
    SettingsK8sTab(QWidget* parent, std::function<void()> on_ui_changed);
    SettingsK8sWidget* k8s_conf_widget() const { return page; }
};

class SettingsNetworkTab : public SettingsPageTab<SettingsNetworkWidget> {
    Q_OBJECT
public:
    SettingsNetworkTab(QWidget* parent, std::function<void()> on_ui_changed);
    SettingsNetworkWidget* network_widget() const { return page; }
};

class SettingsGeneralTab : public SettingsPageTab<SettingsGeneralWidget> {
    Q_OBJECT
public:
    SettingsGeneralTab(QWidget* parent, std::function<void()> on_ui_changed);
    SettingsGeneralWidget* settings_general_widget() const { return page; }
};

} // namespace quorvan
