// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_local_file.h"

#include "feedback/alert_box.h"
#include "foundation/handler_guard.h"
#include "platform/log_manager.h"
#include "scout/sample_options.h"
#include "scout/scout_common.h"
#include "scout/scout_preview.h"
#include "scout/scout_sample_options.h"
#include "scout/scout_tree_nav.h"
#include "scout/scout_worker_node.h"
#include "sdk/core/util.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"
#include "sdk/sources/local_file.h"
#include "sdk/sources/sampling.h"
#include "tabs/tab.h"

#include "scout/ui_form_scout_local_file_nav.h"

#include <QDir>
#include <QPointer>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <typeinfo>

namespace quorvan::scout {

namespace {

// Drives the explorer panel for files on disk, from the choice of a path in the tree to the result
// handed to the explorer. ScoutFileConnMgr holds the part that file sources share: it connects
// tree, preview and buttons to its handlers, and confirm_ turns a path and sampling options into a
// result. ScoutLocalFileConnMgr adds the local tree, the local preview and the rules for clicks
// and OK. A chosen path goes into both conn_conf and preview_conn_conf, which have to stay in
// step. The managers must exist before the events are registered, and the tree is filled last.
constexpr int SCROLL_DELAY_MSEC = 100;

QString or_none(const std::optional<qint64>& value) {
    return value ? QString::number(*value) : QStringLiteral("None");
}

// Runs inside the constructor's initializer list, so a connection of the wrong kind throws before
// the base class is built. A null connection and a connection without settings both end in the
// same error, with "None" as the found type.
DefinedConnectionPtr checked_local_conn(DefinedConnectionPtr conn) {
    const ConnConfPtr conf = conn ? conn->conn_conf() : nullptr;
    if (!conf || !conf->as<quorvancore::LocalFileConnConf>()) {
        const auto* found = conf.get();
        throw quorvancore::AssertionError(
            QStringLiteral("Expected conn_conf type LocalFileConnConf but found : ") +
            (found ? QString::fromLatin1(typeid(*found).name()) : QStringLiteral("None")));
    }
    return conn;
}

} // namespace

QString file_name_suffix(const QString& path) {
    // Without a slash lastIndexOf gives -1, so the name starts at 0 and is the whole path. A path
    // ending in a slash leaves an empty name and therefore no suffix.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at 0 is a hidden file such as ".profile", which has no suffix; -1 means there is no
    // dot at all, and a dot in last place has nothing after it.
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    // Some character before the last dot must not be a dot. "a.tar.gz" has its last dot at 5 and
    // gives ".gz"; "..rc" has it at 1 with only a dot before it and gives an empty suffix.
    for (qsizetype i = 0; i < dot; ++i)
        if (name.at(i) != QLatin1Char('.'))
            return name.mid(dot);
    return {};
}

QString default_selected_key(const QString& key, bool is_folder,
                             const std::optional<QString>& default_file_name) {
    if (!default_file_name || default_file_name->isEmpty())
        return key;
    // A file keeps its own name and only gains the suffix: key "/d/part" with default "out.csv"
    // gives "/d/part.csv". A folder takes the whole name: "/d" gives "/d/out.csv", and so does
    // "/d/", without a doubled slash.
    if (!is_folder)
        return key + file_name_suffix(*default_file_name);
    if (key.endsWith(QLatin1Char('/')))
        return key + *default_file_name;
    return key + QLatin1Char('/') + *default_file_name;
}

// --- ScoutFileConnMgr ------------------------------------------------------------------------

ScoutFileConnMgr::~ScoutFileConnMgr() {
    // In a destructor this virtual call runs this class's own version. The handlers capture this,
    // so they are disconnected before the managers they use are destroyed.
    _un_register_events();
}

// _register_events reads the action buttons from the manager made here, so this has to run before
// it. The panel's side widgets must already exist.
void ScoutFileConnMgr::create_side_widget_mgrs_(ScoutConnBaseWidget* panel) {
    sample_options_widget_mgr =
        std::make_unique<ScoutSampleOptionsWidgetMgr>(panel->sample_options_widget);
    selected_key_widget_mgr =
        std::make_unique<ScoutSelectedKeyWidgetMgr>(panel->selected_key_widget, explore2_task);
    action_buttons_widget_mgr =
        std::make_unique<ScoutActionButtonsWidgetMgr>(panel->action_buttons_widget, explore2_task);
}

void ScoutFileConnMgr::_register_events(ScoutTreeNavWidget* tree) {
    // With the tree as context, Qt drops these connections when the tree is deleted, even if this
    // manager lives on. Each connection is also kept in connections_, so that the manager can end
    // them first when it goes before the tree.
    QWidget* context = tree;
    connections_ << tree->events->connect_nav_element_selected(
        context, [this](const QVNDirectoryTreeElementPtr& e) {
            // Null elements stop here; the handlers dereference the element without a check of
            // their own.
            if (e)
                _on_nav_element_selected(e);
        });
    connections_ << tree->events->connect_nav_element_double_clicked(
        context, [this](const QVNDirectoryTreeElementPtr& e) {
            if (e)
                _on_nav_element_double_clicked(e);
        });
    connections_ << preview_widget_mgr->events->connect_preview_ready(
        context,
        [this](bool has_df, std::optional<QString> key, std::optional<qint64> sample_rows,
               std::optional<qint64> total_rows, std::optional<qint64> total_size_in_bytes) {
            _on_preview_ready(has_df, key, sample_rows, total_rows, total_size_in_bytes);
        });
    ScoutActionButtonsWidgetEvents* buttons =
        action_buttons_widget_mgr->action_buttons_widget->events;
    connections_ << buttons->connect_ok(context, [this] { _on_ok(); });
    connections_ << buttons->connect_cancel(context, [this] { _on_cancel(); });
}

void ScoutFileConnMgr::_un_register_events() {
    // Qt's disconnect may run on the removal job's thread; an ended connection is ignored.
    for (const QMetaObject::Connection& c : std::as_const(connections_))
        QObject::disconnect(c);
    // An emptied list makes a second call harmless, such as the destructor's after an explicit
    // _un_register_events().
    connections_.clear();
}

void ScoutFileConnMgr::on_display() {
    show_panel_();
}

// Does nothing until the panel and its tree manager exist. Preview and sampling are hidden because
// they described the selection before the refresh.
void ScoutFileConnMgr::refresh() {
    if (!tree_nav_widget_mgr || !conn_widget)
        return;
    tree_nav_widget_mgr->refresh();
    preview_widget_mgr->hide();
    sample_options_widget_mgr->hide();
    // When writing, the key box and buttons stay in view, since a target can be typed and
    // confirmed with nothing selected in the tree. A reading task gets them back with the next
    // selection.
    if (explore2_task->can_write()) {
        selected_key_widget_mgr->show();
        action_buttons_widget_mgr->show();
    } else {
        selected_key_widget_mgr->hide();
        action_buttons_widget_mgr->hide();
    }
}

void ScoutFileConnMgr::on_new_folder() {
    if (tree_nav_widget_mgr && conn_widget)
        tree_nav_widget_mgr->on_new_folder();
}

void ScoutFileConnMgr::on_nav_tree_item_delete_request() {
    if (tree_nav_widget_mgr && conn_widget)
        tree_nav_widget_mgr->on_nav_tree_item_delete_request();
}

std::optional<QString> ScoutFileConnMgr::get_selected_key() const {
    if (selected_key_widget_mgr && conn_widget) {
        const QString key = selected_key_widget_mgr->selected_key();
        if (!key.isEmpty())
            return key;
    }
    return home_path_();
}

// Writes the path into both configurations in place, so the next preview and the next result start
// from the same file. preview_conn_conf must be of the same concrete type as conn_conf, because
// its cast is dereferenced unchecked; a clone of conn_conf meets this. Settings of any other type
// are left as they are.
void ScoutFileConnMgr::_update_conn_conf(const QString& key) {
    if (auto* local = conn_conf->as<quorvancore::LocalFileConnConf>()) {
        local->file_path = key;
        preview_conn_conf->as<quorvancore::LocalFileConnConf>()->file_path = key;
    } else if (auto* worker = conn_conf->as<quorvancore::WorkerFileConnConf>()) {
        worker->file_path = key;
        preview_conn_conf->as<quorvancore::WorkerFileConnConf>()->file_path = key;
    }
}

void ScoutFileConnMgr::_on_preview_ready(bool has_df, const std::optional<QString>& key,
                                         std::optional<qint64> sample_rows,
                                         std::optional<qint64> total_rows,
                                         std::optional<qint64> total_size_in_bytes) {
    logger.debug(preview_log_prefix_() +
                 (has_df ? QStringLiteral("True") : QStringLiteral("False")) +
                 QStringLiteral(" - sample_rows: ") + or_none(sample_rows) +
                 QStringLiteral(" - total_rows : ") + or_none(total_rows) +
                 QStringLiteral(" - total_size_in_bytes: ") + or_none(total_size_in_bytes));
    // The sampling summary belongs to loading alone: with no data frame, or when the task can
    // write, the box is hidden. The row total found by the preview is also passed to the tree
    // under the same key.
    if (has_df && !explore2_task->can_write()) {
        // The preview's rows are no sample size: the summary keeps the sizes a load reads
        // (File > Open's), so it says what OK loads.
        sample_options_widget_mgr->show({}, std::nullopt, total_rows,
                                        total_size_in_bytes
                                            ? std::optional<double>(double(*total_size_in_bytes))
                                            : std::nullopt);
        tree_nav_widget_mgr->set_total_rows(key, total_rows);
    } else {
        sample_options_widget_mgr->hide();
    }
    // Runs whether or not the preview produced data, so the tree also scrolls to a file that could
    // not be previewed.
    if (key)
        _make_selected_nav_element_visible_on_tree(*key);
}

void ScoutFileConnMgr::_make_selected_nav_element_visible_on_tree(const QString& key) {
    // The tree is the timer's context: a scroll still pending when it goes is dropped.
    QPointer<ScoutTreeNavWidget> tree = tree_nav_widget_mgr->tree_nav_widget;
    QTimer::singleShot(SCROLL_DELAY_MSEC, tree.data(),
                       guarded(tree, [tree, key] { tree->scroll_to_path(key); }));
}

void ScoutFileConnMgr::_on_cancel() {
    if (events)
        events->on_connection_cancel(this);
}

void ScoutFileConnMgr::confirm_(const QString& path, const SampleOptionsPtr& options,
                                bool through_options) {
    // Must come before the clone below, which would otherwise carry the previously chosen path.
    _update_conn_conf(path);
    // The result's own copy: a later click must not change it. The sampling goes into the copy
    // alone, as a load prefers the settings' sampling to a result's options: in the saved
    // settings it would come back in a later double click's result, meant to be default.
    ConnConfPtr result_conf = conn_conf->clone();
    if (through_options)
        result_conf = options->update_conn_conf(result_conf);
    // The options travel with the result in both cases; through_options only decides whether their
    // sampling is also written into result_conf. The result is in place before the ok event, so a
    // listener that is handed this manager can read it.
    explore2_result = std::make_shared<Explore2Result>(
        result_conf, region,
        Explore2ResultOptions{
            .node = node, .eng_conf = options->create_eng_conf(), .sample_options = options});
    if (events)
        events->on_connection_ok(this);
}

// --- Local-file panel ------------------------------------------------------------------------

ScoutLocalFileConnNavWidget::ScoutLocalFileConnNavWidget(QWidget* parent,
                                                         Explore2TaskPtr explore2_task_)
    : ScoutConnNavBaseWidget(parent, std::move(explore2_task_)),
      ui(std::make_unique<Ui::Form_scout_local_file_nav_widget>()) {
    ui->setupUi(this);
    _register_events();
    tree_nav_widget = new ScoutTreeNavWidget(this);
    // The layout the tree goes into exists only once setupUi has run.
    ui->scout_local_file_nav_vl->addWidget(tree_nav_widget);
}

ScoutLocalFileConnNavWidget::~ScoutLocalFileConnNavWidget() = default;

ScoutLocalFileConnWidget::ScoutLocalFileConnWidget(QWidget* parent, Explore2TaskPtr explore2_task_)
    : ScoutConnBaseWidget(parent, std::move(explore2_task_)) {}

void ScoutLocalFileConnWidget::create_widgets() {
    ScoutConnBaseWidget::create_widgets();
    // wn_widget is available only after the base class has made the shared widgets, so the base
    // call has to stay first.
    wn_widget->hide();
}

void ScoutLocalFileConnWidget::create_navigation_widgets(QSplitter* parent) {
    // create_conn_widget casts navigation_widget back to ScoutLocalFileConnNavWidget without a
    // check, so the type made here and that cast must change together.
    navigation_widget = new ScoutLocalFileConnNavWidget(parent, explore2_task);
}

// --- ScoutLocalFileConnMgr -------------------------------------------------------------------

ScoutLocalFileConnMgr::ScoutLocalFileConnMgr(DefinedConnectionPtr conn,
                                             Explore2TaskPtr explore2_task,
                                             QWidget* conn_holder_widget, CloudNodePtr node)
    : ScoutFileConnMgr(checked_local_conn(std::move(conn)), std::move(explore2_task),
                       conn_holder_widget, std::move(node)) {
    scout_tree_type = ScoutTree::LOCAL_FILE;
    // A clone has the same concrete type as conn_conf, which _update_conn_conf relies on when it
    // writes the path into both.
    preview_conn_conf = conn_conf->clone();
}

ScoutLocalFileConnMgr::~ScoutLocalFileConnMgr() = default;

ScoutConnBaseWidget* ScoutLocalFileConnMgr::create_conn_widget() {
    auto* panel = ScoutConnBaseWidget::create<ScoutLocalFileConnWidget>(conn_holder_widget.data(),
                                                                        explore2_task);
    ScoutTreeNavWidget* tree =
        static_cast<ScoutLocalFileConnNavWidget*>(panel->navigation_widget)->tree_nav_widget;
    auto local_tree = TreeNavWidgetMgr::make<LocalFileTreeNavWidgetMgr>(conn_conf, tree);
    // Taken before the move, which leaves local_tree empty; the pointer stays valid because
    // tree_nav_widget_mgr now owns the same object.
    LocalFileTreeNavWidgetMgr* local_tree_mgr = local_tree.get();
    tree_nav_widget_mgr = std::move(local_tree);
    preview_widget_mgr = std::make_unique<ScoutLocalFilePreviewWidgetMgr>(panel->preview_widget);
    create_side_widget_mgrs_(panel);
    // Needs the preview and button managers made above, as it connects to the events of both.
    _register_events(tree);
    // Comes last, so that whatever filling the tree sets off finds the handlers connected and the
    // side boxes ready.
    local_tree_mgr->initialize();
    return panel;
}

QString ScoutLocalFileConnMgr::home_path_() const {
    // Qt gives the home path with forward slashes; on Windows this turns "C:/Users" into
    // "C:\Users", the form shown to users there.
    return QDir::toNativeSeparators(QDir::homePath());
}

QString ScoutLocalFileConnMgr::preview_log_prefix_() const {
    return QStringLiteral("Local _on_review_ready has_df : ");
}

QString
ScoutLocalFileConnMgr::_create_default_selected_path(const QVNDirectoryTreeElement& element) const {
    return default_path_for_(element, explore2_task->default_file_name);
}

QString ScoutLocalFileConnMgr::default_path_for_(const QVNDirectoryTreeElement& element,
                                                 const std::optional<QString>& default_file_name) {
    // Joining would give "/data//tmp/out.csv" for folder "/data" and default "/tmp/out.csv"; the
    // absolute name is returned as it is instead. For a file element an absolute default still
    // lends only its suffix, so "/data/a" becomes "/data/a.csv".
    if (element.is_folder && default_file_name && QDir::isAbsolutePath(*default_file_name))
        return *default_file_name;
    return default_selected_key(element.key, element.is_folder, default_file_name);
}

bool ScoutLocalFileConnMgr::_preview_allowed_for(const QString& key, bool is_folder) {
    return !is_folder && !key.endsWith(QLatin1String(".parquet"));
}

void ScoutLocalFileConnMgr::_on_nav_element_selected(const QVNDirectoryTreeElementPtr& element) {
    // Sets the path in preview_conn_conf too, so it has to precede start_preview, which is given
    // that configuration.
    _update_conn_conf(element->key);
    selected_key_widget_mgr->show(_create_default_selected_path(*element));
    action_buttons_widget_mgr->show();
    // Default sampling is shown before the preview starts; _on_preview_ready later replaces it
    // with the file's totals or hides it. When no preview starts, or none is allowed for the
    // element, the box is hidden again below.
    sample_options_widget_mgr->show_default();
    if (_preview_allowed_for(element->key, element->is_folder)) {
        auto* local_preview =
            static_cast<ScoutLocalFilePreviewWidgetMgr*>(preview_widget_mgr.get());
        if (!local_preview->start_preview(preview_conn_conf, element->key)) {
            preview_widget_mgr->hide();
            sample_options_widget_mgr->hide();
        }
        return;
    }
    preview_widget_mgr->hide();
    sample_options_widget_mgr->hide();
}

// Confirms the clicked file itself and bypasses the key box, so a default file name plays no part
// even when saving. Sampling is left at its defaults and not written into the result's
// configuration. Folders give no result.
void ScoutLocalFileConnMgr::_on_nav_element_double_clicked(
    const QVNDirectoryTreeElementPtr& element) {
    if (element->is_folder)
        return;
    if (explore2_task->load() && !quorvancore::LocalFile::can_app_open(element->key)) {
        _try_opening_other_file_type(element->key);
        return;
    }
    confirm_(element->key, std::make_shared<quorvancore::SampleOptions>(), false);
}

void ScoutLocalFileConnMgr::_on_ok() {
    // The box as typed, which may differ from the tree's selection.
    const QString path = selected_key_widget_mgr->selected_key();
    // Only loading asks whether the application can open the file; a save target may have any
    // name. A file handed to the desktop yields no result, so the explorer is not told of an ok.
    if (explore2_task->load() && !quorvancore::LocalFile::can_app_open(path)) {
        _try_opening_other_file_type(path);
        return;
    }
    confirm_(path, sample_options_widget_mgr->get_selected_sample_options(), true);
}

void ScoutLocalFileConnMgr::_try_opening_other_file_type(const QString& path) {
    try {
        // This check must stay ahead of open_file: handing a program or script to the desktop
        // could run it.
        if (local_file_is_executable(path)) {
            logger.warning(QStringLiteral("Refused to open ") + path +
                           QStringLiteral(" with OS: it is a program"));
            alert_box->warning(
                QStringLiteral("This file was not opened because it is a program or script:\n\n") +
                path);
            return;
        }
        // The opener may give up only after it started; this manager may be gone by then.
        quorvancore::OSHelper::open_file(
            path, guarded(alive_, [this, path](const quorvancore::OSHelper::OpenFailure& failure) {
                logger.warning(QStringLiteral("Issue opening ") + path +
                               QStringLiteral(" with OS: ") + failure.reason);
            }));
    } catch (...) {
        // Every exception ends here as a log entry, so a failed open neither reaches the click
        // handler nor closes the explorer.
        logger.warning(QStringLiteral("Issue opening ") + path + QStringLiteral(" with OS"),
                       {.exc_info = true});
    }
}

} // namespace quorvan::scout
