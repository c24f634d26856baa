// SPDX-License-Identifier: GPL-3.0-or-later
// The model catalogue source over a real region on loopback with nested model prefixes and a
// model of three versions: the tree, a selection previewing the model, keyboard moves
// previewing as clicks do, the version choice, OK, double click and Cancel in each mode, a
// stopped region, and the model token kept inside the preview's job.
#include "support/log_capture.h"
#include "support/model_catalogue_fixture.h"
#include "support/model_rows.h"
#include "support/qvn_test_gui.h"
#include "support/region_fixture.h"
#include "support/scout_form_probe.h"

#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/boot_sequence.h"
#include "foundation/job_manager.h"
#include "scout/scout_common.h"
#include "scout/scout_models.h"
#include "scout/scout_models_preview.h"
#include "scout/scout_tree_nav_models.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/defined_conn.h"
#include "widgets/common_widgets_jobs.h"

#include "scout/ui_form_scout_model_preview_widget.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMainWindow>
#include <QMutexLocker>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace quorvan;
using namespace quorvan::scout;
using qvn_test::ModalCloser;
using qvn_test::ModelCatalogueFixture;
using qvn_test::RegionFixture;

using qvn_test::child_named;
using qvn_test::child_names;

namespace {

// An upper bound for one wait, not a fixed delay: the waits return as soon as their condition
// holds, so only a failing test spends the full 30 seconds.
constexpr int WAIT_MSEC = 30000;

// The list's texts in display order, so that one comparison checks both which entries there are
// and their order.
QStringList combo_texts(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// The preview jobs whose end has not been handled yet: the coordinator keeps each registered
// until its callback has run.
int unhandled_preview_jobs() {
    ThreadCoordinator& coordinator = thread_coordinator_glbl();
    // The coordinator's table is read directly here, so its own lock is held for the whole walk.
    QMutexLocker lock(&coordinator._active_thread_lock);
    int n = 0;
    // Other jobs share this table; the cast gives null for them, and for an entry whose thread is
    // gone, so neither is counted.
    for (const ThreadCoordinator::Entry& entry : coordinator._active_thread_dict)
        if (qobject_cast<GetModelConfigThread*>(entry.thread.data()))
            ++n;
    return n;
}

} // namespace

// One region serves all the tests, while each test opens its own source on it through
// open_source(). Qt Test runs the slots in the order they are declared, which is why the test that
// stops the region has to stay at the end.
class TestScoutModelsSource : public QObject {
    Q_OBJECT

    QMainWindow win_;
    // Takes the fixture's options at construction, before the region is started in initTestCase().
    RegionFixture region_fixture_{ModelCatalogueFixture::options()};
    // Empty until initTestCase() has logged in; open_source() hands it to each connection, and the
    // results are compared with it.
    quorvancore::K8sRegionPtr region_;

    // One opened source with what it has reported so far. The members are destroyed in reverse
    // order, so the manager goes before the holder widget that it was given as parent.
    struct Source {
        std::unique_ptr<QWidget> holder = std::make_unique<QWidget>();
        std::unique_ptr<ScoutModelsConnMgr> mgr;
        // One entry for each OK reported, so a test can tell a missing result from a doubled one.
        QList<Explore2ResultPtr> oks;
        int cancels = 0;

        ScoutModelsConnWidget* panel() const { return mgr->models_conn_widget(); }
        QVNTreeView* view() const {
            return panel()->models_navigation_widget()->tree_nav_widget->navigate_tree_view;
        }
        // The qualified call takes the base class's model() as a plain QAbstractItemModel, which
        // is what the model tester and the child helpers work on, and not the view's own typed
        // one.
        QAbstractItemModel* model() const { return view()->QTreeView::model(); }
        ScoutModelPreviewWidget* preview() const { return panel()->model_preview_widget; }
        QPushButton* button(QDialogButtonBox::StandardButton which) const {
            // The box is looked up by object name, so renaming it in the form breaks each test
            // that presses OK or Cancel.
            return panel()
                ->action_buttons_widget->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))
                ->button(which);
        }
        void click(const QModelIndex& index) const {
            // The click goes to viewport coordinates, so a row scrolled out of sight has to be
            // brought into view first or the click would miss it.
            view()->scrollTo(index);
            QTest::mouseClick(view()->viewport(), Qt::LeftButton, {},
                              view()->visualRect(index).center());
        }
        // As a user does it: the first click, then the second (a widget gets only the
        // double-click event for it).
        void double_click(const QModelIndex& index) const {
            // The plain click makes the row current before the double-click event arrives, so a
            // double click also passes through the selection handling.
            click(index);
            QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {},
                               view()->visualRect(index).center());
        }
        // Opens the folders of `path` one by one, waiting for each prefix's models.
        QModelIndex open(const QStringList& path) const {
            // An invalid index stands for the root, so the first name is looked for among the
            // top-level rows.
            QModelIndex at;
            for (const QString& name : path) {
                // A name that is not there ends the walk with an invalid index. Callers either
                // check for that or fail on their next lookup.
                at = child_named(model(), at, name);
                if (!at.isValid())
                    return {};
                // Expanding is what asks for the models of a prefix. A folder that is no prefix
                // has no placeholder, and a prefix already loaded has lost it, so for both the
                // wait below ends at once.
                view()->expand(at);
                const QModelIndex opened = at;
                // The "Loading..." row stands in until the models are bound, so its absence marks
                // the end of the load. On a timeout the walk gives up with an invalid index.
                if (!QTest::qWaitFor(
                        [&] { return !child_names(model(), opened).contains("Loading..."); },
                        WAIT_MSEC))
                    return {};
            }
            return at;
        }
        // A reference to the manager's live value, not a snapshot: it is empty while no version is
        // chosen and changes with the selection.
        const OptionalModelVersionInfo& current_version() const {
            return mgr->preview_widget_mgr->current_version_info;
        }
    };

    // Builds a source as the window would show it, in the given mode, and records its OK and
    // Cancel reports. The widget is shown at a real size because the tests click at row positions
    // and check visibility.
    std::unique_ptr<Source> open_source(Explore2Mode mode, bool versions_allowed = false) {
        auto s = std::make_unique<Source>();
        auto* layout = new QVBoxLayout(s->holder.get());
        quorvancore::DefinedConnectionInit init;
        init.uuid = QStringLiteral("models-1");
        init.name = QStringLiteral("Models");
        init.region = region_;
        const auto conn = std::make_shared<quorvancore::ModelsConnection>(init);
        // The task fixes the mode and whether a version may be chosen. Without the latter the
        // version list is filled but stays disabled.
        const auto task = std::make_shared<const Explore2Task>(
            mode, Explore2TaskOptions{.select_model_versions_allowed = versions_allowed});
        s->mgr = ScoutConnMgr::make<ScoutModelsConnMgr>(conn, task, s->holder.get());
        layout->addWidget(s->mgr->conn_widget);
        s->mgr->conn_widget->show();
        // The handlers keep a plain pointer. It stays good when the unique_ptr is returned, as
        // only the owner moves and the Source stays where it is on the heap.
        Source* raw = s.get();
        // The result is taken at the moment of the report, so a later selection does not change
        // which one was recorded.
        s->mgr->events->connect_connection_ok(
            s->holder.get(), [raw](ScoutConnMgr* m) { raw->oks << m->explore2_result; });
        s->mgr->events->connect_connection_cancel(s->holder.get(),
                                                  [raw](ScoutConnMgr*) { ++raw->cancels; });
        s->holder->resize(900, 640);
        s->holder->show();
        return s;
    }

    // Clicks the scored model and waits for its preview.
    static bool preview_scorer(Source& s) {
        // Opens finance and then risk, waiting for each listing, since the scored model only has a
        // row once the models of risk are there.
        const QModelIndex risk = s.open({QStringLiteral("finance"), QStringLiteral("risk")});
        s.click(child_named(s.model(), risk, ModelCatalogueFixture::SCORED_MODEL));
        // Visible alone is not enough: the panel is disabled while a fetch runs, and the name
        // label shows whose answer it holds. All three together mean that the scored model's own
        // preview has arrived.
        return QTest::qWaitFor(
            [&] {
                return s.preview()->isVisible() && s.preview()->isEnabled() &&
                       form_of(*s.preview()).model_name_value_label->text() ==
                           ModelCatalogueFixture::SCORED_MODEL;
            },
            WAIT_MSEC);
    }

private slots:
    void initTestCase() {
        icons_glbl().reset_icons();
        win_.resize(1000, 700);
        // The main window is set before any source opens, because the preview jobs are created as
        // its children; the token test finds them there.
        app_status_glbl().main_frame_window = &win_;
        notifier_glbl().set_main_win(&win_);
        QVERIFY(region_fixture_.start());
        // Seeding the versions goes through the logged-in region, so the order is start, log in,
        // seed. If one step fails, Qt Test runs none of the tests.
        region_ = qvn_test::logged_in_region(region_fixture_);
        QString why;
        QVERIFY2(ModelCatalogueFixture::seed_versions(region_fixture_, region_, &why),
                 qPrintable(why));
    }

    void cleanupTestCase() {
        // Some tests end while a preview is still being fetched. Those jobs are waited for here,
        // before the main window is withdrawn and the region stops under them.
        QTRY_COMPARE_WITH_TIMEOUT(unhandled_preview_jobs(), 0, WAIT_MSEC);
        app_status_glbl().main_frame_window = nullptr;
        region_fixture_.stop();
    }

    void the_tree_nests_the_prefixes_and_lists_a_prefix_when_opened() {
        auto s = open_source(Explore2Mode::LOAD);
        // Checks the model's consistency at each change it signals, so the rows arriving during
        // the opens below are covered as well, and reports a violation as a test failure.
        QAbstractItemModelTester tester(s->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(child_names(s->model(), {}), (QStringList{"finance", "marketing"}));
        // "marketing/eu": a folder that is no prefix, holding the prefix.
        const QModelIndex marketing = child_named(s->model(), {}, QStringLiteral("marketing"));
        // Read without opening the folder: the path parts are known from the prefix list, and only
        // the models need a request.
        QCOMPARE(child_names(s->model(), marketing), QStringList{QStringLiteral("eu")});
        const QModelIndex finance = s->open({QStringLiteral("finance")});
        // An invalid index would mean the root to the next lookup, so a failed open is caught
        // here.
        QVERIFY(finance.isValid());
        // The sub-prefix first, then the models by upper-cased name.
        QCOMPARE(child_names(s->model(), finance), (QStringList{"risk", "attrition", "churn"}));
        const QModelIndex risk = s->open({QStringLiteral("finance"), QStringLiteral("risk")});
        // The order ignores case: LIMITS comes before SCORER.
        QCOMPARE(child_names(s->model(), risk), (QStringList{"Limits", "scorer"}));
        // Nothing is chosen yet: the preview and the OK/Cancel box are hidden.
        QVERIFY(!s->preview()->isVisible());
        QVERIFY(!s->panel()->action_buttons_widget->isVisible());
    }

    void a_selection_previews_the_model_with_its_versions() {
        auto s = open_source(Explore2Mode::LOAD);
        QVERIFY(preview_scorer(*s));
        QVERIFY(s->panel()->action_buttons_widget->isVisible());
        const auto& ui = form_of(*s->preview());
        // The default entry comes first, then the latest version and the stages with the version
        // each stands for, then the plain versions from the newest down. v3 appears three times,
        // as latest, as staging and by its number.
        QCOMPARE(combo_texts(ui.model_version_combo),
                 (QStringList{"Default", "Latest (v3)", "Production (v2)", "Staging (v3)", "v3",
                              "v2", "v1"}));
        // The combo stays on Default although the details below are those of v3.
        QCOMPARE(ui.model_version_combo->currentText(), QStringLiteral("Default"));
        // Without version choice in the task the list stays disabled in an enabled panel.
        QVERIFY(!ui.model_version_combo->isEnabled());
        // No version asked for: the host answers with the latest one.
        QCOMPARE(ui.build_date_value_label->text(), QStringLiteral("2026-03-03"));
        QCOMPARE(ui.technique_value_label->text(), QStringLiteral("Classification"));
        QCOMPARE(ui.score_value_label->text(), QStringLiteral("93.00%"));
        QCOMPARE(ui.algoritm_value_label->text(), QStringLiteral("Random Forest"));
        QCOMPARE(ui.target_value_label->text(), QStringLiteral("defaulted"));
        QCOMPARE(ui.inputs_value_label->text(), QStringLiteral("2 columns (age, income)"));
        QCOMPARE(ui.model_deployment_value_label->text(), ModelCatalogueFixture::DEPLOYMENT);
        QCOMPARE(ui.model_ab_tested_value_label->text(), QStringLiteral("No"));
        // The id is not known beforehand, so the test only rules out the question mark.
        QVERIFY(ui.model_id_value_label->text() != QStringLiteral("?"));

        // A prefix hides the preview and asks nothing; the box stays.
        s->click(child_named(s->model(), {}, QStringLiteral("finance")));
        QVERIFY(!s->preview()->isVisible());
        QVERIFY(s->panel()->action_buttons_widget->isVisible());
    }

    // The keyboard moves the preview with the current item, so OK never hands back the version
    // chosen for the model previewed before.
    void a_keyboard_move_previews_as_a_click_does() {
        // Version choice is allowed here, so that a version of one model could be carried over to
        // the next by mistake.
        auto s = open_source(Explore2Mode::SELECT_MODEL, true);
        QVERIFY(preview_scorer(*s));
        QComboBox* combo = form_of(*s->preview()).model_version_combo;
        QVERIFY(combo->isEnabled());
        // Moves off the default on purpose. With Default still chosen, a version left behind would
        // not show in the result.
        combo->setCurrentIndex(combo->findText(QStringLiteral("v1")));
        QTRY_COMPARE_WITH_TIMEOUT(form_of(*s->preview()).build_date_value_label->text(),
                                  QStringLiteral("2026-03-01"), WAIT_MSEC);
        QCOMPARE(s->current_version()->version_tag, QStringLiteral("v1"));

        s->view()->setFocus();
        // Limits is the row just above scorer, so one key press changes the model without any
        // click.
        QTest::keyClick(s->view(), Qt::Key_Up);
        QCOMPARE(
            *s->mgr->tree_nav_widget_mgr->models_tree_nav_widget()->get_selected_element()->name,
            QStringLiteral("Limits"));
        // The fetch for Limits has only begun: the panel is disabled until it ends, and the chosen
        // v1 is already forgotten.
        QVERIFY(!s->preview()->isEnabled());
        QVERIFY(!s->current_version());
        // OK works while the preview is still loading and takes the element from the tree, not
        // from the panel, which may still show the model before.
        QTest::mouseClick(s->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(s->oks.size(), 1);
        const auto result = std::dynamic_pointer_cast<Explore2ModelResult>(s->oks.first());
        QVERIFY(result);
        QCOMPARE(result->model_meta->name, QStringLiteral("Limits"));
        // With no version chosen the result carries none, and does not name the latest one in its
        // place.
        QVERIFY(!result->version_info);
        QVERIFY(!result->model_prefix);

        // Back down: the scored model is previewed again, at its default version.
        QTest::keyClick(s->view(), Qt::Key_Down);
        QTRY_VERIFY_WITH_TIMEOUT(s->preview()->isEnabled(), WAIT_MSEC);
        QCOMPARE(form_of(*s->preview()).model_name_value_label->text(),
                 ModelCatalogueFixture::SCORED_MODEL);
        // The version list starts anew with each model, so the v1 chosen earlier for this same
        // model does not come back.
        QCOMPARE(combo->currentText(), QStringLiteral("Default"));
    }

    // A version choice fetches that version; of two quick choices only the second is shown.
    void the_version_list_refetches_and_the_last_choice_wins() {
        auto s = open_source(Explore2Mode::SELECT_MODEL, true);
        QVERIFY(preview_scorer(*s));
        QComboBox* combo = form_of(*s->preview()).model_version_combo;
        // Captures only from here on, so a dropped preview found in the log stems from the two
        // choices below and not from the first preview.
        qvn_test::LogCapture log;
        // Both choices are made without returning to the event loop, so the end of the v1 job can
        // only be handled after the second choice has replaced it.
        combo->setCurrentIndex(combo->findText(QStringLiteral("v1")));
        combo->setCurrentIndex(combo->findText(QStringLiteral("Production (v2)")));
        // A stage entry is kept under the stage's name and not as v2. The choice itself takes
        // effect at once, before its preview arrives.
        QCOMPARE(s->current_version()->version_tag, QStringLiteral("production"));
        // Both signs are needed: the log line shows that the v1 answer came and was refused, the
        // date that the v2 answer was shown. They may come in either order.
        QTRY_VERIFY_WITH_TIMEOUT(
            log.text().contains(QStringLiteral("Dropped the preview of scorer")) &&
                form_of(*s->preview()).build_date_value_label->text() ==
                    QStringLiteral("2026-03-02"),
            WAIT_MSEC);
        // With no job left unhandled, no late answer can overwrite the panel, so the checks that
        // follow see the final state.
        QTRY_COMPARE_WITH_TIMEOUT(unhandled_preview_jobs(), 0, WAIT_MSEC);
        QCOMPARE(combo->currentText(), QStringLiteral("Production (v2)"));
        QCOMPARE(form_of(*s->preview()).score_value_label->text(), QStringLiteral("92.00%"));

        QTest::mouseClick(s->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(s->oks.size(), 1);
        const auto result = std::dynamic_pointer_cast<Explore2ModelResult>(s->oks.first());
        QCOMPARE(result->version_info->version_tag, QStringLiteral("production"));
        // Both sides of QCOMPARE must have the same type, hence the cast to the base region
        // pointer.
        QCOMPARE(result->region, CloudRegionPtr(region_));
    }

    // One row for each mode, element and gesture. A path of one name is a top-level element, a
    // path of two is a model inside a prefix. The expected text is in the form that the test
    // builds from what it observed.
    void ok_and_double_click_by_mode_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<bool>("double_click");
        QTest::addColumn<QString>("expected");
        const QStringList prefix{"finance"};
        const QStringList part{"marketing"};
        const QStringList model{"finance", "churn"};
        // The modes travel as plain ints to match the column type and are cast back when the
        // source is opened.
        const int load = int(Explore2Mode::LOAD);
        const int pick = int(Explore2Mode::SELECT_MODEL);
        const int path = int(Explore2Mode::SELECT_MODEL_PATH);
        const int other = int(Explore2Mode::SELECT_PATH);
        // Load mode reports nothing for either gesture, so "nothing" stands for no result, no box
        // and no warning.
        QTest::newRow("load, OK on a model") << load << model << false << "nothing";
        QTest::newRow("load, double click on a model") << load << model << true << "nothing";
        // With model choice a prefix or folder is an error under OK, while a double click on a
        // prefix passes silently.
        QTest::newRow("model, OK on a prefix")
            << pick << prefix << false << "error: ValueError: You must select model";
        QTest::newRow("model, OK on a folder")
            << pick << part << false << "error: ValueError: You must select model";
        QTest::newRow("model, OK on a model") << pick << model << false << "model churn";
        QTest::newRow("model, double click on a prefix") << pick << prefix << true << "nothing";
        QTest::newRow("model, double click on a model") << pick << model << true << "model churn";
        // With path choice a prefix is a result as well. A folder that is no prefix still is not,
        // since there is no prefix record to return.
        QTest::newRow("path, OK on a prefix") << path << prefix << false << "prefix finance";
        QTest::newRow("path, OK on a folder")
            << path << part << false << "error: ValueError: You must select model or model prefix";
        QTest::newRow("path, OK on a model") << path << model << false << "model churn";
        QTest::newRow("path, double click on a prefix")
            << path << prefix << true << "prefix finance";
        QTest::newRow("path, double click on a folder") << path << part << true << "nothing";
        // A mode that is not made for models still returns a prefix, but a folder only leaves a
        // warning in the log and opens no box.
        QTest::newRow("other mode, OK on a prefix") << other << prefix << false << "prefix finance";
        QTest::newRow("other mode, OK on a folder") << other << part << false << "warning";
    }
    void ok_and_double_click_by_mode() {
        QFETCH(int, mode);
        QFETCH(QStringList, path);
        QFETCH(bool, double_click);
        QFETCH(QString, expected);
        auto s = open_source(Explore2Mode(mode));
        // For a model the prefix is opened first and its listing awaited; a top-level element
        // needs no loading.
        const QModelIndex index = path.size() == 1
                                      ? child_named(s->model(), {}, path.first())
                                      : child_named(s->model(), s->open({path[0]}), path[1]);
        QVERIFY(index.isValid());
        qvn_test::LogCapture log;
        // In place before the click, because an error box comes up while the click is still being
        // handled. Its text is read from here afterwards.
        ModalCloser closer;
        if (double_click) {
            s->double_click(index);
        } else {
            s->click(index);
            QTest::mouseClick(s->button(QDialogButtonBox::Ok), Qt::LeftButton);
        }
        // The outcome is reduced to one text: a result counts first, then an error box, then the
        // log warning. If none of them is there, the text stays "nothing".
        QString got = QStringLiteral("nothing");
        if (!s->oks.isEmpty()) {
            QCOMPARE(s->oks.size(), 1);
            const auto result = std::dynamic_pointer_cast<Explore2ModelResult>(s->oks.first());
            QVERIFY(result);
            QCOMPARE(result->region, CloudRegionPtr(region_));
            QVERIFY(!result->version_info);
            // A result names a model or a prefix, not both, which lets the next line decide by the
            // model alone.
            QVERIFY(!result->model_meta || !result->model_prefix);
            got = result->model_meta ? QStringLiteral("model ") + result->model_meta->name
                                     : QStringLiteral("prefix ") + result->model_prefix->prefix;
        } else if (!closer.texts.isEmpty()) {
            QCOMPARE(closer.texts.size(), 1);
            // Keeps what stands before the first " | " and of that only the last paragraph, so a
            // heading above the error and the texts after it do not matter. What remains is, for
            // example, "ValueError: You must select model".
            const QString shown = closer.texts.first().section(QStringLiteral(" | "), 0, 0);
            got = QStringLiteral("error: ") + shown.section(QStringLiteral("\n\n"), -1);
        } else if (log.text().contains(QStringLiteral("Nothing to do with the selected element"))) {
            got = QStringLiteral("warning");
        }
        QCOMPARE(got, expected);
        // value(0) gives a null result for an empty list, so this also checks that the manager
        // holds no result when none was reported.
        QCOMPARE(s->mgr->explore2_result, s->oks.value(0));
    }

    void cancel_reports_once_and_a_closed_source_hears_nothing() {
        auto s = open_source(Explore2Mode::SELECT_MODEL);
        // Any selection brings up the OK/Cancel box, which is hidden at first; a prefix does so
        // without starting a preview.
        s->click(child_named(s->model(), {}, QStringLiteral("finance")));
        QTest::mouseClick(s->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QCOMPARE(s->cancels, 1);
        QVERIFY(s->oks.isEmpty());

        // Closed: the tree's and the box's events reach no handler.
        s->mgr->_un_register_events();
        const QModelIndex model =
            child_named(s->model(), s->open({QStringLiteral("finance")}), QStringLiteral("churn"));
        s->double_click(model);
        QTest::mouseClick(s->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        // Still the one Cancel from before the events were unregistered.
        QCOMPARE(s->cancels, 1);
        QVERIFY(s->oks.isEmpty());
        QVERIFY(!s->preview()->isVisible());
    }

    // The preview fetches with the model's token, which is neither logged nor kept once the
    // job's end is handled.
    void the_model_token_stays_in_the_job() {
        // Starts before the source is opened, so the listing requests are covered as well as the
        // preview's.
        qvn_test::LogCapture log;
        auto s = open_source(Explore2Mode::LOAD);
        QVERIFY(preview_scorer(*s));
        // The token is dropped when the job's end is handled, so looking earlier could still find
        // it.
        QTRY_COMPARE_WITH_TIMEOUT(unhandled_preview_jobs(), 0, WAIT_MSEC);
        const QString text = log.text();
        // Shows that the preview did write to the captured log. Without this, the next check would
        // also pass on a log that caught nothing.
        QVERIFY(text.contains(QStringLiteral("Model meta header:")));
        // Tokens are JWTs, which all begin so.
        QVERIFY(!text.contains(QStringLiteral("eyJ")));
        // Job objects may outlive their handling as children of the main window. If none is left,
        // there is nothing to check and the loop passes.
        for (auto* job : win_.findChildren<GetModelConfigThread*>())
            QVERIFY(!job->token());
    }

    // The models source needs a cloud region. A local one makes the factory throw, and no
    // half-built widget may stay behind in the caller's holder.
    void a_region_of_another_kind_is_refused() {
        QWidget holder;
        quorvancore::DefinedConnectionInit init;
        init.uuid = QStringLiteral("models-local");
        init.region = quorvancore::CloudRegions::get_local_region();
        const auto conn = std::make_shared<quorvancore::ModelsConnection>(init);
        QVERIFY_THROWS_EXCEPTION(
            quorvancore::AssertionError,
            ScoutConnMgr::make<ScoutModelsConnMgr>(
                conn, std::make_shared<const Explore2Task>(Explore2Mode::LOAD), &holder));
        QVERIFY(holder.findChildren<QWidget*>().isEmpty());
    }

    void screenshots() {
        for (const bool dark : {false, true}) {
            // Declared before the source, so the source is both built and destroyed under the
            // chosen colour scheme.
            qvn_test::SchemeScope scheme(dark);
            auto s = open_source(Explore2Mode::SELECT_MODEL, true);
            QVERIFY(preview_scorer(*s));
            // Opens the second branch too, so that the picture shows a folder that is no prefix
            // beside the loaded ones.
            s->view()->expand(child_named(s->model(), {}, QStringLiteral("marketing")));
            QVERIFY(qvn_test::screenshot(s->holder.get(),
                                         dark ? QStringLiteral("models_source_dark")
                                              : QStringLiteral("models_source_light")));
        }
    }

    // Last, as it stops the region. Down: the listing's failure in one box, the tree as it was; a
    // preview's failure goes to the status bar and leaves the panel.
    void a_stopped_region_keeps_the_tree_and_the_panel() {
        auto s = open_source(Explore2Mode::LOAD);
        // Loaded while the region still answers, so there are rows that a failed refresh could
        // lose.
        const QModelIndex finance = s->open({QStringLiteral("finance")});
        QAbstractItemModel* before = s->model();
        // Read before the stop, so that the region can be started again on the same port at the
        // end.
        const int port = region_fixture_.port();
        region_fixture_.stop();
        {
            ModalCloser closer;
            // The failure is shown before refresh() returns, so the box can be counted without a
            // wait.
            s->mgr->refresh();
            QCOMPARE(closer.texts.size(), 1);
            // The same model object, not an equal new one. That is also why the finance index
            // taken earlier may still be used on the next line.
            QCOMPARE(s->model(), before);
            QCOMPARE(child_names(s->model(), finance), (QStringList{"risk", "attrition", "churn"}));
        }
        {
            ModalCloser closer;
            qvn_test::LogCapture log;
            // churn is still listed from before the stop, so clicking it starts a fetch that has
            // to fail.
            s->click(child_named(s->model(), finance, QStringLiteral("churn")));
            QTRY_COMPARE_WITH_TIMEOUT(unhandled_preview_jobs(), 0, WAIT_MSEC);
            // A failing preview opens no box: moving through the rows would otherwise bring up one
            // for each.
            QCOMPARE(closer.texts, QStringList());
            QVERIFY(!s->preview()->isVisible());
            QVERIFY(log.text().contains(QStringLiteral("ERROR")));
        }
        // The region runs again for cleanupTestCase(), which stops it for good.
        QVERIFY(region_fixture_.start(port));
    }
};

QVN_TEST_MAIN(TestScoutModelsSource)
#include "test_scout_models_source.moc"
