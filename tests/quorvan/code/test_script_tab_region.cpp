// SPDX-License-Identifier: GPL-3.0-or-later
// The code tab against a real local region with two assistants and a real worker it runs: the
// assistant pickers, requests in plain words turned into tested code, Apply that sends the
// request and applies the code once its test passed, the failures the user sees, the token kept
// for the next request, and code tests on the worker that holds the worksheet.
// It reaches the code tab's private members through ScriptTabProbe.
#include "support/cloud_probe.h"
#include "support/log_capture.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/region_desktop_fixture.h"
#include "support/script_tab_probe.h"
#include "support/tab_probe.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "code/script_tab.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "sdk/cloud/gen_ai.h"
#include "sdk/core/core_def.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_editors.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;
using qvn_test::RegionFixture;

namespace {

// Drives the code tab end to end against one region, one worker and two worksheet pages, which are
// set up once and shared by the test slots. A slot opens a tab through the application's signal,
// fills widgets or triggers actions through the probes, and then waits on button state, console
// text, signals or message boxes, because requests and code runs finish later. Slots that apply a
// step undo it, and slots that swap the regions put the first one back through a scope guard, so
// the next slot finds the same state. Qt Test runs slots in declaration order, and the slot that
// kills the worker has to stay at the end.
constexpr int kEnd = 90000;

// The values are chosen for the checks further down: every region starts with "secret", so a
// leaked cell is easy to find in a request; prices run from 0.5 to 19.5, so "price > 10" keeps
// half of the rows; qty is the row number, so "qty < 5" matches exactly five rows.
QByteArray sales_csv() {
    QByteArray out = "region,price,qty\n";
    // Row i = 25 becomes "secret1,5.5,25": 25 % 3 is 1, and 25 % 20 + 0.5 is 5.5.
    for (int i = 0; i < 12000; ++i)
        out += "secret" + QByteArray::number(i % 3) + "," + QByteArray::number(i % 20 + 0.5) + "," +
               QByteArray::number(i) + "\n";
    return out;
}

// The first entry names its second model as the default, so a picker that simply took the first
// model would fail the test. The second entry has neither a description nor a default model, which
// leaves its single model to be picked.
QJsonObject two_assistants() {
    return QJsonObject{
        {"assistants",
         QJsonArray{
             QJsonObject{{"key", "qa"},
                         {"name", "Assistant"},
                         {"description", "Patterns"},
                         {"model_name", "pattern-2"},
                         {"models", QJsonArray{"pattern-1", "pattern-2"}}},
             QJsonObject{{"key", "qb"}, {"name", "Helper"}, {"models", QJsonArray{"h-1"}}}}}};
}

// An assistant service of the test's own behind the region: records each forwarded request
// and answers with code and a fresh token.
class RecordingUpstream : public QObject {
public:
    QTcpServer server;
    // Parsed bodies in order of arrival. Tests wait on the size of this list, and the same size
    // numbers the tokens. A body that is not a JSON object is still recorded, as an empty object.
    QList<QJsonObject> requests;

    RecordingUpstream() {
        // Port 0 lets the system pick a free port, so url() has a real port to report only after
        // this call.
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // Takes connections until nextPendingConnection() returns null, so several that are
            // waiting at once are all served.
            while (QTcpSocket* s = server.nextPendingConnection()) {
                // One request may arrive over several readyRead signals, so its bytes have to
                // outlive a single handler call. The buffer belongs to the connection, and the
                // disconnected handler deletes it.
                auto* buffer = new QByteArray;
                connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
                    *buffer += s->readAll();
                    // Until the blank line that ends the headers has come in, indexOf gives -1 and
                    // the handler waits for the next readyRead, keeping what it has read.
                    const qsizetype head = buffer->indexOf("\r\n\r\n");
                    if (head < 0)
                        return;
                    // Stays 0 if there is no Content-Length header, and the body then counts as
                    // empty. "content-length:" is 15 characters long, hence mid(15); trimmed()
                    // also drops the "\r" that splitting at "\n" leaves behind.
                    qsizetype length = 0;
                    for (const QByteArray& line : buffer->left(head).split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    // The 4 is the length of the blank-line separator. With the headers ending at
                    // 120 and a body of 300 bytes, nothing is parsed before 424 bytes are there.
                    if (buffer->size() < head + 4 + length)
                        return;
                    // Recorded before the reply is built, because the token takes its number from
                    // the size of the list: the first reply carries tok-1, the second tok-2.
                    requests << QJsonDocument::fromJson(buffer->mid(head + 4, length)).object();
                    const QByteArray body =
                        QJsonDocument(QJsonObject{{"code", "df = df[df['price'] > 10]\n"},
                                                  {"next_token",
                                                   QStringLiteral("tok-%1").arg(requests.size())}})
                            .toJson(QJsonDocument::Compact);
                    // The reply announces Connection: close, so a connection serves one request
                    // and the byte count never has to be reset for a second one.
                    s->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // Closes only after the pending bytes are written, so the reply is not cut
                    // short.
                    s->disconnectFromHost();
                });
                // Frees what the connection holds. The socket goes through deleteLater() because
                // this handler runs inside one of the socket's own signals.
                connect(s, &QTcpSocket::disconnected, s, [s, buffer] {
                    delete buffer;
                    s->deleteLater();
                });
            }
        });
    }
    QString url() const {
        return QStringLiteral("http://127.0.0.1:%1/generate").arg(server.serverPort());
    }
};

} // namespace

// The options have to be filled before the fixture is built, which a plain member initializer
// could not do in one expression.
std::unique_ptr<RegionFixture> make_region() {
    qvn_test::RegionFixtureOptions options;
    options.extra_settings = two_assistants();
    return std::make_unique<RegionFixture>(options);
}

// QObject has to stay the first base class, because moc requires that with multiple inheritance.
// The window, the scratch directory and the tab keeper used below come from the worksheet fixture.
class TestScriptTabRegion : public QObject, public qvn_test::WorksheetPageFixture {
    Q_OBJECT
    std::unique_ptr<RegionFixture> region_holder_;
    // Members are initialized in declaration order, so region_holder_ already exists, still empty,
    // when this initializer assigns to it. Declaring the reference first would write to a pointer
    // not yet constructed.
    RegionFixture& region_ = *(region_holder_ = make_region());
    // use_regions() rewrites this list and then refreshes the manager without passing it on, so it
    // has to remain the very list that set_up_region_desktop() was given.
    QList<K8sConfigPtr> configs_;
    qvn_test::RegionDesktop desktop_;
    WorksheetPage* local_ = nullptr;
    // Reads the same CSV content as local_, but from the worker's home directory. Its tab name
    // "remote sales" is what the SQL case queries as remote_sales.
    WorksheetPage* on_worker_ = nullptr;

    // Relies on the signal creating the tab and making it current before it returns. If some other
    // kind of tab is current afterwards, the cast gives null.
    ScriptTab* open_tab(WorksheetPage* page, const QString& mode) {
        app_status_glbl().signals_->on_create_script_tab(page, mode, QString());
        return qobject_cast<ScriptTab*>(keeper().get_current_tab());
    }
    // Leaves a null tab alone, and also one that is already in the DELETED state, as a tab is
    // after a successful Apply.
    void drop(ScriptTab* tab) {
        if (tab && TabProbe::state(*tab) != TabState::DELETED)
            keeper().delete_tab(tab);
    }
    // Prefers the popup action and falls back to the toolbar one. The command must be one the tab
    // has, since the lookup result is dereferenced at once.
    QAction* action(ScriptTab& tab, TabCommand command) {
        TabAction* a = TabProbe::_find_action(tab, command);
        return a->popup_action ? a->popup_action.data() : a->toolbar_action.data();
    }
    // Waits for the request and the code test that follows it.
    void wait_idle(ScriptTab& tab) {
        // An enabled button alone proves little, as it is also enabled before anything has
        // started, so the console must show a finished run too. On a tab that has run before,
        // older text can already satisfy this, and the caller should first wait for its own
        // request to arrive.
        QTRY_VERIFY_WITH_TIMEOUT(
            ScriptTabProbe::test_code_button(tab)->isEnabled() &&
                ScriptTabProbe::console_text_edit(tab)->toPlainText().contains("Finished "),
            kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(ScriptTabProbe::test_code_button(tab)->isEnabled(), kEnd);
        // Lets the event loop run, so that a code test started right after the reply has time to
        // lock the button again. The check that follows then waits for that test as well.
        QTest::qWait(200);
        QTRY_VERIFY_WITH_TIMEOUT(ScriptTabProbe::test_code_button(tab)->isEnabled(), kEnd);
    }
    // The order matters: the list is replaced first, the manager then rereads it, and the
    // assistant cache is emptied last, so that the next tab cannot be filled with assistants of
    // the previous regions.
    void use_regions(const QList<K8sConfigPtr>& configs) {
        configs_ = configs;
        CloudAppManagerProbe::refresh_regions(CloudAppManagerFactory::get_singleton());
        AICache::clear();
    }

private Q_SLOTS:
    void initTestCase() {
        start_window(true);
        app_prefs_glbl().set_ai_assistant__advanced_on(true);
        // The helper returns the reason for a failure as text, and an empty string means success.
        const QString why = qvn_test::set_up_region_desktop(region_, configs_, desktop_,
                                                            {.window = window->win.get()});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        qvn_test::count_as_just_warned(desktop_.worker()->instance_id());
        const QString home = qvn_test::worker_home(region_, desktop_.worker());
        // The worker's home is a directory on this machine, so the test can put the file there
        // directly rather than upload it.
        QDir().mkpath(home + QStringLiteral("/uploads"));
        QFile f(home + QStringLiteral("/uploads/sales.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(sales_csv());
        // Closing flushes the buffered bytes, so the worker finds the whole file when the page
        // below opens it.
        f.close();
        const QString path = ws_test::write_file(dir, QStringLiteral("sales.csv"), sales_csv());
        local_ = open_worksheet(path, {.tab_name = QStringLiteral("sales"), .wait_ready = true});
        QVERIFY(local_);
        // Opens the file through the home path constant instead of the real directory, and hands
        // over the worker as the node, so that the worksheet is held there and not in this
        // process.
        on_worker_ = qvn_test::open_worksheet_page(
            keeper(), {.conn_conf = std::make_shared<WorkerFileConnConf>(
                           CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/sales.csv")),
                       .tab_name = QStringLiteral("remote sales"),
                       .node = desktop_.worker()});
        QVERIFY(on_worker_);
    }
    // The window goes first, so that none of its pages is still using the region when the region
    // stops.
    void cleanupTestCase() {
        close_window();
        qvn_test::forget_desktop_region();
        region_.stop();
    }

    void lists_assistants_models_and_summary() {
        ScriptTab* tab = open_tab(local_, QStringLiteral("ai_assistant"));
        QVERIFY(tab);
        QCOMPARE(ScriptTabProbe::ai_assistant_combo(*tab)->count(), 2);
        QCOMPARE(ScriptTabProbe::ai_assistant_combo(*tab)->itemText(0),
                 QStringLiteral("Assistant"));
        QCOMPARE(ScriptTabProbe::ai_assistant_combo(*tab)->itemText(1), QStringLiteral("Helper"));
        // Two models with pattern-2 current shows that the configured default is selected even
        // though it is second in the list.
        QCOMPARE(ScriptTabProbe::ai_assistant_model_combo(*tab)->count(), 2);
        QCOMPARE(ScriptTabProbe::ai_assistant_model_combo(*tab)->currentText(),
                 QStringLiteral("pattern-2"));
        QVERIFY(ScriptTabProbe::console_text_edit(*tab)->toPlainText().contains(
            QStringLiteral("AI Agent configuration:\nKey: qa\nName: Assistant\nDescription: "
                           "Patterns\nDefault model: pattern-2\n")));
        // Checked before the next line dereferences it; an assistant with no region behind it has
        // a null here, as without_a_region_the_request_fails() shows.
        QVERIFY(ScriptTabProbe::ai_assistant_region(*tab));
        QCOMPARE(ScriptTabProbe::ai_assistant_region(*tab)->hash_key(),
                 desktop_.region->hash_key());
        // The model list must follow the assistant before setCurrentIndex() returns, as nothing
        // waits here.
        ScriptTabProbe::ai_assistant_combo(*tab)->setCurrentIndex(1);
        QCOMPARE(ScriptTabProbe::ai_assistant_model_combo(*tab)->count(), 1);
        QCOMPARE(ScriptTabProbe::ai_assistant_model_combo(*tab)->currentText(),
                 QStringLiteral("h-1"));
        drop(tab);
    }

    // Goes the two-step way: TEST fetches and runs the code, and a later APPLY records it without
    // a new request. The checks right after the trigger run before any reply is processed, so they
    // see the tab in its locked state.
    void test_prompt_places_and_tests_the_code_then_apply_applies_it() {
        ScriptTab* tab = open_tab(local_, QStringLiteral("ai_assistant"));
        ScriptTabProbe::ai_assistant_prompt_edit(*tab)->setPlainText(
            QStringLiteral("rows where price > 10"));
        action(*tab, ScriptTab::TEST)->trigger();
        // The lock leaves the assistant's choices as they are.
        QVERIFY(!ScriptTabProbe::test_code_button(*tab)->isEnabled());
        QVERIFY(ScriptTabProbe::ai_assistant_lang_combo(*tab)->isEnabled());
        QVERIFY(action(*tab, ScriptTab::ACTION_CANCEL)->isEnabled());
        wait_idle(*tab);
        QVERIFY(ScriptTabProbe::ai_assistant_lang_combo(*tab)->isEnabled());
        // The tab keeps its own copy of the generated code next to the editor text. Both must
        // agree here; overwrite_question_protects_edits() shows what happens once they differ.
        QVERIFY(!ScriptTabProbe::ai_assistant_generated_python_code(*tab).isEmpty());
        QCOMPARE(ScriptTabProbe::code_python_text_edit(*tab)->toPlainText(),
                 ScriptTabProbe::ai_assistant_generated_python_code(*tab));
        const DataFramePtr df = ScriptTabProbe::grid_model(*tab)->df;
        const int price = int(df->columns().indexOf(QStringLiteral("price")));
        // Without this check an empty result would pass, because the loop below would have nothing
        // to look at. The lowest price that may appear is 10.5.
        QVERIFY(df->row_count() > 0);
        for (qint64 r = 0; r < df->row_count(); ++r)
            QVERIFY(df->cell(r, price).to_double() > 10);
        QVERIFY(tab->has_changes());
        // A request was sent: Apply records the editor's code at once.
        const int id = tab->tab_id;
        const qsizetype steps = local_->wsm->ws()->step_list().size();
        and_wait(*local_, [&] { action(*tab, ScriptTab::APPLY)->trigger(); });
        QCOMPARE(TabProbe::state(*keeper().get_tab(id)), TabState::DELETED);
        QCOMPARE(local_->wsm->ws()->step_list().size(), steps + 1);
        QCOMPARE(local_->wsm->ws()->step_list().last()->step_type.name(),
                 QStringLiteral("RUN_CODE"));
        // Takes the filter step back. Otherwise the shared worksheet would keep only its rows
        // above 10, and the next slots would start from reduced data.
        and_wait(*local_, [&] { WorksheetPageProbe::on_undo(*local_); });
    }

    // Apply before any request sends the prompt, tests the generated code and, the test
    // passed, records it at once: no second Apply.
    void apply_before_any_request_applies_after_the_test_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("step_type");
        QTest::newRow("python") << ScriptTab::AI_ASSISTANT_PYTHON << "RUN_CODE";
        QTest::newRow("sql") << ScriptTab::AI_ASSISTANT_SQL << "RUN_SQL";
    }
    void apply_before_any_request_applies_after_the_test() {
        QFETCH(QString, language);
        QFETCH(QString, step_type);
        ScriptTab* tab = open_tab(local_, QStringLiteral("ai_assistant"));
        ScriptTabProbe::ai_assistant_lang_combo(*tab)->setCurrentText(language);
        ScriptTabProbe::ai_assistant_prompt_edit(*tab)->setPlainText(
            QStringLiteral("rows where price > 10"));
        const qsizetype steps = local_->wsm->ws()->step_list().size();
        const int id = tab->tab_id;
        // The spy has to exist before the trigger, or a run that finishes early would go
        // uncounted.
        QSignalSpy ran(local_, &WorksheetPage::step_run_finished);
        action(*tab, ScriptTab::APPLY)->trigger();
        // One trigger must lead to exactly one step run. Page readiness and the removal of the tab
        // are then waited for separately, because they may come after this signal.
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(local_->ready(), kEnd);
        QTRY_COMPARE_WITH_TIMEOUT(TabProbe::state(*keeper().get_tab(id)), TabState::DELETED, kEnd);
        QCOMPARE(local_->wsm->ws()->step_list().size(), steps + 1);
        const StepPtr step = local_->wsm->ws()->step_list().last();
        QCOMPARE(step->step_type.name(), step_type);
        // The step stores its code in encoded form, so it is decoded before the text can be
        // searched.
        const QString code =
            Step::decode_code(step->step_params.value(StepParam::CODE_BLOCK).toString());
        QVERIFY2(code.contains(QStringLiteral("price")), qPrintable(code));
        if (step_type == QLatin1String("RUN_SQL"))
            QCOMPARE(step->step_params.value(StepParam::TABLE_NAME).toString(),
                     QStringLiteral("sales"));
        and_wait(*local_, [&] { WorksheetPageProbe::on_undo(*local_); });
    }

    void overwrite_question_protects_edits() {
        ScriptTab* tab = open_tab(local_, QStringLiteral("ai_assistant"));
        ScriptTabProbe::ai_assistant_prompt_edit(*tab)->setPlainText(
            QStringLiteral("rows where price > 10"));
        ScriptTabProbe::_on_test_toolbar(*tab);
        wait_idle(*tab);
        // This edit makes the editor differ from the generated code, and that difference is what
        // brings up the question on the next request.
        ScriptTabProbe::code_python_text_edit(*tab)->appendPlainText(QStringLiteral("# mine"));
        const QString before = ScriptTabProbe::console_text_edit(*tab)->toPlainText();
        {
            // Must be in place before the call: the question is modal, so the call would not
            // return until something answers it.
            ModalCloser closer(ModalCloser::answer(QMessageBox::No));
            ScriptTabProbe::_on_test_toolbar(*tab);
            QCOMPARE(closer.titles(), QStringList{"Overwrite code?"});
            // Yes is the default although the test answers No, so pressing Enter in the box
            // accepts the overwrite.
            QCOMPARE(closer.seen.first().default_button, QMessageBox::Yes);
        }
        // An unchanged console shows that nothing was started after the No, and the check below
        // that the added line is still there.
        QCOMPARE(ScriptTabProbe::console_text_edit(*tab)->toPlainText(), before);
        QVERIFY(ScriptTabProbe::code_python_text_edit(*tab)->toPlainText().endsWith(
            QStringLiteral("# mine")));
        drop(tab);
    }

    void refused_request_shows_the_service_warning() {
        ScriptTab* tab = open_tab(local_, QStringLiteral("ai_assistant"));
        ScriptTabProbe::ai_assistant_prompt_edit(*tab)->setPlainText(QStringLiteral("bake a cake"));
        const QString editor = ScriptTabProbe::code_python_text_edit(*tab)->toPlainText();
        ModalCloser closer;
        ScriptTabProbe::_on_test_toolbar(*tab);
        // The refusal comes from the service, so the box appears some time after the call has
        // returned. The general text is the same for any service error; the reason is in the
        // details.
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, kEnd);
        QCOMPARE(closer.seen.first().title, QStringLiteral("AI Assistant error"));
        QCOMPARE(closer.seen.first().text,
                 QStringLiteral("An AI Assistant service error occurred. Please try again later."));
        QVERIFY2(closer.seen.first().detailed_text.contains(
                     QStringLiteral("could not turn this request into code")),
                 qPrintable(closer.seen.first().detailed_text));
        // A refusal must leave the editor text alone and release both the tab and the worksheet,
        // or the user could not try again.
        QCOMPARE(ScriptTabProbe::code_python_text_edit(*tab)->toPlainText(), editor);
        QVERIFY(ScriptTabProbe::test_code_button(*tab)->isEnabled());
        QVERIFY(local_->ready());
        drop(tab);
    }

    void short_prompt_starts_nothing() {
        ScriptTab* tab = open_tab(local_, QStringLiteral("ai_assistant"));
        ScriptTabProbe::ai_assistant_prompt_edit(*tab)->setPlainText(QStringLiteral("ab"));
        const QString before = ScriptTabProbe::console_text_edit(*tab)->toPlainText();
        ModalCloser closer;
        ScriptTabProbe::_on_test_toolbar(*tab);
        // No waiting is needed, since a two-character prompt is turned down inside the call,
        // before any request is made.
        QCOMPARE(closer.titles(), QStringList{"AI Assistant query error"});
        QCOMPARE(closer.seen.first().text, QStringLiteral("Please type an AI Assistant prompt"));
        QCOMPARE(ScriptTabProbe::console_text_edit(*tab)->toPlainText(), before);
        drop(tab);
    }

    void without_configuration_the_failure_is_raised_after_the_start() {
        use_regions({});
        // A failing QVERIFY returns from the slot early, so the region is put back by a guard
        // rather than by a last statement.
        const auto restore = qScopeGuard([this] { use_regions({desktop_.login->k8s_config()}); });
        ScriptTab* tab = open_tab(local_, QStringLiteral("ai_assistant"));
        QCOMPARE(ScriptTabProbe::ai_assistant_combo(*tab)->count(), 0);
        const QString prompt = QStringLiteral("rows where price > 10");
        ScriptTabProbe::ai_assistant_prompt_edit(*tab)->setPlainText(prompt);
        ModalCloser closer;
        QString raised;
        // The handler is called directly, so its exception arrives here. Triggered through an
        // action, it would have to pass through Qt's signal code instead.
        try {
            ScriptTabProbe::_on_test_toolbar(*tab);
        } catch (const quorvancore::ValueError& e) {
            raised = e.text;
        }
        // The failure leaves the handler for the uncaught-error hook; no box of its own.
        QVERIFY(raised.contains(QStringLiteral(
            "No AI Assistant configuration located. Please contact your admin to configure.")));
        QVERIFY(closer.seen.isEmpty());
        const QString console = ScriptTabProbe::console_text_edit(*tab)->toPlainText();
        // The start is written to the console and the prompt is remembered before the failure is
        // raised, yet the button and the worksheet end up unlocked.
        QVERIFY(console.contains(QStringLiteral("Starting Python Prompt at ")));
        QVERIFY(console.contains(prompt));
        QCOMPARE(ScriptTabProbe::ai_assistant_last_user_query(*tab), prompt);
        QVERIFY(ScriptTabProbe::test_code_button(*tab)->isEnabled());
        QVERIFY(local_->ready());
        drop(tab);
    }

    void without_a_region_the_request_fails() {
        use_regions({});
        const auto restore = qScopeGuard([this] {
            // The file has to go before use_regions() empties the cache, so that the next read
            // does not find this assistant again.
            QFile::remove(AICache::user_config_path());
            use_regions({desktop_.login->k8s_config()});
        });
        QFile f(AICache::user_config_path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonArray{QJsonObject{{"key", "mine"},
                                                     {"name", "Mine"},
                                                     {"models", QJsonArray{}},
                                                     {"api_url", "http://127.0.0.1:1/"}}})
                    .toJson());
        f.close();
        // The cache was emptied before the file existed, so it is emptied once more to have the
        // next tab read the file.
        AICache::clear();
        ScriptTab* tab = open_tab(local_, QStringLiteral("ai_assistant"));
        QCOMPARE(ScriptTabProbe::ai_assistant_combo(*tab)->count(), 1);
        // The failed model load stands above the configuration summary, because newer entries go
        // on top. The entry has no description, and the summary shows "n/a" for it.
        QVERIFY(ScriptTabProbe::console_text_edit(*tab)->toPlainText().contains(
            QStringLiteral("Could not load AI Assistant models.") + ScriptTab::CONSOLE_SEPARATOR +
            QStringLiteral("AI Agent configuration:\nKey: mine\nName: Mine\nDescription: n/a\n")));
        QCOMPARE(ScriptTabProbe::ai_assistant_model_combo(*tab)->count(), 0);
        QVERIFY(!ScriptTabProbe::ai_assistant_region(*tab));
        ScriptTabProbe::ai_assistant_prompt_edit(*tab)->setPlainText(
            QStringLiteral("rows where price > 10"));
        ModalCloser closer;
        ScriptTabProbe::_on_test_toolbar(*tab);
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, kEnd);
        QCOMPARE(closer.seen.first().title, QStringLiteral("AI Assistant error"));
        QVERIFY2(closer.seen.first().detailed_text.startsWith(
                     QStringLiteral("Could not use AI Assistant")),
                 qPrintable(closer.seen.first().detailed_text));
        drop(tab);
    }

    void token_is_reused_and_no_cell_value_leaves() {
        // Declared before the region that forwards to it, so it is destroyed after that region and
        // stays reachable as long as requests can come.
        RecordingUpstream upstream;
        qvn_test::RegionFixtureOptions options;
        options.ai_upstream_url = upstream.url();
        options.extra_settings = two_assistants();
        RegionFixture forwarding(options);
        QVERIFY(forwarding.start());
        use_regions({qvn_test::logged_in_region(forwarding)->k8s_config()});
        const auto restore = qScopeGuard([this] { use_regions({desktop_.login->k8s_config()}); });
        qvn_test::LogCapture log;
        ScriptTab* tab = open_tab(local_, QStringLiteral("ai_assistant"));
        QCOMPARE(ScriptTabProbe::ai_assistant_combo(*tab)->count(), 2);
        for (int round = 0; round < 2; ++round) {
            // Both rounds start with no remembered generated code. No ModalCloser is active here,
            // so an overwrite question would find nobody to answer it.
            ScriptTabProbe::ai_assistant_generated_python_code(*tab).clear();
            ScriptTabProbe::ai_assistant_prompt_edit(*tab)->setPlainText(
                QStringLiteral("rows where price > 10"));
            ScriptTabProbe::_on_test_toolbar(*tab);
            // Waiting for the request first matters in the second round, where the console may
            // still show the first run as finished and wait_idle() could return too early.
            QTRY_COMPARE_WITH_TIMEOUT(upstream.requests.size(), round + 1, kEnd);
            wait_idle(*tab);
        }
        // The first request has no token to send. Its reply brings tok-1, which the second request
        // must carry.
        QVERIFY(!upstream.requests[0].contains(QStringLiteral("api_token")));
        QCOMPARE(upstream.requests[1].value(QStringLiteral("api_token")).toString(),
                 QStringLiteral("tok-1"));
        const QByteArray sent = QJsonDocument(upstream.requests[0]).toJson();
        // Column names and types may leave the machine, cell values may not: "secret" is part of
        // every region value, and 10.5 is one of the prices.
        QVERIFY(sent.contains("\"price\""));
        QVERIFY(sent.contains("float64"));
        QVERIFY(!sent.contains("secret"));
        QVERIFY(!sent.contains("10.5"));
        QVERIFY(log.text().contains(
            QStringLiteral("Reusing AI Assistant config cache api_token. Key: qa")));
        // The log may name the assistant whose token is reused, but never the token itself.
        QVERIFY(!log.text().contains(QStringLiteral("tok-1")));
        QVERIFY(!log.text().contains(QStringLiteral("tok-2")));
        // A region that no longer answers: the models stay as they were, the console says why.
        forwarding.stop();
        ScriptTabProbe::ai_assistant_combo(*tab)->setCurrentIndex(1);
        QVERIFY(ScriptTabProbe::console_text_edit(*tab)->toPlainText().startsWith(QStringLiteral(
            "Could not load models for current AI Assistant\nException traceback:\n")));
        // Two entries are still those of the first assistant; the one just chosen would have a
        // single model.
        QCOMPARE(ScriptTabProbe::ai_assistant_model_combo(*tab)->count(), 2);
        drop(tab);
    }

    // ---------------------------------------------------------------- on the worker

    void tests_on_the_worker_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("shown"); // in the console entry or the warning
        QTest::newRow("python") << "python"
                                << "def f(df):\n    print('on the worker')\n    return df.head(7)\n"
                                << true << "on the worker";
        // Quantities 0 to 4 match, which gives the five rows expected for SQL; the Python case
        // gets its seven from head(7).
        QTest::newRow("sql") << "sql"
                             << "SELECT qty FROM \"remote_sales\" WHERE qty < 5" << true << "";
        QTest::newRow("code error") << "python"
                                    << "def f(df):\n    raise KeyError('nope')\n"
                                    << false << "nope";
    }
    void tests_on_the_worker() {
        QFETCH(QString, mode);
        QFETCH(QString, code);
        QFETCH(bool, success);
        QFETCH(QString, shown);
        ScriptTab* tab = open_tab(on_worker_, mode);
        QVERIFY(tab);
        QVERIFY(ScriptTabProbe::node_available(*tab));
        (ScriptTabProbe::is_sql(*tab)
             ? static_cast<QPlainTextEdit*>(ScriptTabProbe::code_sql_text_edit(*tab))
             : static_cast<QPlainTextEdit*>(ScriptTabProbe::code_python_text_edit(*tab)))
            ->setPlainText(code);
        ScriptTabProbe::engine_combo(*tab)->setCurrentText(ScriptTab::RUN_ON_NODE);
        ModalCloser closer;
        QTest::mouseClick(ScriptTabProbe::test_code_button(*tab), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ScriptTabProbe::test_code_button(*tab)->isEnabled(), kEnd);
        // New entries go on top, so the piece before the first separator is the latest. The text
        // about where the code ran may stand in an older entry and is therefore searched for in
        // the whole console.
        const QString newest = ScriptTabProbe::console_text_edit(*tab)->toPlainText().section(
            ScriptTab::CONSOLE_SEPARATOR, 0, 0);
        QVERIFY2(newest.startsWith(QStringLiteral("Response from Worker:\n")), qPrintable(newest));
        QVERIFY(ScriptTabProbe::console_text_edit(*tab)->toPlainText().contains(
            QStringLiteral(" in Worker at ")));
        if (success) {
            QVERIFY2(closer.seen.isEmpty(), qPrintable(closer.texts.join('\n')));
            QVERIFY(newest.contains(shown));
            QCOMPARE(ScriptTabProbe::grid_model(*tab)->rowCount(), mode == "sql" ? 5 : 7);
        } else {
            // The box may open slightly after the button is released, so it gets a few seconds of
            // its own.
            QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, 5000);
            QCOMPARE(closer.seen.first().title, QStringLiteral("Code error"));
            QVERIFY(closer.seen.first().text.contains(shown) ||
                    closer.seen.first().detailed_text.contains(shown));
        }
        drop(tab);
    }

    void worker_needed_for_a_local_worksheet() {
        ScriptTab* tab = open_tab(local_, QStringLiteral("sql"));
        ScriptTabProbe::engine_combo(*tab)->setCurrentText(ScriptTab::RUN_ON_NODE);
        ModalCloser closer;
        const qsizetype steps = local_->wsm->ws()->step_list().size();
        QTest::mouseClick(ScriptTabProbe::apply_code_button(*tab), Qt::LeftButton);
        QCOMPARE(closer.titles(), QStringList{"Worker needed"});
        QVERIFY(closer.seen.first().text.contains(
            QStringLiteral("clicking the worker button on the sales worksheet tab AND refresh")));
        // A refused Apply must neither add a step nor close the tab, so that the user can pick
        // another engine and keep the code.
        QCOMPARE(local_->wsm->ws()->step_list().size(), steps);
        QCOMPARE(keeper().get_current_tab(), tab);
        drop(tab);
    }

    // Last: the worker is ended here.
    void worker_gone_fails_the_test() {
        ScriptTab* tab = open_tab(on_worker_, QStringLiteral("python"));
        // Code that does nothing, so that the lost connection is the one thing left that can fail.
        ScriptTabProbe::code_python_text_edit(*tab)->setPlainText(QStringLiteral("df = df\n"));
        ScriptTabProbe::engine_combo(*tab)->setCurrentText(ScriptTab::RUN_ON_NODE);
        // The instance id among the arguments limits the match to this test's own worker; other
        // workers on the machine are left running.
        const QList<qint64> pids = qvn_test::running_pids_with_args(
            {QStringLiteral("--serve"), QStringLiteral("--instance-id"),
             desktop_.worker()->instance_id()});
        QVERIFY(!pids.isEmpty());
        // SIGKILL cannot be handled, so the worker gets no chance to sign off and the tab has to
        // notice the loss by itself.
        for (qint64 pid : pids)
            ::kill(pid_t(pid), SIGKILL);
        // Waits until the processes are really gone, so that the click below cannot reach one that
        // is still ending.
        QTRY_VERIFY_WITH_TIMEOUT(qvn_test::running_pids_with_args(
                                     {QStringLiteral("--serve"), QStringLiteral("--instance-id"),
                                      desktop_.worker()->instance_id()})
                                     .isEmpty(),
                                 kEnd);
        ModalCloser closer;
        QTest::mouseClick(ScriptTabProbe::test_code_button(*tab), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, kEnd);
        QCOMPARE(closer.seen.first().title, QStringLiteral("Code error"));
        QVERIFY2(closer.seen.first().text.contains(QStringLiteral("Could not connect to Worker")),
                 qPrintable(closer.seen.first().text));
        QVERIFY(ScriptTabProbe::test_code_button(*tab)->isEnabled());
        QVERIFY(on_worker_->ready());
        drop(tab);
    }
};

QVN_TEST_MAIN(TestScriptTabRegion)
#include "test_script_tab_region.moc"
