// SPDX-License-Identifier: GPL-3.0-or-later
#include "deploy/deployment.h"

#include "feedback/icon_store.h"
#include "feedback/link_opener.h"
#include "foundation/app_prefs.h"
#include "platform/log_manager.h"
#include "widgets/common_widgets_jobs.h"

#include "ui_form_ws_deploy.h"

#include <QTimeZone>
#include <QUrl>

namespace quorvan {

using quorvancore::K8sRegion;
using quorvancore::K8sRegionPtr;
using quorvancore::WorkflowService;

namespace {

// Lets the user choose between deploying a workflow, creating a notebook and creating a Python
// library, and gathers the settings for that choice. The constructor connects the signals first
// and fills the widgets afterwards, so the handlers already run during the fill. Choosing an
// option shows or hides the schedule, region and service fields. Choosing a region starts a read
// of its workflow services, whose answer refills the service combo. accept checks the schedule for
// the workflow option alone, and the getters turn the state of the widgets into results.
const QString WORKFLOW_TEXT = QStringLiteral(
    "<b>Workflow Automations</b> streamline data and AI tasks like extraction, cleaning, "
    "analysis, training and prediction. Crucial for building, deploying and consuming AI "
    "models, they allow task scheduling at regular intervals\u2014hourly, daily, weekly, "
    "etc.\u2014to ensure efficient, timely data management, AI model quality and "
    "decision-making.");
const QString NOTEBOOK_TEXT = QStringLiteral(
    "<b>Jupyter Notebooks</b> offer dynamic and interactive coding environments, enabling the "
    "creation of complex data processing, analysis, and machine learning tasks. These notebooks "
    "facilitate seamless sharing of documents, significantly enhancing collaboration and "
    "knowledge exchange among users.");
const QString LIBRARY_TEXT = QStringLiteral(
    "<b>Python libraries</b> allow you to seamlessly integrate your data processing, analysis, "
    "and machine learning tasks into other systems or workflows, enhancing efficiency and "
    "collaboration in environments like IDEs and orchestration tools. This feature can bridge "
    "your analytical work with broader application contexts.");
const QString CUSTOM_QUESTION = QStringLiteral(
    "You can define a custom schedule interval using cron expressions.\n\nE.g. for a schedule "
    "like:\nAt 2 AM, every Thursday\nyou can type the cron expression\n0 2 * * THU\n\nWould you "
    "like to open a web page that can help you create your custom cron schedule expression?");
const QString LOADING = QStringLiteral("Loading..");
const QString FILES_ONLY = QStringLiteral("Generate files only");
const QString NO_SERVICE =
    QStringLiteral("No workflow service found. Files will be generated only.");
const QString NO_SERVICE_WARNING =
    QStringLiteral("There is no workflow service defined or you do not have the necessary "
                   "permissions to use any.\nPlease contact your system administrator for "
                   "assistance.");

log_manager::Logger& app_logger() {
    return log_manager::get_logger(log_manager::Log::APP);
}

// Makes a label from a schedule key by dropping every "@" and capitalizing the first letter:
// "@daily" becomes "Daily". A key with nothing but "@" gives an empty label.
QString interval_text(const QString& key) {
    QString text = key;
    text.remove(QLatin1Char('@'));
    return text.isEmpty() ? text : text.left(1).toUpper() + text.mid(1).toLower();
}

void open_in_system_browser(const QUrl& url) {
    open_link(url);
}

} // namespace

WSDeployDialog::WSDeployDialog(QWidget* parent, quorvancore::WorksheetManagerPtr wsm_,
                               const QString& deployment_name_, const QString& dag_flow_,
                               quorvancore::QVNEng default_engine_)
    : QVNDialog(parent), wsm(std::move(wsm_)), deployment_name(deployment_name_),
      dag_flow(dag_flow_), final_dag_flow(dag_flow_), current_deployment_option(AIRFLOW),
      default_engine(default_engine_), ui(std::make_unique<Form_ws_deploy_dialog>()) {
    if (!wsm)
        throw quorvancore::TypeError(QStringLiteral("wsm must be a worksheet manager"));
    setObjectName(QStringLiteral("ws_deploy_dialog"));
    ui->setupUi(this);
    setWindowIcon(icons().deploy_icon());
    // Has to precede _create_ui: the default region is set there by a plain index change, and it
    // is the connected handler that then starts the first read of workflow services.
    _event_handlers();
    _create_ui();
    adjustSize();
}

WSDeployDialog::~WSDeployDialog() = default;

QString WSDeployDialog::entered_deployment_name() const {
    return ui->deployment_name_edit->text();
}

bool WSDeployDialog::view_exported_code() const {
    return ui->view_exported_code_check->isChecked();
}

bool WSDeployDialog::save_cloud_credentials() const {
    return ui->save_cloud_credentials_check->isChecked();
}

void WSDeployDialog::_event_handlers() {
    connect(ui->advanced_button, &QToolButton::pressed, this, &WSDeployDialog::_on_advanced_button);
    connect(ui->deploy_option_workflow_button, &QPushButton::clicked, this,
            [this] { _on_deploy_option_select(AIRFLOW); });
    connect(ui->deploy_option_jupyter_button, &QPushButton::clicked, this,
            [this] { _on_deploy_option_select(JUPYTER); });
    connect(ui->deploy_option_python_lib_button, &QPushButton::clicked, this,
            [this] { _on_deploy_option_select(PYTHON_LIB); });
    auto* combo = ui->schedule_interval_combo;
    // One handler serves four signals, so the prompt text goes away whether the user only moves
    // over the list or picks from it. Running it several times for one action does no harm, as it
    // just empties the field again.
    const auto editing = [this] { _on_schedule_interval_combo_started_editing(); };
    connect(combo, &QComboBox::highlighted, this, editing);
    connect(combo, &QComboBox::activated, this, editing);
    connect(combo, &QComboBox::textActivated, this, editing);
    connect(combo, &QComboBox::textHighlighted, this, editing);
    connect(combo, &QComboBox::currentIndexChanged, this, [this] { _schedule_interval_changed(); });
    connect(ui->region_combo, &QComboBox::currentIndexChanged, this,
            [this] { _on_region_combo_changed(); });
    connect(ui->task_dependency_edit_button, &QToolButton::clicked, this,
            [this] { _on_task_dependency_edit_button(); });
    _help_button_event_handlers();
}

void WSDeployDialog::_help_button_event_handlers() {
    // Each connection captures its own button, and the help text is that button's tooltip. A new
    // help button therefore needs only a tooltip and a place in this list.
    for (QToolButton* btn :
         {ui->deployment_name_help_button, ui->schedule_interval_help_button,
          ui->region_help_button, ui->workflow_service_help_button,
          ui->schedule_start_date_help_button, ui->view_exported_code_help_button,
          ui->save_cloud_credentials_help_button})
        connect(btn, &QToolButton::clicked, this, [this, btn] { _on_help_button(btn); });
}

void WSDeployDialog::_on_help_button(QAbstractButton* btn_clicked) {
    alert_box.information(btn_clicked->toolTip(), {.title = QStringLiteral("Help")});
}

void WSDeployDialog::_create_ui() {
    // The hidden frame has to agree with the arrow on the button, because advanced_options_on
    // reads the arrow and not the frame.
    ui->advanced_frame->hide();
    change_font_size(ui->advanced_button, {.increment_size = 1});
    ui->deployment_name_edit->setText(deployment_name);
    ui->task_dependency_line_edit->setText(dag_flow);
    // Once filled the combo shows items; the sentence stays as the hint of an emptied field.
    ui->schedule_interval_combo->setPlaceholderText(INTERVAL_PLACEHOLDER);
    if (ui->schedule_interval_combo->lineEdit())
        ui->schedule_interval_combo->lineEdit()->setPlaceholderText(INTERVAL_PLACEHOLDER);
    _on_deploy_option_select(AIRFLOW);
    _initialize_scheduling();
}

// Clears the style of all three buttons before marking one, so a single button looks selected. The
// texts, the window title and the code check box follow the option. An unknown option throws, but
// only after current_deployment_option has taken it and the workflow fields are hidden.
void WSDeployDialog::_on_deploy_option_select(const QString& deploy_option) {
    current_deployment_option = deploy_option;
    for (QPushButton* b : {ui->deploy_option_workflow_button, ui->deploy_option_jupyter_button,
                           ui->deploy_option_python_lib_button})
        b->setStyleSheet(QString());
    _show_or_hide_workflow_params(deploy_option == AIRFLOW);
    QPushButton* button = nullptr;
    QString text, title;
    bool view_code = false;
    if (deploy_option == AIRFLOW) {
        button = ui->deploy_option_workflow_button;
        text = WORKFLOW_TEXT;
        title = QStringLiteral("Deploy Workflow to Production");
    } else if (deploy_option == JUPYTER) {
        button = ui->deploy_option_jupyter_button;
        text = NOTEBOOK_TEXT;
        title = QStringLiteral("Create Jupyter Notebook");
        view_code = true;
    } else if (deploy_option == PYTHON_LIB) {
        button = ui->deploy_option_python_lib_button;
        text = LIBRARY_TEXT;
        title = QStringLiteral("Create Python Library");
        view_code = true;
    } else {
        throw quorvancore::NotImplementedError(QStringLiteral("Unknown option ") + deploy_option);
    }
    button->setStyleSheet(SELECTED_MODEL_BTN_STYLE);
    ui->deploy_option_description_label->setText(text);
    setWindowTitle(title);
    // Each choice of an option sets this box anew, replacing what the user ticked before: off for
    // the workflow, on for the notebook and the library.
    ui->view_exported_code_check->setChecked(view_code);
    adjustSize();
}

void WSDeployDialog::_show_or_hide_workflow_params(bool visible) {
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui->schedule_interval_combo, ui->schedule_interval_label,
             ui->schedule_interval_help_button, ui->schedule_start_date_label,
             ui->schedule_start_date_time_edit, ui->schedule_start_date_help_button,
             ui->workflow_service_combo, ui->workflow_service_label,
             ui->workflow_service_help_button, ui->region_combo, ui->region_label,
             ui->region_help_button, ui->task_dependency_label, ui->task_dependency_line_edit,
             ui->task_dependency_help_button, ui->task_dependency_edit_button})
        w->setVisible(visible);
    adjustSize();
}

// Schedule ------------------------------------------------------------------------------------

void WSDeployDialog::_initialize_scheduling() {
    // The start is midnight UTC of the day before the current UTC day, whatever the local time
    // zone. At 01:30 UTC on the 10th this gives 00:00 UTC on the 9th.
    const QDate yesterday = QDateTime::currentDateTimeUtc().date().addDays(-1);
    ui->schedule_start_date_time_edit->setDateTime(
        QDateTime(yesterday, QTime(0, 0), QTimeZone::utc()));
    _initialize_schedule_interval_combo();
    _initialize_region_combo();
}

void WSDeployDialog::_initialize_schedule_interval_combo() {
    auto* combo = ui->schedule_interval_combo;
    combo->clear();
    // The prompt takes index 0 and carries an empty string as data, so it matches no schedule key
    // and the keys begin at index 1.
    combo->addItem(SELECT_INTERVAL, QString());
    for (const QString& key : SCHEDULE_INTERVALS)
        combo->addItem(interval_text(key), key);
    // With the prompt at 0, index 3 is the third key of SCHEDULE_INTERVALS. Reordering that list
    // changes the preset the dialog opens with.
    combo->setCurrentIndex(3);
}

void WSDeployDialog::_on_schedule_interval_combo_started_editing() {
    // Only the prompt is wiped, so a chosen preset or a typed cron text survives. The index stays
    // at 0, and the getter then sees an empty field and reports no interval.
    if (ui->schedule_interval_combo->currentIndex() == 0)
        ui->schedule_interval_combo->setEditText(QString());
}

void WSDeployDialog::_schedule_interval_changed() {
    auto* combo = ui->schedule_interval_combo;
    // Index changes made while the combo is being filled come through here too; this return keeps
    // the question to the custom item.
    if (combo->currentData().toString() != CUSTOM_INTERVAL)
        return;
    // Overwrites the item's name in the field while the index stays on the custom item. The getter
    // then returns the text of the field, which the user can go on editing whatever the answer
    // below.
    combo->setEditText(CUSTOM_CRON_SAMPLE);
    const auto answer =
        alert_box.question(CUSTOM_QUESTION, {.title = QStringLiteral("Custom CRON interval"),
                                             .buttons = QMessageBox::Yes | QMessageBox::No,
                                             .default_button = QMessageBox::Yes});
    if (answer != QMessageBox::Yes)
        return;
    QString sample = CUSTOM_CRON_SAMPLE;
    // The page address carries the expression in its fragment with underscores for blanks: "0 2 *
    // * THU" would go in as "0_2_*_*_THU".
    sample.replace(QLatin1Char(' '), QLatin1Char('_'));
    QUrl url(app_prefs().help__cron_help_page_url());
    url.setFragment(sample, QUrl::DecodedMode);
    open_in_system_browser(url);
}

// Returns a key, a typed text or nothing. An untouched "Daily" item gives its key, "0 5 * * *"
// typed over it gives that text, and the prompt or an empty field gives none. The custom item
// never gives its key as data, so its cron text is what comes back.
std::optional<QString> WSDeployDialog::get_selected_schedule_interval() const {
    const auto* combo = ui->schedule_interval_combo;
    const QString data = combo->currentData().toString();
    const QString text = combo->currentText();
    // A preset counts while its own name stands in the field; text typed over it is what the
    // user asked for, and the OK check judges it.
    if (SCHEDULE_INTERVALS.contains(data) && data != CUSTOM_INTERVAL &&
        text == combo->itemText(combo->currentIndex()))
        return data;
    if (text == SELECT_INTERVAL || text.isEmpty())
        return std::nullopt;
    return text;
}

// Gives seconds since the epoch and keeps the milliseconds as a fraction, since the division is by
// a double: 1500 ms becomes 1.5. An invalid date gives none.
std::optional<double> WSDeployDialog::get_selected_schedule_start_date_ts() const {
    const QDateTime dt = ui->schedule_start_date_time_edit->dateTime();
    if (!dt.isValid())
        return std::nullopt;
    return double(dt.toUTC().toMSecsSinceEpoch()) / 1000.0;
}

// Validation and results ----------------------------------------------------------------------

std::pair<QString, bool> WSDeployDialog::get_selected_template() const {
    // A workflow has no template of its own here: it uses the Python library one, and the flag
    // tells it apart from a plain library, which comes back with false.
    if (current_deployment_option == AIRFLOW)
        return {PYTHON_LIB, true};
    return {current_deployment_option, false};
}

bool WSDeployDialog::advanced_options_on() const {
    return ui->advanced_button->arrowType() == Qt::DownArrow;
}

void WSDeployDialog::_on_advanced_button() {
    // The arrow is the stored state, with down meaning open. It is flipped first, so the call on
    // the next line already reads the new state; swapping the two lines would show the frame when
    // it should hide.
    ui->advanced_button->setArrowType(advanced_options_on() ? Qt::RightArrow : Qt::DownArrow);
    ui->advanced_frame->setVisible(advanced_options_on());
    adjustSize();
}

// Returning without calling QDialog::accept keeps the dialog open with the user's input in place.
// The schedule fields are hidden for the other two options, so those close without a check.
void WSDeployDialog::accept() {
    if (current_deployment_option != AIRFLOW) {
        QDialog::accept();
        return;
    }
    const std::optional<QString> interval = get_selected_schedule_interval();
    // No interval at all is allowed, and so is a preset key, even one typed by hand. The custom
    // key is shut out of that shortcut, so it has to pass the cron check like other text.
    if (!interval || (SCHEDULE_INTERVALS.contains(*interval) && *interval != CUSTOM_INTERVAL) ||
        is_valid_cron_expression(*interval)) {
        QDialog::accept();
        return;
    }
    // A "?" is singled out because some cron dialects allow it: "0 2 ? * THU" leads to the hint
    // about "*", other bad text to the general one.
    const QString hint = interval->contains(QLatin1Char('?'))
                             ? QStringLiteral("consider replacing ? with *")
                             : QStringLiteral("check again");
    alert_box.error(QStringLiteral("Your cron value: '") + *interval +
                        QStringLiteral("' is not valid.\n\nPlease ") + hint,
                    {.user_error = true});
}

// The dialog starts from the flow now in the line. Cancel leaves the line, the final flow and the
// worksheet list as they were; OK replaces all three together, so they describe the same graph.
void WSDeployDialog::_on_task_dependency_edit_button() {
    TaskDependencyDialog dialog(this, ui->task_dependency_line_edit->text(), wsm->node());
    if (dialog.exec() != QDialog::Accepted)
        return;
    auto [wsm_list, flow] = dialog.get_final_dag_details();
    ui->task_dependency_line_edit->setText(flow);
    final_dag_flow = flow;
    final_wsm_list = wsm_list;
}

// Region and workflow service -----------------------------------------------------------------

void WSDeployDialog::_initialize_region_combo() {
    ui->region_combo->addItem(REGION_PLACEHOLDER, QVariant());
    // Added after the first region item, because a region change clears this combo and would take
    // the placeholder with it.
    ui->workflow_service_combo->addItem(REGION_PLACEHOLDER, QVariant());
    // Regions are stored under the base pointer type. selected_region and the search below read
    // that very type back, and a variant holding another pointer type would give them null.
    for (const K8sRegionPtr& region : quorvancore::CloudRegions::get_k8s_regions())
        ui->region_combo->addItem(region->long_name(),
                                  QVariant::fromValue(quorvancore::CloudRegionPtr(region)));
    // Preselecting the node's region is a convenience: if it throws, the error is logged and the
    // dialog still opens with the region list filled.
    try {
        const quorvancore::CloudNodePtr node = wsm->node();
        if (!node || !node->region() || !node->region()->is_k8s())
            return;
        const QString key = node->region()->hash_key();
        for (int i = 0; i < ui->region_combo->count(); ++i) {
            const auto region = ui->region_combo->itemData(i).value<quorvancore::CloudRegionPtr>();
            // The null test skips the placeholder. Regions are matched by hash key, so the node
            // may hold a different object for the same region.
            if (region && region->hash_key() == key) {
                ui->region_combo->setCurrentIndex(i);
                break;
            }
        }
    } catch (const std::exception&) {
        app_logger().error(QStringLiteral("Could not set default k8s region"), {.exc_info = true});
    }
}

// Gives null for the placeholder, which has no data, and for a region that is not a K8sRegion.
K8sRegionPtr WSDeployDialog::selected_region() const {
    return std::dynamic_pointer_cast<K8sRegion>(
        ui->region_combo->currentData().value<quorvancore::CloudRegionPtr>());
}

std::optional<QString> WSDeployDialog::selected_workflow_service_key() const {
    const QVariant data = ui->workflow_service_combo->currentData();
    // Only real services are stored as WorkflowService. The placeholder, the loading line, the
    // files-only item and the no-service line carry no data, so each of them reads as no key.
    if (data.metaType() != QMetaType::fromType<WorkflowService>())
        return std::nullopt;
    return data.value<WorkflowService>().key;
}

void WSDeployDialog::_on_region_combo_changed() {
    ui->workflow_service_combo->clear();
    // Emptied before the new region is looked at, so going back to the placeholder leaves no key
    // of the earlier region behind.
    awaited_region_key_.clear();
    const K8sRegionPtr region = selected_region();
    if (region)
        _start_get_workflow_services_thread(region);
}

void WSDeployDialog::_start_get_workflow_services_thread(const K8sRegionPtr& region) {
    ui->workflow_service_combo->clear();
    // Stands in the combo until the answer comes. It has no data, so selected_workflow_service_key
    // gives none in the meantime.
    ui->workflow_service_combo->addItem(LOADING, QVariant());
    ui->workflow_service_combo->setCurrentIndex(0);
    read_workflow_services(this, thread_manager, awaited_region_key_, region,
                           [this](const QList<WorkflowService>& services) {
                               _get_workflow_services_thread_finished(services);
                           });
}

void WSDeployDialog::_get_workflow_services_thread_finished(
    const QList<WorkflowService>& services) {
    if (!services.isEmpty()) {
        _populate_workflow_services_combo(services);
    } else {
        ui->workflow_service_combo->clear();
        ui->workflow_service_combo->addItem(NO_SERVICE, QVariant());
        ui->workflow_service_combo->setCurrentIndex(0);
        // An empty first answer shows only in the combo, since that search may come from the
        // preselected region and not from the user. The flag falls after the first answer, empty
        // or not, so a later empty one also warns.
        if (!is_initial_workflow_service_search)
            alert_box.warning(NO_SERVICE_WARNING);
    }
    is_initial_workflow_service_search = false;
}

void WSDeployDialog::_populate_workflow_services_combo(const QList<WorkflowService>& services) {
    ui->workflow_service_combo->clear();
    // Comes before the services and has no data, so the user can keep a region selected and still
    // ask for files alone.
    ui->workflow_service_combo->addItem(FILES_ONLY, QVariant());
    for (const WorkflowService& s : services)
        ui->workflow_service_combo->addItem(s.name, QVariant::fromValue(s));
    ui->workflow_service_combo->setEnabled(true);
}

} // namespace quorvan
