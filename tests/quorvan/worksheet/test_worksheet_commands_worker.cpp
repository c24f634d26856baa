// SPDX-License-Identifier: GPL-3.0-or-later
// The commands that need a worker, on real pages with a real local worker: a desktop worksheet
// is asked whether to upload its data (No ends there; Yes opens the upload's worker choice, and
// confirming it reopens the worksheet on the worker), and on the worker the plot opens and the
// polynomial interpolation runs there.
// Reads and drives the page's own members through support/worksheet_page_probe.h.
// Reads the worker manager's private members through CloudAppManagerProbe.
#include "support/cloud_probe.h"
#include "support/qvn_test_gui.h"
#include "support/tab_probe.h"
#include "support/worker_service_fixture.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "quorvan/tabs/tab_test_util.h"
#include "worker/worker_fixture.h"

#include "cloud/cloud_fleet_mgr.h"
#include "dialogs/dialogs_xl_prep.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "quorvan/worksheet/worksheet_test_util.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace quorvan;
using namespace quorvancore;
using namespace ws_test;
using qvn_test::ModalCloser;
using Probe = WorksheetPageProbe;

namespace {

// The prediction test sends this token and later searches the saved worksheet for it. It must be a
// text that turns up there for no other reason, or the check for its absence would fail without a
// leak.
const QString kToken = QStringLiteral("tok-7Hq2-never-in-files");

// A model service on loopback: answers each prediction request with one prediction a record
// and keeps the Authorization header it was sent.
class PredictService : public QObject {
public:
    // Port 0 lets the system pick a free port, so two runs do not compete for a fixed one. url()
    // asks the server which number it got.
    PredictService() {
        server_.listen(QHostAddress::LocalHost, 0);
        // One newConnection signal can stand for several waiting connections, so the loop takes
        // them until nextPendingConnection returns null.
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                serve(socket);
        });
    }
    QString url() const {
        return QStringLiteral("http://127.0.0.1:%1/predict").arg(server_.serverPort());
    }
    // A complete request adds one entry, an empty one if it came without the header. An empty list
    // therefore means that no complete request arrived, which the "lost" row of the token test
    // relies on.
    QStringList authorizations;

private:
    void serve(QTcpSocket* socket) {
        socket->setParent(this);
        // A request can arrive in several pieces, each with its own readyRead. The lambda holds
        // the buffer, so the pieces add up over its calls.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            // The blank line ends the headers. Until it has arrived the call just returns, and the
            // next readyRead searches the longer buffer again.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            qsizetype length = 0;
            QByteArray auth;
            for (const QByteArray& raw : buffer->left(end).split('\n')) {
                const QByteArray line = raw.trimmed();
                // HTTP ignores the case of header names, so they are compared in lower case. The
                // value is cut from the untouched line, because a token must keep its capitals.
                // The names with their colons are 15 and 14 characters long, hence the two
                // offsets.
                const QByteArray lower = line.toLower();
                if (lower.startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
                else if (lower.startsWith("authorization:"))
                    auth = line.mid(14).trimmed();
            }
            // The request is whole once the headers, the four bytes of the blank line and the
            // announced body are there. Headers of 120 bytes with a body of 50 need 174 bytes;
            // with fewer the call waits for more.
            if (buffer->size() < end + 4 + length)
                return;
            const QJsonObject body = QJsonDocument::fromJson(buffer->mid(end + 4, length)).object();
            authorizations << QString::fromLatin1(auth);
            QJsonArray predictions;
            // Predictions count up from 1, so three records are answered with 1, 2, 3.
            for (qsizetype i = 0; i < body.value(QStringLiteral("records")).toArray().size(); ++i)
                predictions << static_cast<int>(i) + 1;
            const QByteArray out =
                QJsonDocument(QJsonObject{{QStringLiteral("predictions"), predictions}})
                    .toJson(QJsonDocument::Compact);
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(out.size()) + "\r\nConnection: close\r\n\r\n" + out);
            // disconnectFromHost first sends what is still waiting to be written, so the reply is
            // not cut off.
            socket->disconnectFromHost();
        });
    }
    QTcpServer server_;
};

// Every entry of a worksheet file as text, whether the file is an archive or not.
QByteArray file_text(const QString& path) {
    QProcess py;
    // Archive entries are unpacked before they are joined, because a search through compressed
    // bytes would miss a text that is in the file.
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-I"), QStringLiteral("-c"),
              QStringLiteral("import sys, zipfile\n"
                             "p = sys.argv[1]\n"
                             "if zipfile.is_zipfile(p):\n"
                             "    z = zipfile.ZipFile(p)\n"
                             "    sys.stdout.buffer.write(b''.join(z.read(n) for n in "
                             "z.namelist()))\n"
                             "else:\n"
                             "    sys.stdout.buffer.write(open(p, 'rb').read())\n"),
              path});
    // If python fails or takes longer than 30 seconds, the result can be empty, and a check that
    // some text is absent would pass on it. The caller therefore looks first for a text that must
    // be present.
    py.waitForFinished(30000);
    return py.readAllStandardOutput();
}

} // namespace

// One worker serves the whole run, while the application window is built anew for each test.
// initTestCase starts the worker and makes node_, which init then registers with the new window's
// service, so a page can be opened only after both have run. Commands open modal windows, so a
// test sets up its ModalCloser and signal spies before it runs a command and reads what they
// recorded afterwards.
class TestWorksheetCommandsWorker : public QObject {
    Q_OBJECT
    qvn_test::WorkerRun worker_;
    CloudNodePtr node_;
    // Filled by init and emptied by cleanup; keeper() and every page pointer taken from it depend
    // on this window being alive.
    std::unique_ptr<tabs_test::Window> window;
    // Holds the desktop CSV and the saved worksheet of the token test, outside the worker's home.
    QTemporaryDir dir;

    TabKeeper& keeper() { return *window->win->tab_keeper(); }

    // Without a node the worksheet opens on the desktop; on_worker passes node_ and so gets a page
    // tied to the worker.
    WorksheetPage* open(std::shared_ptr<ConnConf> conf, CloudNodePtr node = {}) {
        return qvn_test::open_worksheet_page(
            keeper(),
            {.conn_conf = std::move(conf), .tab_name = QStringLiteral("rides"), .node = node});
    }

    WorksheetPage* on_desktop() {
        return open(std::make_shared<LocalFileConnConf>(write_csv(dir)));
    }

    // The path is written as the worker sees it. The file behind it is the one initTestCase puts
    // in the uploads folder of the worker's home.
    WorksheetPage* on_worker() {
        return open(std::make_shared<WorkerFileConnConf>(CoreDef::NODE_HOME_PATH +
                                                         QStringLiteral("/uploads/rides.csv")),
                    node_);
    }

    QList<WorksheetPage*> pages() {
        QList<WorksheetPage*> out;
        // A closed or replaced worksheet can still be in the tab list with the state DELETED.
        // Skipping it keeps the upload test and cleanup from waiting on a page that is already
        // gone. The pointers belong to the tab keeper, so they are not to be kept past a change of
        // tabs.
        for (const auto& tab : keeper().tab_list())
            if (auto* page = qobject_cast<WorksheetPage*>(tab.get());
                page && TabProbe::state(*page) != TabState::DELETED)
                out << page;
        return out;
    }

    // Gives the command its selected column and the interpolation from the technique list.
    static void missing_polynomial(WorksheetPage& page) {
        page.wsm->ws()->change_col_view_stat_list([](QList<ColViewStat>& views) {
            for (ColViewStat& view : views) {
                // "rides" becomes the sole selected column, first in the selection order; the
                // others get -1. Any earlier selection is overwritten, so the command cannot pick
                // up a second column.
                view.is_selected = view.col_name == QLatin1String("rides");
                view.select_order = view.is_selected ? 0 : -1;
            }
        });
        // The command shows the technique list as a dialog, so a ModalCloser using technique_then
        // must already exist, or nobody answers it.
        Probe::on_handle_missing(page);
    }

    static void run(WorksheetPage& page, const QString& command) {
        if (command == QLatin1String("profile"))
            Probe::on_profile(page);
        else if (command == QLatin1String("plot"))
            Probe::on_plot(page);
        else
            missing_polynomial(page);
    }

    // Picks the interpolation in the technique list; the other windows go to `next`.
    static ModalCloser::WindowAction technique_then(ModalCloser::WindowAction next) {
        // The returned action holds its own copy of `next`, so it can outlive this call. With an
        // empty `next`, windows other than the technique list are left as they are.
        return [next](QWidget* w) {
            if (auto* box = qobject_cast<QInputDialog*>(w)) {
                // The interpolation is taken by its place as the last entry, not by its text.
                // commands_on_the_worker confirms that this gave "polynomial"; a technique added
                // after it would break that check.
                box->setTextValue(box->comboBoxItems().last());
                box->accept();
            } else if (next) {
                next(w);
            }
        };
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        const QString started = worker_.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QDir().mkpath(worker_.home() + QStringLiteral("/uploads"));
        QFile f(worker_.home() + QStringLiteral("/uploads/rides.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Lima has no value for rides between 3 and 8, which gives the interpolation a gap to
        // fill. The same three rows serve the other worker tests, whose expected columns are city,
        // rides and zone.
        f.write("city,rides,zone\nOslo,3,n\nLima,,s\nRiga,8,n\n");
        // Closing writes out the buffered rows before the worker is asked to read them.
        f.close();
        node_ = worker_.make_node(QStringLiteral("alice"));
    }
    // The window comes first because the worker service is set up on it. The node is registered
    // again for each test, since the window and its service are new, and the last check stops a
    // test from running with the worker service inactive.
    void init() {
        window = std::make_unique<tabs_test::Window>();
        qvn_test::skip_start_up_tasks(*window->win);
        CloudAppManager& mgr =
            qvn_test::online_worker_service(window->win.get(), {node_->region()});
        CloudAppManager::cloud_manager().put_node(node_);
        qvn_test::count_as_just_warned(node_->instance_id());
        QVERIFY(quorvan::CloudAppManagerProbe::wn_active(mgr));
    }
    void cleanup() {
        // A page still loading when the window goes would have its work cut off under it, so
        // loading and then each open page are waited for before the window is destroyed.
        QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::page_loading(*window->win), kEnd);
        for (WorksheetPage* page : pages())
            QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        // Gives events that are still queued a turn while their receivers exist.
        QTest::qWait(50);
        window.reset();
    }
    void cleanupTestCase() { QVERIFY(worker_.stop()); }

    // Without a worker each of these commands asks "Worker required" and records nothing: No
    // ends there, Yes opens the upload's worker choice, whose Cancel ends there too.
    void desktop_worksheet_is_asked_to_upload_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("yes");
        // Three commands with two answers make six rows.
        for (const char* command : {"profile", "plot", "missing"}) {
            QTest::addRow("%s, No", command) << command << false;
            QTest::addRow("%s, Yes then Cancel", command) << command << true;
        }
    }
    void desktop_worksheet_is_asked_to_upload() {
        QFETCH(QString, command);
        QFETCH(bool, yes);
        WorksheetPage* page = on_desktop();
        QVERIFY(page);
        // The count before the command is the base for the check that nothing was recorded.
        const qsizetype steps_before = page->wsm->ws()->step_list().size();
        EventHub& hub = *Tab::app_status().signals_;
        // A spy sees only signals sent after it was made, so both stand before the command runs.
        QSignalSpy plots(&hub, &EventHub::_on_open_plot);
        QSignalSpy replaced(&hub, &EventHub::_on_replace_worksheet_page);
        QStringList workers_offered;
        // The worker choice is pictured once in each scheme.
        std::optional<qvn_test::SchemeScope> dark;
        // Of the Yes rows, plot takes the dark picture, profile the light one, and missing takes
        // none. The scheme is held by this optional and lasts until the test function ends.
        if (yes && command == QLatin1String("plot"))
            dark.emplace(true);
        // The first action answers message boxes, here the question about the worker; the second
        // gets the other windows, which are the technique list and the worker choice.
        ModalCloser closer(
            ModalCloser::click(yes ? QMessageBox::Yes : QMessageBox::No),
            technique_then([&](QWidget* w) {
                auto* dialog = qobject_cast<QDialog*>(w);
                QVERIFY(dialog);
                auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("cloud_nodes_combo"));
                QVERIFY(combo);
                for (int i = 0; i < combo->count(); ++i)
                    workers_offered << combo->itemText(i);
                auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
                if (command != QLatin1String("missing"))
                    qvn_test::screenshot(dialog, dark ? QStringLiteral("upload_to_worker_dark")
                                                      : QStringLiteral("upload_to_worker_light"));
                QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            }));
        run(*page, command);
        QStringList expected{"Worker required"};
        if (yes)
            expected << "Move to Worker";
        QStringList titles;
        // The technique list shows up for the "missing" command alone. Leaving it out lets the
        // three commands share one expected list of titles.
        for (const auto& seen : closer.seen)
            if (seen.title != QLatin1String("Handle missing values"))
                titles << seen.title;
        QCOMPARE(titles, expected);
        for (const auto& seen : closer.seen)
            if (seen.is_message_box)
                QCOMPARE(seen.default_button, QMessageBox::Yes);
        // The entry that names no worker stands first and the offer to start one stands last. The
        // upload test picks index 1 and so depends on this order with a single worker registered.
        if (yes)
            QCOMPARE(
                workers_offered,
                (QStringList{"Please select", node_->region()->long_name() + " - " + node_->name(),
                             "Start New"}));
        // An unwanted step or signal could still be queued when the command returns; the short
        // wait lets it surface before the counts are compared.
        QTest::qWait(50);
        QCOMPARE(page->wsm->ws()->step_list().size(), steps_before);
        QCOMPARE(plots.size() + replaced.size(), 0);
    }

    // The Excel preparation's offer to move a desktop worksheet to a worker opens the upload.
    void excel_prep_offer_opens_the_upload() {
        WorksheetPage* page = on_desktop();
        QVERIFY(page);
        const QString folder_before = Tab::app_status().last_used_folder;
        // The first window is answered as if the user had chosen the move in the preparation
        // dialog. The second window is then the upload, which is cancelled. Escape would close a
        // message box, but the count of two titles below shows that none came.
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            if (auto* dialog = qobject_cast<XLPrepDialog*>(w)) {
                dialog->operation = QStringLiteral("move_to_cloud");
                dialog->accept();
                return;
            }
            auto* buttons = w->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            QVERIFY(buttons);
            QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        Probe::on_xl_prep(*page);
        QCOMPARE(closer.titles().size(), 2);
        QCOMPARE(closer.titles().last(), QStringLiteral("Move to Worker"));
        // A cancelled upload must leave the remembered folder as it was.
        QCOMPARE(Tab::app_status().last_used_folder, folder_before);
    }

    // Confirming the upload sends the data to the chosen worker and reopens the worksheet
    // there with its steps.
    void confirmed_upload_reopens_the_worksheet_on_the_worker() {
        WorksheetPage* page = on_desktop();
        QVERIFY(page);
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        // The step runs on the desktop before the upload, so that there is something to carry
        // over. Its effect, the missing "zone" column, is what the test looks for on the reopened
        // page.
        Probe::_run_step(*page, delete_columns({QStringLiteral("zone")}));
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
        // Yes to the question; any later box (a failed upload) is only recorded.
        const auto yes_to_the_question = [](QMessageBox* box) {
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                QTest::mouseClick(yes, Qt::LeftButton);
            else
                box->reject();
        };
        ModalCloser closer(yes_to_the_question, [&](QWidget* w) {
            auto* combo = w->findChild<QComboBox*>(QStringLiteral("cloud_nodes_combo"));
            QVERIFY(combo);
            // Index 0 is the "Please select" entry, so 1 is the first real worker.
            combo->setCurrentIndex(1);
            auto* buttons = w->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        Probe::on_plot(*page);
        // At this point the upload has just been confirmed and two windows have been seen. The box
        // that reports its end comes later, during the wait below.
        QCOMPARE(closer.titles(), (QStringList{"Worker required", "Move to Worker"}));
        WorksheetPage* reopened = nullptr;
        // The lambda is called again at each try, because the reopened page is a new tab. A page
        // counts once it has a node and its load is finished, which rules out the old desktop
        // page.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (WorksheetPage* p : pages())
                    if (Probe::node(*p) && p->load_finished_once() && p->ready())
                        reopened = p;
                return reopened != nullptr;
            }(),
            kEnd);
        // The upload is confirmed with the file's place on the worker; the steps replay on the
        // worker, which holds the first-loaded data: no failure box.
        QVERIFY2(closer.seen.size() == 3, qPrintable(closer.texts.join(u'\n')));
        // Windows are recorded in order: 0 is the question, 1 the worker choice, 2 the result of
        // the upload.
        QCOMPARE(closer.seen[2].title, QStringLiteral("Upload completed"));
        QVERIFY2(closer.seen[2].text.startsWith(
                     "Your data is uploaded to the Worker, and you can now use advanced features "
                     "that require a worker.\n\nNew file location on Worker: "),
                 qPrintable(closer.seen[2].text));
        QCOMPARE(Probe::node(*reopened)->instance_id(), node_->instance_id());
        QVERIFY(reopened->wsm->webs_client());
        // The uploaded file still has the "zone" column, so its absence here shows that the step
        // was replayed on the worker's data.
        QCOMPARE(reopened->wsm->ws()->df()->columns(), (QStringList{"city", "rides"}));
        QCOMPARE(first_cell(*reopened), QStringLiteral("Oslo"));
    }

    // A prediction step keeps the model service's token in the secret store and holds its
    // id; the worker that runs the step gets the token, the worksheet file never does. A step
    // made while tokens stood in steps still runs.
    void predict_api_token_stays_in_the_secret_store_data() {
        QTest::addColumn<QString>("token_kind"); // "kept", "text" or "lost"
        QTest::newRow("kept in the secret store") << "kept";
        QTest::newRow("held as text by an older step") << "text";
        QTest::newRow("kept, but gone from the secret store") << "lost";
    }
    void predict_api_token_stays_in_the_secret_store() {
        QFETCH(QString, token_kind);
        const bool kept = token_kind == QLatin1String("kept");
        WorksheetPage* page = on_worker();
        QVERIFY(page);
        PredictService service;
        // The step's token takes three forms: a reference returned by the secret store, the plain
        // text itself, or a reference whose id was never stored. The last one makes the lookup
        // fail when the step runs.
        const QVariant token =
            kept ? Step::keep_secret(kToken)
            : token_kind == QLatin1String("text")
                ? QVariant(kToken)
                : QVariant::fromValue(SecretRef{QStringLiteral("step_secret/never-kept")});
        const qsizetype steps_before = page->wsm->ws()->step_list().size();
        const StepPtr step = std::make_shared<Step>(
            StepType::PREDICT_API, StepParams{{StepParam::PREDICT_API_URL, service.url()},
                                              {StepParam::PREDICT_API_MODEL_ID, "m-1"},
                                              {StepParam::PREDICT_API_TOKEN, token},
                                              {StepParam::PREDICT_API_BATCH_SIZE, 1000},
                                              {StepParam::COLUMN_LIST, QStringList{"city"}},
                                              {StepParam::NEW_COLUMN_NAME, "score"}});
        QSignalSpy on_worker(page, &WorksheetPage::node_steps_finished);
        ModalCloser closer;
        Probe::_run_step(*page, step);
        QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 1, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        if (token_kind == QLatin1String("lost")) {
            // Nothing is sent without the token, and the user is told why.
            QVERIFY(!on_worker.first().first().toBool());
            QVERIFY(service.authorizations.isEmpty());
            QVERIFY2(closer.texts.join(u'\n').contains(QStringLiteral("not in the secret store")),
                     qPrintable(closer.texts.join(u'\n')));
            // A failed run must not leave its step in the worksheet.
            QCOMPARE(page->wsm->ws()->step_list().size(), steps_before);
            return;
        }
        QVERIFY2(on_worker.first().first().toBool(), qPrintable(closer.texts.join(u'\n')));
        // The list must hold exactly one entry: the file has three records and the batch size is
        // 1000, so one request carries them all.
        QCOMPARE(service.authorizations, QStringList{QStringLiteral("Bearer ") + kToken});
        QCOMPARE(page->wsm->ws()->df()->columns(), (QStringList{"city", "rides", "zone", "score"}));

        const StepPtr recorded = page->wsm->ws()->step_list().last();
        QCOMPARE(recorded->step_type, StepType::PREDICT_API);
        // The recorded step still leads to the token through its reference, so it can be run
        // again.
        if (kept)
            QCOMPARE(recorded->secret_text(StepParam::PREDICT_API_TOKEN), std::optional(kToken));
        const QString path = dir.path() + QStringLiteral("/predicted") + CoreDef::APP_FILE_TYPE;
        QVERIFY(page->wsm->save_ws_to_local_path(path, true).success());
        const QByteArray saved = file_text(path);
        // This proves that the file could be read and holds the step. Without it the next check
        // would pass on empty text. That check covers the "text" row as well, where the step was
        // given the token itself.
        QVERIFY(saved.contains("PREDICT_API_URL"));
        QVERIFY(!saved.contains(kToken.toUtf8()));
        // What the file holds in place of the token is the id of its entry in the secret store.
        if (kept)
            QVERIFY(saved.contains(token.value<SecretRef>().secret_id.toUtf8()));
    }

    // On the worker: the plot tab is asked for with the worksheet's worker, a profile is asked
    // of the worker, and interpolation is one step marked to run there.
    void commands_on_the_worker() {
        WorksheetPage* page = on_worker();
        QVERIFY(page);
        EventHub& hub = *Tab::app_status().signals_;
        QSignalSpy plots(&hub, &EventHub::_on_open_plot);
        {
            // The closer lives in its own block, so its record covers this one command, and an
            // empty record means no question was asked.
            ModalCloser closer;
            Probe::on_plot(*page);
            QVERIFY(closer.seen.isEmpty());
        }
        QCOMPARE(plots.size(), 1);
        QCOMPARE(plots.first().first().value<HubCloudNodePtr>()->instance_id(),
                 node_->instance_id());

        // A profile is asked of the worker, and a profile tab waits for it.
        QSignalSpy profiles(&hub, &EventHub::_on_create_profiling_tab);
        {
            ModalCloser closer;
            Probe::on_profile(*page);
            // The profile tab is announced after the command has returned, so it is waited for,
            // unlike the plot signal above, which is there at once.
            QTRY_COMPARE_WITH_TIMEOUT(profiles.size(), 1, kEnd);
            QVERIFY(closer.seen.isEmpty());
        }
        QCOMPARE(profiles.first().at(0).value<HubCloudNodePtr>()->instance_id(),
                 node_->instance_id());
        QCOMPARE(profiles.first().at(1).toString(), QStringLiteral("rides profile"));

        QSignalSpy on_worker(page, &WorksheetPage::node_steps_finished);
        // The technique list is the one window expected here; the worksheet is on a worker
        // already, so no further action is given.
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), technique_then({}));
        missing_polynomial(*page);
        QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 1, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        const StepPtr step = page->wsm->ws()->step_list().last();
        QCOMPARE(step->step_type, StepType::HANDLE_MISSING);
        // Checks the choice technique_then made by position.
        QCOMPARE(step->step_params.value(StepParam::HANDLE_MISSING_TECHNIQUE).toString(),
                 QStringLiteral("polynomial"));
        QVERIFY(step->run_on_node);
    }
};

// The class is declared in a .cpp file, so the moc output included below has to be compiled with
// it.
QVN_TEST_MAIN(TestWorksheetCommandsWorker)
#include "test_worksheet_commands_worker.moc"
