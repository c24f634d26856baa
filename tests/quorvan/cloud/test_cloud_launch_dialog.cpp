// SPDX-License-Identifier: GPL-3.0-or-later
// The "Start new Worker" dialog over a real local region's sizes and images: the form, the
// lists, warnings and OK state, image extensions, the cluster row, the remembered choices, and
// workers launched with what an accepted dialog gives.
// Dialog forms are read through the probe (support/dialogs_probe.h).
#include "cloud/cloud_common.h"
#include "cloud/ui_form_k8s_launch_dialog.h"
#include "feedback/icon_store.h"
#include "foundation/app_prefs.h"
#include "platform/shared.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/dist_job.h"
#include "sdk/cloud/k8s_console_client.h"
#include "support/dialogs_probe.h"
#include "support/form_checks.h"
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"
#include "support/region_fixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QVersionNumber>

using quorvan::K8sLaunchDialogProbe;
using namespace quorvancore;
using quorvan::Form_K8sLaunchDialog;
using quorvan::K8sLaunchDialog;
using qvn_test::ModalCloser;
using qvn_test::RegionFixture;
using namespace form_checks;

namespace {

// Gives a version sure to be above the running application whatever release it is: the major
// number goes up by one and the rest is dropped, so 3.7.2 would give "4.0". Rules built on it stay
// "too new" without edits at each release.
QString next_major() {
    const QVersionNumber v = QVersionNumber::fromString(shared::AppDef::APP_VERSION);
    return QStringLiteral("%1.0").arg(v.majorVersion() + 1);
}

// The images and sizes the region is seeded with beside its own "Standard" and "small"/"large".
QList<QJsonObject> extra_templates() {
    // The "Equal" image carries this exact version as both its minimum and its recommendation,
    // which pins the border case: a rule that names the running version itself must raise no
    // warning and leave OK enabled.
    const QString app = shared::AppDef::APP_VERSION;
    // Each entry serves some test below. Two images share the spark extension so that the first
    // match can be told from a later one, one has a registry port before its tag, and one has
    // nothing between the marker and the colon. Entries without "order" must end up behind the
    // ones that have it. A change here also changes the full list compared in
    // lists_from_the_region.
    return {
        {{"name", "Alpha"},
         {"version", "1.0"},
         {"order", 3},
         {"description", "Alpha <i>features</i>"},
         {"instance_template_id", "local/quorvan-spark:3.4"}},
        {{"name", "Beta"}, {"version", "2.0"}, {"instance_template_id", "local/quorvan-ml"}},
        {{"name", "AutoML"},
         {"version", "1.2"},
         {"order", 10},
         {"instance_template_id", "local/quorvan-automl:1.2"}},
        {{"name", "Delta"},
         {"version", "2.1"},
         {"order", 3},
         {"instance_template_id", "reg.local:5000/quorvan-snowflake:2.1"}},
        {{"name", "GPU"},
         {"version", "1.0"},
         {"order", 2},
         {"is_gpu", true},
         {"instance_template_id", "local/quorvan-gpu:1.0"}},
        {{"name", "SparkTwo"}, {"version", "9"}, {"instance_template_id", "local/quorvan-spark:9"}},
        {{"name", "Empty"}, {"version", "1"}, {"instance_template_id", "local/quorvan-:1"}},
        {{"name", "NeedsNewer"},
         {"version", "1"},
         {"min_app_version", next_major()},
         {"instance_template_id", "local/needs-newer:1"}},
        {{"name", "RecNewer"},
         {"version", "1"},
         {"min_app_version", ""},
         {"rec_app_version", next_major()},
         {"instance_template_id", "local/rec-newer:1"}},
        {{"name", "BothNewer"},
         {"version", "1"},
         {"min_app_version", next_major()},
         {"rec_app_version", next_major()},
         {"instance_template_id", "local/both-newer:1"}},
        {{"name", "Equal"},
         {"version", "1"},
         {"min_app_version", app},
         {"rec_app_version", app},
         {"instance_template_id", "local/equal:1"}},
        {{"name", "BadVersion"},
         {"version", "1"},
         {"min_app_version", "x.y"},
         {"instance_template_id", "local/bad-version:1"}},
    };
}

QList<QJsonObject> extra_types() {
    // The numbers are picked for the rules under test: 3.5 GB lies below what AutoML asks for and
    // has a fraction to print, std-16 carries the default flag, gpu-1 has a GPU, and dist-8 is the
    // one flagged "distributed", which the autoscaled cluster kind needs.
    return {
        {{"instance_type", "tiny-3.5"}, {"cpu_cores", 1}, {"memory_gb", 3.5}},
        {{"instance_type", "std-16"}, {"cpu_cores", 4}, {"memory_gb", 16.0}, {"default", true}},
        {{"instance_type", "gpu-1"}, {"cpu_cores", 4}, {"memory_gb", 16.0}, {"gpu_cores", 1}},
        {{"instance_type", "dist-8"}, {"cpu_cores", 8}, {"memory_gb", 32}, {"distributed", true}},
    };
}

// Puts the stored choices that the dialog reads at opening, and writes on OK, back to a blank
// state. With 0 minutes stored, a new dialog opens with the shut-down box unticked and 90 in the
// field, which remembered_choices checks first. The preferences are global, so a row that skipped
// this would see the choices of the row before it.
void reset_prefs() {
    auto& prefs = quorvan::app_prefs_glbl();
    prefs.set_user_settings__auto_shut_down_minutes(0);
    prefs.set_user_settings__last_worker_size(QString());
    prefs.set_user_settings__last_worker_image(QString());
}

// Collects the item texts in display order, so one comparison covers the content, the order and
// the absence of extra items.
QStringList texts_of(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Finds an item by its bare name in either combo. Sizes are listed as the name alone, images as
// the name, " v" and a version, so "Alpha" finds "Alpha v1.0". Asking for the " v" keeps a name
// from matching a longer one that merely begins the same way. The comparison is case-sensitive and
// the first match wins.
int index_with_prefix(const QComboBox* combo, const QString& prefix) {
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemText(i) == prefix || combo->itemText(i).startsWith(prefix + " v"))
            return i;
    // No such item. pick_size and pick_image turn this into a failed check; passed straight to
    // setCurrentIndex it would clear the combo's selection instead.
    return -1;
}

} // namespace

// Runs the dialog against one real local region that lives for the whole class. initTestCase seeds
// the region and fetches its lists once, open() builds a fresh dialog on copies of them, and
// launch_from sends what an accepted dialog holds to the same region. Rows share the region and
// the global preferences, so a test that launches a worker ends it, and init() clears the
// preferences before each row.
class TestCloudLaunchDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<RegionFixture> fixture_;
    // The logged-in region, shared by client_ and by the dialogs, so the sizes and images shown
    // belong to the region the launches go to.
    K8sRegionPtr region_;
    std::unique_ptr<K8sConsoleClient> client_;
    // The lists as the region returned them. They hold shared pointers, so a copied list can be
    // sorted freely but still points at the same images: a test must not change an image's fields
    // through its copy.
    quorvan::InstanceTemplateList templates_;
    quorvan::InstanceTypeList types_;

    // Each dialog gets its own copies: it sorts the image list in place.
    struct Open {
        // Both lists are declared before the dialog because the dialog is handed pointers to them.
        // Members are destroyed in reverse order, so the dialog goes first and its lists outlive
        // it.
        quorvan::InstanceTemplateList templates;
        quorvan::InstanceTypeList types;
        std::unique_ptr<K8sLaunchDialog> dialog;
        // The dialog's own form, reached through the probe. The reference is good for as long as
        // this Open keeps its dialog.
        Form_K8sLaunchDialog& ui() { return *K8sLaunchDialogProbe::ui(*dialog); }
        // Selects a size as a user's choice would, through the combo, so the dialog's reactions
        // run. Picking the item that is already current emits no change signal. A failed check
        // here leaves this helper, not the calling test, whose body then goes on although it is
        // already marked as failed.
        void pick_size(const QString& name) {
            const int i = index_with_prefix(ui().instance_type_combo, name);
            QVERIFY2(i >= 0, qPrintable(name));
            ui().instance_type_combo->setCurrentIndex(i);
        }
        // Takes the image name without its version. As with sizes, the refresh of warning,
        // description and URL follows from the combo's change, so picking the current image again
        // refreshes nothing.
        void pick_image(const QString& name) {
            const int i = index_with_prefix(ui().instance_template_combo, name);
            QVERIFY2(i >= 0, qPrintable(name));
            ui().instance_template_combo->setCurrentIndex(i);
        }
        // Reads the button itself rather than a state of the dialog, since the enabled button is
        // what a user meets.
        bool ok_enabled() { return ui().button_box->button(QDialogButtonBox::Ok)->isEnabled(); }
    };

    // Builds a dialog from the current preferences, so a test that wants remembered choices has to
    // store them before this call. The result is on the heap, which keeps the addresses of the two
    // lists fixed while ownership passes to the caller.
    std::unique_ptr<Open> open(const quorvan::K8sLaunchDialogOptions& options = {}) {
        auto o = std::make_unique<Open>();
        o->templates = templates_;
        o->types = types_;
        // The lists have to be filled by now: the constructor already sorts the images, fills the
        // combos and restores the last choices.
        o->dialog =
            std::make_unique<K8sLaunchDialog>(nullptr, region_, &o->templates, &o->types, options);
        return o;
    }

    // What the worker manager does with an accepted dialog.
    std::pair<OPResult, QVariantMap> launch_from(K8sLaunchDialog& d) {
        // Both selections must exist, as they are dereferenced below. An accepted dialog has a
        // size, because OK is refused while "Larger capacity" is selected.
        const auto image = d.selected_instance_template();
        const auto size = d.selected_instance_type();
        AdditionalParams params;
        // A dialog with no script gives no value, and the parameter is then left unset rather than
        // sent as a blank script.
        if (const auto script = d.get_startup_script())
            params.set_startup_script(*script);
        // No value comes back for "Not Distributed" and for a count that gives no workers, so such
        // a launch carries no cluster settings at all.
        if (const auto conf = d.get_distributed_conf_dict(); conf && !conf->isEmpty())
            params.set_distributed_conf_dict(*conf);
        // The minutes come from the preferences and not from the dialog, because OK stores them
        // there: 120 ticked gives 120, unticked gives -1. Calling this before OK was pressed would
        // send the value of an earlier launch.
        return client_->launch_worker(
            {.instance_type = size->instance_type,
             .instance_template_id = image->instance_template_id,
             .auto_shut_down_minutes =
                 quorvan::app_prefs_glbl().user_settings__auto_shut_down_minutes(),
             .additional_params = params.to_dict()});
    }

private slots:
    // Qt Test calls this once before the first test. If a check in it fails, the tests of the
    // class are not run, so they may rely on the region and both lists being there.
    void initTestCase();
    // Qt Test calls this before each test function and again for each data row, so what one
    // accepted dialog stored is gone when the next row opens its own.
    void init() { reset_prefs(); }
    void cleanupTestCase();

    // A slot ending in _data fills the table for the slot of the same name without the ending. Qt
    // Test pairs them by name, so the two must be renamed together.
    void form_tree_data();
    void form_tree();
    void form_layouts_and_translation();
    void lists_from_the_region();
    void images_sort_by_order_data();
    void images_sort_by_order();
    void size_details_data();
    void size_details();
    void gpu_size_picks_a_gpu_image();
    void warnings_and_ok_data();
    void warnings_and_ok();
    void requested_extension_data();
    void requested_extension();
    void extension_names_data();
    void extension_names();
    void cluster_row_visibility_data();
    void cluster_row_visibility();
    void counts_as_typed_data();
    void counts_as_typed();
    void rights_box_only_without_rights();
    void cluster_dictionary_data();
    void cluster_dictionary();
    void counts_made_consistent_data();
    void counts_made_consistent();
    void refused_ok_keeps_the_dialog_open();
    void remembered_choices_data();
    void remembered_choices();
    void remembered_size_must_match_exactly();
    void restored_size_shows_its_details_alone();
    void cancel_saves_nothing();
    void subtitle_script_and_advanced_section();
    void launches_data();
    void launches();
    void screenshots();
};

void TestCloudLaunchDialog::initTestCase() {
    // The icon store is global. The mode is set first and the icons are rebuilt after it, so that
    // the dialogs start from light icons whatever the system's scheme is.
    quorvan::icons_glbl().is_dark_mode = false;
    quorvan::icons_glbl().reset_icons();
    fixture_ = std::make_unique<RegionFixture>();
    QVERIFY(fixture_->start());
    // Seeding has to come before the lists are fetched below, since the tests work on that one
    // snapshot. Each entry goes through the region's admin command as JSON text, and a result
    // other than 0 ends the set-up.
    for (const QJsonObject& t : extra_templates())
        QCOMPARE(RegionFixture::admin(
                     fixture_->data_dir(),
                     {"template", "add", "--json", QString::fromUtf8(QJsonDocument(t).toJson())}),
                 0);
    for (const QJsonObject& t : extra_types())
        QCOMPARE(RegionFixture::admin(
                     fixture_->data_dir(),
                     {"type", "add", "--json", QString::fromUtf8(QJsonDocument(t).toJson())}),
                 0);
    // The same logged-in region then serves the client and each dialog, so no test logs in by
    // itself.
    region_ = qvn_test::logged_in_region(*fixture_);
    client_ = std::make_unique<K8sConsoleClient>(region_, 10000);
    // Fetched through the client rather than built by hand, so the dialogs get what a region
    // really sends, its own "Standard", "small" and "large" included.
    auto [r1, templates] = client_->list_instance_templates();
    QVERIFY2(r1.success(), qPrintable(r1.msg));
    auto [r2, types] = client_->list_instance_types();
    QVERIFY2(r2.success(), qPrintable(r2.msg));
    // Kept unsorted as received. lists_from_the_region can show that the dialog does the sorting
    // just because each dialog starts from this order.
    templates_ = templates;
    types_ = types;
}

// The client goes before the fixture, so that it is gone when the region it talks to is taken
// down.
void TestCloudLaunchDialog::cleanupTestCase() {
    client_.reset();
    fixture_.reset();
}

// One row per named widget of the form. The parent column holds the widget that owns the child,
// not the layout it sits in, so a widget moved to another container fails here even if it looks
// the same on screen.
void TestCloudLaunchDialog::form_tree_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cls");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("maximum");
    QTest::addColumn<QString>("policy");
    // The sizes of a widget without limits of its own: 0x0 as minimum and QWIDGETSIZE_MAX both
    // ways as maximum. A row that uses them states that the form sets no limit.
    const QSize any(0, 0), none(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QString pp = "Preferred/Preferred 0/0";
    // The two most frequent parents: the dialog itself and the collapsible section, which is also
    // what hides the widgets inside it when the section is closed.
    const QString d = "K8sLaunchDialog", a = "advanced_options_widget";
    QTest::newRow("subtitle") << "subtitle_label"
                              << "QLabel" << d
                              << "You need to be online to use the selected feature" << any << none
                              << pp;
    QTest::newRow("header img") << "header_img_label"
                                << "QLabel" << d << "" << any << QSize(50, 50)
                                << "Fixed/Preferred 0/0";
    QTest::newRow("title") << "title_label"
                           << "QLabel" << d
                           << "Start a new Worker to go online and use advanced functionality."
                           << any << none << "Preferred/Maximum 0/0";
    QTest::newRow("size combo") << "instance_type_combo"
                                << "QComboBox" << d << "" << any << QSize(200, QWIDGETSIZE_MAX)
                                << "Preferred/Fixed 0/0";
    QTest::newRow("image combo") << "instance_template_combo"
                                 << "QComboBox" << d << "" << any << none << "Preferred/Fixed 0/0";
    QTest::newRow("features") << "instance_template_label"
                              << "QLabel" << d << "Worker Features" << any << none << pp;
    // Texts with a leading underscore are the form's placeholders. The dialog must replace them
    // before they are seen, which subtitle_script_and_advanced_section checks for the warning and
    // the details.
    QTest::newRow("warning") << "instance_template_warning_label"
                             << "QLabel" << d << "_warning" << any << none << pp;
    QTest::newRow("details") << "instance_details_label"
                             << "QLabel" << d << "_instance_details" << any << none
                             << "Preferred/Fixed 0/0";
    QTest::newRow("summary") << "feature_summary_label"
                             << "QLabel" << d << "_description" << any << none
                             << "Preferred/Fixed 0/0";
    QTest::newRow("size label") << "instance_type_label"
                                << "QLabel" << d << "Worker Size" << any << none << pp;
    QTest::newRow("advanced") << "advanced_button"
                              << "QToolButton" << d << "Advanced" << any << none
                              << "Fixed/Fixed 0/0";
    QTest::newRow("auto label") << "auto_shutdown_label"
                                << "QLabel" << a << "Auto shutdown:" << any << none << pp;
    QTest::newRow("dist label") << "distributed_label"
                                << "QLabel" << a << "Distributed:" << any << none << pp;
    QTest::newRow("script") << "startup_script_edit"
                            << "QPlainTextEdit" << a << "" << QSize(0, 50)
                            << QSize(QWIDGETSIZE_MAX, 100) << "Expanding/Preferred 0/0";
    QTest::newRow("dist outer") << "distributed_outer_widget"
                                << "QWidget" << a << "" << any << none << "Preferred/Fixed 0/0";
    QTest::newRow("cluster") << "cluster_type_combo"
                             << "QComboBox"
                             << "distributed_outer_widget"
                             << "" << any << none << "Preferred/Fixed 0/0";
    QTest::newRow("dist widget") << "distributed_widget"
                                 << "QWidget"
                                 << "distributed_outer_widget"
                                 << "" << any << none << pp;
    QTest::newRow("initial") << "initial_distributed_line_edit"
                             << "QLineEdit"
                             << "distributed_widget"
                             << "0" << any << QSize(40, QWIDGETSIZE_MAX) << "Minimum/Fixed 0/0";
    QTest::newRow("workers") << "extra_or_total_workers_label"
                             << "QLabel"
                             << "distributed_widget"
                             << "total workers" << any << none << "Preferred/Fixed 0/0";
    QTest::newRow("autoscaled") << "distributed_autoscaled_check"
                                << "QCheckBox"
                                << "distributed_widget"
                                << "autoscaled" << any << none << "Minimum/Fixed 0/0";
    QTest::newRow("max") << "max_distributed_line_edit"
                         << "QLineEdit"
                         << "distributed_widget"
                         << "0" << any << QSize(40, QWIDGETSIZE_MAX) << "Minimum/Fixed 0/0";
    QTest::newRow("image url") << "image_url_label"
                               << "QLabel" << a << "_image_url" << any << none << pp;
    QTest::newRow("auto widget") << "auto_shutdown_widget"
                                 << "QWidget" << a << "" << any << none << pp;
    QTest::newRow("auto check") << "auto_shutdown_check"
                                << "QCheckBox"
                                << "auto_shutdown_widget"
                                << "" << any << none << "Minimum/Fixed 0/0";
    QTest::newRow("after") << "auto_shutdown_1_label"
                           << "QLabel"
                           << "auto_shutdown_widget"
                           << "after" << any << none << pp;
    // The 90 comes from the form. The dialog leaves it in place when there is no usable stored
    // number of minutes, which is why 90 turns up again in remembered_choices.
    QTest::newRow("minutes") << "auto_shutdown_line_edit"
                             << "QLineEdit"
                             << "auto_shutdown_widget"
                             << "90" << any << QSize(40, QWIDGETSIZE_MAX) << "Minimum/Fixed 0/0";
    QTest::newRow("inactivity") << "auto_shutdown_2_label"
                                << "QLabel"
                                << "auto_shutdown_widget"
                                << "minutes of inactivity" << any << none << "Preferred/Fixed 0/0";
    QTest::newRow("script label") << "startup_script_label"
                                  << "QLabel" << a << "Startup Script:" << any << none << pp;
    QTest::newRow("url header") << "image_url_header_label"
                                << "QLabel" << a << "Image URL:" << any << none << pp;
    QTest::newRow("privileged") << "spark_privileged_label"
                                << "QLabel" << a
                                << "Requires additional permissions and designated worker sizes."
                                << any << none << pp;
}

// Checks one widget of the form on a plain QDialog. Without K8sLaunchDialog around it, nothing has
// filled combos, hidden rows or replaced texts, so the values are those of setupUi alone.
void TestCloudLaunchDialog::form_tree() {
    QFETCH(QString, name);
    QFETCH(QString, cls);
    QFETCH(QString, parent);
    QFETCH(QString, text);
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);
    QFETCH(QString, policy);
    QDialog dialog;
    Form_K8sLaunchDialog ui;
    ui.setupUi(&dialog);
    // Searches all levels below the dialog by object name, so the row's name column must be the
    // object name and not the C++ member.
    auto* w = dialog.findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), cls);
    QCOMPARE(w->parentWidget()->objectName(), parent);
    // Reads the text through whichever base class the widget has: QAbstractButton covers both the
    // tool button and the check boxes. Combos and plain containers match no branch and keep the
    // null string.
    QString shown;
    if (auto* label = qobject_cast<QLabel*>(w))
        shown = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        shown = button->text();
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        shown = edit->text();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
        shown = plain->toPlainText();
    QCOMPARE(shown, text);
    QCOMPARE(w->minimumSize(), minimum);
    QCOMPARE(w->maximumSize(), maximum);
    QCOMPARE(policy_text(w->sizePolicy()), policy);
    // isHidden() tells whether the widget itself was hidden. isVisible() would be false for each
    // row here, because the dialog is not shown.
    QVERIFY(!w->isHidden());
    QVERIFY(w->isEnabled());
}

// Covers what the per-widget table cannot: item order, spacers, margins, grid cells, initial
// states, translation and the button wiring. The layout checks come first because the later parts
// rewrite texts on the same dialog.
void TestCloudLaunchDialog::form_layouts_and_translation() {
    QDialog dialog;
    Form_K8sLaunchDialog ui;
    ui.setupUi(&dialog);
    QCOMPARE(dialog.objectName(), QStringLiteral("K8sLaunchDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Start new Worker"));
    QCOMPARE(dialog.size(), QSize(596, 594));
    QCOMPARE(dialog.minimumSize(), QSize(350, 0));
    // The order of items is the order from top to bottom. The spacer stands between the advanced
    // section and the buttons, so it takes the free height when the section is closed and the
    // buttons stay at the bottom.
    QCOMPARE(
        item_names(ui.verticalLayout),
        (QStringList{"subtitle_label", "launch_core_hl", "gridLayout_2", "advanced_button",
                     "advanced_options_widget", "spacer 1x1 Minimum/Expanding", "button_box"}));
    QCOMPARE(item_names(ui.launch_core_hl),
             (QStringList{"header_img_label", "spacer 5x5 Fixed/Minimum", "title_label",
                          "spacer 1x1 Expanding/Minimum"}));
    QCOMPARE(item_alignments(ui.launch_core_hl),
             (QList<int>{int(Qt::AlignLeft | Qt::AlignTop), 0,
                         int(Qt::AlignLeft | Qt::AlignVCenter), 0}));
    QCOMPARE(margins_of(ui.gridLayout_2), (QList<int>{10, 15, 10, 15}));
    // mid(1, 1) takes just the second margin and the next line just the fourth; the other two are
    // not compared.
    QCOMPARE(margins_of(ui.launch_core_hl).mid(1, 1), QList<int>{10});
    QCOMPARE(margins_of(ui.launch_core_hl).mid(3, 1), QList<int>{10});
    QCOMPARE(margins_of(ui.advanced_options_gl).first(), 22);
    QCOMPARE(margins_of(ui.distributed_outer_widget_hl), (QList<int>{1, 1, 1, 1}));
    QCOMPARE(margins_of(ui.distributed_widget_hl), (QList<int>{1, 1, 1, 1}));
    QCOMPARE(
        item_names(ui.distributed_outer_widget_hl),
        (QStringList{"cluster_type_combo", "distributed_widget", "spacer 1x1 Expanding/Minimum"}));
    QCOMPARE(item_names(ui.distributed_widget_hl),
             (QStringList{"initial_distributed_line_edit", "extra_or_total_workers_label",
                          "distributed_autoscaled_check", "max_distributed_line_edit"}));
    QCOMPARE(item_names(ui.auto_shutdown_widget_hl),
             (QStringList{"auto_shutdown_check", "auto_shutdown_1_label", "auto_shutdown_line_edit",
                          "auto_shutdown_2_label", "spacer 1x1 Expanding/Minimum"}));
    // Cells: (row, column) and alignment of the two grids.
    const auto cell = [](QGridLayout* g, QWidget* w) {
        // Writes a cell as "row,column rowspan x columnspan a alignment". A label at the top left,
        // centred and at the top, gives "0,0 1x1 a36", from AlignHCenter 4 plus AlignTop 32. The
        // widget must be in the grid: for one that is not, indexOf gives -1 and itemAt gives null.
        int r, c, rs, cs;
        g->getItemPosition(g->indexOf(w), &r, &c, &rs, &cs);
        return QStringLiteral("%1,%2 %3x%4 a%5")
            .arg(r)
            .arg(c)
            .arg(rs)
            .arg(cs)
            .arg(int(g->itemAt(g->indexOf(w))->alignment()));
    };
    // Sizes stand in column 0 and images in column 1, each as caption, combo and text in rows 0 to
    // 2, with the image warning below in row 3.
    const QList<std::pair<QWidget*, QString>> cells = {
        {ui.instance_type_label, QString("0,0 1x1 a%1").arg(int(Qt::AlignHCenter | Qt::AlignTop))},
        {ui.instance_template_label,
         QString("0,1 1x1 a%1").arg(int(Qt::AlignHCenter | Qt::AlignTop))},
        {ui.instance_type_combo, "1,0 1x1 a0"},
        {ui.instance_template_combo, "1,1 1x1 a0"},
        {ui.instance_details_label, QString("2,0 1x1 a%1").arg(int(Qt::AlignTop))},
        {ui.feature_summary_label, QString("2,1 1x1 a%1").arg(int(Qt::AlignTop))},
        {ui.instance_template_warning_label, QString("3,1 1x1 a%1").arg(int(Qt::AlignTop))}};
    for (const auto& [w, where] : cells)
        QCOMPARE(cell(ui.gridLayout_2, w), where);
    // The warning belongs to the image, so the cell beside it under the size column has to stay
    // free.
    QVERIFY(!ui.gridLayout_2->itemAtPosition(3, 0));
    const QList<std::pair<QWidget*, QString>> advanced = {
        {ui.image_url_header_label, "0,0 1x1 a0"}, {ui.image_url_label, "0,1 1x1 a0"},
        {ui.auto_shutdown_label, "1,0 1x1 a0"},    {ui.auto_shutdown_widget, "1,1 1x1 a0"},
        {ui.distributed_label, "3,0 1x1 a0"},      {ui.distributed_outer_widget, "3,1 1x1 a0"},
        {ui.spark_privileged_label, "4,1 1x1 a0"}, {ui.startup_script_label, "5,0 1x1 a0"},
        {ui.startup_script_edit, "5,1 1x1 a0"}};
    for (const auto& [w, where] : advanced)
        QCOMPARE(cell(ui.advanced_options_gl, w), where);
    // Row 2 is unused: the rows go from 1 for the shut-down to 3 for the cluster. In row 4 just
    // the note about permissions is present, in the column of the cluster row it belongs to.
    QVERIFY(!ui.advanced_options_gl->itemAtPosition(2, 0));
    QVERIFY(!ui.advanced_options_gl->itemAtPosition(2, 1));
    QVERIFY(!ui.advanced_options_gl->itemAtPosition(4, 0));
    QCOMPARE(ui.advanced_button->arrowType(), Qt::RightArrow);
    QCOMPARE(ui.advanced_button->styleSheet(), QStringLiteral("border: none;"));
    QVERIFY(ui.advanced_button->isCheckable() && !ui.advanced_button->isChecked());
    // The bare form has the shut-down box ticked. The dialog sets it from the preferences
    // afterwards, so a dialog opened on reset preferences shows it unticked.
    QVERIFY(ui.auto_shutdown_check->isChecked());
    QVERIFY(!ui.distributed_autoscaled_check->isChecked());
    // The cluster kinds are added by the dialog, not by the form, so on a bare form the combo must
    // be empty.
    QCOMPARE(ui.cluster_type_combo->count(), 0);
    QCOMPARE(ui.startup_script_edit->lineWrapMode(), QPlainTextEdit::NoWrap);
    QVERIFY(ui.instance_details_label->openExternalLinks());
    QVERIFY(!ui.feature_summary_label->openExternalLinks());
    QVERIFY(!ui.title_label->openExternalLinks());
    QVERIFY(ui.feature_summary_label->font().italic());
    QVERIFY(ui.spark_privileged_label->font().italic());
    QVERIFY(ui.instance_type_label->font().bold());
    QVERIFY(!ui.header_img_label->pixmap().isNull());
    QCOMPARE(ui.button_box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    // Only the startup script caption goes through translation.
    const auto before = snapshot(&dialog);
    {
        // The translator lives in its own block, so it is gone before the next part installs a
        // different one. The texts it produced stay on the widgets, which is what the snapshot
        // below reads.
        TranslateEverything translator;
        ui.retranslateUi(&dialog);
    }
    auto after = snapshot(&dialog);
    // Snapshot keys are the object name, "@" and the class name. Renaming the label or changing
    // its class changes the key.
    const QString key = QStringLiteral("startup_script_label@QLabel");
    QVERIFY(after.value(key).contains(QLatin1String("translated Startup Script:")));
    // The one translated caption is taken out of both snapshots. If what is left is equal,
    // retranslateUi has changed no other recorded value, which proves the "only" without a list of
    // the fixed texts.
    after.remove(key);
    auto rest = before;
    rest.remove(key);
    QCOMPARE(after, rest);
    // Its context is the dialog's object name.
    {
        MarkingTranslator marks;
        QCoreApplication::installTranslator(&marks);
        // Cleared after the installation, so the list holds just the contexts that retranslateUi
        // itself asks for. A single entry below then means a single lookup.
        marks.contexts.clear();
        ui.retranslateUi(&dialog);
        // Removed before the comparisons, since a failing QCOMPARE returns at once and would skip
        // a removal placed after it.
        QCoreApplication::removeTranslator(&marks);
        QCOMPARE(marks.contexts, QStringList{QStringLiteral("K8sLaunchDialog")});
        QCOMPARE(ui.startup_script_label->text(), QStringLiteral("<Startup Script:>"));
    }

    // On a bare dialog the form's own wiring accepts and rejects.
    for (const bool ok : {true, false}) {
        // A new dialog for each round, because the result and the visibility of the first would
        // otherwise carry over into the second.
        QDialog bare;
        Form_K8sLaunchDialog f;
        f.setupUi(&bare);
        // Without being shown first, the dialog would be invisible at the end in either case, and
        // the last check would say nothing about the click.
        bare.show();
        QTest::mouseClick(
            f.button_box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
            Qt::LeftButton);
        QCOMPARE(bare.result(), int(ok ? QDialog::Accepted : QDialog::Rejected));
        QVERIFY(!bare.isVisible());
    }
}

// Opens one dialog on the untouched lists with no remembered choice and checks the state a
// first-time user gets, then moves through the special sizes. Later tests rely on these starting
// points, above all on AutoML as first image and std-16 as first size.
void TestCloudLaunchDialog::lists_from_the_region() {
    auto o = open();
    auto& ui = o->ui();
    // AutoML leads with order 10, Alpha and Delta share 3, GPU has 2. The seeded images without an
    // order come after "Standard", in name order.
    QCOMPARE(texts_of(ui.instance_template_combo),
             (QStringList{"AutoML v1.2", "Alpha v1.0", "Delta v2.1", "GPU v1.0", "Standard v1.0",
                          "BadVersion v1", "Beta v2.0", "BothNewer v1", "Empty v1", "Equal v1",
                          "NeedsNewer v1", "RecNewer v1", "SparkTwo v9"}));
    // "Larger capacity" is not a size of the region: the dialog adds it after the real ones.
    QCOMPARE(texts_of(ui.instance_type_combo), (QStringList{"tiny-3.5", "small", "gpu-1", "std-16",
                                                            "dist-8", "large", "Larger capacity"}));
    // The last flagged default wins over the region's own "small".
    QCOMPARE(ui.instance_type_combo->currentText(), QStringLiteral("std-16"));
    // The added item has no data behind it. That is what separates it from a real size, and with
    // it selected selected_instance_type() gives null.
    QVERIFY(ui.instance_type_combo->itemData(ui.instance_type_combo->count() - 1).isNull());
    QCOMPARE(o->dialog->selected_instance_type()->instance_type, QStringLiteral("std-16"));
    QCOMPARE(ui.instance_details_label->text(),
             QStringLiteral("&bull; 4 CPUs<br/>&bull; 16GB Memory<br/>&bull; No GPUs"));
    QCOMPARE(o->dialog->selected_instance_template()->name, QStringLiteral("AutoML"));
    QCOMPARE(ui.image_url_label->text(), QStringLiteral("local/quorvan-automl:1.2"));
    // The caller's list itself is sorted.
    QCOMPARE(o->templates.first()->name, QStringLiteral("AutoML"));
    // The position in this list is what the tests pass to setCurrentIndex: 1 is Spark, 2 is Dask,
    // 3 is Spark autoscaled. A new kind put in between would shift them all.
    QCOMPARE(texts_of(ui.cluster_type_combo),
             (QStringList{"Not Distributed", "SPARK cluster", "DASK cluster", "SPARK autoscaled"}));
    QCOMPARE(ui.cluster_type_combo->currentIndex(), 0);
    QVERIFY(ui.cluster_type_combo->itemIcon(0).isNull());
    QVERIFY(!ui.cluster_type_combo->itemIcon(2).isNull());
    QCOMPARE(ui.cluster_type_combo->itemData(3).toString(), K8sLaunchDialog::DIST_SPARK_AUTO);
    // Every cluster kind can be chosen; a region without Spark refuses the launch itself.
    for (int i = 0; i < ui.cluster_type_combo->count(); ++i) {
        // A QComboBox uses a QStandardItemModel unless it is given another one. The cast is
        // checked because the item flags and tool tips are read through it.
        const auto* model = qobject_cast<QStandardItemModel*>(ui.cluster_type_combo->model());
        QVERIFY(model);
        QVERIFY(model->item(i)->isEnabled() && model->item(i)->isSelectable());
        QVERIFY(model->item(i)->toolTip().isEmpty());
    }
    QVERIFY(!o->dialog->advanced_options_on());
    QVERIFY(ui.advanced_options_widget->isHidden());
    QVERIFY(!o->dialog->has_extension());
    QVERIFY(o->ok_enabled());

    o->pick_image("Alpha");
    // The description reaches the label with its markup untouched, so an image can format its own
    // summary.
    QCOMPARE(ui.feature_summary_label->text(), QStringLiteral("Alpha <i>features</i>"));
    // Choosing the added item blocks OK and replaces the hardware lines with a message. Going back
    // to a real size afterwards has to undo both.
    o->pick_size("Larger capacity");
    QVERIFY(!o->ok_enabled());
    QVERIFY(!o->dialog->selected_instance_type());
    QCOMPARE(
        ui.instance_details_label->text(),
        QStringLiteral("Your current setup does not offer larger capacity.<br/> Please contact "
                       "your administrator to unlock more capacity."));
    o->pick_size("dist-8");
    QVERIFY(o->ok_enabled());
    QVERIFY(
        ui.instance_details_label->text().endsWith(QLatin1String("<br/>&bull; Autoscale capable")));
}

void TestCloudLaunchDialog::images_sort_by_order_data() {
    QTest::addColumn<QList<int>>("orders"); // INT_MIN stands for none
    QTest::addColumn<QStringList>("expected");
    const int none = INT_MIN;
    // The images are named a to d by position, so a and d have 3, b has none and c has 10. The
    // highest comes first, which gives c, then a and d, then b.
    QTest::newRow("3 none 10 3") << QList<int>{3, none, 10, 3} << QStringList{"c", "a", "d", "b"};
    // Without orders nothing outranks anything, and the list stays as it was given.
    QTest::newRow("all none") << QList<int>{none, none, none} << QStringList{"a", "b", "c"};
    // A missing order counts as -1000000, so an image that states exactly this number is level
    // with its neighbours and all three keep their places.
    QTest::newRow("floor ties with none")
        << QList<int>{none, -1000000, none} << QStringList{"a", "b", "c"};
    // One below that floor ranks even under an image without an order: 0 puts c first, the missing
    // order of b counts as -1000000, and a with -1000001 comes last.
    QTest::newRow("below the floor") << QList<int>{-1000001, none, 0} << QStringList{"c", "b", "a"};
}

void TestCloudLaunchDialog::images_sort_by_order() {
    QFETCH(QList<int>, orders);
    QFETCH(QStringList, expected);
    quorvan::InstanceTemplateList templates;
    // Built by hand instead of taken from the region, so that the orders alone decide. An order of
    // INT_MIN in the table leaves the field unset, which is not the same as an order of 0.
    for (int i = 0; i < orders.size(); ++i) {
        auto t = std::make_shared<InstanceTemplate>();
        t->name = QString(QChar(u'a' + i));
        t->version = "1";
        if (orders[i] != INT_MIN)
            t->order = orders[i];
        templates << t;
    }
    // The dialog needs sizes too, but the order of images does not depend on them, so one real
    // size is enough.
    quorvan::InstanceTypeList types = {types_.first()};
    K8sLaunchDialog d(nullptr, region_, &templates, &types);
    // The result is read from the caller's list, as the dialog sorts that very list, and the combo
    // is then checked against its first entry so the two cannot drift apart.
    QStringList got;
    for (const auto& t : templates)
        got << t->name;
    QCOMPARE(got, expected);
    QCOMPARE(K8sLaunchDialogProbe::ui(d)->instance_template_combo->itemText(0),
             expected.first() + " v1");
}

void TestCloudLaunchDialog::size_details_data() {
    QTest::addColumn<double>("cpu");
    QTest::addColumn<double>("memory");
    QTest::addColumn<double>("gpu");
    QTest::addColumn<bool>("distributed");
    QTest::addColumn<QString>("text");
    // A whole number of gigabytes loses its decimals: 16.0 is written as 16GB, while the 0.5 and
    // 3.5 of other rows keep theirs. The unit words stay plural, also for 1.
    QTest::newRow("16.0 GB") << 4.0 << 16.0 << 0.0 << false
                             << "&bull; 4 CPUs<br/>&bull; 16GB Memory<br/>&bull; No GPUs";
    QTest::newRow("half GB") << 1.0 << 0.5 << 0.0 << false
                             << "&bull; 1 CPUs<br/>&bull; 0.5GB Memory<br/>&bull; No GPUs";
    QTest::newRow("one GPU") << 8.0 << 32.0 << 1.0 << false
                             << "&bull; 8 CPUs<br/>&bull; 32GB Memory<br/>&bull; 1 GPUs";
    // The autoscale line is added at the end for a distributed size, and left out altogether for
    // the others.
    QTest::newRow("distributed")
        << 2.0 << 3.5 << 0.0 << true
        << "&bull; 2 CPUs<br/>&bull; 3.5GB Memory<br/>&bull; No GPUs<br/>&bull; Autoscale capable";
}

void TestCloudLaunchDialog::size_details() {
    QFETCH(double, cpu);
    QFETCH(double, memory);
    QFETCH(double, gpu);
    QFETCH(bool, distributed);
    QFETCH(QString, text);
    CloudInstanceTypeDef t{.instance_type = "t",
                           .cpu_cores = cpu,
                           .memory_gb = memory,
                           .gpu_cores = gpu,
                           .distributed = distributed};
    // The function is static and takes just the size, so the wording is tested without a dialog.
    QCOMPARE(K8sLaunchDialog::_get_instance_type_text(t), text);
}

void TestCloudLaunchDialog::gpu_size_picks_a_gpu_image() {
    {
        auto o = open();
        // Starts from an image without GPU support. Only then does the name checked below show
        // that the size changed the image.
        o->pick_image("Beta");
        // A size with a GPU switches to an image flagged for GPUs and opens the advanced section,
        // so the user can see the URL of the image picked for them.
        o->pick_size("gpu-1");
        QCOMPARE(o->dialog->selected_instance_template()->name, QStringLiteral("GPU"));
        QVERIFY(o->dialog->advanced_options_on());
        QVERIFY(!o->ui().advanced_options_widget->isHidden());
        QCOMPARE(o->ui().image_url_label->text(), QStringLiteral("local/quorvan-gpu:1.0"));
    }
    {
        // No GPU image offered: the image stays, the section still opens.
        quorvan::InstanceTemplateList templates;
        // Takes every GPU image out, which leaves the dialog nothing to switch to. The pointers
        // are shared with templates_, the list is not.
        for (const auto& t : templates_)
            if (!t->is_gpu)
                templates << t;
        quorvan::InstanceTypeList types = types_;
        K8sLaunchDialog d(nullptr, region_, &templates, &types);
        // Remembered before the size changes. The test does not name the image, so it holds
        // whichever one the dialog starts with.
        const QString before = d.selected_instance_template()->name;
        K8sLaunchDialogProbe::ui(d)->instance_type_combo->setCurrentIndex(
            index_with_prefix(K8sLaunchDialogProbe::ui(d)->instance_type_combo, "gpu-1"));
        QCOMPARE(d.selected_instance_template()->name, before);
        QVERIFY(d.advanced_options_on());
    }
}

// Each row gives an image and a size with the text and OK state they must lead to. A minimum
// version or a missing size blocks OK; the size warning for AutoML and a recommended version only
// inform. The last column counts logged parse errors.
void TestCloudLaunchDialog::warnings_and_ok_data() {
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("errors");
    const QString app = shared::AppDef::APP_VERSION;
    // The blank and the line break at the end belong to the text, as the comparison is exact.
    const QString size_warning = "The Worker size you choose may not be sufficient for AutoML. \n";
    const QString minimum = "Please upgrade Atelior for the selected features.\nYour Atelior: v" +
                            app + "\nMinimum: v" + next_major();
    const QString recommended =
        "Please consider upgrading Atelior for the selected feature set.\nYour Atelior: v" + app +
        "\nRecommended: v" + next_major();
    QTest::newRow("automl 3.5 GB") << "AutoML"
                                   << "tiny-3.5" << size_warning << true << 0;
    // The partner of the row above: "small" with 4 GB is enough, 3.5 GB is not, so together they
    // hold the limit in place.
    QTest::newRow("automl 4 GB") << "AutoML"
                                 << "small"
                                 << "" << true << 0;
    QTest::newRow("other image 3.5 GB") << "Alpha"
                                        << "tiny-3.5"
                                        << "" << true << 0;
    QTest::newRow("minimum above") << "NeedsNewer"
                                   << "std-16" << minimum << false << 0;
    // The small size adds no line of its own here, because the size warning concerns AutoML and
    // not small sizes as such.
    QTest::newRow("minimum above, small automl") << "NeedsNewer"
                                                 << "tiny-3.5" << minimum << false << 0;
    QTest::newRow("recommended above") << "RecNewer"
                                       << "std-16" << recommended << true << 0;
    // With both rules unmet just the minimum is shown. It is the stricter of the two, and it also
    // decides the OK state.
    QTest::newRow("both above") << "BothNewer"
                                << "std-16" << minimum << false << 0;
    QTest::newRow("equal") << "Equal"
                           << "std-16"
                           << "" << true << 0;
    // The minimum "x.y" cannot be read as a version. The rule is then dropped with one logged
    // error, and the image stays usable.
    QTest::newRow("not a version") << "BadVersion"
                                   << "std-16"
                                   << "" << true << 1;
    QTest::newRow("larger capacity") << "Alpha"
                                     << "Larger capacity"
                                     << "" << false << 0;
    // Here both reasons block OK at once. Going back to "Standard" at the end of the test lifts
    // one of them, and OK has to stay disabled because of the size.
    QTest::newRow("larger capacity, newer") << "NeedsNewer"
                                            << "Larger capacity" << minimum << false << 0;
}

void TestCloudLaunchDialog::warnings_and_ok() {
    QFETCH(QString, image);
    QFETCH(QString, size);
    QFETCH(QString, warning);
    QFETCH(bool, ok);
    QFETCH(int, errors);
    auto o = open();
    // The size goes first and the log capture starts after it, so the errors counted are those of
    // the image pick alone. For the AutoML rows the image is already current and picking it
    // changes nothing: their text comes from the refresh that the size caused.
    o->pick_size(size);
    qvn_test::LogCapture log;
    o->pick_image(image);
    QCOMPARE(o->ui().instance_template_warning_label->text(), warning);
    // Visible after every refresh, even with nothing to say.
    QVERIFY(!o->ui().instance_template_warning_label->isHidden());
    QCOMPARE(o->ok_enabled(), ok);
    int logged = 0;
    // Counts this one message at level ERROR and ignores other records, so unrelated log lines
    // cannot upset the count.
    for (const auto& r : log.records())
        if (r.level == QLatin1String("ERROR") &&
            r.message == QLatin1String("Unable to parse and compare versions."))
            ++logged;
    QCOMPARE(logged, errors);
    // Back to an image without rules: OK follows the size again.
    o->pick_image("Standard");
    QCOMPARE(o->ok_enabled(), size != QLatin1String("Larger capacity"));
}

void TestCloudLaunchDialog::requested_extension_data() {
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("image");
    // Alpha and SparkTwo both carry the spark extension. Alpha is first in the sorted list, since
    // it has an order and SparkTwo has none.
    QTest::newRow("first of two") << "spark"
                                  << "Alpha";
    // The extension is compared with its case, so "Spark" finds nothing. AutoML in this column
    // marks the rows without a match; the test turns it into the image it really expects.
    QTest::newRow("other case") << "Spark"
                                << "AutoML";
    QTest::newRow("no tag") << "ml"
                            << "Beta";
    QTest::newRow("registry port") << "snowflake"
                                   << "Delta";
    QTest::newRow("no such") << "nothing"
                             << "AutoML";
    // A blank request counts as no request, although the "Empty" image has a blank extension name
    // that it would equal.
    QTest::newRow("empty") << ""
                           << "AutoML";
}

void TestCloudLaunchDialog::requested_extension() {
    QFETCH(QString, requested);
    QFETCH(QString, image);
    // The requested extension also wins over a remembered image.
    quorvan::app_prefs_glbl().set_user_settings__last_worker_image("Standard");
    auto o = open({.extension_requested = requested});
    // "Standard" is stored as the last image, so it is what remains when the request finds
    // nothing. Only a real match replaces it, as with "spark", which gives Alpha.
    const QString expected = requested.isEmpty() || image == QLatin1String("AutoML")
                                 ? QStringLiteral("Standard")
                                 : image;
    QCOMPARE(o->dialog->selected_instance_template()->name, expected);
    QVERIFY(!o->dialog->has_extension());
}

void TestCloudLaunchDialog::extension_names_data() {
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("name"); // "<none>" for none
    // The name is what follows the first "quorvan-" up to the next colon, or up to the end if
    // there is no colon.
    QTest::newRow("tagged") << "local/quorvan-spark:3.4"
                            << "spark";
    QTest::newRow("untagged") << "local/quorvan-ml"
                              << "ml";
    // The colon of the registry port stands before the marker and must not end the name:
    // "reg.local:5000/quorvan-snowflake:2.1" gives "snowflake".
    QTest::newRow("port before marker") << "reg.local:5000/quorvan-snowflake:2.1"
                                        << "snowflake";
    // Marker present but nothing behind it gives a blank name, which is a value and not the same
    // as having no extension.
    QTest::newRow("marker then colon") << "local/quorvan-:1"
                                       << "";
    QTest::newRow("marker at end") << "local/quorvan-"
                                   << "";
    // The first marker counts, so the second one becomes part of the name: "x/quorvan-y".
    QTest::newRow("marker twice") << "a/quorvan-x/quorvan-y:1"
                                  << "x/quorvan-y";
    QTest::newRow("no marker") << "local/standard:1.0"
                               << "<none>";
}

void TestCloudLaunchDialog::extension_names() {
    QFETCH(QString, reference);
    QFETCH(QString, name);
    auto o = open();
    InstanceTemplate t;
    t.instance_template_id = reference;
    const auto got = o->dialog->_get_extension_name(t);
    QCOMPARE(got.value_or(QStringLiteral("<none>")), name);
    // For display, dashes and underscores become blanks and just the first letter is raised.
    QCOMPARE(K8sLaunchDialog::_get_extension_friendly_name(QStringLiteral("my-great_ext")),
             QStringLiteral("My great ext"));
}

void TestCloudLaunchDialog::cluster_row_visibility_data() {
    QTest::addColumn<int>("choice");
    QTest::addColumn<bool>("row");
    QTest::addColumn<bool>("autoscale");
    QTest::addColumn<QString>("label");
    QTest::newRow("not distributed") << 0 << false << false << "total workers";
    QTest::newRow("spark") << 1 << true << false << "total workers";
    QTest::newRow("dask") << 2 << true << false << "total workers";
    QTest::newRow("spark autoscaled") << 3 << true << true << "extra workers";
}

void TestCloudLaunchDialog::cluster_row_visibility() {
    QFETCH(int, choice);
    QFETCH(bool, row);
    QFETCH(bool, autoscale);
    QFETCH(QString, label);
    auto o = open();
    auto& ui = o->ui();
    QTest::mouseClick(ui.advanced_button, Qt::LeftButton);
    QVERIFY(o->dialog->advanced_options_on());
    // A count that can be recognised afterwards, typed before the cluster is chosen. Typed after
    // choosing the autoscaled kind it would bring up the message about missing rights, as the
    // default size has none.
    ui.initial_distributed_line_edit->setText("4");
    ui.cluster_type_combo->setCurrentIndex(choice);
    // Hidden with their row where the row is hidden.
    QWidget* within = ui.advanced_options_widget;
    // isVisibleTo asks whether the widget would show if the section did, so it works on a dialog
    // that is not shown. It also takes hidden containers in between into account, so the widgets
    // inside a hidden row count as hidden.
    QCOMPARE(ui.distributed_widget->isVisibleTo(within), row);
    QCOMPARE(ui.distributed_autoscaled_check->isVisibleTo(within), autoscale);
    QCOMPARE(ui.max_distributed_line_edit->isVisibleTo(within), autoscale);
    QCOMPARE(ui.spark_privileged_label->isVisibleTo(within), autoscale);
    QCOMPARE(ui.extra_or_total_workers_label->text(), label);
    // A new choice starts from no workers; choosing the current one again changes nothing.
    QCOMPARE(ui.initial_distributed_line_edit->text(),
             choice == 0 ? QStringLiteral("4") : QStringLiteral("0"));
    // Closing and opening again goes back to no cluster.
    QTest::mouseClick(ui.advanced_button, Qt::LeftButton);
    QVERIFY(!o->dialog->advanced_options_on());
    QTest::mouseClick(ui.advanced_button, Qt::LeftButton);
    // This holds for each kind in the table, so a cluster cannot stay selected in a section that
    // was closed. A test that toggles the section has to choose its cluster afterwards.
    QCOMPARE(ui.cluster_type_combo->currentIndex(), 0);
    QVERIFY(ui.distributed_widget->isHidden());
}

void TestCloudLaunchDialog::counts_as_typed_data() {
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    // The text kept in the field and the count in the dictionary are separate results: "-2" stays
    // in the field but yields no dictionary.
    QTest::addColumn<int>("count"); // in the dictionary; 0 for none
    // Each text is tried with a real size and with the added item that has none. Without a size no
    // worker can be counted, so each entry falls back to "0".
    for (const QString size : {"std-16", "Larger capacity"}) {
        const bool real = size != QLatin1String("Larger capacity");
        // Adds one row for the current size. The expectations passed in are those of a real size:
        // "+5" expects "+5" and 5 with std-16, while with "Larger capacity" the same call expects
        // "0" and no dictionary.
        const auto row = [&](const char* tag, const QString& typed, const QString& kept, int n) {
            QTest::addRow("%s %s", qPrintable(size), tag)
                << size << typed << (real ? kept : QStringLiteral("0")) << (real ? n : 0);
        };
        // A sign and surrounding blanks are accepted and left as typed. A fraction or letters are
        // no whole number, and the field goes back to "0".
        row("plus", "+5", "+5", 5);
        row("blanks", " 5 ", " 5 ", 5);
        row("fraction", "2.5", "0", 0);
        row("letters", "abc", "0", 0);
        row("zero", "0", "0", 0);
        row("empty", "", "", 0);
        row("negative", "-2", "-2", 0);
    }
}

void TestCloudLaunchDialog::counts_as_typed() {
    QFETCH(QString, size);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QFETCH(int, count);
    auto o = open();
    o->pick_size(size);
    // The cluster is chosen before the count, because a new choice sets the count back to "0" and
    // would wipe the text under test.
    o->ui().cluster_type_combo->setCurrentIndex(2);
    o->ui().initial_distributed_line_edit->setText(typed);
    QCOMPARE(o->ui().initial_distributed_line_edit->text(), kept);
    const auto conf = o->dialog->get_distributed_conf_dict();
    if (count == 0) {
        // There is no value at all, rather than a dictionary with a count of 0, so a launch sends
        // no cluster settings.
        QVERIFY(!conf);
    } else {
        QVERIFY(conf);
        QCOMPARE(conf->value("initial_count").toInt(), count);
        QCOMPARE(conf->value("job_type").toString(), QStringLiteral("dask"));
    }
}

void TestCloudLaunchDialog::rights_box_only_without_rights() {
    for (const QString size : {"std-16", "dist-8"}) {
        const bool rights = size == QLatin1String("dist-8");
        // Has to exist before the dialog can raise a message: the box is modal, and without
        // something to close it the test would hang there.
        ModalCloser closer;
        auto o = open();
        auto& ui = o->ui();
        o->pick_size(size);
        // Autoscaled Spark is the kind that needs rights, and the rights come from the size:
        // dist-8 has them, std-16 does not. Each forbidden step brings the message and is undone,
        // so the count returns to "0" and the box stays unticked.
        ui.cluster_type_combo->setCurrentIndex(3);
        ui.initial_distributed_line_edit->setText("3");
        QCOMPARE(ui.initial_distributed_line_edit->text(),
                 rights ? QStringLiteral("3") : QStringLiteral("0"));
        // A made-up caption, so that the text found after the click must have been written by the
        // dialog in answer to it.
        ui.distributed_autoscaled_check->setText("x");
        // The click goes close to the left edge, onto the tick box. By default it would go to the
        // centre of the widget, and a check box reacts just over its box and caption, which is
        // very short here.
        QTest::mouseClick(ui.distributed_autoscaled_check, Qt::LeftButton, {},
                          QPoint(6, ui.distributed_autoscaled_check->height() / 2));
        QCOMPARE(ui.distributed_autoscaled_check->isChecked(), rights);
        if (rights) {
            QCOMPARE(ui.distributed_autoscaled_check->text(),
                     QStringLiteral("autoscaled up to max"));
            // Ticking copies the initial count into the maximum, so the range starts out valid: 3
            // workers, up to 3.
            QCOMPARE(ui.max_distributed_line_edit->text(), QStringLiteral("3"));
            QVERIFY(closer.seen.isEmpty());
        } else {
            // One message for the typed count and one for the tick.
            QCOMPARE(closer.seen.size(), 2);
            for (const auto& box : closer.seen) {
                QCOMPARE(box.text, K8sLaunchDialog::NO_SPARK_AUTO_MSG);
                QCOMPARE(box.title, QStringLiteral("Info"));
            }
        }
        // Other cluster kinds never ask for rights.
        ui.cluster_type_combo->setCurrentIndex(1);
        // Stored and compared rather than expected to be 0, because the round without rights has
        // already collected its two messages.
        const qsizetype seen = closer.seen.size();
        ui.initial_distributed_line_edit->setText("3");
        QCOMPARE(closer.seen.size(), seen);
    }
}

void TestCloudLaunchDialog::cluster_dictionary_data() {
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("max");
    QTest::addColumn<QString>("dict"); // compact JSON, "null" for none
    // The count of 3 has no effect without a cluster kind.
    QTest::newRow("none") << 0 << "3" << false << ""
                          << "null";
    QTest::newRow("spark 3") << 1 << "3" << false << ""
                             << R"({"initial_count":3,"job_type":"spark"})";
    QTest::newRow("dask 2") << 2 << "2" << false << ""
                            << R"({"initial_count":2,"job_type":"dask"})";
    QTest::newRow("dask 0") << 2 << "0" << false << ""
                            << "null";
    // The maximum of 6 is left out because the box is not ticked. "auto_distributed" is there all
    // the same, as it follows from the chosen kind and not from the box.
    QTest::newRow("auto unchecked")
        << 3 << "2" << false << "6"
        << R"({"auto_distributed":true,"initial_count":2,"job_type":"spark"})";
    QTest::newRow("auto to 6")
        << 3 << "2" << true << "6"
        << R"({"auto_distributed":true,"initial_count":2,"job_type":"spark","max_count":6})";
    // A maximum that is no number, zero or negative is dropped and the cluster goes on without
    // one. These rows refuse nothing, they just leave the key out.
    QTest::newRow("auto max text")
        << 3 << "2" << true << "many"
        << R"({"auto_distributed":true,"initial_count":2,"job_type":"spark"})";
    QTest::newRow("auto max 0")
        << 3 << "2" << true << "0"
        << R"({"auto_distributed":true,"initial_count":2,"job_type":"spark"})";
    QTest::newRow("auto max negative")
        << 3 << "2" << true << "-4"
        << R"({"auto_distributed":true,"initial_count":2,"job_type":"spark"})";
    // A maximum below the initial count is raised to it: 5 workers with a maximum of 3 become 5
    // and 5.
    QTest::newRow("auto max below initial")
        << 3 << "5" << true << "3"
        << R"({"auto_distributed":true,"initial_count":5,"job_type":"spark","max_count":5})";
}

void TestCloudLaunchDialog::cluster_dictionary() {
    QFETCH(int, choice);
    QFETCH(QString, initial);
    QFETCH(bool, checked);
    QFETCH(QString, max);
    QFETCH(QString, dict);
    auto o = open();
    auto& ui = o->ui();
    // The size comes first because the autoscaled kind needs its rights. With another size the
    // count would be set back and a message would wait for an answer.
    o->pick_size("dist-8");
    // The steps follow what the dialog overwrites: choosing the kind resets the count, and ticking
    // the box fills in the maximum, so each text is set after the step that would replace it.
    ui.cluster_type_combo->setCurrentIndex(choice);
    ui.initial_distributed_line_edit->setText(initial);
    ui.distributed_autoscaled_check->setChecked(checked);
    ui.max_distributed_line_edit->setText(max);
    const auto conf = o->dialog->get_distributed_conf_dict();
    // QJsonObject keeps its keys sorted, so the compact text has one fixed form and can be
    // compared as a string. That is why "auto_distributed" comes first in the table.
    const QString got =
        conf ? QString::fromUtf8(
                   QJsonDocument(QJsonObject::fromVariantMap(*conf)).toJson(QJsonDocument::Compact))
             : QStringLiteral("null");
    QCOMPARE(got, dict);
}

void TestCloudLaunchDialog::counts_made_consistent_data() {
    QTest::addColumn<int>("initial"); // INT_MIN stands for none
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("prepared"); // "unchanged" when the helper has nothing to change
    const int none = INT_MIN;
    // A configuration that is already in order gives no result, so a caller can tell "nothing to
    // do" from a corrected copy.
    QTest::newRow("consistent") << 2 << 6 << "unchanged";
    QTest::newRow("no max") << 2 << none << "unchanged";
    QTest::newRow("equal") << 4 << 4 << "unchanged";
    // The result is written as initial and maximum, with "-" for no maximum. An initial count
    // below 1 becomes 1, and a missing maximum stays missing.
    QTest::newRow("initial 0") << 0 << none << "1 -";
    QTest::newRow("initial negative, max 3") << -2 << 3 << "1 3";
    // A maximum of 0 or less is removed instead of being raised, unlike one that is positive but
    // too small: "5 3" becomes "5 5", while "2 0" becomes "2 -".
    QTest::newRow("max 0") << 2 << 0 << "2 -";
    QTest::newRow("max negative") << 2 << -1 << "2 -";
    QTest::newRow("max below initial") << 5 << 3 << "5 5";
    // Both corrections apply to one configuration: the count is raised to 1 and the maximum is
    // removed.
    QTest::newRow("both low") << 0 << 0 << "1 -";
}

void TestCloudLaunchDialog::counts_made_consistent() {
    QFETCH(int, initial);
    QFETCH(int, max);
    QFETCH(QString, prepared);
    DistJobConfig config{.job_type = DistJobType::spark, .auto_distributed = true};
    if (initial != INT_MIN)
        config.initial_count = initial;
    if (max != INT_MIN)
        config.max_count = max;
    // Tests the helper without a dialog, so it also covers an initial count of 0 or less, for
    // which the dialog produces no configuration in the first place.
    const auto got = DistJobHelper::prepare_dist_job_config_or_get_none(config);
    if (prepared == QLatin1String("unchanged")) {
        QVERIFY(!got);
        return;
    }
    QVERIFY(got);
    const QString text = QString::number(got->initial_count.value_or(0)) + QLatin1Char(' ') +
                         (got->max_count ? QString::number(*got->max_count) : QStringLiteral("-"));
    QCOMPARE(text, prepared);
    // model_dump(true) leaves out a maximum that is not set, while model_dump(false) keeps its
    // key. The dictionaries compared in cluster_dictionary have the first form.
    QCOMPARE(got->model_dump(true).contains("max_count"), got->max_count.has_value());
    QVERIFY(got->model_dump(false).contains("max_count"));
}

void TestCloudLaunchDialog::refused_ok_keeps_the_dialog_open() {
    // A stored size that neither step of the test picks, so it shows whether the refused attempt
    // wrote something.
    quorvan::app_prefs_glbl().set_user_settings__last_worker_size("small");
    ModalCloser closer;
    auto o = open();
    o->dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(o->dialog.get()));
    o->pick_size("Larger capacity");
    QVERIFY(!o->ok_enabled());
    QSignalSpy finished(o->dialog.get(), &QDialog::finished);
    // The button is disabled and a click on it would do nothing. Emitting the signal reaches the
    // check the dialog makes when it is accepted, which has to hold even if the button state were
    // wrong.
    emit o->ui().button_box->accepted();
    QCOMPARE(closer.texts, QStringList{"Please select Worker type | "});
    QCOMPARE(closer.seen.first().title, QStringLiteral("Error"));
    QVERIFY(o->dialog->isVisible());
    QCOMPARE(finished.count(), 0);
    // The refusal comes before the saving: the message has been shown, the dialog is still open
    // and the stored size is the old one.
    QCOMPARE(quorvan::app_prefs_glbl().user_settings__last_worker_size(), QStringLiteral("small"));
    // The same dialog must still work after the refusal, closing once and storing the new size.
    o->pick_size("std-16");
    QTest::mouseClick(o->ui().button_box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(o->dialog->result(), int(QDialog::Accepted));
    QCOMPARE(quorvan::app_prefs_glbl().user_settings__last_worker_size(), QStringLiteral("std-16"));
}

void TestCloudLaunchDialog::remembered_choices_data() {
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("minutes");
    // The stored value has three kinds: the minutes, -1 for no shut-down, and 0 where nothing was
    // written over the reset value.
    QTest::addColumn<int>("stored"); // with `saved` false: nothing is saved, an error is logged
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("next_ticked");
    QTest::addColumn<QString>("next_minutes");
    QTest::newRow("120") << true << "120" << 120 << true << true << "120";
    // The box decides, not the number: 120 minutes without the tick are stored as -1, and the next
    // dialog shows its 90 again instead of the 120.
    QTest::newRow("unticked") << false << "120" << -1 << true << false << "90";
    QTest::newRow("letters") << true << "abc" << -1 << true << false << "90";
    QTest::newRow("empty") << true << "" << -1 << true << false << "90";
    // A blank in front makes this no number of minutes, so it is stored as -1. The worker counts
    // are more lenient and accept " 5 ".
    QTest::newRow("leading blank") << true << " 90" << -1 << true << false << "90";
    // Numeric characters that make no decimal integer: the saving stops at the minutes.
    QTest::newRow("fraction character")
        << true << QStringLiteral("\u00bd") << 0 << false << false << "90";
    QTest::newRow("superscript two")
        << true << QStringLiteral("\u00b2") << 0 << false << false << "90";
    // Without the tick the text is not converted, so the character that stops the saving in the
    // rows above does no harm here.
    QTest::newRow("fraction character, unticked")
        << false << QStringLiteral("\u00bd") << -1 << true << false << "90";
    // Decimal digits of another script are a number of minutes.
    QTest::newRow("arabic digits")
        << true << QStringLiteral("\u0661\u0662") << 12 << true << true << "12";
    QTest::newRow("full-width digits")
        << true << QStringLiteral("\uff11\uff12\uff10") << 120 << true << true << "120";
    // Zero is a number and is stored as 0, but the next dialog treats a stored 0 as no shut-down
    // and opens unticked with 90.
    QTest::newRow("zero") << true << "0" << 0 << true << false << "90";
}

void TestCloudLaunchDialog::remembered_choices() {
    QFETCH(bool, ticked);
    QFETCH(QString, minutes);
    QFETCH(int, stored);
    QFETCH(bool, saved);
    QFETCH(bool, next_ticked);
    QFETCH(QString, next_minutes);
    qvn_test::LogCapture log;
    {
        // The first dialog lives in its own block and is gone before the second opens, so the
        // second can know the choices through the preferences alone.
        auto first = open();
        QVERIFY(!first->ui().auto_shutdown_check->isChecked());
        QCOMPARE(first->ui().auto_shutdown_line_edit->text(), QStringLiteral("90"));
        first->pick_size("dist-8");
        first->pick_image("Delta");
        first->ui().auto_shutdown_check->setChecked(ticked);
        first->ui().auto_shutdown_line_edit->setText(minutes);
        first->dialog->show();
        QTest::mouseClick(first->ui().button_box->button(QDialogButtonBox::Ok), Qt::LeftButton);
        // The dialog is accepted in each row, also where the settings could not be saved: a failed
        // save is logged and does not stop the launch.
        QCOMPARE(first->dialog->result(), int(QDialog::Accepted));
    }
    int errors = 0;
    for (const auto& r : log.records())
        errors +=
            r.level == QLatin1String("ERROR") &&
            r.message.contains(QLatin1String("Could not save worker launch dialog settings."));
    QCOMPARE(errors, saved ? 0 : 1);
    auto& prefs = quorvan::app_prefs_glbl();
    // Where the saving stopped, this is still the 0 that reset_prefs wrote before the row.
    QCOMPARE(prefs.user_settings__auto_shut_down_minutes(), stored);
    // The minutes are saved before the size and the image, so a failure there leaves both of these
    // untouched as well.
    QCOMPARE(prefs.user_settings__last_worker_size(), saved ? QStringLiteral("dist-8") : QString());
    QCOMPARE(prefs.user_settings__last_worker_image(), saved ? QStringLiteral("Delta") : QString());
    auto next = open();
    QCOMPARE(next->ui().auto_shutdown_check->isChecked(), next_ticked);
    QCOMPARE(next->ui().auto_shutdown_line_edit->text(), next_minutes);
    if (!saved)
        return;
    QCOMPARE(next->dialog->selected_instance_type()->instance_type, QStringLiteral("dist-8"));
    QCOMPARE(next->dialog->selected_instance_template()->name, QStringLiteral("Delta"));
    // The constructor's own refresh wrote the restored size's details.
    QVERIFY(next->ui().instance_details_label->text().startsWith(QLatin1String("&bull; 8 CPUs")));
}

void TestCloudLaunchDialog::remembered_size_must_match_exactly() {
    auto& prefs = quorvan::app_prefs_glbl();
    prefs.set_user_settings__last_worker_size("STD-16");
    prefs.set_user_settings__last_worker_image("Beta");
    auto o = open();
    QCOMPARE(o->dialog->selected_instance_type()->instance_type, QStringLiteral("std-16"));
    QCOMPARE(o->dialog->selected_instance_template()->name, QStringLiteral("Beta"));
    // A stored size that the region does not offer falls back to the flagged default, std-16. The
    // image is restored independently of it, so Beta comes back in both rounds.
    prefs.set_user_settings__last_worker_size("gone");
    auto p = open();
    QCOMPARE(p->dialog->selected_instance_type()->instance_type, QStringLiteral("std-16"));
    QCOMPARE(p->dialog->selected_instance_template()->name, QStringLiteral("Beta"));
}

// A size put back from the last launch shows its details as a size picked by hand does.
void TestCloudLaunchDialog::restored_size_shows_its_details_alone() {
    auto picked = open();
    picked->pick_size("dist-8");
    // The text after a pick by hand serves as the reference, so this test needs no change when the
    // wording of the details does.
    const QString details = picked->ui().instance_details_label->text();
    QVERIFY(details.startsWith(QLatin1String("&bull; 8 CPUs")));
    quorvan::app_prefs_glbl().set_user_settings__last_worker_size("dist-8");
    auto restored = open();
    QCOMPARE(restored->dialog->selected_instance_type()->instance_type, QStringLiteral("dist-8"));
    QCOMPARE(restored->ui().instance_details_label->text(), details);
}

void TestCloudLaunchDialog::cancel_saves_nothing() {
    auto& prefs = quorvan::app_prefs_glbl();
    prefs.set_user_settings__auto_shut_down_minutes(45);
    prefs.set_user_settings__last_worker_size("small");
    prefs.set_user_settings__last_worker_image("Alpha");
    // Tries both ways out, the Cancel button and the Escape key. The stored values are checked in
    // each round, so a leak in the first cannot be hidden by the second.
    for (const bool escape : {false, true}) {
        auto o = open();
        // All three choices are moved away from the stored ones, since a choice equal to the
        // stored one would hide that it was saved.
        o->pick_size("dist-8");
        o->pick_image("Delta");
        o->ui().auto_shutdown_line_edit->setText("300");
        o->dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(o->dialog.get()));
        if (escape)
            QTest::keyClick(o->dialog.get(), Qt::Key_Escape);
        else
            QTest::mouseClick(o->ui().button_box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QCOMPARE(o->dialog->result(), int(QDialog::Rejected));
        QVERIFY(!o->dialog->isVisible());
        QCOMPARE(prefs.user_settings__auto_shut_down_minutes(), 45);
        QCOMPARE(prefs.user_settings__last_worker_size(), QStringLiteral("small"));
        QCOMPARE(prefs.user_settings__last_worker_image(), QStringLiteral("Alpha"));
    }
}

void TestCloudLaunchDialog::subtitle_script_and_advanced_section() {
    // A missing subtitle and a null one both keep the label hidden; without this the form's
    // default sentence about being online would show.
    const QList<std::pair<std::optional<QString>, bool>> subtitles = {
        {std::nullopt, false}, {QString(), false}, {QStringLiteral("Open a notebook"), true}};
    for (const auto& [subtitle, shown] : subtitles) {
        auto o = open({.subtitle = subtitle});
        QCOMPARE(!o->ui().subtitle_label->isHidden(), shown);
        if (shown)
            QCOMPARE(o->ui().subtitle_label->text(), *subtitle);
    }
    auto o = open();
    QVERIFY(!o->dialog->get_startup_script());
    // The script is handed over exactly as typed. Blanks and a line break alone count as a script,
    // and the final line break is kept; just an empty editor gives no value.
    for (const QString script : {"  \n", "echo hi\nexit 0\n"}) {
        o->ui().startup_script_edit->setPlainText(script);
        QCOMPARE(o->dialog->get_startup_script().value_or("<none>"), script);
    }
    o->ui().startup_script_edit->clear();
    QVERIFY(!o->dialog->get_startup_script());
    QVERIFY(o->ui().instance_template_warning_label->text().isEmpty());
    QVERIFY(o->ui().instance_details_label->text() != QLatin1String("_instance_details"));
    // Two icons have the same cache key when they share the same data, so this shows that the
    // window uses the icon of the store itself.
    QCOMPARE(o->dialog->windowIcon().cacheKey(), quorvan::icons_glbl().cloud_icon().cacheKey());
}

void TestCloudLaunchDialog::launches_data() {
    QTest::addColumn<QString>("size");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("cluster");
    QTest::addColumn<QString>("count");
    // Part of the region's message where the launch must fail; the rows without one expect a
    // running worker.
    QTest::addColumn<QString>("refusal");
    QTest::newRow("120 minutes") << "std-16" << true << "" << 0 << ""
                                 << "";
    QTest::newRow("unticked") << "std-16" << false << "" << 0 << ""
                              << "";
    QTest::newRow("startup script") << "small" << false << "echo started > launched.txt\n"
                                    << 0 << ""
                                    << "";
    QTest::newRow("dask 2") << "dist-8" << false << "" << 2 << "2"
                            << "";
    // The dialog accepts a Spark cluster, and it is the region that turns the launch down. These
    // rows therefore pass the OK check before they meet the refusal.
    QTest::newRow("spark 3") << "std-16" << false << "" << 1 << "3"
                             << "Spark is not available in this Quorvan AI region";
    // Needs dist-8, because on a size without rights the count would go back to "0" and no cluster
    // would be requested at all.
    QTest::newRow("spark autoscaled") << "dist-8" << false << "" << 3 << "2"
                                      << "Spark is not available in this Quorvan AI region";
}

void TestCloudLaunchDialog::launches() {
    QFETCH(QString, size);
    QFETCH(bool, ticked);
    QFETCH(QString, script);
    QFETCH(int, cluster);
    QFETCH(QString, count);
    QFETCH(QString, refusal);
    auto o = open();
    auto& ui = o->ui();
    o->pick_size(size);
    o->pick_image("Standard");
    // The section is opened before the cluster is chosen, since opening it sets the cluster back
    // to "Not Distributed".
    QTest::mouseClick(ui.advanced_button, Qt::LeftButton);
    ui.auto_shutdown_check->setChecked(ticked);
    ui.auto_shutdown_line_edit->setText("120");
    ui.startup_script_edit->setPlainText(script);
    ui.cluster_type_combo->setCurrentIndex(cluster);
    ui.initial_distributed_line_edit->setText(count);
    o->dialog->show();
    // Accepting also stores the minutes in the preferences, from where launch_from takes them
    // below.
    QTest::mouseClick(ui.button_box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(o->dialog->result(), int(QDialog::Accepted));

    // Counted right before the launch. Workers ended by earlier rows may still be listed, so just
    // the difference says something.
    const int before = client_->list_workers().second.size();
    auto [result, record] = launch_from(*o->dialog);
    if (!refusal.isEmpty()) {
        QVERIFY(!result.success());
        QVERIFY2(result.msg.contains(refusal), qPrintable(result.msg));
        // A refused launch must leave no record of a worker behind.
        QCOMPARE(client_->list_workers().second.size(), before);
        return;
    }
    QVERIFY2(result.success(), qPrintable(result.msg));
    const QString id = record.value("instance_id").toString();
    // Asks the region anew at each call, which the waiting macro needs: it repeats the call until
    // the state fits or the time is over.
    const auto state = [&] { return client_->get_worker(id).second.value("state").toString(); };
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("RUNNING"), 30000);
    const QVariantMap got = client_->get_worker(id).second;
    QCOMPARE(got.value("instance_type").toMap().value("instance_type").toString(), size);
    QCOMPARE(got.value("instance_template").toMap().value("instance_template_id").toString(),
             QStringLiteral("local/quorvan-standard:1.0"));
    // The field holds 120 in each row, so -1 for the unticked ones shows that the tick decides
    // what reaches the region.
    QCOMPARE(got.value("auto_shut_down_minutes").toInt(), ticked ? 120 : -1);
    if (!script.isEmpty()) {
        // The script writes to a relative path, and the file is looked for in the worker's home,
        // so this also checks the folder it runs in. There is no wait here: the script must have
        // done its work by the time the state is RUNNING.
        QFile made(fixture_->data_dir() + "/workers/" + id + "/home/launched.txt");
        QVERIFY(made.open(QIODevice::ReadOnly));
        QCOMPARE(made.readAll(), QByteArray("started\n"));
    }
    if (cluster == 2) {
        const QVariantMap dist =
            got.value("additional_params").toMap().value("distributed_conf_dict").toMap();
        QCOMPARE(dist.value("job_type").toString(), QStringLiteral("dask"));
        QCOMPARE(dist.value("initial_count").toInt(), 2);
        // The two Dask workers share the memory of the size: 32 GB are 32768 MB, which makes 16384
        // MB each.
        QCOMPARE(dist.value("memory_mb").toInt(), 32 * 1024 / 2);
    }
    // Ended within the row, so that no worker of an earlier row runs on beside the next launch.
    auto [ended, end_record] = client_->terminate_worker(id, "done");
    QVERIFY2(ended.success(), qPrintable(ended.msg));
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("TERMINATED"), 30000);
}

void TestCloudLaunchDialog::screenshots() {
    for (const bool dark : {false, true}) {
        // Covers one round of the loop, so the dark scheme does not reach beyond its own picture.
        qvn_test::SchemeScope scheme(dark);
        // Mode and icons are set before the dialog is built, because it takes its icons from the
        // store while it is constructed.
        quorvan::icons_glbl().is_dark_mode = dark;
        quorvan::icons_glbl().reset_icons();
        auto o = open({.subtitle = QStringLiteral("You need a Worker to open a notebook")});
        auto& ui = o->ui();
        // AutoML is the first image, so this small size brings up the size warning and the picture
        // shows that line filled. The check further down makes sure of it.
        o->pick_size("tiny-3.5");
        QTest::mouseClick(ui.advanced_button, Qt::LeftButton);
        ui.cluster_type_combo->setCurrentIndex(2);
        ui.initial_distributed_line_edit->setText("2");
        ui.startup_script_edit->setPlainText("pip install --user lightgbm\n");
        o->dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(o->dialog.get()));
        QVERIFY(!ui.instance_template_warning_label->text().isEmpty());
        QVERIFY(qvn_test::screenshot(o->dialog.get(), dark ? QStringLiteral("launch_dialog_dark")
                                                           : QStringLiteral("launch_dialog")));
    }
    // Back to the light icons that initTestCase set up, as the store is global and outlives this
    // test.
    quorvan::icons_glbl().is_dark_mode = false;
    quorvan::icons_glbl().reset_icons();
}

// The .moc file below holds the meta-object code for the Q_OBJECT class of this source, so it has
// to be included after the class is complete.
QVN_TEST_MAIN(TestCloudLaunchDialog)
#include "test_cloud_launch_dialog.moc"
