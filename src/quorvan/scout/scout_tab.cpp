// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_tab.h"

#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "tabs/tab_keeper_pages.h"

namespace quorvan {

void ScoutTabEvents::connect_explore2_ok(std::function<void(const Explore2Result&)> handler,
                                         QObject* receiver) {
    connect(this, &ScoutTabEvents::_on_explore2_ok, receiver ? receiver : this, std::move(handler),
            Qt::DirectConnection);
}

void ScoutTabEvents::on_explore2_ok(const Explore2Result& result) {
    Q_EMIT _on_explore2_ok(result);
}

ScoutTab::ScoutTab(int tab_id_, const QString& tab_name_)
    : Tab(tab_id_, tab_name_), events(std::make_unique<ScoutTabEvents>()) {}

ScoutTab::~ScoutTab() = default;

void ScoutTab::_create_widgets() {
    add_plain_page(tab_widget, QStringLiteral("The data sources to explore will be listed here."));
}

void ScoutTab::_create_actions() {}

bool ScoutTab::open(const std::optional<QVariantMap>&) {
    return true;
}

void ScoutTab::copy() {} // no source is listed yet, so nothing can be selected

void ScoutTab::paste() {
    if (!has_copy_source_)
        alert_box->error(QStringLiteral("Please copy an item first before pasting"),
                         {.user_error = true});
}

void ScoutTab::delete_() {
    Tab::delete_();
}

bool ScoutTab::hides_on_close() const {
    return true;
}

std::optional<SingletonPlace> ScoutTab::singleton_place(const TabKeeper&) const {
    return SingletonPlace{.index = -1, .icon = icons().explore_icon()};
}

// Pasting in the explorer copies files into its selected folder; it never reads the clipboard.
bool ScoutTab::pastes_itself() const {
    return true;
}

} // namespace quorvan
