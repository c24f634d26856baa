// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_relational.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "platform/log_manager.h"
#include "scout/sample_options.h"
#include "scout/scout_common.h"
#include "scout/scout_preview.h"
#include "scout/scout_sample_options.h"
#include "scout/scout_worker_node.h"
#include "scout/ui_form_scout_relational_nav.h"
#include "scout/ui_form_scout_relational_save_nav.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"
#include "sdk/sources/sampling.h"
#include "widgets/common_widgets_highlighters.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpacerItem>
#include <QSplitter>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvan::scout {

using quorvancore::QVNConn;

namespace {

QString lines(std::initializer_list<const char*> parts) {
    QStringList out;
    for (const char* part : parts)
        out << QString::fromUtf8(part);
    return out.join(QLatin1Char('\n'));
}

const QString EIGHT_BLANKS(8, QLatin1Char(' '));
const QString SIXTEEN_BLANKS(16, QLatin1Char(' '));

} // namespace

const QString RelationalSqlTexts::DEFAULT_SAMPLE =
    QStringLiteral("SELECT * FROM TABLE\nLIMIT 1000");
const QString RelationalSqlTexts::ORACLE_SAMPLE =
    QStringLiteral("SELECT * FROM TABLE\nWHERE ROWNUM < 1000");
const QString RelationalSqlTexts::MSSQL_SAMPLE = QStringLiteral("SELECT TOP(1000) * FROM TABLE");
const QString RelationalSqlTexts::SQLITE_SAMPLE = lines(
    {"select artists.Name, albums.Title ", "from artists, albums ",
     "where artists.ArtistId = albums.ArtistId ", "-- and Name ==  'The Lanterns'", "LIMIT 1000"});
const QString RelationalSqlTexts::STANDARD_TABLE_SEARCH =
    lines({"-- You can use the below query to search tables",
           "-- Please consider filtering to limit the result", "        ",
           "select table_schema, table_name from information_schema.tables",
           "-- where table_name like ...", "order by table_schema, table_name", "",
           "-- You can also search for views ",
           "-- select table_schema, table_name from information_schema.views",
           "-- where table_name like ...", "-- order by table_schema, table_name"});
const QString RelationalSqlTexts::SQLITE_TABLE_SEARCH =
    lines({"-- You can use the below query to search tables", "                ",
           "SELECT name FROM sqlite_schema", "WHERE type = 'table' and name NOT LIKE 'sqlite_%'",
           "-- AND name like ..."});
const QString RelationalSqlTexts::REDSHIFT_TABLE_SEARCH =
    lines({"-- You can use the below query to search tables",
           "-- Please consider filtering to limit the result", "                ",
           "select distinct schemaname, tablename", "from pg_table_def",
           "-- where tablename like ...", "order by schemaname, tablename"});
const QString RelationalSqlTexts::ORACLE_TABLE_SEARCH =
    lines({"-- You can use the below query to lists all tables and views accessible to the current "
           "user ",
           "-- Please consider filtering by owner or name to limit the result", "",
           "SELECT 'Table' as TYPE, OWNER, TABLE_NAME as NAME ", "FROM ALL_TABLES",
           "WHERE ROWNUM < 100", "-- AND LOWER(TABLE_NAME) like ...",
           "-- AND LOWER(OWNER) like ...", "UNION ALL", "SELECT 'View', OWNER, VIEW_NAME",
           "FROM ALL_VIEWS", "WHERE ROWNUM < 100", "-- AND LOWER(VIEW_NAME) like ...",
           "-- AND LOWER(OWNER) like ...", "ORDER BY TYPE, OWNER, NAME ASC"});
const QString RelationalSqlTexts::DB2_TABLE_SEARCH =
    lines({"-- You can use the below query to search tables",
           "-- Please consider filtering to limit the result", "                ",
           "select tab.tabschema as schema_name,", "    tab.tabname as table_name",
           "from syscat.tables tab", "where tab.type = 'T' and tab.tabschema not like 'SYS%'",
           "-- and tab.tabname like ...", "order by tab.tabschema, tab.tabname"});
const QString RelationalSqlTexts::TERADATA_TABLE_SEARCH =
    lines({"-- You can use the below query to search tables",
           "-- Please consider filtering to limit the result", "                ",
           "SELECT  DatabaseName, TableName", "FROM    DBC.TablesV", "WHERE   TableKind = 'T'",
           "-- AND TableName like ...", "ORDER BY DatabaseName, TableName"});
const QString RelationalSqlTexts::HANA_TABLE_SEARCH =
    lines({"-- You can use the below query to search tables",
           "-- Please consider filtering to limit the result", "", "select * from tables"});
const QString RelationalSqlTexts::NO_TABLE_SEARCH =
    QStringLiteral("-- No table search query exists for this connection type");

QString RelationalSqlTexts::sample_sql(const DefinedConnectionPtr& conn) {
    if (!conn)
        return DEFAULT_SAMPLE;
    if (!conn->conn_conf())
        throw quorvancore::AssertionError(QString());
    switch (conn->conn_conf()->conn_type()) {
    case QVNConn::SQLITE:
        return SQLITE_SAMPLE;
    case QVNConn::ORACLE:
        return ORACLE_SAMPLE;
    case QVNConn::MSSQL:
        return MSSQL_SAMPLE;
    default:
        return DEFAULT_SAMPLE;
    }
}

std::optional<QString> RelationalSqlTexts::table_search_sql(const DefinedConnectionPtr& conn) {
    if (!conn || !conn->conn_conf())
        return std::nullopt;
    switch (conn->conn_conf()->conn_type()) {
    case QVNConn::POSTGRESQL:
    case QVNConn::MYSQL:
    case QVNConn::SNOWFLAKE:
    case QVNConn::COCKROACHDB:
    case QVNConn::TRINO:
    case QVNConn::MSSQL:
    case QVNConn::CLOUDERA:
        return STANDARD_TABLE_SEARCH;
    case QVNConn::SQLITE:
        return SQLITE_TABLE_SEARCH;
    case QVNConn::REDSHIFT:
        return REDSHIFT_TABLE_SEARCH;
    case QVNConn::ORACLE:
        return ORACLE_TABLE_SEARCH;
    case QVNConn::DB2:
        return DB2_TABLE_SEARCH;
    case QVNConn::TERADATA:
        return TERADATA_TABLE_SEARCH;
    case QVNConn::HANA:
        return HANA_TABLE_SEARCH;
    default:
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------
// SQL query panel

ScoutRelationalConnNavWidget::ScoutRelationalConnNavWidget(QWidget* parent,
                                                           Explore2TaskPtr explore2_task_,
                                                           ScoutWebsClientMgrPtr webs_client_mgr_,
                                                           DefinedConnectionPtr conn_)
    : ScoutConnNavBaseWidget(parent, std::move(explore2_task_), std::move(webs_client_mgr_),
                             std::move(conn_)),
      alert_box(std::make_unique<AlertBox>(this)), events(new ScoutRelationalConnNavWidgetEvents()),
      ui(std::make_unique<Ui::Form_scout_relational_nav_widget>()) {
    events->setParent(this);
    ui->setupUi(this);
    _register_events();
    _setup_view();
}

ScoutRelationalConnNavWidget::~ScoutRelationalConnNavWidget() = default;

QString ScoutRelationalConnNavWidget::current_sql() const {
    return ui->sql_query_text_edit->toPlainText();
}

QString ScoutRelationalConnNavWidget::_get_sample_sql() const {
    return RelationalSqlTexts::sample_sql(conn);
}

std::optional<QString> ScoutRelationalConnNavWidget::_get_table_search_sql() const {
    return RelationalSqlTexts::table_search_sql(conn);
}

void ScoutRelationalConnNavWidget::_register_events() {
    connect(ui->run_query_button, &QPushButton::clicked, this,
            &ScoutRelationalConnNavWidget::_on_run_query);
    connect(ui->search_tables_button, &QPushButton::clicked, this,
            &ScoutRelationalConnNavWidget::_on_search_tables);
}

void ScoutRelationalConnNavWidget::_setup_view() {
    _setup_sql_query_text_edit();
    if (!_get_table_search_sql())
        ui->search_tables_button->setVisible(false);
}

void ScoutRelationalConnNavWidget::_setup_sql_query_text_edit() {
    QFont font;
    font.setPointSize(font.pointSize() + 1);
    ui->sql_query_text_edit->setFont(font);
    // A child of the document: it lives exactly as long as the editor's text.
    highlighter = new QVNSQLHighlighter(ui->sql_query_text_edit->document());
    ui->sql_query_text_edit->setPlainText(_get_sample_sql());
}

void ScoutRelationalConnNavWidget::_on_run_query() {
    events->on_run_query(current_sql());
    if (events->connected_count() <= 0)
        alert_box->information(NO_WORKER_MSG);
}

void ScoutRelationalConnNavWidget::_on_search_tables() {
    const std::optional<QString> table_search_sql = _get_table_search_sql();
    const QString text = current_sql();
    if (table_search_sql && text == *table_search_sql) {
        alert_box->information(UPDATE_QUERY_MSG);
        return;
    }
    if (text != _get_sample_sql()) {
        const std::optional<QMessageBox::StandardButton> reply =
            alert_box->question(REMOVE_QUERY_MSG, {.title = REMOVE_QUERY_TITLE,
                                                   .buttons = QMessageBox::Yes | QMessageBox::No,
                                                   .default_button = QMessageBox::Yes});
        if (reply != QMessageBox::Yes)
            return;
    }
    ui->sql_query_text_edit->setPlainText(table_search_sql && !table_search_sql->isEmpty()
                                              ? *table_search_sql
                                              : RelationalSqlTexts::NO_TABLE_SEARCH);
}

// ---------------------------------------------------------------------------------------------
// Write-target panel

ScoutRelationalConnSaveNavWidget::ScoutRelationalConnSaveNavWidget(QWidget* parent,
                                                                   Explore2TaskPtr explore2_task_)
    : ScoutConnNavBaseWidget(parent, std::move(explore2_task_)),
      ui(std::make_unique<Ui::Form_scout_relational_save_nav_widget>()) {
    ui->setupUi(this);
    _register_events();
    _setup_view();
}

ScoutRelationalConnSaveNavWidget::~ScoutRelationalConnSaveNavWidget() = default;

QString ScoutRelationalConnSaveNavWidget::target_table_name() const {
    return ui->destination_table_name_line_edit->text();
}

std::optional<QString> ScoutRelationalConnSaveNavWidget::target_schema() const {
    const QString text = ui->destination_schema_line_edit->text();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString ScoutRelationalConnSaveNavWidget::target_table_if_exists() const {
    return ui->destination_table_if_exixts_combo->currentData().toString();
}

namespace {

bool all_digits(const QString& text) {
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
}

} // namespace

std::optional<qint64> ScoutRelationalConnSaveNavWidget::chunk_size() const {
    const QString text = ui->chunk_size_line_edit->text();
    if (!all_digits(text))
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

void ScoutRelationalConnSaveNavWidget::_register_events() {
    connect(ui->chunk_size_line_edit, &QLineEdit::textChanged, this,
            &ScoutRelationalConnSaveNavWidget::_on_chunk_size_value_changed);
}

void ScoutRelationalConnSaveNavWidget::_setup_view() {
    _setup_if_exists_combo();
    ui->destination_table_name_line_edit->setText(
        QStringLiteral("table_") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd_HHmmss")));
}

void ScoutRelationalConnSaveNavWidget::_setup_if_exists_combo() {
    QComboBox* combo = ui->destination_table_if_exixts_combo;
    combo->clear();
    for (const QString& rule : IF_EXISTS_RULES)
        combo->addItem(rule, rule);
    combo->setCurrentIndex(1);
}

void ScoutRelationalConnSaveNavWidget::_on_chunk_size_value_changed() {
    const QString text = ui->chunk_size_line_edit->text();
    if (text.isEmpty() || all_digits(text))
        return;
    ui->chunk_size_line_edit->clear();
}

// ---------------------------------------------------------------------------------------------
// The source's panel

ScoutRelationalConnWidget::ScoutRelationalConnWidget(QWidget* parent,
                                                     Explore2TaskPtr explore2_task_,
                                                     ScoutWebsClientMgrPtr webs_client_mgr_,
                                                     DefinedConnectionPtr conn_)
    : ScoutConnBaseWidget(parent, std::move(explore2_task_), std::move(webs_client_mgr_),
                          std::move(conn_)) {}

void ScoutRelationalConnWidget::create_widgets() {
    wn_widget = new ScoutWorkerNodeWidget(this);
    conn_vl->addWidget(wn_widget);
    create_navigation_widgets(conn_splitter);
    preview_widget = new ScoutPreviewWidget(conn_splitter);
    conn_vl->addWidget(conn_splitter);
    conn_splitter->setSizes({SPLITTER_PANE_SIZE, SPLITTER_PANE_SIZE});
    auto* bottom_hl = new QHBoxLayout();
    bottom_hl->setObjectName(QStringLiteral("bottom_hl"));
    sample_options_widget =
        new SampleOptionsWidget(this, {}, node(), conn ? conn->conn_conf() : nullptr);
    bottom_hl->addWidget(sample_options_widget);
    bottom_hl->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    action_buttons_widget = new ScoutActionButtonsWidget(this);
    bottom_hl->addWidget(action_buttons_widget);
    conn_vl->addLayout(bottom_hl);
}

void ScoutRelationalConnWidget::create_navigation_widgets(QSplitter* parent) {
    if (explore2_task && explore2_task->can_write())
        navigation_widget = new ScoutRelationalConnSaveNavWidget(parent, explore2_task);
    else
        navigation_widget =
            new ScoutRelationalConnNavWidget(parent, explore2_task, webs_client_mgr, conn);
}

// ---------------------------------------------------------------------------------------------
// The manager

namespace {

std::shared_ptr<quorvancore::RelationalConnConf> relational_copy(const DefinedConnectionPtr& conn) {
    const ConnConfPtr conf = conn ? conn->conn_conf() : nullptr;
    const auto* rel = conf ? conf->as<quorvancore::RelationalConnConf>() : nullptr;
    if (!rel)
        throw quorvancore::AssertionError(QString());
    return std::make_shared<quorvancore::RelationalConnConf>(*rel);
}

} // namespace

ScoutRelationalConnMgr::ScoutRelationalConnMgr(DefinedConnectionPtr conn_,
                                               Explore2TaskPtr explore2_task,
                                               QWidget* conn_holder_widget, CloudNodePtr node_)
    : ScoutConnMgr(conn_, std::move(explore2_task), conn_holder_widget, std::move(node_)),
      relational_conn_conf(relational_copy(conn_)), preview_conn_conf(relational_copy(conn_)) {
    scout_tree_type = ScoutTree::DATA_CONNECTION;
}

ScoutRelationalConnMgr::~ScoutRelationalConnMgr() {
    // The managers point into the panel, which the base deletes after this body.
    wn_mgr.reset();
    preview_widget_mgr.reset();
    sample_options_widget_mgr.reset();
    action_buttons_widget_mgr.reset();
}

ScoutConnBaseWidget* ScoutRelationalConnMgr::create_conn_widget() {
    auto* panel = ScoutConnBaseWidget::create<ScoutRelationalConnWidget>(
        conn_holder_widget.data(), explore2_task, webs_client_mgr, conn);
    // The strip's controller is made once the panel exists; its first refill binds the source
    // to the preselected worker before the construction ends.
    conn_widget = panel;
    if (!CloudAppManagerFactory::find_singleton()) {
        // Without the window's worker manager there is no worker list to follow; the source
        // keeps the worker it was given, if any.
        logger.warning(QStringLiteral("No worker manager: the relational source's worker strip "
                                      "stays empty"));
        return panel;
    }
    try {
        wn_mgr =
            std::make_unique<ScoutWorkerNodeMgr>(panel->wn_widget, region, conn, explore2_task);
        worker_changed_ = panel->wn_widget->events->connect_worker_node_changed(
            &context_, [this] { _on_worker_node_changed(); });
        wn_mgr->initialize();
    } catch (...) {
        wn_mgr.reset();
        conn_widget = nullptr;
        panel->setParent(nullptr);
        delete panel;
        throw;
    }
    return panel;
}

ScoutRelationalConnWidget* ScoutRelationalConnMgr::relational_widget() const {
    return qobject_cast<ScoutRelationalConnWidget*>(conn_widget.data());
}

bool ScoutRelationalConnMgr::save_mode() const {
    return explore2_task && explore2_task->can_write();
}

void ScoutRelationalConnMgr::on_display() {
    show_panel_();
    if (wn_mgr)
        wn_mgr->on_display();
}

void ScoutRelationalConnMgr::refresh() {
    logger.debug(QStringLiteral("Refresh Started for ScoutRelationalConnMgr"));
    if (preview_widget_mgr)
        preview_widget_mgr->refresh();
    logger.debug(QStringLiteral("Refresh Finished for ScoutRelationalConnMgr"));
    if (action_buttons_widget_mgr) {
        if (save_mode())
            action_buttons_widget_mgr->show();
        else
            action_buttons_widget_mgr->hide();
    }
}

bool ScoutRelationalConnMgr::can_install_driver() const {
    return conn->conn_conf()->conn_type().is_extension();
}

void ScoutRelationalConnMgr::on_install_driver() {
    if (!can_install_driver())
        return;
    const QString kind = conn->conn_conf()->conn_type().name().toLower();
    notifier.show_status_bar(QStringLiteral("Starting to install ") + kind +
                             QStringLiteral(" driver."));
    _start_run_script_thread(INSTALLER_PATH.arg(kind), false);
}

void ScoutRelationalConnMgr::_create_managers() {
    ScoutConnBaseWidget* panel = conn_widget.data();
    preview_widget_mgr =
        std::make_unique<ScoutCloudPreviewWidgetMgr>(panel->preview_widget, webs_client_mgr);
    sample_options_widget_mgr =
        std::make_unique<ScoutSampleOptionsWidgetMgr>(panel->sample_options_widget);
    action_buttons_widget_mgr =
        std::make_unique<ScoutActionButtonsWidgetMgr>(panel->action_buttons_widget, explore2_task);
}

void ScoutRelationalConnMgr::_register_events() {
    ScoutConnBaseWidget* panel = conn_widget.data();
    if (!panel)
        return;
    worker_changed_ = panel->wn_widget->events->connect_worker_node_changed(
        &context_, [this] { _on_worker_node_changed(); });
    ok_ = panel->action_buttons_widget->events->connect_ok(&context_, [this] { _on_ok(); });
    cancel_ =
        panel->action_buttons_widget->events->connect_cancel(&context_, [this] { _on_cancel(); });
    if (auto* nav = qobject_cast<ScoutRelationalConnNavWidget*>(panel->navigation_widget))
        run_query_ = nav->events->connect_run_query(
            &context_, [this](const QString& query_text) { _on_run_query(query_text); });
    if (preview_widget_mgr)
        preview_ready_ = preview_widget_mgr->events->connect_preview_ready(
            &context_,
            [this](bool has_df, std::optional<QString> key, std::optional<qint64> sample_rows,
                   std::optional<qint64> total_rows, std::optional<qint64> total_size_in_bytes) {
                _on_preview_ready(has_df, key, sample_rows, total_rows, total_size_in_bytes);
            });
}

void ScoutRelationalConnMgr::_un_register_events() {
    ScoutConnBaseWidget* panel = conn_widget.data();
    if (panel) {
        panel->wn_widget->events->disconnect_worker_node_changed(worker_changed_);
        panel->action_buttons_widget->events->disconnect_ok(ok_);
        panel->action_buttons_widget->events->disconnect_cancel(cancel_);
        if (auto* nav = qobject_cast<ScoutRelationalConnNavWidget*>(panel->navigation_widget))
            nav->events->disconnect_run_query(run_query_);
    }
    if (preview_widget_mgr)
        preview_widget_mgr->events->disconnect_preview_ready(preview_ready_);
    worker_changed_ = ok_ = cancel_ = run_query_ = preview_ready_ = {};
    if (wn_mgr && !changing_worker_)
        wn_mgr->un_register_events();
}

void ScoutRelationalConnMgr::_on_worker_node_changed() {
    const CloudNodePtr chosen = wn_mgr ? wn_mgr->get_current_node() : nullptr;
    if (!chosen)
        return;
    if (node && node->uuid() == chosen->uuid())
        return;
    {
        changing_worker_ = true;
        const auto reset = qScopeGuard([this] { changing_worker_ = false; });
        delete_async();
    }
    node = chosen;
    webs_client_mgr = std::make_shared<ScoutWebsClientMgr>(node);
    _create_managers();
    _register_events();
    if (preview_widget_mgr)
        preview_widget_mgr->disable();
    if (action_buttons_widget_mgr)
        action_buttons_widget_mgr->show();
    _update_conn_conf();
    if (!sample_options_widget_mgr)
        return;
    if (save_mode()) {
        sample_options_widget_mgr->hide();
    } else {
        sample_options_widget_mgr->show_default();
        sample_options_widget_mgr->update_node(node);
    }
}

void ScoutRelationalConnMgr::_update_conn_conf_with_query_text(const QString& query_text) {
    relational_conn_conf->sql_query = query_text;
    preview_conn_conf->sql_query = query_text;
}

void ScoutRelationalConnMgr::_update_conn_conf() {
    ScoutConnBaseWidget* panel = conn_widget.data();
    if (!panel)
        return;
    if (auto* nav = qobject_cast<ScoutRelationalConnNavWidget*>(panel->navigation_widget)) {
        _update_conn_conf_with_query_text(nav->current_sql());
    } else if (auto* save =
                   qobject_cast<ScoutRelationalConnSaveNavWidget*>(panel->navigation_widget)) {
        relational_conn_conf->target_table_name = save->target_table_name();
        relational_conn_conf->target_schema = save->target_schema();
    }
}

void ScoutRelationalConnMgr::_on_run_query(const QString& query_text) {
    _update_conn_conf_with_query_text(query_text);
    if (action_buttons_widget_mgr)
        action_buttons_widget_mgr->show();
    const bool started =
        preview_widget_mgr && preview_widget_mgr->start_preview(preview_conn_conf, std::nullopt,
                                                                true, RUN_QUERY_ERROR_MSG);
    if (!started && sample_options_widget_mgr)
        sample_options_widget_mgr->hide();
}

void ScoutRelationalConnMgr::_on_preview_ready(bool has_df, const std::optional<QString>& key,
                                               std::optional<qint64> sample_rows,
                                               std::optional<qint64> total_rows,
                                               std::optional<qint64> total_size_in_bytes) {
    Q_UNUSED(key)
    const auto text = [](const std::optional<qint64>& v) {
        return v ? QString::number(*v) : QStringLiteral("None");
    };
    logger.debug(QStringLiteral("Worker _on_review_ready - has_df : ") +
                 (has_df ? QStringLiteral("True") : QStringLiteral("False")) +
                 QStringLiteral(" - sample_rows: ") + text(sample_rows) +
                 QStringLiteral(" - total_rows : ") + text(total_rows) +
                 QStringLiteral(" - total_size_in_bytes: ") + text(total_size_in_bytes));
    if (!sample_options_widget_mgr)
        return;
    if (!has_df || save_mode()) {
        sample_options_widget_mgr->hide();
        return;
    }
    // The preview reads only its first page: its row count is no sample size. The sizes are the
    // whole result's rows, up to the usual defaults, so OK reads what the summary announces.
    quorvancore::SampleOptionsInit init{.total_rows = total_rows};
    if (total_size_in_bytes)
        init.total_size_in_bytes = double(*total_size_in_bytes);
    if (total_rows && *total_rows > 0) {
        init.sample_size_app =
            std::min(*total_rows, quorvancore::CoreDef::SAMPLING_SIZE_DEFAULT_APP);
        init.sample_size_worker =
            std::min(*total_rows, quorvancore::CoreDef::SAMPLING_SIZE_DEFAULT_WORKER);
    } else {
        init.sample_size_app = sample_rows;
        init.sample_size_worker = sample_rows;
    }
    sample_options_widget_mgr->show(std::make_shared<quorvancore::SampleOptions>(init));
}

void ScoutRelationalConnMgr::_on_ok() {
    ScoutConnBaseWidget* panel = conn_widget.data();
    if (!panel)
        throw quorvancore::AssertionError(QString());
    if (save_mode()) {
        auto* save = qobject_cast<ScoutRelationalConnSaveNavWidget*>(panel->navigation_widget);
        if (!save)
            throw quorvancore::AssertionError(QString());
        const QString name = save->target_table_name();
        if (name.isEmpty()) {
            alert_box->error(NO_TABLE_NAME_MSG, {.user_error = true});
            return;
        }
        relational_conn_conf->target_table_name = name;
        relational_conn_conf->target_schema = save->target_schema();
        relational_conn_conf->set_target_table_if_exists(save->target_table_if_exists());
        relational_conn_conf->chunk_size = save->chunk_size();
        explore2_result = std::make_shared<Explore2Result>(relational_conn_conf->clone(), region,
                                                           Explore2ResultOptions{.node = node});
    } else {
        if (panel->navigation_widget)
            _update_conn_conf();
        if (!sample_options_widget_mgr)
            throw quorvancore::AssertionError(QString());
        const SampleOptionsPtr opts = sample_options_widget_mgr->get_selected_sample_options();
        if (!opts)
            throw quorvancore::AssertionError(QString());
        opts->update_conn_conf(relational_conn_conf);
        explore2_result = std::make_shared<Explore2Result>(
            relational_conn_conf->clone(), region,
            Explore2ResultOptions{
                .node = node, .eng_conf = opts->create_eng_conf(), .sample_options = opts});
    }
    if (events)
        events->on_connection_ok(this);
}

void ScoutRelationalConnMgr::_on_cancel() {
    if (events)
        events->on_connection_cancel(this);
}

} // namespace quorvan::scout
