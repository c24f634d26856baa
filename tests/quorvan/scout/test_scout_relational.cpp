// SPDX-License-Identifier: GPL-3.0-or-later
// The relational source without a worker: the SQL texts by database kind, the SQL query panel
// (run-query listeners, Search Tables and its questions), the write-target panel (time-stamped
// name, if-exists rules, chunk-size guard), the panel's layout in both modes and an unbound
// manager.
#include "support/qvn_test_gui.h"
#include "support/scout_form_probe.h"

#include "feedback/icon_store.h"
#include "scout/sample_options.h"
#include "scout/scout_common.h"
#include "scout/scout_preview.h"
#include "scout/scout_relational.h"
#include "scout/scout_worker_node.h"
#include "scout/ui_form_scout_relational_nav.h"
#include "scout/ui_form_scout_relational_save_nav.h"
#include "sdk/core/core_def.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"

#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QTextEdit>

using namespace quorvan::scout;
using quorvancore::QVNConn;
using qvn_test::ModalCloser;

namespace {

// The panel's messages, as the user reads them.
const QString no_worker = QStringLiteral("Please select a Worker (upper right) to run queries.");
// Shown as plain information when the search text is already in the editor; there is nothing to
// choose and the editor stays as it is.
const QString update_query =
    QStringLiteral("Please update the query to filter (optional, but recommended) and click the "
                   "'Run Query' button to view the result.");
// The one message that asks for an answer. search_tables also uses it as a switch: when a row
// expects this text, the box's title and default button are checked as well.
const QString remove_query =
    QStringLiteral("You made some changes to the SQL query and searching for tables will remove "
                   "it.\n\nContinue to remove existing SQL query?");

// Each call makes a new object with the same uuid and name, so tests that compare pointers must
// keep the one they passed in. The settings hold just the kind and a host, and the kind is what
// selects the SQL texts.
DefinedConnectionPtr connection(QVNConn kind) {
    auto conf = std::make_shared<quorvancore::RelationalConnConf>(kind);
    conf->fields.insert(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    return std::make_shared<quorvancore::DefinedConnection>(quorvancore::DefinedConnectionInit{
        .uuid = QStringLiteral("c-1"), .name = QStringLiteral("sales"), .conn_conf = conf});
}

Explore2TaskPtr task(quorvan::scout::Explore2Mode mode) {
    return std::make_shared<Explore2Task>(mode);
}

// Keeps the boxes in the order they appeared, so comparing the result with a list checks the
// number of boxes and their order as well as the words.
QStringList texts(const QList<qvn_test::SeenBox>& seen) {
    QStringList out;
    for (const auto& box : seen)
        out << box.text;
    return out;
}

} // namespace

// The tests go from the inside out: first the text functions of RelationalSqlTexts, then the query
// panel and the write-target panel alone, then the whole ScoutRelationalConnWidget that picks one
// of the two by mode. The panels are given an empty client manager throughout, so nothing here
// runs a query; what is checked is texts, listeners, boxes and widget state. The widgets are never
// shown, which is why the checks ask isHidden() and not isVisible().
class TestScoutRelational : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quorvan::icons_glbl().reset_icons(); }

    // Each kind's sample and table-search texts, written out line by line.
    void sql_texts_by_kind_data() {
        QTest::addColumn<QVNConn>("kind");
        QTest::addColumn<QString>("sample");
        QTest::addColumn<QString>("search"); // a null text: no table search
        const QString plain = QStringLiteral("SELECT * FROM TABLE\nLIMIT 1000");
        // A null QString, not merely an empty one: the test reads isNull() to tell "no table
        // search" from a text.
        const QString none;
        // Blank-only lines are part of the texts and are compared exactly. Building them by count
        // keeps them from being lost to an editor that trims line ends.
        const QString eight(8, QLatin1Char(' '));
        const QString sixteen(16, QLatin1Char(' '));
        // Most search texts open alike: two comment lines and a spacer line.
        const auto searching = [](const QString& spacer, const QStringList& query) {
            // Lines are joined with a newline between them and none at the end. The spacer is the
            // third line: eight blanks in the standard text, sixteen for Redshift, DB2 and
            // Teradata, and empty for HANA.
            return (QStringList{"-- You can use the below query to search tables",
                                "-- Please consider filtering to limit the result", spacer} +
                    query)
                .join(QLatin1Char('\n'));
        };
        // Some lines end in a blank, such as the one about views, and that blank counts in the
        // comparison.
        const QString standard = searching(
            eight, {"select table_schema, table_name from information_schema.tables",
                    "-- where table_name like ...", "order by table_schema, table_name", "",
                    "-- You can also search for views ",
                    "-- select table_schema, table_name from information_schema.views",
                    "-- where table_name like ...", "-- order by table_schema, table_name"});
        // Written out in full because it has no second comment line, so searching() does not fit.
        const QString sqlite =
            QStringList{"-- You can use the below query to search tables", sixteen,
                        "SELECT name FROM sqlite_schema",
                        "WHERE type = 'table' and name NOT LIKE 'sqlite_%'", "-- AND name like ..."}
                .join(QLatin1Char('\n'));
        const QString redshift =
            searching(sixteen, {"select distinct schemaname, tablename", "from pg_table_def",
                                "-- where tablename like ...", "order by schemaname, tablename"});
        // Has its own opening lines, so it does not use searching() either. ROWNUM < 100 stands in
        // both halves of the union, so each gives at most 99 rows and the whole at most 198; the
        // ORDER BY at the end sorts the combined rows.
        const QString oracle =
            QStringList{"-- You can use the below query to lists all tables and views accessible "
                        "to the current user ",
                        "-- Please consider filtering by owner or name to limit the result",
                        "",
                        "SELECT 'Table' as TYPE, OWNER, TABLE_NAME as NAME ",
                        "FROM ALL_TABLES",
                        "WHERE ROWNUM < 100",
                        "-- AND LOWER(TABLE_NAME) like ...",
                        "-- AND LOWER(OWNER) like ...",
                        "UNION ALL",
                        "SELECT 'View', OWNER, VIEW_NAME",
                        "FROM ALL_VIEWS",
                        "WHERE ROWNUM < 100",
                        "-- AND LOWER(VIEW_NAME) like ...",
                        "-- AND LOWER(OWNER) like ...",
                        "ORDER BY TYPE, OWNER, NAME ASC"}
                .join(QLatin1Char('\n'));
        const QString db2 = searching(
            sixteen,
            {"select tab.tabschema as schema_name,", "    tab.tabname as table_name",
             "from syscat.tables tab", "where tab.type = 'T' and tab.tabschema not like 'SYS%'",
             "-- and tab.tabname like ...", "order by tab.tabschema, tab.tabname"});
        const QString teradata =
            searching(sixteen, {"SELECT  DatabaseName, TableName", "FROM    DBC.TablesV",
                                "WHERE   TableKind = 'T'", "-- AND TableName like ...",
                                "ORDER BY DatabaseName, TableName"});
        const QString hana = searching("", {"select * from tables"});
        // The sizes the texts are known by, so a slip in the lines above shows too.
        QCOMPARE(standard.size(), 397);
        // Each size is the length of the lines plus one newline between each pair. The HANA text,
        // for example, has lines of 47, 48, 0 and 20 characters and three newlines, which makes
        // 118.
        QCOMPARE(sqlite.size(), 166);
        QCOMPARE(redshift.size(), 228);
        QCOMPARE(oracle.size(), 477);
        QCOMPARE(db2.size(), 322);
        QCOMPARE(teradata.size(), 248);
        QCOMPARE(hana.size(), 118);
        // These six share both the plain sample and the standard search. A kind moved to a text of
        // its own must leave this list and get its own row.
        for (QVNConn k : {QVNConn::POSTGRESQL, QVNConn::MYSQL, QVNConn::SNOWFLAKE,
                          QVNConn::COCKROACHDB, QVNConn::TRINO, QVNConn::CLOUDERA})
            QTest::newRow(qPrintable(k.name())) << k << plain << standard;
        // SQL Server has no LIMIT clause, so the row limit stands after SELECT; the search text is
        // still the standard one.
        QTest::newRow("MSSQL") << QVNConn(QVNConn::MSSQL)
                               << QStringLiteral("SELECT TOP(1000) * FROM TABLE") << standard;
        // Oracle limits rows through ROWNUM in the WHERE clause; below 1000 means at most 999
        // rows.
        QTest::newRow("ORACLE") << QVNConn(QVNConn::ORACLE)
                                << QStringLiteral("SELECT * FROM TABLE\nWHERE ROWNUM < 1000")
                                << oracle;
        // The sample column is left null because the test checks this kind's sample line by line
        // and never reads the column.
        QTest::newRow("SQLITE") << QVNConn(QVNConn::SQLITE) << QString() << sqlite;
        QTest::newRow("REDSHIFT") << QVNConn(QVNConn::REDSHIFT) << plain << redshift;
        QTest::newRow("DB2") << QVNConn(QVNConn::DB2) << plain << db2;
        QTest::newRow("TERADATA") << QVNConn(QVNConn::TERADATA) << plain << teradata;
        QTest::newRow("HANA") << QVNConn(QVNConn::HANA) << plain << hana;
        // No search text is expected for these, so table_search_sql must return no value and the
        // panel must hide its button.
        for (QVNConn k : {QVNConn::DYNAMODB, QVNConn::ELASTICSEARCH, QVNConn::OPENSEARCH,
                          QVNConn::ATHENA, QVNConn::HIVE, QVNConn::DREMIO, QVNConn::CUSTOM_DB})
            QTest::newRow(qPrintable(k.name())) << k << plain << none;
    }
    // First asks the text functions directly, then builds a panel for the same connection and
    // checks that it shows the same sample, so the two cannot drift apart.
    void sql_texts_by_kind() {
        QFETCH(QVNConn, kind);
        QFETCH(QString, sample);
        QFETCH(QString, search);
        const DefinedConnectionPtr conn = connection(kind);
        const QString got_sample = RelationalSqlTexts::sample_sql(conn);
        if (kind == QVNConn::SQLITE) {
            const QStringList lines = got_sample.split(QLatin1Char('\n'));
            // Checked before the indexing below, which needs all five lines to exist.
            QCOMPARE(lines.size(), 5);
            QCOMPARE(lines[0], QStringLiteral("select artists.Name, albums.Title "));
            // The name between the quotes is left open: any text of at least one character without
            // a quote passes, while an empty '' does not. The two blanks after == are part of the
            // pattern.
            QVERIFY(QRegularExpression(QStringLiteral("^-- and Name ==  '[^']+'$"))
                        .match(lines[3])
                        .hasMatch());
            QCOMPARE(lines[4], QStringLiteral("LIMIT 1000"));
        } else {
            QCOMPARE(got_sample, sample);
        }
        const std::optional<QString> got_search = RelationalSqlTexts::table_search_sql(conn);
        // Presence is compared first, for both outcomes. Without this line a missing text would
        // slip past the if below unnoticed.
        QCOMPARE(got_search.has_value(), !search.isNull());
        if (got_search)
            QCOMPARE(*got_search, search);
        // The panel shows the sample and offers Search Tables only with a catalogue query.
        QWidget parent;
        // The parent is declared before the panel, so the panel is destroyed first and leaves its
        // parent. The other way round, the parent would try to delete a child that lives on the
        // stack. The other tests keep the same order.
        ScoutRelationalConnNavWidget panel(&parent, task(quorvan::scout::Explore2Mode::LOAD), {},
                                           conn);
        QCOMPARE(panel.current_sql(), got_sample);
        QCOMPARE(form_of(panel).search_tables_button->isHidden(), search.isNull());
    }

    // Two cases that are easy to mix up: a null connection falls back to the plain sample and has
    // no search, while a connection that exists but carries no settings throws an AssertionError.
    void sql_texts_without_a_connection() {
        QCOMPARE(RelationalSqlTexts::sample_sql({}),
                 QStringLiteral("SELECT * FROM TABLE\nLIMIT 1000"));
        QVERIFY(!RelationalSqlTexts::table_search_sql({}));
        auto bare = std::make_shared<quorvancore::DefinedConnection>(
            quorvancore::DefinedConnectionInit{.uuid = QStringLiteral("c-2")});
        QVERIFY_THROWS_EXCEPTION(quorvancore::AssertionError, RelationalSqlTexts::sample_sql(bare));
    }

    // The information box depends on whether anyone listens when Run Query is pressed.
    void run_query_tells_when_nobody_listens() {
        QWidget parent;
        ScoutRelationalConnNavWidget panel(&parent, task(quorvan::scout::Explore2Mode::LOAD), {},
                                           connection(QVNConn::POSTGRESQL));
        // Emptied on purpose: the listener further down must then receive an empty string, which
        // shows that a blank query is neither dropped nor replaced by the sample.
        form_of(panel).sql_query_text_edit->setPlainText(QString());
        QStringList got_a, got_b;
        // The context of both listeners is declared after the two lists, so it is destroyed before
        // them and no listener outlives the list it writes to.
        QObject context;
        {
            // Must exist before the click: the box is modal, so mouseClick does not return until
            // something closes it. Each phase has its own closer and so starts with an empty list
            // of seen boxes.
            ModalCloser closer;
            QTest::mouseClick(form_of(panel).run_query_button, Qt::LeftButton);
            QTest::mouseClick(form_of(panel).run_query_button, Qt::LeftButton);
            // Two clicks give two boxes; the message is not limited to the first time.
            QCOMPARE(texts(closer.seen), QStringList(2, no_worker));
        }
        // The returned handle is what disconnect_run_query needs later. The two listeners differ
        // only in the list they fill, so the lists show which of them was called.
        const auto a =
            panel.events->connect_run_query(&context, [&](const QString& t) { got_a << t; });
        const auto b =
            panel.events->connect_run_query(&context, [&](const QString& t) { got_b << t; });
        QCOMPARE(panel.events->connected_count(), 2);
        panel.events->disconnect_run_query(a);
        panel.events->disconnect_run_query(a);  // twice: ignored
        panel.events->disconnect_run_query({}); // never connected: ignored
        // Three disconnects, but only the first removes anything. Had the repeated call lowered
        // the count again, it would be 0 here and the next click would bring up the box although b
        // still listens.
        QCOMPARE(panel.events->connected_count(), 1);
        {
            ModalCloser closer;
            QTest::mouseClick(form_of(panel).run_query_button, Qt::LeftButton);
            QVERIFY(closer.seen.isEmpty());
        }
        QCOMPARE(got_a, QStringList());
        QCOMPARE(got_b, QStringList{QString()}); // an empty editor is sent as it is
        panel.events->disconnect_run_query(b);
        QCOMPARE(panel.events->connected_count(), 0);
        ModalCloser closer;
        QTest::mouseClick(form_of(panel).run_query_button, Qt::LeftButton);
        // With the last listener gone the box is back, so the panel decides at each press and does
        // not remember that someone once listened.
        QCOMPARE(texts(closer.seen), QStringList{no_worker});
    }

    // Search Tables: replaces the untouched sample at once, asks before replacing an edit,
    // and only points at Run Query when the catalogue query is already there.
    void search_tables_data() {
        QTest::addColumn<QString>("edit");   // put in the editor first; "-" keeps the sample
        QTest::addColumn<QString>("answer"); // "", "yes", "no"
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<QString>("box");
        const QString question = remove_query;
        // An empty answer goes with rows where nothing has to be chosen; the closer would press
        // Escape if a box came up after all.
        QTest::newRow("untouched sample") << "-"
                                          << "" << true << "";
        QTest::newRow("edit, no") << "select 1"
                                  << "no" << false << question;
        QTest::newRow("edit, yes") << "select 1"
                                   << "yes" << true << question;
        // The sample with one blank added already counts as an edit: the comparison is exact, with
        // no trimming.
        QTest::newRow("one blank more") << "+ "
                                        << "no" << false << question;
        // The editor already holds the search text, so "replaced" is false and only the hint
        // appears.
        QTest::newRow("already the search") << "="
                                            << "" << false << update_query;
    }
    void search_tables() {
        QFETCH(QString, edit);
        QFETCH(QString, answer);
        QFETCH(bool, replaced);
        QFETCH(QString, box);
        QWidget parent;
        const DefinedConnectionPtr conn = connection(QVNConn::MYSQL);
        ScoutRelationalConnNavWidget panel(&parent, task(quorvan::scout::Explore2Mode::LOAD), {},
                                           conn);
        // MySQL has a search text, so the optional may be dereferenced without a check.
        const QString search = *RelationalSqlTexts::table_search_sql(conn);
        QString before = panel.current_sql();
        // Decodes the edit column: "=" stands for the search text, "+" followed by text appends
        // that text to the sample, "-" keeps the sample, and anything else replaces it. So "+ "
        // gives the sample and one blank.
        if (edit == QLatin1String("="))
            before = search;
        else if (edit.startsWith(QLatin1Char('+')))
            before += edit.mid(1);
        else if (edit != QLatin1String("-"))
            before = edit;
        // The text is written even for the untouched row, where it equals the sample. That row
        // expects no question, so the panel must judge by content and not by whether the editor
        // was written to.
        form_of(panel).sql_query_text_edit->setPlainText(before);
        ModalCloser closer(answer == QLatin1String("yes")  ? ModalCloser::click(QMessageBox::Yes)
                           : answer == QLatin1String("no") ? ModalCloser::click(QMessageBox::No)
                                                           : ModalCloser::key(Qt::Key_Escape));
        QTest::mouseClick(form_of(panel).search_tables_button, Qt::LeftButton);
        QCOMPARE(texts(closer.seen), box.isEmpty() ? QStringList() : QStringList{box});
        // The comparison above has passed by now, so exactly one box was seen and seen[0] exists.
        if (box == remove_query) {
            QCOMPARE(closer.seen[0].title, QStringLiteral("Remove current Query"));
            QCOMPARE(closer.seen[0].default_button, QMessageBox::Yes);
        }
        // The starting text does double duty: it is also the expected result whenever nothing is
        // replaced, which covers the answer No and the hint alike.
        QCOMPARE(panel.current_sql(), replaced ? search : before);
    }

    // A kind without a catalogue query, should the slot run anyway.
    void search_tables_without_a_catalogue_query() {
        QWidget parent;
        ScoutRelationalConnNavWidget panel(&parent, task(quorvan::scout::Explore2Mode::LOAD), {},
                                           connection(QVNConn::HIVE));
        // The button is hidden for this kind, so the slot is called directly. The editor gets an
        // SQL comment, so running the result by mistake would do nothing.
        panel._on_search_tables();
        QCOMPARE(panel.current_sql(),
                 QStringLiteral("-- No table search query exists for this connection type"));
    }

    void write_target_starts_fresh() {
        QWidget parent;
        // The default name is stamped while the panel is built, so the clock is read on both sides
        // of the constructor and the stamp must fall between the two.
        const QDateTime before = QDateTime::currentDateTime();
        ScoutRelationalConnSaveNavWidget panel(&parent, task(quorvan::scout::Explore2Mode::SAVE));
        const QDateTime after = QDateTime::currentDateTime();
        const QString name = panel.target_table_name();
        QVERIFY2(QRegularExpression(QStringLiteral("^table_\\d{6}_\\d{6}$")).match(name).hasMatch(),
                 qPrintable(name));
        // The prefix "table_" is six characters long, so mid(6) leaves the two groups of digits.
        // The year in the name has two digits, and "20" in front makes it the four that yyyy
        // reads.
        const QDateTime stamp = QDateTime::fromString(QStringLiteral("20") + name.mid(6),
                                                      QStringLiteral("yyyyMMdd_HHmmss"));
        QVERIFY(stamp.isValid());
        // The stamp holds whole seconds only. A panel made at 12:00:05.700 is stamped 12:00:05,
        // which is earlier than the time read before it, so the milliseconds are first taken off
        // the lower bound.
        QVERIFY(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after);
        QCOMPARE(panel.target_table_if_exists(), QStringLiteral("replace"));
        QComboBox* combo = form_of(panel).destination_table_if_exixts_combo;
        // The order matters: replace is the default although fail stands first, and index 2 below
        // relies on append being last.
        const QStringList rules{"fail", "replace", "append"};
        QCOMPARE(combo->count(), rules.size());
        for (int i = 0; i < rules.size(); ++i) {
            QCOMPARE(combo->itemText(i), rules[i]);
            // The item data repeats the visible text, so target_table_if_exists gives the same
            // word whichever of the two it reads.
            QCOMPARE(combo->itemData(i).toString(), rules[i]);
        }
        combo->setCurrentIndex(2);
        QCOMPARE(panel.target_table_if_exists(), QStringLiteral("append"));
        // Empty fields are reported as no value, not as an empty string or zero, so a caller can
        // tell "use the default" from something the user typed.
        QVERIFY(!panel.target_schema());
        QVERIFY(!panel.chunk_size());
        QCOMPARE(form_of(panel).destination_schema_line_edit->placeholderText(),
                 QStringLiteral("Leave empty for default schema"));
        QCOMPARE(form_of(panel).chunk_size_line_edit->placeholderText(),
                 QStringLiteral("Leave empty for default chunk size"));
        // Texts come back exactly as typed: the blanks around the schema stay, and a table name of
        // blanks alone is returned as it is.
        form_of(panel).destination_schema_line_edit->setText(QStringLiteral(" sales "));
        QCOMPARE(panel.target_schema(), std::optional<QString>(QStringLiteral(" sales ")));
        form_of(panel).destination_table_name_line_edit->setText(QStringLiteral("  "));
        QCOMPARE(panel.target_table_name(), QStringLiteral("  "));
    }

    // Typed keys and pasted texts: the field keeps digits only, or nothing.
    void chunk_size_guard_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<std::optional<qint64>>("chunk");
        const std::optional<qint64> none;
        // Longer than the 19 digits of the largest qint64. Every character is a digit, so the
        // field keeps the text, but it has no value as a number and chunk_size returns none.
        const QString huge = QStringLiteral("99999999999999999999999");
        QTest::newRow("500") << "500"
                             << ""
                             << "500" << std::optional<qint64>(500);
        // Read as decimal: the field keeps its leading zero and the value is 10, not the octal 8.
        QTest::newRow("leading zero") << "010"
                                      << ""
                                      << "010" << std::optional<qint64>(10);
        // A typed zero is a value of its own and must not be taken for an empty field.
        QTest::newRow("zero") << "0"
                              << ""
                              << "0" << std::optional<qint64>(0);
        // The field goes through 5, 50 and 500; then the letter empties it completely instead of
        // just being left out.
        QTest::newRow("letter after digits") << "500a"
                                             << ""
                                             << "" << none;
        QTest::newRow("thousands separator") << ""
                                             << "1,000"
                                             << "" << none;
        // Number conversion would accept both -5 and +5, so these two rows show that the guard
        // looks at the characters and not at whether the text converts.
        QTest::newRow("minus") << ""
                               << "-5"
                               << "" << none;
        QTest::newRow("plus") << ""
                              << "+5"
                              << "" << none;
        QTest::newRow("leading blank") << ""
                                       << " 5"
                                       << "" << none;
        QTest::newRow("decimal point") << ""
                                       << "5.5"
                                       << "" << none;
        QTest::newRow("too long for a number") << "" << huge << huge << none;
    }
    void chunk_size_guard() {
        QFETCH(QString, typed);
        QFETCH(QString, pasted);
        QFETCH(QString, kept);
        QFETCH(std::optional<qint64>, chunk);
        QWidget parent;
        ScoutRelationalConnSaveNavWidget panel(&parent, task(quorvan::scout::Explore2Mode::SAVE));
        QLineEdit* field = form_of(panel).chunk_size_line_edit;
        // One of the two columns is empty in each row. Keys arrive one by one, so the guard runs
        // after each character, while setText changes the whole text at once, as a paste does.
        if (!typed.isEmpty())
            QTest::keyClicks(field, typed);
        if (!pasted.isEmpty())
            field->setText(pasted);
        QCOMPARE(field->text(), kept);
        QCOMPARE(panel.chunk_size(), chunk);
    }

    // The navigation part follows the mode; nothing but the strip and it is visible at first.
    void panel_layout_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("load") << int(quorvan::scout::Explore2Mode::LOAD);
        QTest::newRow("save") << int(quorvan::scout::Explore2Mode::SAVE);
        // Any mode other than SAVE is expected to get the query panel; this row covers one that is
        // neither load nor save.
        QTest::newRow("select path") << int(quorvan::scout::Explore2Mode::SELECT_PATH);
    }
    void panel_layout() {
        QFETCH(int, mode);
        QWidget holder;
        holder.resize(800, 600);
        const DefinedConnectionPtr conn = connection(QVNConn::POSTGRESQL);
        // The raw pointer is not deleted in this test; the holder is passed as its parent.
        auto* panel = ScoutConnBaseWidget::create<ScoutRelationalConnWidget>(
            &holder, task(quorvan::scout::Explore2Mode(mode)), ScoutWebsClientMgrPtr(), conn);
        const bool save = mode == int(quorvan::scout::Explore2Mode::SAVE);
        // A qobject_cast gives null for the wrong class, so the next two checks together say that
        // exactly one of the two panels is in place.
        auto* save_nav = qobject_cast<ScoutRelationalConnSaveNavWidget*>(panel->navigation_widget);
        auto* load_nav = qobject_cast<ScoutRelationalConnNavWidget*>(panel->navigation_widget);
        QCOMPARE(save_nav != nullptr, save);
        QCOMPARE(load_nav != nullptr, !save);
        if (save_nav) {
            // The save panel is given neither a manager nor a connection, while the query panel
            // must hold the same connection and task objects as the widget around it.
            QVERIFY(!save_nav->webs_client_mgr);
            QVERIFY(!save_nav->conn);
        } else {
            QCOMPARE(load_nav->conn, conn);
            QCOMPARE(load_nav->explore2_task, panel->explore2_task);
        }
        QVERIFY(!panel->selected_key_widget);
        QCOMPARE(panel->conn_splitter->widget(0), panel->navigation_widget);
        // QCOMPARE needs both sides to have one type, hence the cast. The order in the splitter is
        // fixed: navigation first, preview second.
        QCOMPARE(panel->conn_splitter->widget(1), static_cast<QWidget*>(panel->preview_widget));
        QVERIFY(!panel->wn_widget->isHidden());
        QVERIFY(!panel->navigation_widget->isHidden());
        QVERIFY(panel->preview_widget->isHidden());
        QVERIFY(panel->sample_options_widget->isHidden());
        QVERIFY(panel->action_buttons_widget->isHidden());
        // No worker is bound, so the sample options have no node yet; their connection settings
        // are filled in all the same.
        QVERIFY(!panel->sample_options_widget->node);
        QVERIFY(panel->sample_options_widget->conn_conf); // a copy of the connection's settings
        // Compares the contents, not the pointers. The line above has made sure that the left side
        // may be dereferenced.
        QVERIFY(*panel->sample_options_widget->conn_conf == *conn->conn_conf());
    }
};

QVN_TEST_MAIN(TestScoutRelational)
#include "test_scout_relational.moc"
