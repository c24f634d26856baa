// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_conn_dialogs.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/handler_guard.h"
#include "foundation/job_manager.h"
#include "outline/outline_model_catalogue.h"
#include "platform/log_manager.h"
#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/conn_conf_schema.h"
#include "sdk/sources/defined_conn.h"

#include "scout/ui_form_scout_relational_conn_dialog.h"
#include "scout/ui_form_scout_s3_conn_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSet>

namespace quorvan::scout {

namespace {

// Runs the dialogs that create, edit or copy a connection, and tests the entered settings on a
// worker. The shared base loads the regions, fills in the common fields and starts the test; the
// S3 dialog reads a fixed form, while the relational one builds its rows from the field
// descriptions of the settings class. Each dialog must hand its form's widgets to bind_common_()
// before other base methods use them. A test goes from _on_test_connection() through
// get_conn_conf() to a background job, whose outcome comes back to
// _test_connection_thread_finished().
const QString PLEASE_SELECT = QStringLiteral("Please select");
const QString SQL_QUERY = QStringLiteral("sql_query");
const QString REGIONS_FAILED_TEXT = QStringLiteral(
    "An error occurred while loading Quorvan AI regions configuration. \n\nPlease open settings "
    "and configure again. If the problem persists, please close the app, delete .quorvan > "
    "core.conf file in your home directory and restart the app.");

using quorvancore::ConnConfSecrets;

// An error text can echo the login it was given, so the secrets are masked in place in msg, in
// details and in each entry of msgs.
void mask_result(quorvancore::OPResult& result, const QStringList& secrets) {
    result.msg = ConnConfSecrets::masked(result.msg, secrets);
    result.details = ConnConfSecrets::masked(result.details, secrets);
    for (QString& m : result.msgs)
        m = ConnConfSecrets::masked(m, secrets);
}

// `absent` is the answer both when the field has no extra at all and when the extra lacks the key.
// A stored value wins over it: a stored false gives false even with absent = true.
bool extra_flag(const quorvancore::FieldInfo& f, const QString& key, bool absent) {
    if (!f.json_schema_extra)
        return absent;
    return f.json_schema_extra->value(key, absent).toBool();
}

bool is_generated(const quorvancore::FieldInfo& f) {
    // auto_ui opts a field in and auto_display opts it out again. With only auto_ui = true a field
    // gets a row, with auto_display = false added it gets none, and a field without any extra gets
    // none either.
    return f.json_schema_extra && extra_flag(f, QStringLiteral("auto_ui"), false) &&
           extra_flag(f, QStringLiteral("auto_display"), true);
}

QString root_stripped(const QString& path) {
    // The slash is part of the match, so only a whole leading root name is cut. With a root named
    // R, "R/a/b" becomes "a/b", while "R" and "Rx/a" stay as they are.
    const QString root = ExploreConnOutlineModel::HEADER_COLUMN_NAME_TEXT + QLatin1Char('/');
    return path.startsWith(root) ? path.mid(root.size()) : path;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TestConnectionThread::TestConnectionThread(QObject* parent, ConnConfPtr conn_conf_in,
                                           CloudNodePtr node_in, const QString& success_msg,
                                           const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), conn_conf_(std::move(conn_conf_in)),
      node_(std::move(node_in)), end_process_([](const CloudNodePtr& node, int process_id) {
          // _run() ends the engine process through this callable, on its normal path and on its
          // throwing path.
          quorvancore::api_manager_glbl().kill_process(node, process_id);
      }) {}

// Drops the job's hold on the settings, login included, and on the worker. _run() dereferences
// conn_conf_ without a check, so this must not happen before _run() is done.
void TestConnectionThread::purge_payload() {
    conn_conf_.reset();
    node_.reset();
}

void TestConnectionThread::_run() {
    quorvancore::ApiManager& api = quorvancore::api_manager_glbl();
    const QStringList secrets = ConnConfSecrets::of(*conn_conf_);
    quorvancore::CreateProcessResult created = api.create_process(node_);
    if (!created.op_result.success()) {
        mask_result(created.op_result, secrets);
        // There is no usable channel to send the request on, so the failed start is itself the
        // outcome of the test.
        set_op_result(created.op_result);
        return;
    }
    quorvancore::OPResult outcome;
    // From here on an engine process may be running, so an exception is held just long enough to
    // end that process and is then passed on to the job.
    try {
        quorvancore::TestConnectionRequest request;
        request.conn_conf = conn_conf_;
        outcome = api.get_op_result(created.webs_client, request);
    } catch (...) {
        if (created.process_id)
            end_process_(node_, *created.process_id);
        throw;
    }
    // A failure to end the process leaves through the job, which turns it into a failed test.
    if (created.process_id)
        end_process_(node_, *created.process_id);
    // Masked before it is stored, because the finished handler shows this result to the user.
    mask_result(outcome, secrets);
    set_op_result(outcome);
}

// ---------------------------------------------------------------------------------------------

ScoutConnDialogBase::ScoutConnDialogBase(QWidget* parent, const ScoutConnDialogOptions& options)
    : QVNDialog(parent), cloud_fleet_mgr(CloudAppManagerFactory::get_singleton()),
      initial_conn(options.initial_conn), initial_region(options.initial_region),
      edit_mode(options.edit_mode), thread_manager(std::make_unique<ThreadManager>()),
      notifier(notifier_glbl()) {}

// Defaulted here, where job_manager.h is included: the unique_ptr to ThreadManager needs the
// complete type to delete it.
ScoutConnDialogBase::~ScoutConnDialogBase() = default;

// Keeps plain pointers to widgets that setupUi() has made. Call it straight after setupUi(), since
// the methods that load, fill and read these fields dereference the pointers unchecked.
void ScoutConnDialogBase::bind_common_(QComboBox* region_combo, QLineEdit* conn_name_line_edit,
                                       QCheckBox* readonly_check,
                                       QLineEdit* conn_tree_path_line_edit) {
    region_combo_ = region_combo;
    conn_name_line_edit_ = conn_name_line_edit;
    readonly_check_ = readonly_check;
    conn_tree_path_line_edit_ = conn_tree_path_line_edit;
}

QList<CloudRegionPtr> ScoutConnDialogBase::region_list() const {
    return cloud_fleet_mgr.get_region_list();
}

void ScoutConnDialogBase::_load_regions() {
    // Clearing and refilling the combo would otherwise emit currentIndexChanged along the way. The
    // earlier state is put back rather than plain false, so signals that a caller had blocked stay
    // blocked.
    const bool was_blocked = region_combo_->blockSignals(true);
    try {
        region_combo_->clear();
        // This entry carries no region data, so get_selected_region() returns null while it is
        // selected. The regions start at index 1.
        region_combo_->addItem(PLEASE_SELECT);
        for (const CloudRegionPtr& region : region_list()) {
            QIcon icon;
            // Caught for each entry, so that one missing icon does not abandon the whole list
            // through the outer handler.
            try {
                icon = icons().get_icon_by_region(region).value_or(QIcon());
            } catch (const quorvancore::Error&) {
                // The icon store is not set up yet: the entry shows no icon.
            }
            region_combo_->addItem(icon, region->long_name(), QVariant::fromValue(region));
        }
        // Moves off the prompt to the first listed region, still with signals blocked, so no
        // region-changed handler runs for it.
        region_combo_->setCurrentIndex(1);
        region_combo_->blockSignals(was_blocked);
        logger().debug(QStringLiteral("Loading regions finished"));
    } catch (...) {
        // Signals are restored before the message box opens. The error is not rethrown, so the
        // dialog stays usable with whatever entries were added before the failure.
        region_combo_->blockSignals(was_blocked);
        logger().error(QStringLiteral("Could not load regions"), {.exc_info = true});
        alert_box.error(REGIONS_FAILED_TEXT, {.exc_info = true});
    }
}

void ScoutConnDialogBase::_set_selected_region(const CloudRegionPtr& region_to_set) {
    if (!region_to_set)
        return;
    // Regions are compared by hash_key() and not by pointer, so the region held by a saved
    // connection matches the listed one even when they are separate objects. The prompt entry
    // yields null and is skipped. Without a match the selection stays as it was.
    for (int i = 0; i < region_combo_->count(); ++i) {
        const CloudRegionPtr region = region_combo_->itemData(i).value<CloudRegionPtr>();
        if (region && region->hash_key() == region_to_set->hash_key()) {
            region_combo_->setCurrentIndex(i);
            return;
        }
    }
}

void ScoutConnDialogBase::populate_common_from_initial_() {
    // Needs a non-null initial_conn and a combo already filled by _load_regions(), because the
    // region is looked up among its entries. The choice is then locked, for an edit and for a copy
    // alike.
    _set_selected_region(initial_conn->region());
    region_combo_->setEnabled(false);
    // Without edit_mode the initial connection is only the model for a new one: "Sales" opens as
    // "Sales copy", but stays "Sales" in an edit.
    conn_name_line_edit_->setText(initial_conn->name() +
                                  (edit_mode ? QString() : QStringLiteral(" copy")));
    // A null path leaves the field untouched. The outline's root name is cut for display, and
    // get_tree_path() does not add it back.
    if (!initial_conn->tree_path().isNull())
        conn_tree_path_line_edit_->setText(root_stripped(initial_conn->tree_path()));
    // A read-only connection stays read-only unless the user unticks it.
    readonly_check_->setChecked(!initial_conn->can_write());
}

void ScoutConnDialogBase::set_header_pixmap_(QLabel* label, quorvancore::QVNConn conn_type) {
    // An icon path that cannot be loaded gives a null pixmap; the label is then cleared instead of
    // scaling nothing.
    const QPixmap pixmap(quorvancore::QVNConnIcons::get_icon_path(conn_type));
    if (pixmap.isNull()) {
        label->clear();
        return;
    }
    // Fits the icon into 32 by 32 without distorting it: a 64 by 48 image becomes 32 by 24.
    label->setPixmap(pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

CloudRegionPtr ScoutConnDialogBase::get_selected_region() const {
    // An entry without data, or no current entry, converts to a default-constructed pointer, so
    // callers must check for null.
    return region_combo_->currentData().value<CloudRegionPtr>();
}

QString ScoutConnDialogBase::get_conn_name() const {
    return conn_name_line_edit_->text();
}

std::optional<QString> ScoutConnDialogBase::get_tree_path() const {
    const QString path = conn_tree_path_line_edit_->text();
    // Only an empty field means no path. The text is not trimmed, so a single space counts as a
    // path.
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

bool ScoutConnDialogBase::is_read_only() const {
    return readonly_check_->isChecked();
}

// Runs on the GUI thread and only starts the test. A check that fails returns before
// _on_test_connection_started(), so the test button stays enabled for the next try.
void ScoutConnDialogBase::_on_test_connection() {
    const CloudRegionPtr region = get_selected_region();
    if (!region) {
        alert_box.error(QStringLiteral("Please select a Quorvan AI region"), {.user_error = true});
        return;
    }
    // Null means that get_conn_conf() has already shown the user what is wrong, so nothing more is
    // reported here.
    const ConnConfPtr conn_conf = get_conn_conf();
    if (!conn_conf)
        return;
    // Only the first listed worker is asked; it must be ready.
    const QList<CloudNodePtr> node_list = cloud_fleet_mgr.get_node_list(region);
    const CloudNodePtr node = node_list.isEmpty() ? nullptr : node_list.first();
    if (!node || !node->ready()) {
        const QString msg =
            QStringLiteral("To test a connection\nYou need to have a running Worker on region: ") +
            region->long_name();
        logger().error(msg);
        alert_box.error(msg, {.user_error = true});
        return;
    }
    _start_test_connection_thread(conn_conf, node);
    // Disables the test button until the finished handler enables it again, so a second click
    // cannot start an overlapping test.
    _on_test_connection_started();
}

void ScoutConnDialogBase::_start_test_connection_thread(const ConnConfPtr& conn_conf,
                                                        const CloudNodePtr& node) {
    // get_conn_conf() builds a new object on each call, so the job tests the values as they were
    // at the click, and later typing in the dialog does not reach it.
    thread_manager->start(
        std::make_unique<TestConnectionThread>(this, conn_conf, node),
        [this](TestConnectionThread& done) { _test_connection_thread_finished(done); });
}

void ScoutConnDialogBase::_test_connection_thread_finished(TestConnectionThread& thread) {
    if (thread.op_result().success()) {
        alert_box.success(QStringLiteral("Test Connection successful"));
    } else {
        quorvancore::OPResult result = thread.op_result();
        notifier.notify_op_result(result, {.force_popup = true});
    }
    // Called after success and failure alike; if one branch skipped it, the test button would stay
    // disabled.
    _on_test_connection_finished();
}

// ---------------------------------------------------------------------------------------------

ScoutS3ConnDialog::ScoutS3ConnDialog(QWidget* parent, const ScoutConnDialogOptions& options)
    : ScoutConnDialogBase(parent, options),
      ui(std::make_unique<Ui::Form_scout_s3_conn_dialog_base>()) {
    ui->setupUi(this);
    bind_common_(ui->region_combo, ui->conn_name_line_edit, ui->readonly_check,
                 ui->conn_tree_path_line_edit);
    set_header_pixmap_(ui->conn_img_label, quorvancore::QVNConn::S3);
    ui->aws_secret_key_edit->setEchoMode(QLineEdit::Password);
    // Connected before the regions load, but _load_regions() blocks the combo's signals, so only a
    // later change, such as selecting initial_region, can reach _on_region_changed().
    _create_event_handlers();
    _setup_ui();
    // Comes last so that the saved values replace the sample name and the preselected region.
    if (initial_conn)
        _populate_ui_with_conn_conf_to_edit();
}

ScoutS3ConnDialog::~ScoutS3ConnDialog() = default;

void ScoutS3ConnDialog::_create_event_handlers() {
    connect(ui->button_box, &QDialogButtonBox::accepted, this, &ScoutS3ConnDialog::_on_ok);
    connect(ui->button_box, &QDialogButtonBox::rejected, this, &ScoutS3ConnDialog::_on_cancel);
    connect(ui->region_combo, &QComboBox::currentIndexChanged, this,
            &ScoutS3ConnDialog::_on_region_changed);
    connect(ui->test_connection_button, &QPushButton::clicked, this,
            &ScoutS3ConnDialog::_on_test_connection);
}

void ScoutS3ConnDialog::_setup_ui() {
    _load_regions();
    // Must follow _load_regions(), which clears the combo and selects an entry of its own.
    if (initial_region)
        _set_selected_region(initial_region);
    ui->conn_name_line_edit->setText(QStringLiteral("Sample S3 Connection"));
    ui->conn_name_line_edit->setPlaceholderText(QStringLiteral("Sample S3 Connection"));
    adjustSize();
}

void ScoutS3ConnDialog::_populate_ui_with_conn_conf_to_edit() {
    populate_common_from_initial_();
    const auto* s3 = initial_conn->conn_conf()
                         ? initial_conn->conn_conf()->as<quorvancore::S3ConnConf>()
                         : nullptr;
    // The common fields are already filled at this point; settings of another kind only leave the
    // S3 fields as they are.
    if (!s3)
        return;
    ui->aws_access_key_edit->setText(s3->aws_access_key_id);
    ui->aws_secret_key_edit->setText(s3->aws_secret_access_key);
    if (!s3->s3_bucket.isNull()) {
        // The saved bucket is added as an entry first, so that setCurrentText() has an item to
        // match even in a combo that cannot be edited.
        ui->bucket_combo->addItem(s3->s3_bucket);
        ui->bucket_combo->setCurrentText(s3->s3_bucket);
    }
    ui->endpoint_url_line_edit->setText(s3->endpoint_url);
    if (s3->default_prefix)
        ui->default_prefix_line_edit->setText(*s3->default_prefix);
}

ConnConfPtr ScoutS3ConnDialog::get_conn_conf() {
    QString prefix = ui->default_prefix_line_edit->text();
    std::optional<QString> default_prefix;
    // The prefix is kept in folder form: "data/raw" becomes "data/raw/" and "data/raw/" is
    // unchanged. An empty field stays without a prefix and does not turn into "/".
    if (!prefix.isEmpty()) {
        if (!prefix.endsWith(QLatin1Char('/')))
            prefix += QLatin1Char('/');
        default_prefix = prefix;
    }
    auto conf = std::make_shared<quorvancore::S3ConnConf>(
        quorvancore::S3ConnConfInit{.sampling_method = std::nullopt,
                                    .sample_size = std::nullopt,
                                    .aws_access_key_id = ui->aws_access_key_edit->text(),
                                    .aws_secret_access_key = ui->aws_secret_key_edit->text(),
                                    .aws_session_token = std::nullopt,
                                    .s3_bucket = ui->bucket_combo->currentText(),
                                    .default_prefix = default_prefix});
    const QString endpoint = ui->endpoint_url_line_edit->text();
    // Assigned only when something was entered, so an empty field leaves the endpoint that the
    // settings class starts with.
    if (!endpoint.isEmpty())
        conf->endpoint_url = endpoint;
    return conf;
}

void ScoutS3ConnDialog::_on_ok() {
    // The fields are checked in this order and the loop stops at the first empty one, so the user
    // sees one message at a time. Only emptiness is checked; whether the keys work is left to the
    // connection test.
    const struct {
        QString value;
        const char* message;
    } required[] = {
        {ui->conn_name_line_edit->text(), "You must enter connection name"},
        {ui->aws_access_key_edit->text(), "You must enter Access key ID"},
        {ui->aws_secret_key_edit->text(), "You must enter Secret access key"},
        {ui->bucket_combo->currentText(), "You must enter bucket name"},
    };
    for (const auto& r : required) {
        if (r.value.isEmpty()) {
            alert_box.error(QString::fromLatin1(r.message));
            return;
        }
    }
    accept();
}

void ScoutS3ConnDialog::_on_cancel() {
    reject();
}

void ScoutS3ConnDialog::_on_region_changed() {
    // Nothing is stored here: the selection is read from the combo whenever it is needed, and this
    // handler only logs it.
    const CloudRegionPtr region = get_selected_region();
    logger().debug(region ? QStringLiteral("region : ") + region->name()
                          : QStringLiteral("Region not selected"));
}

void ScoutS3ConnDialog::_on_test_connection_started() {
    ui->test_connection_button->setEnabled(false);
}

void ScoutS3ConnDialog::_on_test_connection_finished() {
    ui->test_connection_button->setEnabled(true);
}

// ---------------------------------------------------------------------------------------------

ScoutRelationalConnDialog::ScoutRelationalConnDialog(QWidget* parent,
                                                     quorvancore::QVNConn conn_type_,
                                                     const ScoutConnDialogOptions& options)
    : ScoutConnDialogBase(parent, options), conn_type(conn_type_),
      ui(std::make_unique<Ui::Form_scout_relational_conn_dialog_base>()) {
    ui->setupUi(this);
    bind_common_(ui->region_combo, ui->conn_name_line_edit, ui->readonly_check,
                 ui->conn_tree_path_line_edit);
    conn_user_friendly_name = _get_user_friendly_name();
    const QString title = conn_user_friendly_name + QStringLiteral(" Connection");
    setWindowTitle(title);
    ui->conn_title_label->setText(title);
    set_header_pixmap_(ui->conn_img_label, conn_type);
    _initial_conn_conf = _conn_conf_class().create();
    ui->conn_name_line_edit->setText(QStringLiteral("Sample ") + conn_user_friendly_name +
                                     QStringLiteral(" conn"));
    // This order is fixed: _setup_ui() makes the button box and the test button that
    // _create_event_handlers() connects.
    _setup_ui();
    _create_event_handlers();
    _load_regions();
    if (initial_region)
        _set_selected_region(initial_region);
    // Runs once the region entries and the generated rows exist, since it selects among the former
    // and writes into the latter.
    if (initial_conn)
        _populate_ui_with_conn_conf_to_edit();
}

ScoutRelationalConnDialog::~ScoutRelationalConnDialog() = default;

const quorvancore::ConnConfClass& ScoutRelationalConnDialog::_conn_conf_class() const {
    return quorvancore::ConnConfClassFactory::get_conn_conf_class(conn_type);
}

QString ScoutRelationalConnDialog::_get_user_friendly_name() const {
    return quorvancore::QVNConnNames::get_name(conn_type);
}

void ScoutRelationalConnDialog::_setup_ui() {
    QSizePolicy label_policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    label_policy.setHorizontalStretch(0);
    label_policy.setVerticalStretch(0);
    QSizePolicy edit_policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    edit_policy.setHorizontalStretch(1);
    edit_policy.setVerticalStretch(0);
    // Empties the lookups but does not remove rows from the grid. The constructor calls this
    // method once, so there are no earlier rows to clear.
    dynamic_field_labels.clear();
    dynamic_field_line_edits.clear();
    field_edits.clear();
    grid_row_index = STARTING_GRID_ROW_INDEX;
    bool focused = false;
    for (const quorvancore::FieldInfo& f : _conn_conf_class().model_fields()) {
        // Skipped fields do not advance the row counter, so they leave no gap: starting at row 5
        // with only the first and third fields shown, those two take rows 5 and 6.
        if (!is_generated(f))
            continue;
        const QString row = QString::number(grid_row_index);
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("dynamic_field_label_") + row);
        // A field counts as required unless its extra says otherwise, so "Port" gives "Port: " by
        // default and "Port (Optional): " when is_required is false. This affects the label only;
        // no check is attached here.
        label->setText(f.title + (extra_flag(f, QStringLiteral("is_required"), true)
                                      ? QStringLiteral(": ")
                                      : QStringLiteral(" (Optional): ")));
        label_policy.setHeightForWidth(label->sizePolicy().hasHeightForWidth());
        label->setSizePolicy(label_policy);
        ui->gridLayout->addWidget(label, grid_row_index, 0, Qt::AlignLeft);
        dynamic_field_labels << label;

        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("dynamic_field_line_edit_") + row);
        edit->setMaximumSize(MAX_WIDTH_FOR_LINE_EDITS, 1000);
        // Ties the edit to its field. Filling the dialog and building the settings both read this
        // property back, so it must hold the field's name and not its title.
        edit->setProperty("field_name", f.name);
        // A default becomes real text and is submitted unless the user changes it. A description
        // is only a hint in the empty box, which still reads back as an empty string.
        if (!f.default_value.isNull())
            edit->setText(f.default_value.toString());
        else if (!f.description.isEmpty())
            edit->setPlaceholderText(f.description);
        if (extra_flag(f, QStringLiteral("is_password"), false))
            edit->setEchoMode(QLineEdit::Password);
        edit_policy.setHeightForWidth(edit->sizePolicy().hasHeightForWidth());
        edit->setSizePolicy(edit_policy);
        ui->gridLayout->addWidget(edit, grid_row_index, 1);
        // The first generated row takes the focus; later rows must not take it away again.
        if (!focused) {
            edit->setFocus();
            focused = true;
        }
        dynamic_field_line_edits << edit;
        field_edits.insert(f.name, edit);
        ++grid_row_index;
    }
    // After the loop the counter points to the row below the last field, so the buttons land under
    // the fields however many were generated.
    button_box = new QDialogButtonBox(QDialogButtonBox::Cancel | QDialogButtonBox::Ok, this);
    button_box->setObjectName(QStringLiteral("button_box"));
    ui->gridLayout->addWidget(button_box, grid_row_index, 1);
    test_connection_button = new QPushButton(QStringLiteral("Test Connection"), this);
    test_connection_button->setObjectName(QStringLiteral("test_connection_button"));
    ui->gridLayout->addWidget(test_connection_button, grid_row_index, 0);
}

void ScoutRelationalConnDialog::_create_event_handlers() {
    // A text the settings class cannot take leaves OK and Test Connection for the error hook.
    connect(button_box, &QDialogButtonBox::accepted, this, reported([this] { _on_ok(); }));
    connect(button_box, &QDialogButtonBox::rejected, this, &ScoutRelationalConnDialog::_on_cancel);
    connect(test_connection_button, &QPushButton::clicked, this,
            reported([this] { _on_test_connection(); }));
}

void ScoutRelationalConnDialog::_populate_ui_with_conn_conf_to_edit() {
    populate_common_from_initial_();
    const auto* saved = initial_conn->conn_conf()
                            ? initial_conn->conn_conf()->as<quorvancore::RelationalConnConf>()
                            : nullptr;
    if (!saved)
        return;
    for (QLineEdit* edit : std::as_const(dynamic_field_line_edits)) {
        const QString name = edit->property("field_name").toString();
        // A name that the saved connection lacks gives an invalid QVariant, and the edit then
        // keeps the default set by _setup_ui().
        const QVariant value = saved->fields.value(name);
        if (!value.isNull() && value.isValid())
            edit->setText(value.toString());
    }
}

// Gives either settings and no error, or null settings and the text to show. Values are layered by
// field name: saved ones first, then the edits, then a value for the query if there is none yet.
// The result is validated, and last the saved parts that validation does not cover are copied onto
// it.
std::pair<ConnConfPtr, std::optional<QString>>
ScoutRelationalConnDialog::_create_conn_conf() const {
    const quorvancore::ConnConfClass& cls = _conn_conf_class();
    // Set for a copy as well as for an edit, since both open with an initial connection; null for
    // a new one.
    const auto* saved = initial_conn && initial_conn->conn_conf()
                            ? initial_conn->conn_conf()->as<quorvancore::RelationalConnConf>()
                            : nullptr;
    QMap<QString, QString> values;
    // A saved connection keeps what the dialog does not show (its query among them).
    if (saved) {
        for (const quorvancore::FieldInfo& f : cls.model_fields()) {
            // The query has a member of its own in the saved settings, so it is read from there
            // and not from the fields map.
            if (f.name == SQL_QUERY)
                values.insert(f.name, saved->sql_query);
            else if (saved->fields.contains(f.name))
                values.insert(f.name, saved->fields.value(f.name).toString());
        }
    }
    // Must come after the saved values, because insert() replaces: a saved 5432 with 5433 typed
    // gives 5433. An edit that the user emptied wins too, as an empty string.
    for (QLineEdit* edit : dynamic_field_line_edits)
        values.insert(edit->property("field_name").toString(), edit->text());
    // Without a saved connection and a row for the query, the key's own name is used as its value,
    // so model_validate() finds the key present.
    if (!values.contains(SQL_QUERY))
        values.insert(SQL_QUERY, SQL_QUERY);

    // Error texts use the title the user sees beside the edit. A field without auto_ui, or a name
    // unknown to the class, is shown under its raw name.
    const auto shown_name = [&cls](const QString& field) -> QString {
        const quorvancore::FieldInfo* f = cls.field(field);
        if (f && f->json_schema_extra && extra_flag(*f, QStringLiteral("auto_ui"), false))
            return f->title;
        return field;
    };
    // With the title "Port" and the message "bad value" the user reads "Port field is not valid.",
    // then "Error: bad value" on the next line.
    const auto error_text = [&](const QString& field, const QString& message) -> QString {
        return shown_name(field) + QStringLiteral(" field is not valid.\nError: ") + message;
    };
    // Problems surface in two ways: this call can throw, which passes through the callers up to
    // the button's reported() wrapper, while the validator below returns the field and a message.
    const ConnConfPtr settings = cls.model_validate(values);
    const auto [field, message] = quorvancore::QVNValidator::validate(*settings);
    // An empty message is the sign of valid settings; the returned field name matters only when
    // there is a message.
    if (!message.isEmpty())
        return {nullptr, error_text(field.value_or(QString()), message)};
    if (saved) {
        auto* rel = settings->as<quorvancore::RelationalConnConf>();
        // Saved entries for which the class has no field never entered `values`, so they are
        // carried over here. Those with a field are left alone, or the old values would overwrite
        // what was just typed.
        for (auto it = saved->fields.cbegin(); it != saved->fields.cend(); ++it)
            if (!cls.field(it.key()))
                rel->fields.insert(it.key(), it.value());
        // These settings live outside the fields map. Without the copy, an edited or copied
        // connection would fall back to the new object's own values for them.
        rel->target_table_name = saved->target_table_name;
        rel->target_schema = saved->target_schema;
        rel->target_table_if_exists = saved->target_table_if_exists;
        rel->chunk_size = saved->chunk_size;
        rel->prefer_db_api = saved->prefer_db_api;
        rel->sampling_method = saved->sampling_method;
        rel->sample_size = saved->sample_size;
    }
    return {settings, std::nullopt};
}

ConnConfPtr ScoutRelationalConnDialog::get_conn_conf() {
    auto [settings, error] = _create_conn_conf();
    // Null settings are the error signal; the message is shown here, so _on_test_connection() can
    // simply return on null.
    if (!settings) {
        alert_box.error(error.value_or(QString()), {.user_error = true});
        return nullptr;
    }
    return settings;
}

// Only checks: the settings built here are dropped, and get_conn_conf() builds them afresh from
// the same edits.
bool ScoutRelationalConnDialog::_validate() {
    const auto [settings, error] = _create_conn_conf();
    if (!settings) {
        alert_box.error(error.value_or(QString()), {.user_error = true});
        return false;
    }
    // Checked after the settings, so when both are wrong the user sees the settings error first.
    if (get_conn_name().isEmpty()) {
        alert_box.error(QStringLiteral("You must enter connection name"), {.user_error = true});
        return false;
    }
    return true;
}

void ScoutRelationalConnDialog::_on_ok() {
    // On an error the dialog stays open with the entries intact, so the user can correct them.
    if (_validate())
        accept();
}

void ScoutRelationalConnDialog::_on_cancel() {
    // Takes the same route as the window's own close button, through the dialog's close event.
    close();
}

void ScoutRelationalConnDialog::_on_test_connection_started() {
    test_connection_button->setEnabled(false);
}

void ScoutRelationalConnDialog::_on_test_connection_finished() {
    // Reached after a failed test too, so the user can change the entries and test again.
    test_connection_button->setEnabled(true);
}

} // namespace quorvan::scout
