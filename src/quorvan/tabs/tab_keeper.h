// SPDX-License-Identifier: GPL-3.0-or-later
// The owner of every tab of the main window: numbers and names tabs, places their pages in the
// tab holder, moves the tab commands to the current tab, closes, hides, deletes and replaces
// tabs, and answers the event hub's tab requests.
#pragma once

#include "foundation/event_hub.h"
#include "tabs/tab.h"
#include "tabs/tab_worksheets.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

class QAction;
class QTabWidget;

namespace log_manager {
class Logger;
}

namespace quorvancore {
class WorksheetManager;
class CloudNode;
class CloudRegion;
class ConnConf;
struct EngConf;
class SampleOptions;
} // namespace quorvancore

namespace quorvan {

class AlertBox;
class AppPrefs;
class AppStatus;
class IconStore;
class TabHost;
class ScoutTab;
class FleetTab;

// What the keeper needs of the cloud worker manager: the cached record of a worker and
// whether several regions are known. The worker-management module implements it.
class CloudFleetLookup {
public:
    virtual ~CloudFleetLookup() = default;
    virtual std::shared_ptr<quorvancore::CloudNode>
    find_node_by_instance_id(const QString& instance_id,
                             const std::shared_ptr<quorvancore::CloudRegion>& region) const = 0;
    virtual bool multi_region() const = 0;
};

struct CreateWorksheetPageOptions {
    std::shared_ptr<quorvancore::ConnConf> conn_conf = {};
    QString tab_name = QStringLiteral("Sheet");
    std::shared_ptr<quorvancore::CloudNode> node = {};
    std::shared_ptr<quorvancore::EngConf> eng_conf = {};
    std::shared_ptr<quorvancore::SampleOptions> sample_options = {};
};

// The tab is found by object, else by holder position, else by id, else the current tab.
struct CloseTabOptions {
    Tab* tab = nullptr;
    int tab_id = -1;
    int tab_holder_index = -1;
    bool ask_close_confirmation = true;
};

// How open_new makes a tab of a kind.
template <class Kind> struct OpenNewOptions {
    // The caption asked for; the tab gets its session-unique form.
    QString tab_name = {};
    // Names the tab in place of tab_name once the id is taken, for a rule that may refuse.
    std::function<QString()> make_tab_name = {};
    // The fixed id of a tab that lives once per window; the counter still advances.
    std::optional<int> tab_id = {};
    bool check_open_tab_limit = true;
    // Entered in the tab list before open(), for a kind whose open() may report to the keeper.
    bool list_before_open = false;
    // Runs between construction and open().
    std::function<void(Kind&)> before_open = {};
};

// The kinds the keeper itself opens by name; each kind's module registers its opener under it.
struct TabKinds {
    static inline const QString EXPLORE = QStringLiteral("explore");
    static inline const QString WORKERS = QStringLiteral("workers");
    static inline const QString SETTINGS = QStringLiteral("settings");
};

// Opens a tab of a kind for a request; the tab when one was opened or shown, else null. `args`
// carries the request's values by name.
using TabOpener = std::function<Tab*(const QVariantMap& args)>;

class TabKeeper : public QObject {
    Q_OBJECT
public:
    // Serves `host`, the window that makes it (its Qt parent); the window must already be
    // registered with the application state.
    TabKeeper(TabHost& host, QObject* parent);
    ~TabKeeper() override;

    // Where assign_cloud_fleet_mgr reads the worker manager from; installed by the
    // worker-management module once its singleton exists. Without one, the main window's
    // manager is used when it implements CloudFleetLookup.
    static void set_cloud_fleet_mgr_source(std::function<CloudFleetLookup*()> source);
    void assign_cloud_fleet_mgr();

    // The one road by which a tab of any kind is made: the next id, the open-tab limit, a
    // session-unique name, the tab built with Kind(id, name, args...), open(); then shown and
    // made current, or disposed of when open() says no (nullptr). A tab whose open() throws is
    // disposed of too, and the failure goes on to the caller.
    template <class Kind, class... Args>
    Kind* open_new(const OpenNewOptions<Kind>& options, Args&&... args);

    // --- the kinds, registered once at start-up by their modules (setup_<kind>) ---
    void register_opener(const QString& kind, TabOpener opener);
    // Through the kind's registered opener; a kind nobody registered is refused with an
    // AssertionError that names it.
    Tab* open_kind(const QString& kind, const QVariantMap& args = {});
    void set_worksheet_tabs(std::unique_ptr<WorksheetTabs> worksheet_tabs);

    // Not opened, not listed, not shown; none when refused (limit, worker without processes).
    // Page is the worksheet page class, which callers know and the keeper does not.
    template <class Page = WorksheetPage>
    std::unique_ptr<Page> create_worksheet_page(const CreateWorksheetPageOptions& options = {}) {
        return std::unique_ptr<Page>(static_cast<Page*>(create_worksheet_tab_(options).release()));
    }
    // A worksheet from the explorer's choice: copies of its settings, named after the source.
    void open_explored_source(const CreateWorksheetPageOptions& options,
                              const std::optional<QString>& local_file_path);
    // Enters a new tab in the list (the keeper owns it from then on) and shows it.
    void add_tab(std::unique_ptr<Tab> tab, std::optional<int> tab_index = std::nullopt,
                 bool display_immediately = true);
    // A tab that is already in the list: shown only (a removed one goes back first).
    void add_tab(Tab* listed_tab, std::optional<int> tab_index = std::nullopt,
                 bool display_immediately = true);
    QString _generate_script_tab_name(const QString& parent_tab_name, const QString& mode) const;

    // --- lookups ---
    // Every tab in the order they were made; a deleted tab's entry holds its placeholder.
    const std::vector<std::unique_ptr<Tab>>& tab_list() const { return tab_list_; }
    Tab* get_tab(int tab_id) const;
    int get_current_tab_id() const;
    Tab* get_current_tab() const;
    WorksheetPage* get_current_worksheet_page() const;
    QList<std::shared_ptr<quorvancore::WorksheetManager>> get_active_wsm_list() const;
    // The open-tab count: entries that are not placeholders of closed tabs.
    int open_tab_count() const;
    std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>>
    get_get_tab_name_right_click_actions(int tab_holder_index) const;
    // Kind defaults to the singleton's class, which callers know and the keeper does not.
    template <class Kind = ScoutTab> Kind* single_explore2_tab() const {
        return static_cast<Kind*>(single_explore2_tab_);
    }
    template <class Kind = FleetTab> Kind* single_fleet_tab() const {
        return static_cast<Kind*>(single_fleet_tab_);
    }
    // Whether the Explore tab exists and its page is in the holder.
    bool explore2_tab_shown() const;

    // --- closing ---
    bool can_safely_close_tabs();
    void close_current_tab();
    void close_tab(const CloseTabOptions& options = CloseTabOptions());
    void delete_tab(Tab* tab);

    // --- the window's commands ---
    void on_explore2();
    void on_cloud();
    void on_save(SaveMode save_mode = SaveMode::SAVE);
    void on_copy();
    void on_paste();
    void on_delete_key_pressed();
    void on_settings(const QString& auto_config = QString(),
                     const QString& view_tab_name = QString());

private:
    friend struct TabKeeperProbe;

    static log_manager::Logger& logger();
    static AppStatus& app_status();
    static AppPrefs& app_prefs();
    static IconStore& icons();

    QWidget* main_frame() const;
    QTabWidget* tab_holder() const;

    void _warn_user_if_there_is_low_capacity(const std::shared_ptr<quorvancore::CloudNode>& node);

    // --- naming ---
    static QString _increment_tab_name(const QString& tab_name);
    int _tab_name_count(const QString& tab_name) const;
    bool _tab_name_exists(const QString& tab_name) const;
    void _update_tab_name_to_be_session_unique(Tab* tab);
    QString _get_session_unique_tab_name(const QString& tab_name) const;
    QString generate_tab_name_from_file_path(const std::optional<QString>& file_path) const;
    void _on_rename_tab(int tab_id, const QString& new_name);

    // --- lookups ---
    int get_tab_id(int tab_holder_index) const;
    std::optional<int> _get_tab_index_of(const Tab* tab) const;
    Tab* get_tab_by_name(const QString& tab_name) const;
    QStringList get_all_worksheet_page_names() const;
    QList<QStringList> get_all_worksheet_pages_column_names() const;

    // --- showing and switching ---
    void _display_tab(Tab* tab);
    void _on_display_tab(int tab_id);
    void _display_singleton_tab(Tab* tab);
    void _connect_actions();
    void _on_tab_holder_changed();
    // The notifier's rule sets the display time when none is given.
    void show_status_bar(const QString& msg, std::optional<int> timeout_msec = std::nullopt);

    // --- closing ---
    void on_close_current_tab();
    void on_close_tab(QObject* tab);
    void remove_tab(Tab* tab = nullptr);
    void _replace_with_deleted_tab(Tab* tab);
    void _free_tab_resources(Tab* tab = nullptr);
    void _on_remove_tab(int tab_id);

    // --- worksheets ---
    std::unique_ptr<Tab> create_worksheet_tab_(const CreateWorksheetPageOptions& options);
    void _on_open_worksheet_page(const QString& file_path, const QString& tab_name,
                                 bool delete_after_open);
    void _on_display_in_memory_conn(const HubDataFramePtr& df, const QString& tab_name,
                                    const QString& activity_log);
    void _on_replace_worksheet_page(int current_tab_id, const HubCloudNodePtr& node,
                                    const HubConnConfPtr& conn_conf, const HubEngConfPtr& eng_conf,
                                    const HubSampleOptionsPtr& sample_options,
                                    const HubStepList& initial_steps, bool replicate = false);
    void _on_replace_worksheet_page_finished(int replacing_current_tab_id, int replacing_new_tab_id,
                                             bool success, bool replicate);

    // --- companions ---
    void _on_apply_code(int worksheet_page_id, int script_tab_id, const QString& custom_code,
                        bool is_sql, const QString& sql_table_name, bool run_on_node);
    // The run of applied code has ended: the code tab goes, or shows again after a cancel.
    void applied_code_ended_(int script_tab_id, bool cancelled);

    // --- singletons ---
    void _prepare_explore2_tab();
    void _prepare_fleet_tab(bool show_immediately = true);

    static std::shared_ptr<const quorvancore::DataFrame> _create_df_from_clipboard();

    void _connect_to_events();

    bool open_tab_limit_reached_();
    // The second half of open_new, the same for every kind.
    Tab* open_and_show_(std::unique_ptr<Tab> tab, bool list_before_open);
    void delete_file_after_load_(WorksheetPage* page, const QString& file_path);
    // The registered worksheet kind; AssertionError while none is.
    const WorksheetTabs& worksheets_() const;
    void show_in_holder_(Tab* tab, std::optional<int> tab_index, bool display_immediately);
    std::unique_ptr<Tab>* slot_of_(const Tab* tab);
    // A tab that never became one of the window's tabs: its commands leave the window, its own
    // clean-up runs, then the object goes.
    void discard_(std::unique_ptr<Tab> tab);
    // Takes a listed tab that never reached the holder out of the list again and discards it.
    void withdraw_(Tab* tab);
    // Ends a tab object that has left the list once control is back in the event loop and no
    // box, dialog or menu is open, since the request that deleted it may have come from the tab
    // itself, from under one of its boxes or dialogs.
    static void dispose_(std::unique_ptr<Tab> tab);

    TabHost* host_;
    std::unique_ptr<AlertBox> alert_box;
    CloudFleetLookup* cloud_fleet_mgr = nullptr;
    // Owns every tab; a deleted tab's entry holds its placeholder.
    std::vector<std::unique_ptr<Tab>> tab_list_;
    int last_tab_id = 1;
    int active_tab_id = -1;
    int previous_tab_id = -1;
    Tab* single_explore2_tab_ = nullptr;
    Tab* single_fleet_tab_ = nullptr;
    std::map<QString, TabOpener> openers_;
    std::unique_ptr<WorksheetTabs> worksheet_tabs_;
};

template <class Kind, class... Args>
Kind* TabKeeper::open_new(const OpenNewOptions<Kind>& o, Args&&... args) {
    ++last_tab_id;
    if (o.check_open_tab_limit && open_tab_limit_reached_())
        return nullptr;
    const QString name =
        o.make_tab_name ? o.make_tab_name() : _get_session_unique_tab_name(o.tab_name);
    std::unique_ptr<Kind> tab =
        Tab::create<Kind>(o.tab_id.value_or(last_tab_id), name, std::forward<Args>(args)...);
    if (o.before_open) {
        try {
            o.before_open(*tab);
        } catch (...) {
            discard_(std::move(tab));
            throw;
        }
    }
    return static_cast<Kind*>(open_and_show_(std::move(tab), o.list_before_open));
}

} // namespace quorvan
