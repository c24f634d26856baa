// SPDX-License-Identifier: GPL-3.0-or-later
// The tab list: construction, ids, lookups, naming, showing and switching, closing.
#include "tabs/tab_keeper.h"

#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_host.h"
#include "widgets/common_widgets_statusbar.h"

#include <QApplication>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>

#include <stdexcept>

namespace quorvan {

using quorvancore::Err;
using shared::AppDef;
using shared::TextUtil;

namespace {
// One source serves every keeper. It starts empty, which assign_cloud_fleet_mgr takes as no source
// installed.
std::function<CloudFleetLookup*()>& cloud_fleet_mgr_source() {
    static std::function<CloudFleetLookup*()> source;
    return source;
}

// The pause between two checks for an open modal or popup widget, in milliseconds.
constexpr int UNWIND_RETRY_MSEC = 50;

// A deferred delete is carried out by any event loop, the one of a box or dialog too: while one
// is open, the code that opened it (a frame of the tab itself, or a dialog that has one of the
// tab's widgets as its parent) may still be on the stack, so the tab waits until none is.
void end_once_unwound(const QPointer<QObject>& tab, const QPointer<QWidget>& widget) {
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) {
        // The application object is the timer's context, so the retry does not depend on any
        // keeper being alive. The lambda holds guarded pointers, which turn null if the tab or its
        // page is destroyed during the wait.
        QTimer::singleShot(UNWIND_RETRY_MSEC, qApp,
                           [tab, widget] { end_once_unwound(tab, widget); });
        return;
    }
    // Page and tab are tested one by one, since either may have gone by itself, for instance the
    // page together with its holder.
    if (widget)
        widget->deleteLater();
    if (tab)
        tab->deleteLater();
}

// The text after the page name's first underscore, read as the tab id.
int tab_id_of_page(const QWidget* page) {
    const QString name = page->objectName();
    // "tab_12" gives 12, and a name without an underscore is read whole, so "12" also gives 12.
    // Only the first underscore splits: "a_b_3" leaves "b_3", which is no number and throws.
    const qsizetype at = name.indexOf(QLatin1Char('_'));
    const QString digits = at < 0 ? name : name.mid(at + 1);
    bool ok = false;
    const int id = digits.toInt(&ok, 10);
    if (!ok)
        throw quorvancore::ValueError(QStringLiteral("Tab page name does not carry a tab id: ") +
                                      name);
    return id;
}

// The naming loops count rounds from 0 and throw once the round exceeds this, so 10001 names are
// tried before they give up.
constexpr int kMaxNameRounds = 10000;
const QString kNameExhausted = QStringLiteral(
    "Worksheet name exist and could not create a new name. Please close other worksheets");
} // namespace

log_manager::Logger& TabKeeper::logger() {
    return log_manager::get_logger(log_manager::Log::TAB);
}
AppStatus& TabKeeper::app_status() {
    return app_status_glbl();
}
AppPrefs& TabKeeper::app_prefs() {
    return app_prefs_glbl();
}
IconStore& TabKeeper::icons() {
    return icons_glbl();
}

void TabKeeper::set_cloud_fleet_mgr_source(std::function<CloudFleetLookup*()> source) {
    cloud_fleet_mgr_source() = std::move(source);
}

// The alert box is made before the signals are connected, because the tab change handler reports
// its failures through it. Connecting already asks for the tab holder, so construction throws when
// neither the host nor the application status has one.
TabKeeper::TabKeeper(TabHost& host, QObject* parent) : QObject(parent), host_(&host) {
    logger().debug(QStringLiteral("Creating TabKeeper"));
    alert_box = std::make_unique<AlertBox>(main_frame());
    _connect_actions();
    _connect_to_events();
}

// Clearing by hand ends the tabs while the openers and the worksheet kind still exist. Left to
// member destruction, which runs in reverse order of declaration, those two would go first.
TabKeeper::~TabKeeper() {
    // The pages belong to the tab holder, which the window destroys after us.
    tab_list_.clear();
}

QWidget* TabKeeper::main_frame() const {
    // The keeper serves the window that made it, also while another one is registered.
    return host_->host_widget();
}

QTabWidget* TabKeeper::tab_holder() const {
    // The host's own holder comes first, so the keeper stays with its window. The one in the
    // application status is only a fallback.
    QTabWidget* holder = host_->tab_holder();
    if (!holder)
        holder = app_status().tab_holder;
    if (!holder)
        throw AssertionError(QStringLiteral("The tab holder is not registered"));
    return holder;
}

void TabKeeper::assign_cloud_fleet_mgr() {
    const auto& source = cloud_fleet_mgr_source();
    if (source) {
        // An installed source has the last word: when it yields null this throws, and the window's
        // manager is not tried. The pointer is kept without ownership.
        CloudFleetLookup* mgr = source();
        if (!mgr)
            throw AssertionError(QStringLiteral("Cloud App manager is None"));
        cloud_fleet_mgr = mgr;
        return;
    }
    // Without an installed source, the window's own manager serves when it offers the lookup.
    QObject* window_mgr = host_->cloud_fleet_mgr();
    if (!window_mgr)
        throw AssertionError(QStringLiteral("Cloud App manager is None"));
    // The window hands out a plain QObject, so the lookup interface has to be found at run time. A
    // manager that lacks it leaves the member null, and this is logged, not thrown.
    cloud_fleet_mgr = dynamic_cast<CloudFleetLookup*>(window_mgr);
    // A manager without worker records: worksheets on workers open unchecked for capacity.
    if (!cloud_fleet_mgr)
        logger().info(QStringLiteral("The worker manager offers no worker lookup"));
}

// ---------------------------------------------------------------- the kinds

void TabKeeper::register_opener(const QString& kind, TabOpener opener) {
    // Registering a kind again replaces its earlier opener.
    openers_[kind] = std::move(opener);
}

Tab* TabKeeper::open_kind(const QString& kind, const QVariantMap& args) {
    const auto found = openers_.find(kind);
    // An empty function stored under a kind is refused like a missing entry, since calling it
    // would only throw std::bad_function_call without naming the kind.
    if (found == openers_.end() || !found->second)
        throw AssertionError(QStringLiteral("No tab kind is registered as ") + kind);
    return found->second(args);
}

void TabKeeper::set_worksheet_tabs(std::unique_ptr<WorksheetTabs> worksheet_tabs) {
    worksheet_tabs_ = std::move(worksheet_tabs);
}

// For work that cannot go on without a worksheet kind. The lookups below test the pointer
// themselves and return an empty result instead.
const WorksheetTabs& TabKeeper::worksheets_() const {
    if (!worksheet_tabs_)
        throw AssertionError(QStringLiteral("No worksheet kind is registered"));
    return *worksheet_tabs_;
}

// ---------------------------------------------------------------- lookups

Tab* TabKeeper::get_tab(int tab_id) const {
    // A deleted tab's placeholder is created with the same id, so looking up a closed tab's id can
    // return a DeletedTab and not null.
    for (const auto& tab : tab_list_)
        if (tab->tab_id == tab_id)
            return tab.get();
    return nullptr;
}

// An index without a page gives -1. A page whose object name carries no id makes this throw.
int TabKeeper::get_tab_id(int tab_holder_index) const {
    QWidget* page = tab_holder()->widget(tab_holder_index);
    return page ? tab_id_of_page(page) : -1;
}

int TabKeeper::get_current_tab_id() const {
    const int index = tab_holder()->currentIndex();
    // The current index is -1 while the holder has no pages, and the result is then -1 too.
    return index >= 0 ? tab_id_of_page(tab_holder()->widget(index)) : -1;
}

Tab* TabKeeper::get_current_tab() const {
    const int id = get_current_tab_id();
    return id >= 0 ? get_tab(id) : nullptr;
}

WorksheetPage* TabKeeper::get_current_worksheet_page() const {
    const int id = get_current_tab_id();
    Tab* tab = id >= 0 ? get_tab(id) : nullptr;
    return tab && worksheet_tabs_ ? worksheet_tabs_->page_of(tab) : nullptr;
}

// A hidden tab is still listed but its page is not in the holder, so it has no index.
std::optional<int> TabKeeper::_get_tab_index_of(const Tab* tab) const {
    if (!tab || !tab->tab_widget)
        return std::nullopt;
    const int index = tab_holder()->indexOf(tab->tab_widget);
    return index > -1 ? std::optional<int>(index) : std::nullopt;
}

Tab* TabKeeper::get_tab_by_name(const QString& tab_name) const {
    for (const auto& tab : tab_list_)
        if (tab->tab_name() == tab_name)
            return tab.get();
    return nullptr;
}

QStringList TabKeeper::get_all_worksheet_page_names() const {
    QStringList names;
    if (!worksheet_tabs_)
        return names;
    for (const auto& tab : tab_list_)
        if (worksheet_tabs_->page_of(tab.get()))
            names << tab->tab_name();
    return names;
}

// Goes through the tabs in the same order and with the same test as get_all_worksheet_page_names,
// adding one entry per worksheet, so the two lists match position by position.
QList<QStringList> TabKeeper::get_all_worksheet_pages_column_names() const {
    QList<QStringList> out;
    if (!worksheet_tabs_)
        return out;
    for (const auto& tab : tab_list_) {
        WorksheetPage* page = worksheet_tabs_->page_of(tab.get());
        if (!page)
            continue;
        // A page still loading has no frame yet: it lists no columns.
        const auto wsm = worksheet_tabs_->wsm(page);
        const auto df = wsm && wsm->ws() ? wsm->ws()->df() : nullptr;
        out << (df ? df->columns() : QStringList());
    }
    return out;
}

QList<std::shared_ptr<quorvancore::WorksheetManager>> TabKeeper::get_active_wsm_list() const {
    QList<std::shared_ptr<quorvancore::WorksheetManager>> out;
    if (!worksheet_tabs_)
        return out;
    for (const auto& tab : tab_list_)
        if (WorksheetPage* page = worksheet_tabs_->page_of(tab.get()))
            out << worksheet_tabs_->wsm(page);
    return out;
}

// Closed tabs leave placeholders in the list, so its size is not the number of open tabs: five
// entries with two placeholders count as 3. Hidden tabs do count.
int TabKeeper::open_tab_count() const {
    int count = 0;
    for (const auto& tab : tab_list_)
        if (!qobject_cast<DeletedTab*>(tab.get()))
            ++count;
    return count;
}

// Besides answering, this shows the error box when the limit is reached, so a caller only has to
// stop.
bool TabKeeper::open_tab_limit_reached_() {
    if (open_tab_count() < AppDef::MAX_OPEN_WS)
        return false;
    alert_box->error(QStringLiteral("You can have a maximum of ") +
                     QString::number(AppDef::MAX_OPEN_WS) +
                     QStringLiteral(" number of worksheets."));
    return true;
}

// The result points into the vector's storage and holds only until the list next grows or shrinks.
std::unique_ptr<Tab>* TabKeeper::slot_of_(const Tab* tab) {
    for (auto& slot : tab_list_)
        if (slot.get() == tab)
            return &slot;
    return nullptr;
}

void TabKeeper::discard_(std::unique_ptr<Tab> tab) {
    if (!tab)
        return;
    // A failing clean-up is logged and goes no further. open_new calls this from inside a catch
    // block and then rethrows, and an exception leaving here would take the place of the original
    // one. The tab is disposed of either way.
    try {
        tab->set_state(TabState::DELETED);
        tab->remove_actions();
        tab->delete_();
    } catch (...) {
        logger().error(QStringLiteral("Could not clean up tab ") + QString::number(tab->tab_id),
                       {.exc_info = true});
    }
    dispose_(std::move(tab));
}

void TabKeeper::withdraw_(Tab* tab) {
    if (auto* slot = slot_of_(tab)) {
        // The tab is moved out before its slot is erased, since erasing would destroy it on the
        // spot. Unlike deletion, this leaves no placeholder, so the tab's clean-up already runs
        // with its id gone from the list.
        std::unique_ptr<Tab> taken = std::move(*slot);
        tab_list_.erase(tab_list_.begin() + (slot - tab_list_.data()));
        discard_(std::move(taken));
    }
}

void TabKeeper::dispose_(std::unique_ptr<Tab> tab) {
    if (!tab)
        return;
    // The page pointer is read first, because the release below empties the unique_ptr. From then
    // on the tab ends through deleteLater alone.
    const QPointer<QWidget> widget(tab->tab_widget);
    end_once_unwound(QPointer<QObject>(tab.release()), widget);
}

// ---------------------------------------------------------------- naming

QString TabKeeper::_increment_tab_name(const QString& tab_name) {
    // Only a number after the last blank is counted up: "Sheet 9" becomes "Sheet 10" and "Sales
    // 2024" becomes "Sales 2025". "Sheet" and "Sheet2" have no such number and become "Sheet 2"
    // and "Sheet2 2".
    const qsizetype blank = tab_name.lastIndexOf(QLatin1Char(' '));
    if (blank >= 0) {
        const QString tail = tab_name.mid(blank + 1);
        bool digits = !tail.isEmpty();
        // Only 0 to 9 pass, since the carry below works on these characters; digits of other
        // scripts count as text.
        for (const QChar c : tail)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (digits) {
            // Leading zeros are dropped; a number too long for an integer grows as text.
            QString number = tail;
            // The last digit is kept even when it is a zero, so "007" becomes "7" and "000"
            // becomes "0".
            while (number.size() > 1 && number.front() == QLatin1Char('0'))
                number.remove(0, 1);
            // Adds one by hand from the right, turning each trailing 9 into 0. In "199" two nines
            // turn and the 1 is raised, giving "200". In "99" the index runs below zero, so a 1
            // goes in front of "00" and gives "100".
            int i = static_cast<int>(number.size()) - 1;
            while (i >= 0 && number[i] == QLatin1Char('9'))
                number[i--] = QLatin1Char('0');
            if (i < 0)
                number.prepend(QLatin1Char('1'));
            else
                number[i] = QChar(number[i].unicode() + 1);
            return tab_name.left(blank + 1) + number;
        }
    }
    return tab_name + QStringLiteral(" 2");
}

int TabKeeper::_tab_name_count(const QString& tab_name) const {
    int count = 0;
    for (const auto& tab : tab_list_)
        if (tab->tab_name() == tab_name)
            ++count;
    return count;
}

bool TabKeeper::_tab_name_exists(const QString& tab_name) const {
    for (const auto& tab : tab_list_)
        if (tab->tab_name() == tab_name)
            return true;
    return false;
}

// The tab must already be in the list: one match is then the tab itself, and only a second one is
// a clash. With another "Sheet" listed the count is 2, so the tab becomes "Sheet 2", then "Sheet
// 3" if that is taken as well.
void TabKeeper::_update_tab_name_to_be_session_unique(Tab* tab) {
    tab->set_tab_name(TextUtil::clean_tab_name(tab->tab_name()));
    for (int round = 0;; ++round) {
        if (round > kMaxNameRounds)
            throw std::out_of_range(kNameExhausted.toStdString());
        if (_tab_name_count(tab->tab_name()) <= 1)
            return;
        tab->set_tab_name(_increment_tab_name(tab->tab_name()));
    }
}

// For a name whose tab is not listed yet, so here a single match is already a clash. Hidden tabs
// keep their names taken, while a deleted tab's placeholder is named with "_deleted" at the end.
QString TabKeeper::_get_session_unique_tab_name(const QString& tab_name) const {
    QString candidate =
        TextUtil::clean_tab_name(tab_name.isEmpty() ? QStringLiteral("Sheet") : tab_name);
    for (int round = 0;; ++round) {
        if (round > kMaxNameRounds)
            throw std::out_of_range(kNameExhausted.toStdString());
        if (!_tab_name_exists(candidate))
            return candidate;
        candidate = _increment_tab_name(candidate);
    }
}

QString TabKeeper::generate_tab_name_from_file_path(const std::optional<QString>& file_path) const {
    // Without a path the plain name is returned, and it is not compared with the listed tabs here.
    if (!file_path)
        return QStringLiteral("sheet");
    // For "C:\data\q1.sales.csv" the drive goes, the text after the last separator is
    // "q1.sales.csv", and cutting at the last dot leaves "q1.sales". The drive needs its own step
    // because "C:report.csv" has no separator to cut at.
    QString path = *file_path;
    // Windows path rules everywhere: a drive or a share prefix goes, both separators count.
    if (path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter())
        path = path.mid(2);
    const qsizetype sep =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    QString base = sep >= 0 ? path.mid(sep + 1) : path;
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        // A dot with nothing but dots before it starts no extension, so ".profile" keeps its whole
        // name and does not end up empty.
        bool only_dots_before = true;
        for (qsizetype i = 0; i < dot; ++i)
            only_dots_before = only_dots_before && base[i] == QLatin1Char('.');
        if (!only_dots_before)
            base = base.left(dot);
    }
    return _get_session_unique_tab_name(TextUtil::clean_tab_name(base));
}

QString TabKeeper::_generate_script_tab_name(const QString& parent_tab_name,
                                             const QString& mode) const {
    // The companion is named after its parent: "Sheet 2" in python mode asks for "Sheet 2 code",
    // and if that is taken, for "Sheet 2 code 2". An unknown mode throws before any name is looked
    // up.
    QString suffix;
    if (mode == QStringLiteral("sql"))
        suffix = QStringLiteral(" sql");
    else if (mode == QStringLiteral("python"))
        suffix = QStringLiteral(" code");
    else if (mode == QStringLiteral("ai_assistant"))
        suffix = QStringLiteral(" ai");
    else
        throw quorvancore::NotImplementedError(QStringLiteral("Unknown coding mode ") + mode);
    return _get_session_unique_tab_name(parent_tab_name + suffix);
}

void TabKeeper::_on_rename_tab(int tab_id, const QString& new_name) {
    const QString unique = _get_session_unique_tab_name(new_name);
    Tab* tab = get_tab(tab_id);
    // The request carries only an id, so one that matches no listed tab is logged and dropped.
    if (!tab) {
        logger().warning(QStringLiteral("No tab with id ") + QString::number(tab_id));
        return;
    }
    tab->update_tab_name(unique);
}

// ---------------------------------------------------------------- showing and switching

void TabKeeper::add_tab(std::unique_ptr<Tab> tab, std::optional<int> tab_index,
                        bool display_immediately) {
    // Kept because the unique_ptr is empty once the tab has moved into the list.
    Tab* raw = tab.get();
    // The list is complete before the holder is touched: a first page announces itself as
    // current from inside the insertion.
    tab_list_.push_back(std::move(tab));
    // Has to follow the push, since the uniqueness check expects to count the tab itself.
    _update_tab_name_to_be_session_unique(raw);
    show_in_holder_(raw, tab_index, display_immediately);
}

void TabKeeper::add_tab(Tab* listed_tab, std::optional<int> tab_index, bool display_immediately) {
    show_in_holder_(listed_tab, tab_index, display_immediately);
}

void TabKeeper::show_in_holder_(Tab* tab, std::optional<int> tab_index, bool display_immediately) {
    QTabWidget* holder = tab_holder();
    // A singleton brings its own place, so tab_index is not used for it, and it is made current
    // whatever display_immediately says.
    if (tab->singleton_place(*this)) {
        _display_singleton_tab(tab);
    } else {
        const auto icon = tab->icon();
        if (icon)
            tab_index ? holder->insertTab(*tab_index, tab->tab_widget, *icon, tab->tab_name())
                      : holder->addTab(tab->tab_widget, *icon, tab->tab_name());
        else
            tab_index ? holder->insertTab(*tab_index, tab->tab_widget, tab->tab_name())
                      : holder->addTab(tab->tab_widget, tab->tab_name());
        tab->is_hidden_tab_ = false;
    }
    // The holder is asked for the real position, because Qt appends a page when the index given is
    // out of range.
    const int index = holder->indexOf(tab->tab_widget);
    if (index >= 0)
        holder->setTabToolTip(index, tab->tool_tip);
    if (display_immediately && index >= 0)
        holder->setCurrentWidget(tab->tab_widget);
}

void TabKeeper::_display_singleton_tab(Tab* tab) {
    QTabWidget* holder = tab_holder();
    // Only a hidden singleton is inserted; one already shown is just made current, so repeated
    // requests add no second page. The flag is cleared first because the insertion may announce
    // the page as current before it returns.
    if (tab->is_hidden_tab_) {
        tab->is_hidden_tab_ = false;
        const auto place = tab->singleton_place(*this);
        if (!place)
            throw quorvancore::SystemError(QStringLiteral("Unknown singleton tab type"));
        holder->insertTab(place->index, tab->tab_widget, place->icon, tab->tab_name());
    }
    holder->setCurrentWidget(tab->tab_widget);
}

void TabKeeper::_display_tab(Tab* tab) {
    // Null, a tab without a page and a hidden tab are all passed over. Unlike add_tab, this does
    // not bring a hidden page back.
    if (tab && tab->tab_widget && tab_holder()->indexOf(tab->tab_widget) >= 0)
        tab_holder()->setCurrentWidget(tab->tab_widget);
}

void TabKeeper::_on_display_tab(int tab_id) {
    if (Tab* tab = get_tab(tab_id))
        _display_tab(tab);
}

void TabKeeper::_connect_actions() {
    // The signal's index is ignored, since the handler asks the holder for the current page
    // itself. With the keeper as context, the connection ends when the keeper does.
    connect(tab_holder(), &QTabWidget::currentChanged, this,
            [this](int) { _on_tab_holder_changed(); });
}

void TabKeeper::_on_tab_holder_changed() {
    try {
        const int changed_tab_id = get_current_tab_id();
        // When the last page leaves, the new id is -1: the old tab still loses its focus below,
        // and no tab takes it over.
        previous_tab_id = active_tab_id;
        active_tab_id = changed_tab_id;
        if (app_status().statusbar)
            app_status().statusbar->clearMessage();
        // Every tab's commands are withdrawn before the current tab's go in, so two sets never
        // stand in the window together. This needs its own pass: in a single loop, going from the
        // second tab in the list to the first would give focus to the new tab before the old one
        // lost it.
        for (const auto& tab : tab_list_) {
            tab->remove_actions();
            if (tab->tab_id == previous_tab_id) {
                tab->set_has_focus(false);
                tab->lost_focus();
            }
        }
        for (const auto& tab : tab_list_) {
            if (tab->tab_id != active_tab_id)
                continue;
            tab->set_has_focus(true);
            tab->insert_actions();
            tab->on_reset_toolbar_actions();
            tab->gained_focus();
            app_status().signals_->on_main_frame_toggle_actions(
                tab->get_main_frame_actions_to_hide());
        }
    } catch (...) {
        // Nothing may be thrown out of here, because Qt does not support exceptions passing
        // through signal delivery. The two ids may already have moved on when a tab's handler
        // fails.
        logger().error(QStringLiteral("Could not handle tab change"), {.exc_info = true});
        alert_box->error(QStringLiteral("Could not handle tab change"),
                         {.details = Err::get_err_traceback()});
    }
}

std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>>
TabKeeper::get_get_tab_name_right_click_actions(int tab_holder_index) const {
    // An index without a page turns into id -1, which finds no tab, and both halves of the pair
    // stay empty.
    Tab* tab = get_tab(get_tab_id(tab_holder_index));
    if (!tab)
        return {std::nullopt, std::nullopt};
    return tab->get_tab_name_right_click_actions();
}

void TabKeeper::show_status_bar(const QString& msg, std::optional<int> timeout_msec) {
    host_->statusbar()->showMessage(msg, Notifier::status_display_msec(msg, timeout_msec, false));
}

// ---------------------------------------------------------------- closing

bool TabKeeper::can_safely_close_tabs() {
    if (!app_prefs().confirmation_settings__warn_for_unsaved_while_closing())
        return true;
    for (const auto& tab : tab_list_) {
        if (!tab || !tab->has_changes())
            continue;
        // One question covers the whole application: the first tab with changes asks it, and the
        // answer is returned without looking at the others.
        const auto answer = alert_box->question(
            QStringLiteral("You have unsaved work.\n\nDo you still want to close the app?"),
            {.title = QStringLiteral("Not Saved"),
             .buttons = AlertBox::Yes | AlertBox::No,
             .default_button = AlertBox::No});
        return answer == AlertBox::Yes;
    }
    return true;
}

void TabKeeper::on_close_current_tab() {
    close_tab();
}

void TabKeeper::on_close_tab(QObject* tab) {
    // Null, or an object that is not a Tab, casts to null, which close_tab takes as a request for
    // the current tab.
    close_tab(CloseTabOptions{.tab = qobject_cast<Tab*>(tab)});
}

void TabKeeper::close_current_tab() {
    close_tab();
}

void TabKeeper::close_tab(const CloseTabOptions& options) {
    Tab* tab = options.tab;
    if (!tab) {
        // A holder index overrides the id: with id 7 and index 2, the page at 2 is closed. When
        // neither finds a listed tab, the choice falls to the current one, and with no current tab
        // nothing happens.
        int tab_id = options.tab_id;
        if (options.tab_holder_index >= 0)
            tab_id = get_tab_id(options.tab_holder_index);
        if (tab_id >= 0)
            tab = get_tab(tab_id);
        if (!tab)
            tab = get_current_tab();
        if (!tab)
            return;
    }
    // The box appears only if the setting is on, the tab has a question and the caller did not
    // switch asking off. Any answer but Yes leaves the tab as it was.
    if (app_prefs().confirmation_settings__warn_for_unsaved_while_closing()) {
        const auto question = tab->close_question();
        if (question && options.ask_close_confirmation) {
            const auto answer = alert_box->question(
                question->text,
                {.title = question->title,
                 .buttons = AlertBox::Yes | AlertBox::No,
                 .default_button = question->default_yes ? AlertBox::Yes : AlertBox::No});
            if (answer != AlertBox::Yes)
                return;
        }
    }
    // A tab that hides keeps its object and list entry and can be shown again; any other is
    // replaced by a placeholder.
    if (tab->hides_on_close())
        remove_tab(tab);
    else
        delete_tab(tab);
    // Both branches above have gone through remove_tab, so this count no longer includes the
    // closed page.
    if (tab_holder()->count() == 0 && app_status().toolbar)
        app_status().toolbar->setVisible(true);
}

void TabKeeper::remove_tab(Tab* tab) {
    if (!tab)
        tab = get_current_tab();
    if (!tab)
        return;
    // removeTab takes the page out without deleting it, so it can be inserted again later. If it
    // was the current page, _on_tab_holder_changed runs inside this call, while the tab is still
    // listed.
    if (const auto index = _get_tab_index_of(tab))
        tab_holder()->removeTab(*index);
    // Set even if the page was not in the holder. _display_singleton_tab relies on this flag to
    // know that it must insert the page again.
    tab->is_hidden_tab_ = true;
    // The stored modifier flags are reset so that a key held while the page goes is not still
    // taken as pressed afterwards.
    app_status().shift_pressed = false;
    app_status().ctl_pressed = false;
}

void TabKeeper::delete_tab(Tab* tab) {
    // Needs a real tab, as null is not taken for the current one here. The state is set first, so
    // focus handlers that run while the page is removed already see the tab as deleted. Its own
    // clean-up comes after that, and the replacement last, since it gives the tab up for disposal.
    tab->set_state(TabState::DELETED);
    remove_tab(tab);
    tab->remove_actions();
    tab->delete_();
    _replace_with_deleted_tab(tab);
    app_status().shift_pressed = false;
    app_status().ctl_pressed = false;
}

void TabKeeper::_replace_with_deleted_tab(Tab* tab) {
    // Id and name are read while the tab is still in the list, as the placeholder is built from
    // them.
    const int tab_id = tab->tab_id;
    const QString name = tab->tab_name() + QStringLiteral("_deleted");
    const size_t count = tab_list_.size();
    for (size_t i = 0; i < count; ++i) {
        if (tab_list_[i]->tab_id != tab_id)
            continue;
        std::unique_ptr<Tab> old = std::move(tab_list_[i]);
        // The placeholder takes over the same slot and id, so the list keeps its length and order
        // while the loop runs. The old tab is only disposed of, its clean-up being the caller's
        // task.
        tab_list_[i] = Tab::create<DeletedTab>(tab_id, name);
        dispose_(std::move(old));
    }
}

void TabKeeper::_free_tab_resources(Tab* tab) {
    if (!tab)
        tab = get_current_tab();
    if (!tab)
        return;
    // Unlike delete_tab, this neither removes the page from the holder nor calls delete_; the page
    // leaves when dispose_ has its widget deleted.
    tab->free_resources();
    _replace_with_deleted_tab(tab);
}

void TabKeeper::_on_remove_tab(int tab_id) {
    // The test matters: remove_tab reads null as the current tab, so passing on an unknown id
    // would hide the wrong one.
    if (Tab* tab = get_tab(tab_id))
        remove_tab(tab);
}

} // namespace quorvan
