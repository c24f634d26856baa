// SPDX-License-Identifier: GPL-3.0-or-later
// The relational source against real databases: a PostgreSQL 15 and a MariaDB server started by
// the test (each with a 5,000-row table in its own schema) and the worker's SQLite sample, read
// through a worker launched by a real region on loopback. Load mode: the kind's sample, Search
// Tables and Run Query, a query previewed as 1,000 of 5,000 rows that opens whole, a bad query.
// Save mode: the if-exists rules, schema and chunk size read back with each server's own
// client, and hostile table names. A kind without a driver, a SQLite file outside the home, and
// a worker change after which the strip still follows the region.
#include "support/db_fixture.h"
#include "support/job_runner.h"
#include "support/qvn_test_gui.h"
#include "support/region_desktop_fixture.h"
#include "support/region_fixture.h"
#include "support/scout_form_probe.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "scout/sample_options.h"
#include "scout/scout_common.h"
#include "scout/scout_preview.h"
#include "scout/scout_relational.h"
#include "scout/scout_worker_node.h"
#include "scout/ui_form_scout_preview_widget.h"
#include "scout/ui_form_scout_relational_nav.h"
#include "scout/ui_form_scout_relational_save_nav.h"
#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/sources/defined_conn.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "widgets/common_widgets_statusbar.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTextEdit>

using namespace quorvan;
using namespace quorvan::scout;
using qvn_test::DbServerFixture;
using qvn_test::DbServerKind;
using qvn_test::ModalCloser;
using qvn_test::RegionFixture;

// A case of a kind whose server the suite started: skipped only when the server's programs are
// not installed (scripts/install-deps installs them), failed when the server stopped meanwhile.
#define QVN_NEED_SERVER(kind)                                                                      \
    do {                                                                                           \
        if (const QString qvn_missing = missing_for(kind); !qvn_missing.isEmpty())                 \
            QSKIP(qPrintable(QStringLiteral("not installed: ") + qvn_missing));                    \
        QVERIFY2(up(kind), "the database server stopped during the suite");                        \
    } while (false)

namespace {

// One minute is the limit for each wait on a preview, a message box or the worker list. A wait
// ends as soon as its condition holds, so the large value costs time only when something goes
// wrong.
constexpr int WAIT_MSEC = 60000;

// What the boxes said.
QStringList said(const ModalCloser& closer) {
    QStringList out;
    // The newline is added even when a box has no detailed text, so a plain box gives its text
    // plus a trailing newline. The unbound-source case compares against exactly that form.
    for (const auto& seen : closer.seen)
        out << seen.text + QLatin1Char('\n') + seen.detailed_text;
    return out;
}

// Doubles each single quote and wraps the result, so o'hara becomes 'o''hara'. Backslashes pass
// through as they are, and MariaDB by default reads them as escapes, so keep them out of the names
// given here. The inner QString is a copy because replace() changes the string it is called on.
QString sql_literal(const QString& text) {
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) +
           QLatin1Char('\'');
}

// Finds the column by its exact header text and returns its cells from top to bottom. The list is
// empty for a null model or an unknown header. Two columns of the same model give lists whose
// indexes match row by row, which the table search check relies on.
QStringList column_values(QAbstractItemModel* model, const QString& column) {
    QStringList out;
    if (!model)
        return out;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (model->headerData(c, Qt::Horizontal).toString() != column)
            continue;
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->index(r, c).data().toString();
    }
    return out;
}

// One opened source: its holder window and manager, and what its preview announced.
struct Source {
    // Members are destroyed in reverse order, so the manager goes before the holder whose address
    // open() gave it. Keep holder declared first.
    QWidget holder;
    std::unique_ptr<ScoutRelationalConnMgr> mgr;
    // Raised by the callback that open() connects. It stays 0 when the manager refuses the input,
    // so a case can tell a click on OK from an accepted OK.
    int ok = 0;

    ScoutRelationalConnWidget* panel() const { return mgr->relational_widget(); }
    // nav() is for a source opened to load, save_nav() for one opened to save. Both cast the same
    // navigation widget, and qobject_cast gives null if it is of another class, so the caller must
    // pick the one that fits the mode.
    ScoutRelationalConnNavWidget* nav() const {
        return qobject_cast<ScoutRelationalConnNavWidget*>(panel()->navigation_widget);
    }
    ScoutRelationalConnSaveNavWidget* save_nav() const {
        return qobject_cast<ScoutRelationalConnSaveNavWidget*>(panel()->navigation_widget);
    }
    // Asked of the table view at each call, so a model set by a later preview is picked up. Fetch
    // it again after a query instead of keeping the pointer.
    QAbstractItemModel* preview_model() const {
        return form_of(*panel()->preview_widget).table_view->model();
    }
    // A real click takes the same signal path as the user's. Callers read ok and explore2_result
    // straight afterwards, so the manager has to handle the click before this returns.
    void click_ok() const {
        QTest::mouseClick(
            panel()
                ->action_buttons_widget->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))
                ->button(QDialogButtonBox::Ok),
            Qt::LeftButton);
    }
    // Runs the editor's text and waits for the preview's announcement.
    bool run_query(const QString& sql, bool* has_df = nullptr,
                   std::optional<qint64>* sample_rows = nullptr,
                   std::optional<qint64>* total_rows = nullptr) {
        form_of(*nav()).sql_query_text_edit->setPlainText(sql);
        return run_editor(has_df, sample_rows, total_rows);
    }
    // The return value says only that the announcement came in time. A query that failed still
    // returns true and reports false through has_df. The source must already be bound to a worker,
    // because the spy needs the preview manager that comes with it.
    bool run_editor(bool* has_df = nullptr, std::optional<qint64>* sample_rows = nullptr,
                    std::optional<qint64>* total_rows = nullptr) {
        // The spy is made before the click, so an announcement sent during the click is caught
        // too. It listens to the current preview manager, which is why each run makes a new one: a
        // change of worker can replace that manager.
        QSignalSpy ready(mgr->preview_widget_mgr->events.get(),
                         &ScoutPreviewWidgetMgrEvents::_on_preview_ready);
        QTest::mouseClick(form_of(*nav()).run_query_button, Qt::LeftButton);
        // wait() looks for a further signal, not one already recorded. Without the isEmpty() test,
        // an announcement that came during the click would be followed by a full minute of waiting
        // and a false failure.
        if (ready.isEmpty() && !ready.wait(WAIT_MSEC))
            return false;
        // Arguments are read by position: 0 is whether there is a data frame, 2 the sample rows
        // and 3 the total rows. If the signal's parameters change order, this still compiles, and
        // value() gives an empty optional for a type that does not fit.
        const QList<QVariant> args = ready.takeFirst();
        if (has_df)
            *has_df = args[0].toBool();
        if (sample_rows)
            *sample_rows = args[2].value<std::optional<qint64>>();
        if (total_rows)
            *total_rows = args[3].value<std::optional<qint64>>();
        return true;
    }
};

} // namespace

// The cases share one region, one worker and two database servers, all started once. Qt Test runs
// the slots in the order they are declared, and tables written by one case stay in the servers for
// the next, so a new case needs table names of its own and must come before the one that ends the
// first worker.
class TestScoutRelationalDb : public QObject {
    Q_OBJECT

    qvn_test::OneWorkerDesktop desk_;
    DbServerFixture pg_{DbServerKind::PostgreSQL};
    DbServerFixture my_{DbServerKind::MariaDB};

    // Null means that the suite runs no server for the kind, as for SQLITE and SNOWFLAKE. The
    // helpers below read null as "needs none", not as an error.
    DbServerFixture* server(const QString& kind) {
        return kind == QLatin1String("POSTGRESQL") ? &pg_
               : kind == QLatin1String("MYSQL")    ? &my_
                                                   : nullptr;
    }

    // A saved connection of the region; SQLite reads `sqlite_path` in the worker's home.
    DefinedConnectionPtr connection(
        const QString& kind,
        const QString& sqlite_path = QStringLiteral("/home/ubuntu/quorvan/samples/music.db")) {
        // Each call builds its own settings object, so a case that changes them does not affect
        // another connection.
        auto conf = std::make_shared<quorvancore::RelationalConnConf>(
            quorvancore::QVNConn::from_value(kind));
        if (DbServerFixture* db = server(kind)) {
            // The port is read here, at the time of the call, so a server has to be started before
            // a connection to it is built.
            conf->fields = {{"host", db->host()},
                            {"port", db->port()},
                            {"database", db->database()},
                            {"username", db->user()},
                            {"password", db->password()}};
        } else if (kind == QLatin1String("SQLITE")) {
            conf->fields = {{"file_path", sqlite_path}};
        } else {
            // SNOWFLAKE comes here. The case without a driver searches the preview text for this
            // password, so the string must stay the same in both places.
            conf->fields = {{"account", QStringLiteral("acme")},
                            {"username", QStringLiteral("ana")},
                            {"password", QStringLiteral("not-used-7f3e")}};
        }
        // The uuid depends on the kind alone: two SQLITE connections with different files both get
        // c-SQLITE. Code that tells connections apart by uuid would take them for the same one.
        return std::make_shared<quorvancore::DefinedConnection>(
            quorvancore::DefinedConnectionInit{.uuid = QStringLiteral("c-") + kind,
                                               .name = kind.toLower(),
                                               .editable = true,
                                               .can_write = true,
                                               .region = desk_.region,
                                               .conn_conf = conf,
                                               .conn_type = conf->conn_type()});
    }

    std::unique_ptr<Source> open(const DefinedConnectionPtr& conn, Explore2Mode mode) {
        auto s = std::make_unique<Source>();
        s->holder.resize(900, 700);
        const QString ok_text =
            mode == Explore2Mode::SAVE ? QStringLiteral("Save") : QStringLiteral("Load");
        s->mgr = ScoutConnMgr::make<ScoutRelationalConnMgr>(
            conn,
            std::make_shared<Explore2Task>(mode, Explore2TaskOptions{.ok_button_text = ok_text}),
            &s->holder, nullptr);
        // The callback keeps a raw pointer to the Source. It stays valid when the unique_ptr is
        // returned, since moving the pointer does not move the object, but the Source itself must
        // not be moved or copied elsewhere.
        s->mgr->events->connect_connection_ok(&s->holder,
                                              [p = s.get()](ScoutConnMgr*) { ++p->ok; });
        s->mgr->conn_widget->resize(900, 700);
        s->mgr->conn_widget->setVisible(true);
        return s;
    }

    // The program a kind's server needs that is not installed; empty when it is (or needs none).
    QString missing_for(const QString& kind) {
        DbServerFixture* db = server(kind);
        return db ? DbServerFixture::missing_program(db->kind()) : QString();
    }
    // Whether a kind's server, started once for the suite, still runs (or needs none).
    bool up(const QString& kind) {
        // A server that was not started because its programs are absent also gives false here.
        // QVN_NEED_SERVER therefore asks missing_for() first, so that such a case is skipped and
        // not failed.
        DbServerFixture* db = server(kind);
        return !db || db->running();
    }

    // A worksheet on the worker holding the sample's twelve albums.
    std::shared_ptr<quorvancore::WorksheetManager> albums_worksheet() {
        auto conf = std::make_shared<quorvancore::RelationalConnConf>(quorvancore::QVNConn::SQLITE);
        conf->fields = {{"file_path", QStringLiteral("/home/ubuntu/quorvan/samples/music.db")}};
        conf->sql_query = QStringLiteral("select AlbumId, Title, ArtistId from albums");
        auto wsm = std::make_shared<quorvancore::WorksheetManager>(
            quorvancore::WorksheetManagerOptions{.node = desk_.worker});
        quorvancore::OPResult load;
        // The lambda writes to a local variable by reference and the next line reads it, so this
        // depends on in_job() returning only after the job has finished. The other uses of
        // in_job() here depend on the same.
        qvn_test::in_job([&] { load = wsm->load(conf); });
        if (!load.success())
            qWarning() << load.msg << load.details;
        // A failed load is logged and given back as null because QVERIFY returns without a value
        // and so cannot be used in a function that returns one. Callers check the pointer with
        // QVERIFY.
        return load.success() ? wsm : nullptr;
    }

    // Writes the worksheet to the target the save panel of `conn` hands back; the outcome.
    quorvancore::OPResult
    save_through_panel(const std::shared_ptr<quorvancore::WorksheetManager>& wsm,
                       const DefinedConnectionPtr& conn, const QString& table,
                       const QString& schema, const QString& rule, const QString& chunk) {
        // Each write opens a new panel, so nothing typed for an earlier write carries over to the
        // next rule.
        auto s = open(conn, Explore2Mode::SAVE);
        ScoutRelationalConnSaveNavWidget* nav = s->save_nav();
        form_of(*nav).destination_table_name_line_edit->setText(table);
        form_of(*nav).destination_schema_line_edit->setText(schema);
        // The rule's place in IF_EXISTS_RULES is used as the combo index, so the combo must list
        // the rules in that same order. An unknown rule gives -1, which clears the selection
        // instead of reporting the mistake.
        form_of(*nav).destination_table_if_exixts_combo->setCurrentIndex(
            ScoutRelationalConnSaveNavWidget::IF_EXISTS_RULES.indexOf(rule));
        // Typed as keys and not set as text, so a validator on the field gets its say. An empty
        // chunk types nothing and leaves the field as the panel set it up.
        QTest::keyClicks(form_of(*nav).chunk_size_line_edit, chunk);
        s->click_ok();
        if (s->ok != 1 || !s->mgr->explore2_result)
            return quorvancore::OPResult::error(QStringLiteral("OK gave no result"));
        auto* result = dynamic_cast<Explore2Result*>(s->mgr->explore2_result.get());
        quorvancore::ExportDataRequest request;
        request.conn_conf = result->conn_conf;
        quorvancore::OPResult r;
        qvn_test::in_job([&] {
            // OK only hands back the target's settings. This request, sent through the client of
            // the worksheet's own worker, does the writing, and its outcome is what the caller
            // checks.
            r = quorvancore::api_manager_glbl().get_op_result(wsm->webs_client(), request);
        });
        return r;
    }

    // Rows of `table` (in `schema`, or the default one) read back with the server's client.
    QString rows_of(const QString& kind, const QString& schema, const QString& table,
                    const QString& sqlite_file) {
        if (DbServerFixture* db = server(kind)) {
            // MariaDB quotes identifiers with a backtick, PostgreSQL with a double quote. ident()
            // doubles the quote character inside the name, so tab`le becomes `tab``le` for MariaDB
            // and "tab`le" for PostgreSQL.
            const QChar q = kind == QLatin1String("MYSQL") ? QLatin1Char('`') : QLatin1Char('"');
            const auto ident = [q](QString name) -> QString {
                return q + name.replace(q, QString(2, q)) + q;
            };
            // Schema and table are quoted one by one so that the dot between them stays a
            // separator. Without a schema the name is left unqualified and the server looks it up
            // in the client's default place.
            const QString where =
                schema.isEmpty() ? QString(ident(table)) : ident(schema) + "." + ident(table);
            return db->query(QStringLiteral("SELECT count(*) FROM ") + where + ';');
        }
        // The schema is not used for SQLite: "main" is its own name for the opened database, so
        // the plain table name finds the same table.
        QProcess sqlite;
        const QString ident = '"' + QString(table).replace('"', QStringLiteral("\"\"")) + '"';
        sqlite.start(QStringLiteral("/usr/bin/sqlite3"),
                     {sqlite_file, QStringLiteral("SELECT count(*) FROM ") + ident + ';'});
        sqlite.waitForFinished(30000);
        // Standard error is joined to the output, so an sqlite3 message such as a missing table
        // shows up in the failed comparison. If the program does not start, the text is empty and
        // cannot match a count.
        return QString::fromUtf8(sqlite.readAllStandardOutput() + sqlite.readAllStandardError())
            .trimmed();
    }

private slots:
    void initTestCase() {
        // Before the worker: it reaches only the loopback ports named for it.
        QList<int> ports;
        // Servers start first because their ports are needed for the worker's list. A server
        // without its programs adds no port, and the suite goes on with the other kinds.
        for (DbServerFixture* db : {&pg_, &my_}) {
            if (!DbServerFixture::missing_program(db->kind()).isEmpty())
                continue; // its cases skip
            // A failure here fails initTestCase, and Qt Test then runs none of the cases. A server
            // that is installed but does not start is thus an error and not a reason to skip.
            QVERIFY2(db->start(), qPrintable(db->error()));
            ports << db->port();
        }
        desk_.region_fixture.allow_worker_ports(ports);
        const QString failed = desk_.set_up();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    void cleanupTestCase() {
        // The desktop and its worker go first, while the servers they may still be connected to
        // are running. stop() is also called on a server that initTestCase left out, so it has to
        // accept one that was not started.
        desk_.tear_down();
        pg_.stop();
        my_.stop();
    }

    void load_mode_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("schema_column"); // of the table search; empty: none
        QTest::addColumn<QString>("name_column");
        QTest::addColumn<QString>("seeded");
        QTest::addColumn<qint64>("total");
        // A trailing comment line must not comment out the count's closing parenthesis.
        const QString orders =
            QStringLiteral("select * from sales.orders where name like 'customer %'\n"
                           "-- every order;\n");
        // The total of 5000 holds only if the LIKE pattern matches every seeded row, so the
        // percent sign in the query has to reach the server as typed and not be taken for a
        // parameter mark on the way.
        QTest::newRow("POSTGRESQL") << "POSTGRESQL" << orders << "table_schema"
                                    << "table_name"
                                    << "orders" << qint64(5000);
        QTest::newRow("MYSQL") << "MYSQL" << orders << "table_schema"
                               << "table_name"
                               << "orders" << qint64(5000);
        // Here the semicolon stands before the comment, so removing a semicolon from the very end
        // of the text is not enough before the query is wrapped for counting. With 12 rows this is
        // also the case where the sample is the whole result.
        QTest::newRow("SQLITE") << "SQLITE"
                                << QStringLiteral("select * from albums; -- all of them") << ""
                                << "name"
                                << "albums" << qint64(12);
    }
    void load_mode() {
        QFETCH(QString, kind);
        QFETCH(QString, query);
        QFETCH(QString, schema_column);
        QFETCH(QString, name_column);
        QFETCH(QString, seeded);
        QFETCH(qint64, total);
        QVN_NEED_SERVER(kind);
        ModalCloser closer;
        const DefinedConnectionPtr conn = connection(kind);
        auto s = open(conn, Explore2Mode::LOAD);
        // Bound to the strip's preselected worker at once.
        QVERIFY(s->mgr->node);
        QCOMPARE(s->mgr->node->uuid(), desk_.worker->uuid());
        // isHidden() reads the widget's own flag and not whether it can be seen on screen, so
        // these checks do not depend on the state of the parent widgets.
        QVERIFY(!s->panel()->action_buttons_widget->isHidden());
        QVERIFY(!s->panel()->sample_options_widget->isHidden());
        QCOMPARE(s->nav()->current_sql(), RelationalSqlTexts::sample_sql(conn));

        // Only SQLite runs the prefilled query; for the other kinds the text comparison above is
        // the whole check. The 12 rows and 2 columns come from the sample database and the sample
        // text together, so a change to either changes these numbers.
        if (kind == QLatin1String("SQLITE")) {
            // The sample runs as it stands on the worker's own sample database.
            bool has_df = false;
            std::optional<qint64> rows;
            QVERIFY(s->run_editor(&has_df, &rows));
            QVERIFY(has_df);
            QCOMPARE(rows, std::optional<qint64>(12));
            QCOMPARE(s->preview_model()->columnCount(), 2);
        }

        QTest::mouseClick(form_of(*s->nav()).search_tables_button, Qt::LeftButton);
        // The search text is dereferenced directly, so a kind added to this table of cases must
        // have a table search.
        QCOMPARE(s->nav()->current_sql(), *RelationalSqlTexts::table_search_sql(conn));
        bool has_df = false;
        QVERIFY(s->run_editor(&has_df));
        QVERIFY2(has_df, qPrintable(said(closer).join('\n')));
        const QStringList names = column_values(s->preview_model(), name_column);
        const QStringList schemas = column_values(s->preview_model(), schema_column);
        // Both lists come from the same model, so one index names the same row in each. The first
        // match counts: a table of the same name listed earlier from another schema would fail the
        // schema check.
        const qsizetype at = names.indexOf(seeded);
        QVERIFY2(at >= 0, qPrintable(names.join(',')));
        if (!schema_column.isEmpty())
            QCOMPARE(schemas.value(at), DbServerFixture::SCHEMA);

        std::optional<qint64> sample_rows, total_rows;
        QVERIFY(s->run_query(query, &has_df, &sample_rows, &total_rows));
        QVERIFY2(has_df, qPrintable(said(closer).join('\n')));
        // For the servers min(5000, 1000) gives 1000 sample rows against a total of 5000; for
        // SQLite min(12, 1000) gives 12, equal to the total. The table must hold as many rows as
        // the announcement says.
        QCOMPARE(sample_rows, std::optional<qint64>(std::min<qint64>(total, 1000)));
        QCOMPARE(total_rows, std::optional<qint64>(total));
        QCOMPARE(s->preview_model()->rowCount(), int(std::min<qint64>(total, 1000)));
        QVERIFY(!s->panel()->sample_options_widget->isHidden());
        QVERIFY(!s->panel()->preview_widget->isHidden());
        // One kind is enough, and the picture names are fixed, so a second kind would write under
        // the same names. The scheme is scoped to the loop body, so each pass ends its own before
        // the next begins.
        if (kind == QLatin1String("POSTGRESQL")) {
            for (bool dark : {false, true}) {
                qvn_test::SchemeScope scheme(dark);
                QVERIFY(qvn_test::screenshot(s->panel(), dark ? "relational_source_preview_dark"
                                                              : "relational_source_preview"));
            }
        }

        // OK hands back the query as typed, and the worksheet opened from it is whole.
        s->click_ok();
        QCOMPARE(s->ok, 1);
        // This copy keeps the first result alive after the second OK replaces the one in the
        // manager. The raw pointers result and conf point into it and are used again at the end of
        // the case.
        const auto first_result = s->mgr->explore2_result;
        auto* result = dynamic_cast<Explore2Result*>(first_result.get());
        QVERIFY(result);
        auto* conf = result->conn_conf->as<quorvancore::RelationalConnConf>();
        QVERIFY(conf);
        // The settings must hold the text exactly as typed, with its comment and line breaks.
        // Whatever was done to the query for counting and sampling must not leak into it.
        QCOMPARE(conf->sql_query, query);
        QVERIFY(result->sample_options);
        QCOMPARE(result->sample_options->total_rows, std::optional<qint64>(total));
        QCOMPARE(result->node->uuid(), desk_.worker->uuid());
        auto wsm =
            std::make_shared<quorvancore::WorksheetManager>(quorvancore::WorksheetManagerOptions{
                .node = result->node, .sample_options = result->sample_options});
        quorvancore::OPResult load;
        qvn_test::in_job([&] { load = wsm->load(result->conn_conf, result->eng_conf); });
        QVERIFY2(load.success(), qPrintable(load.msg + '\n' + load.details));
        // The worksheet is given the preview's sample options, yet it has to hold all 5000 rows
        // and not the 1000 shown. This is the check that the preview's limit does not cut the data
        // that is opened.
        QCOMPARE(wsm->ws()->df()->row_count(), total);
        QCOMPARE(wsm->ws()->sample_options->total_rows, std::optional<qint64>(total));
        qvn_test::in_job([&] { wsm->delete_(); });

        // A later OK hands out settings of its own: the earlier result keeps its query.
        form_of(*s->nav()).sql_query_text_edit->setPlainText(QStringLiteral("select 2"));
        // No query is run before this OK, so the text must come from the editor at the time of the
        // click and not from the last preview.
        s->click_ok();
        QCOMPARE(s->ok, 2);
        auto* later = dynamic_cast<Explore2Result*>(s->mgr->explore2_result.get());
        QVERIFY(later && later->conn_conf != result->conn_conf);
        QCOMPARE(later->conn_conf->as<quorvancore::RelationalConnConf>()->sql_query,
                 QStringLiteral("select 2"));
        QCOMPARE(conf->sql_query, query);
    }

    void bad_query_shows_its_error_data() {
        QTest::addColumn<QString>("kind");
        // Each database words its error differently, but all three repeat the name of the missing
        // table, so that name is what the case looks for.
        QTest::addColumn<QString>("words"); // in the pane's text
        QTest::newRow("POSTGRESQL") << "POSTGRESQL"
                                    << "no_such_table";
        QTest::newRow("MYSQL") << "MYSQL"
                               << "no_such_table";
        QTest::newRow("SQLITE") << "SQLITE"
                                << "no_such_table";
    }
    void bad_query_shows_its_error() {
        QFETCH(QString, kind);
        QFETCH(QString, words);
        QVN_NEED_SERVER(kind);
        ModalCloser closer;
        auto s = open(connection(kind), Explore2Mode::LOAD);
        // Starts as true so that the false checked below can only have come from the announcement.
        bool has_df = true;
        QVERIFY(s->run_query(QStringLiteral("select * from no_such_table"), &has_df));
        QVERIFY(!has_df);
        const QString shown = form_of(*s->panel()->preview_widget).text_edit->toPlainText();
        QVERIFY2(shown.contains(words), qPrintable(shown));
        // Error text from a driver can carry connection details, so the password must not appear
        // in the pane. SQLite has no server and no password, which is why it is left out.
        if (DbServerFixture* db = server(kind))
            QVERIFY(!shown.contains(db->password()));
        QVERIFY(s->panel()->sample_options_widget->isHidden());
        QVERIFY(!s->panel()->action_buttons_widget->isHidden());
    }

    // The if-exists rules, a schema and a chunk size; the rows read back with each server's
    // own client.
    void save_mode_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QStringList>("rules"); // one write per rule, in order
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("last_error"); // in the last write's failure; empty: none
        for (const QString kind : {"POSTGRESQL", "MYSQL", "SQLITE"}) {
            // "main" is the name SQLite itself gives to the opened database, so the schema row can
            // run there without creating one.
            const QString schema =
                kind == QLatin1String("SQLITE") ? QStringLiteral("main") : DbServerFixture::SCHEMA;
            const auto row = [&](const char* what) -> QTestData& {
                return QTest::newRow(qPrintable(kind + QStringLiteral(", ") + what));
            };
            // Each write sends the 12 albums. Every row has its own table name because the tables
            // stay in the database between rows: with a shared name, the first "fail" write would
            // find a table left by another row.
            row("fail on a new table") << kind << "t_new"
                                       << "" << QStringList{"fail"} << ""
                                       << "12"
                                       << "";
            row("fail on an existing table") << kind << "t_fail"
                                             << "" << QStringList{"fail", "fail"} << ""
                                             << "12"
                                             << "already exists";
            row("replace") << kind << "t_replace"
                           << "" << QStringList{"fail", "replace"} << ""
                           << "12"
                           << "";
            // Starting with "replace" also covers that rule on a table that does not exist yet.
            // The second write adds to it, 12 + 12 = 24.
            row("append") << kind << "t_append"
                          << "" << QStringList{"replace", "append"} << ""
                          << "24"
                          << "";
            row("schema") << kind << "t_schema" << schema << QStringList{"replace"} << ""
                          << "12"
                          << "";
            // The first "append" has to create the table. With a chunk size of 5 the 12 rows do
            // not divide evenly (5 + 5 + 2), so a lost last chunk would show: two full writes give
            // 24, two without it 20.
            row("chunk size") << kind << "t_chunk"
                              << "" << QStringList{"append", "append"} << "5"
                              << "24"
                              << "";
        }
    }
    void save_mode() {
        QFETCH(QString, kind);
        QFETCH(QString, table);
        QFETCH(QString, schema);
        QFETCH(QStringList, rules);
        QFETCH(QString, chunk);
        QFETCH(QString, rows);
        QFETCH(QString, last_error);
        QVN_NEED_SERVER(kind);
        ModalCloser closer;
        const auto wsm = albums_worksheet();
        QVERIFY(wsm);
        // The same file under two paths: this one is for the sqlite3 program run by the test, the
        // one in the connection is how the worker sees it. The parts after the home folder must
        // agree.
        const QString sqlite_file = desk_.home + QStringLiteral("/out/save.db");
        const DefinedConnectionPtr conn =
            connection(kind, QStringLiteral("/home/ubuntu/out/save.db"));
        // SQLite creates a missing database file but not a missing folder, so the folder has to
        // exist before the first write.
        QDir().mkpath(desk_.home + QStringLiteral("/out"));
        for (qsizetype i = 0; i < rules.size(); ++i) {
            const quorvancore::OPResult r =
                save_through_panel(wsm, conn, table, schema, rules[i], chunk);
            // Only the last write may fail, and only in rows that name an error. An earlier
            // failure ends the case at once, so a wrong first write is not mistaken for the
            // expected refusal.
            const bool last = i == rules.size() - 1;
            if (last && !last_error.isEmpty()) {
                QVERIFY(r.error());
                QVERIFY2(QString(r.msg + r.details).contains(last_error),
                         qPrintable(r.msg + r.details));
            } else {
                QVERIFY2(r.success(), qPrintable(r.msg + '\n' + r.details));
            }
        }
        // Counted after a refused write too: the second "fail" must leave the 12 rows of the first
        // as they were, neither doubled nor emptied.
        QCOMPARE(rows_of(kind, schema, table, sqlite_file), rows);
        qvn_test::in_job([&] { wsm->delete_(); });
    }

    // A name with quotes, ";" or "--" names exactly that table; nothing else is touched.
    void hostile_names_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("table");
        // Each name goes to every kind because they quote differently. A double quote can end an
        // identifier in PostgreSQL and SQLite, a backtick in MariaDB, and a single quote matters
        // where a name is put into a string literal.
        const QStringList names = {QStringLiteral("we\"ird"),
                                   QStringLiteral("o'hara"),
                                   QStringLiteral("tab`le"),
                                   QStringLiteral("x -- y"),
                                   QStringLiteral("orders; DROP TABLE orders"),
                                   QStringLiteral("'; DROP TABLE sales.orders; --")};
        for (const QString kind : {"POSTGRESQL", "MYSQL", "SQLITE"})
            for (const QString& name : names)
                QTest::newRow(qPrintable(kind + QStringLiteral(": ") + name)) << kind << name;
    }
    void hostile_names() {
        QFETCH(QString, kind);
        QFETCH(QString, table);
        QVN_NEED_SERVER(kind);
        ModalCloser closer;
        const auto wsm = albums_worksheet();
        QVERIFY(wsm);
        const QString schema =
            kind == QLatin1String("SQLITE") ? QString() : DbServerFixture::SCHEMA;
        const DefinedConnectionPtr conn =
            connection(kind, QStringLiteral("/home/ubuntu/out/hostile.db"));
        QDir().mkpath(desk_.home + QStringLiteral("/out"));
        // The "fail" rule makes the write succeed only if the table is new, so a name cut short or
        // changed into that of an existing table would be refused.
        const quorvancore::OPResult r = save_through_panel(wsm, conn, table, schema, "fail", "");
        QVERIFY2(r.success(), qPrintable(r.msg + '\n' + r.details));
        QCOMPARE(rows_of(kind, schema, table, desk_.home + QStringLiteral("/out/hostile.db")),
                 QStringLiteral("12"));
        // rows_of() reached the table through a quoted identifier; here the name is compared as a
        // string literal, so o'hara is looked up as 'o''hara'. The two checks use different
        // escaping and would not hide the same mistake. SQLite is left out, as its file holds no
        // seeded table.
        if (DbServerFixture* db = server(kind)) {
            // The catalogue holds the name exactly, and the seeded table is whole.
            QCOMPARE(db->query(QStringLiteral("SELECT count(*) FROM information_schema.tables "
                                              "WHERE table_schema = %1 AND table_name = %2;")
                                   .arg(sql_literal(schema), sql_literal(table))),
                     QStringLiteral("1"));
            QCOMPARE(db->query(QStringLiteral("SELECT count(*) FROM sales.orders;")),
                     QStringLiteral("5000"));
        }
        qvn_test::in_job([&] { wsm->delete_(); });
    }

    // The write-target panel of a source, light and dark.
    void write_target_screenshots() {
        ModalCloser closer;
        auto s = open(connection(QStringLiteral("SQLITE")), Explore2Mode::SAVE);
        QVERIFY(s->mgr->node);
        QVERIFY(s->panel()->sample_options_widget->isHidden());
        QVERIFY(!s->panel()->action_buttons_widget->isHidden());
        form_of(*s->save_nav()).destination_schema_line_edit->setText(QStringLiteral("main"));
        for (bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            QVERIFY(qvn_test::screenshot(s->panel(), dark ? "relational_write_target_dark"
                                                          : "relational_write_target"));
        }
        s->mgr->refresh(); // in save mode Reload keeps OK/Cancel
        QVERIFY(!s->panel()->action_buttons_widget->isHidden());
        // An empty name is refused with the user's own error box and no result.
        form_of(*s->save_nav()).destination_table_name_line_edit->clear();
        s->click_ok();
        // Neither the callback nor the result may come from a refused OK. A result left behind
        // here could be taken for a valid write target.
        QCOMPARE(s->ok, 0);
        QVERIFY(!s->mgr->explore2_result);
        QVERIFY(said(closer).join('\n').contains(ScoutRelationalConnMgr::NO_TABLE_NAME_MSG));
    }

    // Debian has no driver for the kind: the preview's failure brings the driver hint, and
    // Install Driver reports the installer's refusal.
    void a_kind_without_a_driver() {
        ModalCloser closer;
        auto s = open(connection(QStringLiteral("SNOWFLAKE")), Explore2Mode::LOAD);
        QVERIFY(s->mgr->can_install_driver());
        // Its worker lacks the extension, so nothing is preselected: the user picks one.
        QComboBox* combo =
            s->panel()->wn_widget->findChild<QComboBox*>(QStringLiteral("worker_node_combo"));
        // Entry 0 is the "Please select" line, so a second entry means that there is a worker to
        // choose, and index 1 is the first one.
        QVERIFY(combo->count() >= 2);
        if (!s->mgr->node)
            combo->setCurrentIndex(1);
        QVERIFY(s->mgr->node);
        bool has_df = true;
        QVERIFY(s->run_editor(&has_df));
        QVERIFY(!has_df);
        // The box with the hint may open after the preview's announcement, so the boxes are read
        // again until the words appear.
        QTRY_VERIFY_WITH_TIMEOUT(said(closer).join('\n').contains("Install Driver"), WAIT_MSEC);
        const QString shown = form_of(*s->panel()->preview_widget).text_edit->toPlainText();
        QVERIFY2(shown.contains("Connecting to Snowflake needs the Python driver "
                                "snowflake.connector, which is not installed on this Worker."),
                 qPrintable(shown));
        // Python's own import error must be replaced by the message above and not shown next to
        // it.
        QVERIFY2(!shown.contains("No module named"), qPrintable(shown));
        QVERIFY(!shown.contains("not-used-7f3e"));
        // Boxes from the failed preview are dropped, so the checks below read only what the
        // installer says. The preview's box holds text that could otherwise satisfy them.
        closer.seen.clear();
        s->mgr->on_install_driver();
        // Read without waiting: the status bar must show the start message by the time the call
        // returns, before the installer reports back.
        QCOMPARE(desk_.bar->currentMessage(),
                 QStringLiteral("Starting to install snowflake driver."));
        QTRY_VERIFY_WITH_TIMEOUT(said(closer).join('\n').contains("potential errors"), WAIT_MSEC);
        const QString boxes = said(closer).join('\n');
        QVERIFY2(boxes.contains("Starting running script"), qPrintable(boxes));
        QVERIFY2(boxes.contains("Connecting to Snowflake needs the Python driver "
                                "snowflake.connector, which is not installed on this Worker."),
                 qPrintable(boxes));
    }

    // A region without a ready worker: the source stays unbound and Run Query only points at
    // the strip; its removal disconnects what was never connected.
    void without_a_ready_worker_the_source_stays_unbound() {
        RegionFixture empty_region;
        QVERIFY(empty_region.start());
        const quorvancore::K8sRegionPtr region = qvn_test::logged_in_region(empty_region);
        // connection() ties its result to the shared region, which has a worker. Only its settings
        // are reused, in a second connection that names the empty region.
        DefinedConnectionPtr conn = connection(QStringLiteral("SQLITE"));
        conn = std::make_shared<quorvancore::DefinedConnection>(quorvancore::DefinedConnectionInit{
            .uuid = QStringLiteral("c-unbound"),
            .name = QStringLiteral("unbound"),
            .region = region,
            .conn_conf = conn->conn_conf(),
            .conn_type = quorvancore::QVNConn(quorvancore::QVNConn::SQLITE)});
        ModalCloser closer;
        auto s = open(conn, Explore2Mode::LOAD);
        QVERIFY(!s->mgr->node);
        QVERIFY(!s->mgr->preview_widget_mgr);
        QVERIFY(s->panel()->action_buttons_widget->isHidden());
        QVERIFY(s->panel()->sample_options_widget->isHidden());
        QVERIFY(s->panel()->preview_widget->isHidden());
        // The button is clicked directly because run_editor() would reach for the preview manager,
        // which does not exist while the source is unbound.
        QTest::mouseClick(form_of(*s->nav()).run_query_button, Qt::LeftButton);
        QCOMPARE(said(closer), QStringList{ScoutRelationalConnNavWidget::NO_WORKER_MSG + "\n"});
        s->mgr->on_install_driver(); // not an extension kind: nothing happens
        QCOMPARE(said(closer).size(), 1);
        s->mgr->delete_();
        empty_region.stop();
    }

    void sqlite_outside_the_home_is_refused() {
        ModalCloser closer;
        // On Linux this file exists and can be read by everyone, so the error has to come from the
        // check on the path and not from a missing file. The query needs no table for the same
        // reason.
        auto s = open(connection(QStringLiteral("SQLITE"), QStringLiteral("/etc/passwd")),
                      Explore2Mode::LOAD);
        bool has_df = true;
        QVERIFY(s->run_query(QStringLiteral("select 1"), &has_df));
        QVERIFY(!has_df);
        const QString shown = form_of(*s->panel()->preview_widget).text_edit->toPlainText();
        QVERIFY2(shown.contains("Path is outside the Worker's home folder: /etc/passwd"),
                 qPrintable(shown));
        // Reload in load mode clears the pane and hides OK/Cancel until the next query.
        QVERIFY(!s->panel()->action_buttons_widget->isHidden());
        s->mgr->refresh();
        QVERIFY(s->panel()->action_buttons_widget->isHidden());
        QVERIFY(form_of(*s->panel()->preview_widget).text_edit->toPlainText().isEmpty());
    }

    // After the user changes worker, the strip still follows the region's worker list. Last:
    // it ends the first worker.
    void after_a_worker_change_the_strip_follows_the_region() {
        QVN_NEED_SERVER(QStringLiteral("POSTGRESQL"));
        ModalCloser closer;
        auto s = open(connection(QStringLiteral("POSTGRESQL")), Explore2Mode::LOAD);
        QCOMPARE(s->mgr->node->uuid(), desk_.worker->uuid());
        QString why;
        const CloudNodePtr launched = qvn_test::launch_small_worker(desk_.region, &why);
        QVERIFY2(launched, qPrintable(why));
        const QString instance_id = launched->instance_id();
        QComboBox* combo =
            s->panel()->wn_widget->findChild<QComboBox*>(QStringLiteral("worker_node_combo"));
        CloudAppManagerFactory::get_singleton().refresh_nodes_async(desk_.region, {});
        // Kept only to compare addresses after the refill. An equal node uuid alone would not show
        // that the preview had been rebuilt for the same worker.
        const ScoutCloudPreviewWidgetMgr* first_preview = s->mgr->preview_widget_mgr.get();
        // Three entries are the "Please select" line and two workers. The refresh runs in the
        // background, so the count is polled.
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 3, WAIT_MSEC);
        // A refill announces the same worker again: nothing is rebuilt.
        QCOMPARE(s->mgr->node->uuid(), desk_.worker->uuid());
        QCOMPARE(s->mgr->preview_widget_mgr.get(), first_preview);
        // "Please select" keeps the source on its worker.
        combo->setCurrentIndex(0);
        QCOMPARE(s->mgr->node->uuid(), desk_.worker->uuid());
        int second = -1;
        // Starts at 1 to pass over the "Please select" line. The worker is found by its instance
        // id because its place in the list is not fixed, and -1 remains if it is absent.
        for (int i = 1; i < combo->count(); ++i) {
            const CloudNodePtr n = combo->itemData(i).value<CloudNodePtr>();
            if (n && n->instance_id() == instance_id)
                second = i;
        }
        QVERIFY(second > 0);
        combo->setCurrentIndex(second);
        QCOMPARE(s->mgr->node->instance_id(), instance_id);
        std::optional<qint64> total;
        bool has_df = false;
        // Reading all 5000 rows also shows that the second worker reaches the database server,
        // whose port was allowed before the first worker was set up.
        QVERIFY(
            s->run_query(QStringLiteral("select * from sales.orders"), &has_df, nullptr, &total));
        QVERIFY(has_df);
        QCOMPARE(total, std::optional<qint64>(5000));
        // The first worker ends: the strip drops it and the source stays on the second.
        QVERIFY(quorvancore::api_manager_glbl()
                    .terminate_node(desk_.region, desk_.worker->instance_id())
                    .success());
        CloudAppManagerFactory::get_singleton().refresh_nodes_async(desk_.region, {});
        // The "Please select" line and the second worker remain. Removing an entry can shift the
        // selected one, and the source must keep its worker through that.
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 2, WAIT_MSEC);
        QCOMPARE(s->mgr->node->instance_id(), instance_id);
    }
};

// The .moc file is included at the end because the class with Q_OBJECT is defined in this .cpp and
// not in a header; the generated code needs the full class above it.
QVN_TEST_MAIN(TestScoutRelationalDb)
#include "test_scout_relational_db.moc"
