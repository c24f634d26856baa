// SPDX-License-Identifier: GPL-3.0-or-later
// A saved relational database connection, browsed through a worker of its region: the SQL
// query panel (load mode) with its sample and table-search texts by database kind, the
// write-target panel (save mode), the source's panel and its manager.
#pragma once

#include "foundation/event_hub_macros.h"
#include "scout/scout_conn_base.h"
#include "scout/scout_conn_base_widget.h"
#include "scout/scout_nav_base.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class Form_scout_relational_nav_widget;
class Form_scout_relational_save_nav_widget;
} // namespace Ui

namespace quorvancore {
class RelationalConnConf;
}

namespace quorvan {
class AlertBox;
class QVNSQLHighlighter;
} // namespace quorvan

namespace quorvan::scout {

class ScoutActionButtonsWidgetMgr;
class ScoutCloudPreviewWidgetMgr;
class ScoutSampleOptionsWidgetMgr;
class ScoutWorkerNodeMgr;

// The texts the SQL query panel offers by database kind. They are fixed: nothing is ever put
// into them; the user replaces TABLE or uncomments a filter.
struct RelationalSqlTexts {
    static const QString DEFAULT_SAMPLE;
    static const QString ORACLE_SAMPLE;
    static const QString MSSQL_SAMPLE;
    static const QString SQLITE_SAMPLE;
    static const QString STANDARD_TABLE_SEARCH;
    static const QString SQLITE_TABLE_SEARCH;
    static const QString REDSHIFT_TABLE_SEARCH;
    static const QString ORACLE_TABLE_SEARCH;
    static const QString DB2_TABLE_SEARCH;
    static const QString TERADATA_TABLE_SEARCH;
    static const QString HANA_TABLE_SEARCH;
    static const QString NO_TABLE_SEARCH;

    // Without a connection: the default sample. A connection without settings throws
    // AssertionError.
    static QString sample_sql(const DefinedConnectionPtr& conn);
    // None for kinds without a catalogue query (and without a connection).
    static std::optional<QString> table_search_sql(const DefinedConnectionPtr& conn);
};

#define QVN_SCOUT_RELATIONAL_NAV_EVENTS(EVENT, EVENT_IGNORING_MORE, OWN_CONNECTOR)                 \
    EVENT(run_query, (const QString& query_text), (query_text))

// The SQL query panel's run-query signal and the number of handlers listening to it.
class ScoutRelationalConnNavWidgetEvents : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QString& query_text)>;

    ScoutRelationalConnNavWidgetEvents() = default;

    QVN_EVENTS_MEMBERS(QVN_SCOUT_RELATIONAL_NAV_EVENTS)
    // Handlers connected and still connected (a connection also ends with its context).
    int connected_count() const { return receivers(SIGNAL(_on_run_query(QString))); }
Q_SIGNALS:
    QVN_EVENTS_SIGNALS(QVN_SCOUT_RELATIONAL_NAV_EVENTS)
};

// Load mode's navigation: an SQL editor that starts with the kind's sample query, "Run Query"
// (hands the editor's text to the listeners) and "Search Tables" (puts the kind's catalogue
// query into the editor).
class ScoutRelationalConnNavWidget : public ScoutConnNavBaseWidget {
    Q_OBJECT
public:
    static inline const QString NO_WORKER_MSG =
        QStringLiteral("Please select a Worker (upper right) to run queries.");
    static inline const QString UPDATE_QUERY_MSG =
        QStringLiteral("Please update the query to filter (optional, but recommended) and click "
                       "the 'Run Query' button to view the result.");
    static inline const QString REMOVE_QUERY_MSG =
        QStringLiteral("You made some changes to the SQL query and searching for tables will "
                       "remove it.\n\nContinue to remove existing SQL query?");
    static inline const QString REMOVE_QUERY_TITLE = QStringLiteral("Remove current Query");

    ScoutRelationalConnNavWidget(QWidget* parent, Explore2TaskPtr explore2_task,
                                 ScoutWebsClientMgrPtr webs_client_mgr = {},
                                 DefinedConnectionPtr conn = {});
    ~ScoutRelationalConnNavWidget() override;

    // The editor's whole text, untrimmed.
    QString current_sql() const;

    QString _get_sample_sql() const;
    std::optional<QString> _get_table_search_sql() const;
    void _on_run_query();
    void _on_search_tables();

    const std::unique_ptr<AlertBox> alert_box;
    ScoutRelationalConnNavWidgetEvents* const events;
    QPointer<QVNSQLHighlighter> highlighter;

private:
    // Tests reach the form through it.
    friend struct ScoutRelationalConnNavWidgetProbe;

    const std::unique_ptr<Ui::Form_scout_relational_nav_widget> ui;

    void _register_events();
    void _setup_view();
    void _setup_sql_query_text_edit();
};

// Save mode's navigation: the target schema and table, the rule for an existing table and the
// rows per write chunk. It only collects the values.
class ScoutRelationalConnSaveNavWidget : public ScoutConnNavBaseWidget {
    Q_OBJECT
public:
    static inline const QStringList IF_EXISTS_RULES = {
        QStringLiteral("fail"), QStringLiteral("replace"), QStringLiteral("append")};

    ScoutRelationalConnSaveNavWidget(QWidget* parent, Explore2TaskPtr explore2_task);
    ~ScoutRelationalConnSaveNavWidget() override;

    // As typed, untrimmed; may be empty.
    QString target_table_name() const;
    // None when empty; otherwise untrimmed.
    std::optional<QString> target_schema() const;
    QString target_table_if_exists() const;
    // None when empty (or too long for a 64-bit number; the field holds digits only).
    std::optional<qint64> chunk_size() const;

private:
    // Tests reach the form through it.
    friend struct ScoutRelationalConnSaveNavWidgetProbe;

    const std::unique_ptr<Ui::Form_scout_relational_save_nav_widget> ui;

    void _register_events();
    void _setup_view();
    void _setup_if_exists_combo();
    void _on_chunk_size_value_changed();
};

// The source's panel: the worker strip, the navigation part over the preview, and a bottom row
// with the sampling summary and the OK/Cancel box. It has no selected-key box.
class ScoutRelationalConnWidget : public ScoutConnBaseWidget {
    Q_OBJECT
public:
    ScoutRelationalConnWidget(QWidget* parent, Explore2TaskPtr explore2_task,
                              ScoutWebsClientMgrPtr webs_client_mgr = {},
                              DefinedConnectionPtr conn = {});

protected:
    void create_widgets() override;
    void create_navigation_widgets(QSplitter* parent) override;
};

class ScoutRelationalConnMgr : public ScoutConnMgr {
public:
    static inline const QString RUN_QUERY_ERROR_MSG =
        QStringLiteral("Could not run SQL.\n\nPlease check your SQL statement and try again.");
    static inline const QString NO_TABLE_NAME_MSG =
        QStringLiteral("Please provide a table name to write");
    static inline const QString INSTALLER_PATH =
        QStringLiteral("/home/ubuntu/quorvan/installers/install_%1_driver.sh");

    // Throws AssertionError unless the connection's settings are relational.
    ScoutRelationalConnMgr(DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
                           QWidget* conn_holder_widget, CloudNodePtr node = {});
    ~ScoutRelationalConnMgr() override;

    ScoutConnBaseWidget* create_conn_widget() override;
    void on_display() override;
    void refresh() override;
    void _un_register_events() override;
    // Extension kinds install their driver on the worker.
    bool can_install_driver() const override;
    void on_install_driver() override;

    void _on_worker_node_changed();
    void _on_run_query(const QString& query_text);
    void _on_preview_ready(bool has_df, const std::optional<QString>& key,
                           std::optional<qint64> sample_rows, std::optional<qint64> total_rows,
                           std::optional<qint64> total_size_in_bytes);
    void _on_ok();
    void _on_cancel();

    ScoutRelationalConnWidget* relational_widget() const;
    bool save_mode() const;

    // The settings handed back on OK, and the copy previews are run with.
    const std::shared_ptr<quorvancore::RelationalConnConf> relational_conn_conf;
    const std::shared_ptr<quorvancore::RelationalConnConf> preview_conn_conf;
    std::unique_ptr<ScoutWorkerNodeMgr> wn_mgr;
    std::unique_ptr<ScoutCloudPreviewWidgetMgr> preview_widget_mgr;
    std::unique_ptr<ScoutSampleOptionsWidgetMgr> sample_options_widget_mgr;
    std::unique_ptr<ScoutActionButtonsWidgetMgr> action_buttons_widget_mgr;

private:
    void _create_managers();
    void _register_events();
    void _update_conn_conf_with_query_text(const QString& query_text);
    void _update_conn_conf();

    // Connections end with this object; QObject::disconnect of an ended one is harmless.
    QObject context_;
    QMetaObject::Connection worker_changed_;
    QMetaObject::Connection ok_;
    QMetaObject::Connection cancel_;
    QMetaObject::Connection run_query_;
    QMetaObject::Connection preview_ready_;
    // Set while a worker change tears down the previous worker's parts: the strip's controller
    // keeps following the region's workers then (only the source's removal stops it).
    bool changing_worker_ = false;
};

} // namespace quorvan::scout
