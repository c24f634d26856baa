// SPDX-License-Identifier: GPL-3.0-or-later
// The preview pane, the controller base with its preview-ready event, and the local-file
// controller over small files.
#include "scout/scout_preview.h"
#include "scout/ui_form_scout_preview_widget.h"
#include "sdk/sources/conn_conf.h"
#include "support/form_checks.h"
#include "support/qvn_test_gui.h"
#include "support/scout_form_probe.h"
#include "widgets/common_widgets_highlighters.h"
#include "worksheet/grid_model.h"

#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

using namespace quorvan::scout;
using quorvancore::DataFrame;
using quorvancore::DataFramePtr;

namespace {

struct Ready {
    bool has_df = false;
    std::optional<QString> key;
    std::optional<qint64> sample_rows, total_rows, total_size;
};

// A controller that lets the test hand it results, as the kinds do.
class ProbeMgr : public ScoutPreviewWidgetMgr {
public:
    using ScoutPreviewWidgetMgr::_on_preview_result;
    using ScoutPreviewWidgetMgr::ScoutPreviewWidgetMgr;
    bool start_preview(const quorvancore::ConnConfPtr&, const std::optional<QString>&) override {
        return false;
    }
};

struct Holder {
    QWidget parent;
    ScoutPreviewWidget* pane = new ScoutPreviewWidget(&parent);
    QList<Ready> ready;
    template <class Mgr> QMetaObject::Connection listen(Mgr& mgr) {
        return mgr.events->connect_preview_ready(
            &parent, [this](bool has_df, std::optional<QString> key, std::optional<qint64> s,
                            std::optional<qint64> t, std::optional<qint64> z) {
                // The pane is shown before the event goes out.
                QVERIFY(!pane->isHidden() || !has_df);
                ready.append({has_df, key, s, t, z});
            });
    }
};

DataFramePtr frame(const QString& csv) {
    return DataFrame::read_csv_text(csv);
}

// Hidden, disabled flags of the pane's parts as one comparable text.
QString state(ScoutPreviewWidget* p) {
    auto flags = [](QWidget* w) -> QString {
        return QString(w->isHidden() ? QStringLiteral("hidden") : QStringLiteral("shown")) +
               (w->isEnabled() ? QString() : QStringLiteral("+off"));
    };
    return QStringLiteral("pane:%1 table:%2 text:%3 loading:%4")
        .arg(p->isHidden() ? QStringLiteral("hidden") : QStringLiteral("shown"),
             flags(form_of(*p).table_view), flags(form_of(*p).text_edit),
             form_of(*p).loading_label->isHidden() ? QStringLiteral("hidden")
                                                   : QStringLiteral("shown"));
}

// Coloured when any line of the text view carries a format, once a highlighter put on a
// document with text has had its turn of the event loop.
bool coloured(ScoutPreviewWidget* p) {
    QCoreApplication::processEvents();
    for (QTextBlock b = form_of(*p).text_edit->document()->begin(); b.isValid(); b = b.next())
        if (!b.layout()->formats().isEmpty())
            return true;
    return false;
}

QString highlighter_kind(ScoutPreviewWidget* p) {
    if (!p->highlighter)
        return QStringLiteral("none");
    if (dynamic_cast<quorvan::QVNPythonHighlighter*>(p->highlighter.data()))
        return QStringLiteral("python");
    if (dynamic_cast<quorvan::QVNSQLHighlighter*>(p->highlighter.data()))
        return QStringLiteral("sql");
    return QStringLiteral("other");
}

void run(ScoutPreviewWidget* p, const QString& command) {
    if (command == QLatin1String("table"))
        p->display_data(std::nullopt, frame(QStringLiteral("a,b\n1,2\n3,4\n")));
    else if (command == QLatin1String("both"))
        p->display_data(QStringLiteral("text too"), frame(QStringLiteral("a\n1\n")));
    else if (command == QLatin1String("text"))
        p->display_data(QStringLiteral("select 1"));
    else if (command == QLatin1String("empty text"))
        p->display_data(QString());
    else if (command == QLatin1String("nothing"))
        p->display_data();
    else if (command == QLatin1String("loading"))
        p->display_as_loading();
    else if (command == QLatin1String("disable"))
        p->disable();
    else if (command == QLatin1String("hide"))
        p->hide();
    else if (command == QLatin1String("refresh"))
        p->refresh();
    else if (command == QLatin1String("show"))
        p->setVisible(true);
    else
        QFAIL(qPrintable(command));
}

} // namespace

class TestScoutPreview : public QObject {
    Q_OBJECT

private slots:
    void pane_form();
    void pane_commands_data();
    void pane_commands();
    void pane_table_has_no_type_icons();
    void pane_keeps_text_behind_a_table();
    void pane_colouring_data();
    void pane_colouring();
    void controller_hides_its_pane();
    void controller_results_data();
    void controller_results();
    void event_connections();
    void local_file_data();
    void local_file();
    void local_file_refuses_other_kinds();
};

void TestScoutPreview::pane_form() {
    QWidget parent;
    auto* pane = new ScoutPreviewWidget(&parent);
    QCOMPARE(pane->objectName(), QStringLiteral("scout_preview_widget"));
    QCOMPARE(pane->size(), QSize(1026, 698));
    QVERIFY(pane->autoFillBackground());
    QCOMPARE(form_checks::margins_of(form_of(*pane).widget_vertical_Layout),
             (QList<int>{12, 12, 12, 0}));
    QCOMPARE(form_of(*pane).widget_vertical_Layout->spacing(), 0);
    QCOMPARE(form_checks::item_names(form_of(*pane).main_vertical_layout),
             (QStringList{"read_all_columns_check", "selected_columns_label", "table_view",
                          "text_edit", "loading_label"}));
    QVERIFY(form_of(*pane).read_all_columns_check->isChecked());
    QCOMPARE(form_of(*pane).read_all_columns_check->text(), QStringLiteral("Read all columns"));
    QCOMPARE(form_of(*pane).selected_columns_label->text(),
             QStringLiteral("Please select columns below. You can click and drag on column names "
                            "to select multiple"));
    QCOMPARE(form_of(*pane).loading_label->text(), QStringLiteral("Loading..."));
    QCOMPARE(form_of(*pane).loading_label->alignment(), Qt::AlignCenter);
    QCOMPARE(form_of(*pane).table_view->selectionMode(), QAbstractItemView::MultiSelection);
    QCOMPARE(form_of(*pane).table_view->selectionBehavior(), QAbstractItemView::SelectColumns);
    QCOMPARE(form_of(*pane).table_view->verticalHeader()->defaultSectionSize(), 24);
    QVERIFY(!form_of(*pane).text_edit->isReadOnly());
    QVERIFY(!form_of(*pane).text_edit->acceptDrops());
    // A new pane is hidden; shown before any preview it has only its loading label.
    QVERIFY(pane->isHidden());
    pane->setVisible(true);
    QCOMPARE(state(pane), QStringLiteral("pane:shown table:hidden text:hidden loading:shown"));
    QVERIFY(form_of(*pane).selected_columns_label->isHidden());
    QVERIFY(form_of(*pane).read_all_columns_check->isHidden());
}

// Commands in a row and what the pane shows after them.
void TestScoutPreview::pane_commands_data() {
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("expected");

    QTest::newRow("loading") << QStringList{"loading"}
                             << "pane:shown table:hidden text:hidden loading:shown";
    QTest::newRow("table after loading") << QStringList{"loading", "table"}
                                         << "pane:shown table:shown text:hidden+off loading:hidden";
    QTest::newRow("text after table") << QStringList{"loading", "table", "text"}
                                      << "pane:shown table:hidden+off text:shown loading:hidden";
    QTest::newRow("empty text is content")
        << QStringList{"loading", "empty text"}
        << "pane:shown table:hidden+off text:shown loading:hidden";
    QTest::newRow("nothing disables, changes no visibility")
        << QStringList{"loading", "table", "nothing"}
        << "pane:shown table:shown+off text:hidden+off loading:hidden";
    QTest::newRow("a table after nothing is enabled again")
        << QStringList{"loading", "nothing", "table"}
        << "pane:shown table:shown text:hidden+off loading:hidden";
    QTest::newRow("disable keeps a visible pane visible")
        << QStringList{"loading", "text", "disable"}
        << "pane:shown table:hidden+off text:shown+off loading:hidden";
    QTest::newRow("disable then loading")
        << QStringList{"disable", "loading"}
        << "pane:shown table:hidden+off text:hidden+off loading:shown";
    QTest::newRow("hide") << QStringList{"loading", "table", "hide"}
                          << "pane:hidden table:shown text:hidden+off loading:hidden";
    QTest::newRow("refresh leaves the loading label hidden")
        << QStringList{"loading", "table", "refresh", "show"}
        << "pane:shown table:hidden text:hidden+off loading:hidden";
}

void TestScoutPreview::pane_commands() {
    QFETCH(QStringList, commands);
    QFETCH(QString, expected);
    Holder h;
    for (const QString& c : commands)
        run(h.pane, c);
    QCOMPARE(state(h.pane), expected);
    if (commands.contains(QLatin1String("refresh"))) {
        QVERIFY(!h.pane->df);
        QVERIFY(!h.pane->grid_model);
        QVERIFY(form_of(*h.pane).table_view->model() == nullptr);
        QVERIFY(form_of(*h.pane).text_edit->toPlainText().isEmpty());
    }
    if (commands.last() == QLatin1String("nothing")) {
        QVERIFY(!h.pane->df);
        QVERIFY(!h.pane->grid_model);
    }
}

void TestScoutPreview::pane_table_has_no_type_icons() {
    Holder h;
    h.pane->display_data(std::nullopt, frame(QStringLiteral("name,n\nx,1\ny,2\nz,3\n")));
    QAbstractItemModel* model = form_of(*h.pane).table_view->model();
    QVERIFY(model);
    QCOMPARE(model, static_cast<QAbstractItemModel*>(h.pane->grid_model.data()));
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(model->columnCount(), 2);
    for (int c = 0; c < 2; ++c)
        QVERIFY(model->headerData(c, Qt::Horizontal, Qt::DecorationRole).value<QIcon>().isNull());
    QCOMPARE(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "name");
    QCOMPARE(model->data(model->index(2, 0)).toString(), "z");
}

void TestScoutPreview::pane_keeps_text_behind_a_table() {
    Holder h;
    h.pane->display_data(QStringLiteral("x = 1\n"), {}, QStringLiteral("/tmp/a.py"));
    QCOMPARE(highlighter_kind(h.pane), "python");
    h.pane->display_data(QStringLiteral("ignored"), frame(QStringLiteral("a\n1\n")),
                         QStringLiteral("/tmp/q.sql"));
    QVERIFY(form_of(*h.pane).text_edit->isHidden());
    QCOMPARE(form_of(*h.pane).text_edit->toPlainText(), QStringLiteral("x = 1\n"));
    QCOMPARE(highlighter_kind(h.pane), "python");
}

// Files in a row and the colouring of the last text.
void TestScoutPreview::pane_colouring_data() {
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("kind");

    QTest::newRow("sql") << QStringList{"/d/query.sql"} << "sql";
    QTest::newRow("json") << QStringList{"/d/config.json"} << "python";
    QTest::newRow("notebook") << QStringList{"/d/notebook.ipynb"} << "python";
    QTest::newRow("python") << QStringList{"/d/script.py"} << "python";
    QTest::newRow("capital suffix") << QStringList{"/d/Script.PY"} << "none";
    QTest::newRow("capital sql") << QStringList{"/d/query.SQL"} << "none";
    QTest::newRow("plain text") << QStringList{"/d/notes.txt"} << "none";
    QTest::newRow("only a suffix") << QStringList{"/d/.sql"} << "none";
    QTest::newRow("ends in a dot") << QStringList{"/d/query.sql."} << "none";
    QTest::newRow("two suffixes") << QStringList{"/d/archive.sql.txt"} << "none";
    QTest::newRow("dot in a folder") << QStringList{"/d.sql/readme"} << "none";
    QTest::newRow("python then text") << QStringList{"/d/script.py", "/d/readme.txt"} << "none";
    QTest::newRow("python then sql") << QStringList{"/d/script.py", "/d/q.sql"} << "sql";
    QTest::newRow("no path keeps the colouring") << QStringList{"/d/q.sql", ""} << "sql";
}

void TestScoutPreview::pane_colouring() {
    QFETCH(QStringList, paths);
    QFETCH(QString, kind);
    Holder h;
    for (const QString& path : paths)
        h.pane->display_data(QStringLiteral("select 1 from t -- def x(): 'a'\n"), {},
                             path.isEmpty() ? std::nullopt : std::optional<QString>(path));
    QCOMPARE(highlighter_kind(h.pane), kind);
    QCOMPARE(coloured(h.pane), kind != QLatin1String("none"));
    QCOMPARE(form_of(*h.pane).text_edit->document()->findChildren<QSyntaxHighlighter*>().size(),
             kind == QLatin1String("none") ? 0 : 1);
}

void TestScoutPreview::controller_hides_its_pane() {
    Holder h;
    h.pane->setVisible(true);
    ProbeMgr first(h.pane);
    QVERIFY(h.pane->isHidden());
    first.display();
    ProbeMgr second(h.pane);
    QVERIFY(h.pane->isHidden());
    h.pane->setEnabled(false);
    second.display();
    QVERIFY(!h.pane->isHidden());
    QVERIFY(h.pane->isEnabled());
}

// A result handed to the base: what the pane shows and what the event carries.
void TestScoutPreview::controller_results_data() {
    QTest::addColumn<std::optional<QString>>("text");
    QTest::addColumn<QString>("csv");
    QTest::addColumn<std::optional<qint64>>("sample");
    QTest::addColumn<std::optional<qint64>>("total");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("has_df");

    const std::optional<qint64> none;
    QTest::newRow("table") << std::optional<QString>() << "a\n1\n2\n"
                           << std::optional<qint64>(2) << std::optional<qint64>(5000) << true
                           << true;
    QTest::newRow("rowless frame") << std::optional<QString>() << "a,b\n"
                                   << std::optional<qint64>(0) << none << true << true;
    QTest::newRow("text") << std::optional<QString>("hello") << "" << none
                          << std::optional<qint64>(1) << true << false;
    QTest::newRow("empty text") << std::optional<QString>(QString()) << "" << none << none << true
                                << false;
    QTest::newRow("nothing") << std::optional<QString>() << "" << none << none << false << false;
    QTest::newRow("figures that disagree pass unchanged")
        << std::optional<QString>() << "a\n1\n"
        << std::optional<qint64>(10) << std::optional<qint64>(3) << true << true;
}

void TestScoutPreview::controller_results() {
    QFETCH(std::optional<QString>, text);
    QFETCH(QString, csv);
    QFETCH(std::optional<qint64>, sample);
    QFETCH(std::optional<qint64>, total);
    QFETCH(bool, shown);
    QFETCH(bool, has_df);
    Holder h;
    ProbeMgr mgr(h.pane);
    h.listen(mgr);
    mgr._on_preview_result({.key = QStringLiteral("k.csv"),
                            .preview_text = text,
                            .df = csv.isEmpty() ? nullptr : frame(csv),
                            .sample_rows = sample,
                            .total_rows = total,
                            .total_size_in_bytes = std::nullopt});
    QCOMPARE(!h.pane->isHidden(), shown);
    QCOMPARE(h.ready.size(), 1);
    QCOMPARE(h.ready[0].has_df, has_df);
    QCOMPARE(h.ready[0].key, std::optional<QString>("k.csv"));
    QCOMPARE(h.ready[0].sample_rows, sample);
    QCOMPARE(h.ready[0].total_rows, total);
    QVERIFY(!h.ready[0].total_size.has_value());
    if (!shown)
        QCOMPARE(state(h.pane),
                 QStringLiteral("pane:hidden table:hidden text:hidden loading:shown"));
}

void TestScoutPreview::event_connections() {
    Holder h;
    ProbeMgr mgr(h.pane);
    const QMetaObject::Connection first = h.listen(mgr);
    h.listen(mgr);
    mgr._on_preview_result({.key = QStringLiteral("a")});
    QCOMPARE(h.ready.size(), 2);
    mgr.events->disconnect_preview_ready(first);
    mgr.events->disconnect_preview_ready(first);
    mgr.events->disconnect_preview_ready(QMetaObject::Connection());
    mgr._on_preview_result({.key = QStringLiteral("b")});
    QCOMPARE(h.ready.size(), 3);
    QCOMPARE(h.ready.last().key, std::optional<QString>("b"));
}

// Small files on this computer: the result, the event and the colouring.
void TestScoutPreview::local_file_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("shown"); // table, text or nothing
    QTest::addColumn<std::optional<qint64>>("sample");
    QTest::addColumn<QString>("kind");

    const std::optional<qint64> none;
    QTest::newRow("csv") << "sales.csv" << QByteArray("a,b\n1,2\n3,4\n5,6\n") << true << "table"
                         << std::optional<qint64>(3) << "none";
    QTest::newRow("header only csv") << "empty.csv" << QByteArray("a,b\n") << true << "table"
                                     << std::optional<qint64>(0) << "none";
    QTest::newRow("json records") << "rows.json" << QByteArray(R"([{"a":1},{"a":2}])") << true
                                  << "table" << std::optional<qint64>(2) << "none";
    QTest::newRow("json object") << "conf.json" << QByteArray(R"({"a": 1})") << true << "text"
                                 << none << "python";
    QTest::newRow("python") << "job.py" << QByteArray("def f():\n    return 1\n") << true << "text"
                            << none << "python";
    QTest::newRow("capital python")
        << "Script.PY" << QByteArray("x = 1\n") << true << "text" << none << "none";
    QTest::newRow("sql") << "q.sql" << QByteArray("select * from t\n") << true << "text" << none
                         << "sql";
    QTest::newRow("only a suffix")
        << ".sql" << QByteArray("select 1\n") << true << "text" << none << "none";
    QTest::newRow("binary") << "blob.bin" << QByteArray("\x00\x01\x02\xff\x00", 5) << false
                            << "nothing" << none << "none";
    QTest::newRow("missing") << "" << QByteArray() << false << "nothing" << none << "none";
}

void TestScoutPreview::local_file() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, result);
    QFETCH(QString, shown);
    QFETCH(std::optional<qint64>, sample);
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path = dir.filePath(name.isEmpty() ? QStringLiteral("gone.csv") : name);
    if (!name.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    qvn_test::LogCapture log;
    Holder h;
    ScoutLocalFilePreviewWidgetMgr mgr(h.pane);
    h.listen(mgr);
    auto conf = std::make_shared<quorvancore::LocalFileConnConf>(path);
    QCOMPARE(mgr.start_preview(conf, QStringLiteral("key-1")), result);
    const QStringList errors = [&] {
        QStringList out;
        for (const auto& r : log.records())
            if (r.level == QLatin1String("ERROR"))
                out << r.message;
        return out;
    }();
    if (!result) {
        QCOMPARE(errors, QStringList{QStringLiteral("Could not preview ") + path});
        QCOMPARE(h.ready.size(), 0);
        QVERIFY(h.pane->isHidden());
        return;
    }
    QVERIFY(errors.isEmpty());
    QCOMPARE(h.ready.size(), 1);
    const Ready& r = h.ready[0];
    QCOMPARE(r.has_df, shown == QLatin1String("table"));
    QCOMPARE(r.key, std::optional<QString>("key-1"));
    QCOMPARE(r.sample_rows, sample);
    QCOMPARE(r.total_size, std::optional<qint64>(content.size()));
    QVERIFY(!h.pane->isHidden());
    if (shown == QLatin1String("table")) {
        QCOMPARE(form_of(*h.pane).table_view->model()->rowCount(), int(*sample));
        QVERIFY(!form_of(*h.pane).table_view->isHidden());
    } else {
        QVERIFY(!form_of(*h.pane).text_edit->isHidden());
        QCOMPARE(form_of(*h.pane).text_edit->toPlainText(), QString::fromUtf8(content));
        QCOMPARE(highlighter_kind(h.pane), kind);
        QCOMPARE(coloured(h.pane), kind != QLatin1String("none"));
    }
}

void TestScoutPreview::local_file_refuses_other_kinds() {
    Holder h;
    ScoutLocalFilePreviewWidgetMgr mgr(h.pane);
    h.listen(mgr);
    auto worker_file = std::make_shared<quorvancore::WorkerFileConnConf>(QStringLiteral("/a.csv"));
    QVERIFY_THROWS_EXCEPTION(quorvancore::AssertionError, mgr.start_preview(worker_file));
    QVERIFY_THROWS_EXCEPTION(quorvancore::AssertionError, mgr.start_preview(nullptr));
    QCOMPARE(h.ready.size(), 0);
}

QVN_TEST_MAIN(TestScoutPreview)
#include "test_scout_preview.moc"
