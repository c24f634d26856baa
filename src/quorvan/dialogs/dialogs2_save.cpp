// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs2_save.h"

#include "dialogs/ui_form_savedialog2.h"
#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "scout/scout_def.h"
#include "scout/scout_dialogs.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QToolButton>

#include <climits>

namespace quorvan {

using quorvancore::ConnConf;
using quorvancore::ConnConfPtr;
using quorvancore::CoreDef;
using quorvancore::LocalFileConnConf;
using quorvancore::QVNConn;
using quorvancore::WorkerFileConnConf;

namespace {

// Drives one dialog whose operation combo puts it in a save, export or apply-steps mode. The mode
// flags decide which widgets show, which locations the explorer offers and how the destination is
// read back. Picks from the file chooser or the explorer land in the stored input and output
// fields, while the path box, rows box and sampling combo hold what the user can still edit.
// output_conn_conf() merges the two when it is called. Changing the operation blanks the path box,
// so code that fills the box has to run after the mode is set.
const QString kNoDataWarning = QStringLiteral(
    "Warning: If you do not include any data and loose access to the current data sources, "
    "opening the worksheet later will result in an empty view with steps only. We recommended "
    "you to include at least some data.");
const QString kNoRowsWarning =
    QStringLiteral("Please type the number of rows to keep in the saved worksheet.");

// An engine configuration may carry no engine type; the text then reads "None", so the summary and
// warning lines can be built without a null check.
QString eng_type_text(const quorvancore::EngConf& eng) {
    return eng.eng_type ? eng.eng_type->name() : QStringLiteral("None");
}

// getSaveFileName writes the filter the user ends on back through its last argument. A local copy
// takes that value and is dropped, so callers learn the format from the path's suffix only.
QString default_choose_save_file(QWidget* parent, const QString& caption, const QString& path,
                                 const QString& filter, const QString& selected_filter) {
    QString selected = selected_filter;
    return QFileDialog::getSaveFileName(parent, caption, path, filter, &selected);
}

} // namespace

// The order of the steps matters: the form is built first, the combo is filled before its signal
// is connected, and the mode is set before the default path is written. The rows box comes last,
// because the sampling handler writes to it too.
SaveDialog::SaveDialog(QWidget* parent, bool is_local_file_, const QString& tab_name_,
                       SaveMode save_mode_, qint64 row_count_,
                       std::shared_ptr<quorvancore::WorksheetManager> wsm_)
    : QVNDialog(parent), choose_save_file(default_choose_save_file),
      ui(std::make_unique<Ui::Form_SaveDialog2>()) {
    ui->setupUi(this);
    setWindowIcon(icons().save_icon());
    is_local_file = is_local_file_;
    wsm = std::move(wsm_);
    // Filling the combo makes its first entry current. With no handler connected yet, that does
    // not run _on_operation_changed on a half-built dialog.
    _populate_combos();
    change_font_size(ui->input_data_label, {.is_bold = true, .weight = QFont::Bold});
    change_font_size(ui->input_conn_summary_label, {.is_italic = true});
    change_font_size(ui->output_data_label, {.is_bold = true, .weight = QFont::Bold});
    change_font_size(ui->output_conn_summary_label, {.is_italic = true});
    change_font_size(ui->cloud_node_label, {.is_italic = true});
    change_font_size(ui->warning_label, {.is_bold = true});
    tab_name = tab_name_;
    row_count = row_count_;

    // Nothing is picked at the start: empty connections keep the icon labels hidden, and an empty
    // input region makes Apply Steps ask for a source first.
    _input_conn_conf.reset();
    ui->input_conn_img_label->setText(QString());
    _input_region.reset();
    ui->output_conn_img_label->setText(QString());
    input_node.reset();
    input_eng_conf.reset();
    _output_conn_conf.reset();
    _output_region.reset();
    output_node.reset();
    output_eng_conf.reset();
    save_mode = export_data_mode = apply_steps_mode = false;
    include_data = true;

    // Whole numbers from 0 only: the count becomes the saved worksheet's sample size.
    ui->include_data_rows_edit->setValidator(
        new QIntValidator(0, INT_MAX, ui->include_data_rows_edit));

    // Reacts on press rather than on release; the handler flips the arrow, which is also the
    // record of whether the options are open.
    connect(ui->advanced_button, &QToolButton::pressed, this, &SaveDialog::_on_advanced_button);
    change_font_size(ui->advanced_button, {.increment_size = 1});

    // OK goes through _on_ok alone, which may keep the dialog open.
    disconnect(ui->buttonBox, &QDialogButtonBox::accepted, this, nullptr);
    connect(ui->operation_combo, &QComboBox::currentIndexChanged, this,
            &SaveDialog::_on_operation_changed);
    // From here on a changed sampling choice rewrites the rows box, including the change to
    // "Include Top" made further down in this constructor.
    connect(ui->include_data_sampling_combo, &QComboBox::currentTextChanged, this,
            &SaveDialog::_on_include_data_sampling_combo_changed);
    connect(ui->input_conn_browse_button, &QToolButton::clicked, this,
            &SaveDialog::_on_input_conn_browse_button_clicked);
    connect(ui->output_conn_browse_button, &QToolButton::clicked, this,
            &SaveDialog::_on_output_conn_browse_button_clicked);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &SaveDialog::_on_ok);

    // The mode goes first because _update_mode blanks the path box; the other way round, the
    // default path would be wiped as soon as it was written.
    _set_operation_combo_with_mode(save_mode_);
    _set_defaults(save_mode_);

    const int cap = shared::AppDef::MAX_RECOMMENDED_ROWS_TO_SAVE;
    // A worksheet above the cap starts with the top rows only, and the advanced options are
    // toggled so that the user can see the reduced count. With a cap of 1000, 5000 rows propose
    // 1000, while 1000 rows or fewer propose the full count.
    if (row_count > cap) {
        ui->include_data_sampling_combo->setCurrentText(QStringLiteral("Include Top"));
        ui->include_data_rows_edit->setText(QString::number(cap));
        _on_advanced_button();
    } else {
        ui->include_data_rows_edit->setText(QString::number(row_count));
    }
}

// Defined here, where the generated form class is complete; the header only declares it, and the
// unique_ptr needs the full type to delete it.
SaveDialog::~SaveDialog() = default;

// --- operations and modes ---

void SaveDialog::_populate_combos() {
    _populate_operation_combo();
}

void SaveDialog::_populate_operation_combo() {
    // Entries must stand in the order of the mode values, starting at 0:
    // _set_operation_combo_with_mode uses the value as an index, and _on_operation_changed turns
    // the index back into a mode.
    for (const SaveMode mode : SaveMode::all())
        ui->operation_combo->addItem(_get_save_mode_combo_icon(mode),
                                     _get_save_mode_combo_text(mode), mode.value());
}

// These texts are also lookup keys: _handle_local_save selects "Export Data" by its text, so a
// changed wording has to be changed there as well.
QString SaveDialog::_get_save_mode_combo_text(SaveMode save_mode) {
    switch (save_mode) {
    case SaveMode::SAVE:
        return QStringLiteral("Save Worksheet");
    case SaveMode::SAVE_AS:
        return QStringLiteral("Save Worksheet As");
    case SaveMode::EXPORT_DATA:
        return QStringLiteral("Export Data");
    case SaveMode::APPLY_STEPS:
        return QStringLiteral("Apply Steps to another Data Source");
    }
    // Reached only by a value outside the four cases, for instance when a new mode is added
    // without a text here.
    throw quorvancore::NotImplementedError(QStringLiteral("Unknown save mode ") +
                                           QString::number(save_mode.value()));
}

QIcon SaveDialog::_get_save_mode_combo_icon(SaveMode save_mode) const {
    switch (save_mode) {
    case SaveMode::SAVE:
    case SaveMode::SAVE_AS:
        return icons().save_icon();
    case SaveMode::EXPORT_DATA:
    case SaveMode::APPLY_STEPS:
        return icons().export_data_icon();
    }
    // As with the texts, a mode without an icon fails loudly instead of showing an empty picture.
    throw quorvancore::NotImplementedError(QStringLiteral("Unknown save mode ") +
                                           QString::number(save_mode.value()));
}

void SaveDialog::_set_operation_combo_with_mode(SaveMode save_mode_) {
    // The combo signals only when its index changes. If the wanted entry is already current, as
    // the first one is after filling, nothing would set the mode, hence the direct call that
    // follows. For another entry the handler runs twice and ends in the same mode.
    ui->operation_combo->setCurrentIndex(save_mode_.value());
    _on_operation_changed();
}

void SaveDialog::_on_operation_changed() {
    const SaveMode mode = SaveMode::from_value(ui->operation_combo->currentIndex());
    // The mode is applied before the local-file check, so a refused Apply Steps is in force while
    // the message shows and is replaced when the combo moves back.
    _update_mode(mode);
    if (mode == SaveMode::APPLY_STEPS && is_local_file) {
        alert_box.information(QStringLiteral(
            "Applying steps to a different data source is not supported for Local Files.\n\n"
            "Please read your data using a Worker to flexibly switch between data sources. If "
            "you need to use a local data source, please upload it to a cloud location first."));
        // Moving to the first entry signals again, so this handler runs once more, nested, and
        // sets the flags, title and widgets for that entry.
        ui->operation_combo->setCurrentIndex(0);
    }
}

void SaveDialog::_update_mode(SaveMode mode) {
    // Clearing all three flags first keeps at most one of them set. Save and Save As share
    // save_mode, so later code cannot tell them apart by the flags.
    save_mode = export_data_mode = apply_steps_mode = false;
    switch (mode) {
    case SaveMode::SAVE:
    case SaveMode::SAVE_AS:
        save_mode = true;
        setWindowTitle(QStringLiteral("Save Worksheet"));
        break;
    case SaveMode::EXPORT_DATA:
        export_data_mode = true;
        setWindowTitle(QStringLiteral("Export Data"));
        break;
    case SaveMode::APPLY_STEPS:
        apply_steps_mode = true;
        setWindowTitle(QStringLiteral("Apply Steps"));
        break;
    default:
        throw quorvancore::ValueError(QStringLiteral("Unknown mode ") +
                                      QString::number(mode.value()));
    }
    // Texts from the previous operation are dropped, but the stored connections stay. A caller
    // that wants a path in the box must write it after the mode change.
    ui->cloud_node_label->setText(QString());
    ui->output_conn_edit->setText(QString());
    _handle_widget_visibility();
}

// Only the two save operations get a proposed destination; for the others the box stays blank and
// nothing is stored.
void SaveDialog::_set_defaults(SaveMode mode) {
    if (mode != SaveMode::SAVE && mode != SaveMode::SAVE_AS)
        return;
    const QString path = QDir(_get_app_path()).filePath(_get_default_file_name());
    ui->output_conn_edit->setText(QDir::toNativeSeparators(path));
    // Built from the box's text, so the stored path and the shown one agree, native separators
    // included.
    _output_conn_conf = std::make_shared<LocalFileConnConf>(ui->output_conn_edit->text());
    // Marks the path as proposed rather than chosen, which lets output_conn_conf() withhold it
    // when the user switches to an export.
    output_is_default_ = true;
}

QString SaveDialog::_get_default_file_name() const {
    QString name = tab_name;
    // The suffix is added only when missing, so a tab already named after a worksheet file does
    // not get it twice. The comparison is case-sensitive.
    if (!name.endsWith(CoreDef::APP_FILE_TYPE))
        name += CoreDef::APP_FILE_TYPE;
    return name;
}

QString SaveDialog::_get_app_path() {
    const QString path = QDir(QDir::homePath()).filePath(QStringLiteral("quorvan"));
    if (!QFileInfo::exists(path) && !QDir().mkpath(path))
        throw quorvancore::SystemError(QStringLiteral("Could not create the folder ") + path);
    return path;
}

// --- included data, warning line, advanced options ---

void SaveDialog::_on_include_data_sampling_combo_changed() {
    _include_data_changed();
}

void SaveDialog::_include_data_changed() {
    const QString text = ui->include_data_sampling_combo->currentText().toLower();
    // The choice is recognised by how its lower-cased text begins, so the entries in the form must
    // keep the openings "do not", "include all", "include top" and "include bottom".
    include_data = !text.startsWith(QStringLiteral("do not"));
    const int cap = shared::AppDef::MAX_RECOMMENDED_ROWS_TO_SAVE;
    // Each change of choice overwrites a typed count. With a cap of 1000 and 5000 rows, "Include
    // All" puts 5000 and "Include Top" puts 1000; with 300 rows both put 300.
    if (text.startsWith(QStringLiteral("include all")) || row_count <= cap)
        ui->include_data_rows_edit->setText(QString::number(row_count));
    else
        ui->include_data_rows_edit->setText(QString::number(cap));
    ui->include_data_rows_edit->setVisible(include_data);
    ui->include_data_rows_label->setVisible(include_data);
    if (include_data) {
        _hide_warning();
    } else {
        _display_warning(kNoDataWarning);
        // Has to follow the count written above, which it replaces. The hidden box then reads as
        // zero rows when the destination is built.
        ui->include_data_rows_edit->setText(QStringLiteral("0"));
    }
}

QString SaveDialog::_get_include_data_sampling_combo_value() const {
    const QString text = ui->include_data_sampling_combo->currentText().toLower();
    if (text.startsWith(QStringLiteral("include all")))
        return QStringLiteral("ALL");
    if (text.startsWith(QStringLiteral("include top")))
        return QStringLiteral("TOP");
    if (text.startsWith(QStringLiteral("include bottom")))
        return QStringLiteral("BOTTOM");
    // The "do not" choice ends up here as well: it yields "ALL" together with the 0 that
    // _include_data_changed left in the rows box.
    return QStringLiteral("ALL");
}

// The arrow's direction is the only record of the state, so whatever sets the arrow also opens or
// closes the options.
bool SaveDialog::advanced_options_on() const {
    return ui->advanced_button->arrowType() == Qt::DownArrow;
}

// A toggle, not a setter: a caller that wants the options open must check advanced_options_on()
// first. Recomputing the visibility also hides the warning line, so a warning has to be shown
// after this call.
void SaveDialog::_on_advanced_button() {
    ui->advanced_button->setArrowType(advanced_options_on() ? Qt::RightArrow : Qt::DownArrow);
    _handle_widget_visibility();
}

// Derives the visibility from the mode flags, the arrow, is_local_file and the stored connections.
// It can be run again at any time, but it undoes what was shown or hidden by hand, such as the
// path box hidden after an explorer pick.
void SaveDialog::_handle_widget_visibility() {
    const bool s = save_mode;
    const bool e = export_data_mode;
    const bool a = apply_steps_mode;
    ui->advanced_button->setVisible(s);
    ui->include_data_frame->setVisible(s && advanced_options_on());
    ui->output_conn_browse_button->setVisible(s || e || a);
    ui->output_data_label->setVisible(s || e || a);
    // The destination appears either as a summary label or as the editable box, never as both.
    // Export Data shows the box for a local file and the summary otherwise; Apply Steps shows the
    // summary in both cases, and saving shows the box.
    const bool summary = is_local_file ? a : (e || a);
    ui->output_conn_summary_label->setVisible(summary);
    ui->output_conn_img_label->setVisible(summary && _output_conn_conf);
    ui->output_conn_edit->setVisible(!summary);
    ui->input_conn_browse_button->setVisible(a);
    ui->input_data_label->setVisible(a);
    ui->input_conn_summary_label->setVisible(a);
    ui->input_conn_img_label->setVisible(a && _input_conn_conf);
    ui->cloud_node_label->setVisible(a);
    // A warning belongs to the state before the change; callers that still need one display it
    // afterwards.
    ui->warning_label->hide();
    adjustSize();
}

void SaveDialog::_display_warning(const QString& warning) {
    ui->warning_label->setText(warning);
    ui->warning_label->show();
    // The dialog is fitted again because the shown text can need more lines than before.
    adjustSize();
}

void SaveDialog::_hide_warning() {
    ui->warning_label->hide();
    adjustSize();
}

// --- sources and destinations ---

void SaveDialog::_on_input_conn_browse_button_clicked() {
    SaveDialogExploreOptions options;
    // The worksheet manager may be null, and it may have no node; the explorer then gets no limits
    // from here.
    const auto node = wsm ? wsm->node() : nullptr;
    if (node) {
        options.regions = QList<scout::CloudRegionPtr>{node->region()};
        const auto ws = wsm->ws();
        // When the worksheet's load step reads a file on a Worker, the new source is limited to
        // that same Worker. For other sources only the region is fixed.
        if (ws && std::dynamic_pointer_cast<WorkerFileConnConf>(ws->load_step_conn_conf()))
            options.allowed_node_instance_ids = QStringList{node->instance_id()};
    }
    _start_explore(true, options);
}

void SaveDialog::_on_output_conn_browse_button_clicked() {
    SaveDialogExploreOptions options;
    const auto node = wsm ? wsm->node() : nullptr;
    if (save_mode) {
        // A save can go to the local machine, and also to the Worker's region when there is a
        // node. The connection types limit it to plain files in either place.
        QList<scout::CloudRegionPtr> regions{std::make_shared<quorvancore::LocalRegion>()};
        if (node)
            regions << node->region();
        options.regions = regions;
        options.allowed_conn_types = QList<QVNConn>{QVNConn::LOCAL_FILE, QVNConn::WORKER_FILE};
        options.default_file_name = _get_default_file_name();
    } else if (export_data_mode) {
        // An export with a node is confined to that node and its region; without one, only the
        // local region is offered.
        if (node) {
            options.regions = QList<scout::CloudRegionPtr>{node->region()};
            options.allowed_node_instance_ids = QStringList{node->instance_id()};
        } else {
            options.regions =
                QList<scout::CloudRegionPtr>{std::make_shared<quorvancore::LocalRegion>()};
        }
    } else if (apply_steps_mode) {
        // The output choices derive from the input's region, so the input has to be picked first.
        // Returning here leaves the stored destination as it was.
        if (!_input_region) {
            alert_box.information(QStringLiteral("Please select input data source first"));
            return;
        }
        options.regions = QList<scout::CloudRegionPtr>{_input_region};
        // A source file on a Worker ties the destination to that Worker, provided the explorer
        // also returned its node.
        if (std::dynamic_pointer_cast<WorkerFileConnConf>(_input_conn_conf) && input_node)
            options.allowed_node_instance_ids = QStringList{input_node->instance_id()};
    }
    _start_explore(false, options);
}

void SaveDialog::_start_explore(bool is_input, const SaveDialogExploreOptions& options) {
    // Saving a worksheet of a local file uses the plain file chooser, and the options passed in
    // are not used. Exports go on to the explorer even for local files.
    if (save_mode && is_local_file) {
        _handle_local_save();
        return;
    }
    const scout::Explore2TaskOptions task_options{
        .ok_button_text =
            is_input ? QStringLiteral("Select input") : QStringLiteral("Select output"),
        .regions = options.regions,
        .allowed_conn_types = options.allowed_conn_types,
        .allowed_node_instance_ids = options.allowed_node_instance_ids,
        .default_file_name = options.default_file_name};
    auto task = std::make_shared<const scout::Explore2Task>(
        is_input ? scout::Explore2Mode::SELECT_PATH : scout::Explore2Mode::SAVE, task_options);
    scout::ScoutDialog picker(this, task);
    // Cancelling leaves the earlier source and destination untouched, since fields are only
    // written in _explore2_task_complete.
    if (picker.exec() != QDialog::Accepted)
        return;
    const auto result = std::dynamic_pointer_cast<scout::Explore2Result>(picker.explore2_result);
    // An accepted explorer without a result of the expected type is a program error, not a user's
    // choice, so it throws instead of returning quietly.
    if (!result)
        throw quorvancore::AssertionError(
            QStringLiteral("The explorer gave no data source for the save dialog"));
    _explore2_task_complete(is_input, *result);
}

void SaveDialog::_explore2_task_complete(bool is_input, const scout::Explore2Result& result) {
    if (is_input) {
        _input_conn_conf = result.conn_conf;
        _input_region = result.region;
        input_node = result.node;
        input_eng_conf = result.eng_conf;
        ui->input_conn_summary_label->setText(_input_conn_conf->friendly_long_desc());
        ui->input_conn_summary_label->setVisible(true);
        _handle_conn_img_label(_input_conn_conf, ui->input_conn_img_label);
    } else {
        _output_conn_conf = result.conn_conf;
        // The destination must not carry sampling settings over from the explorer. The pointer is
        // shared with the result, so the resets show in the result's connection as well.
        _output_conn_conf->sampling_method.reset();
        _output_conn_conf->sample_size.reset();
        _output_conn_conf->sample_size_app.reset();
        // From now on the destination counts as the user's choice, so an export may use it too.
        output_is_default_ = false;
        _output_region = result.region;
        output_node = result.node;
        output_eng_conf = result.eng_conf;
        ui->output_conn_summary_label->setText(_output_conn_conf->friendly_long_desc());
        ui->output_conn_summary_label->setVisible(true);
        ui->output_conn_edit->hide();
        // Blanking matters as much as hiding: output_conn_conf() prefers a text left in the box
        // for local files, and an old path would win over this pick.
        ui->output_conn_edit->setText(QString());
        _handle_conn_img_label(_output_conn_conf, ui->output_conn_img_label);
    }
    // Steps run on the input side's Worker and engine, so this line needs both and ignores the
    // output's. It is evaluated after either pick.
    if (input_node && input_eng_conf)
        ui->cloud_node_label->setText(
            input_node->short_desc() + QStringLiteral(" Worker and ") +
            eng_type_text(*input_eng_conf) +
            QStringLiteral(" data processing engine will be used to apply steps."));
    // Workers are compared by instance id, as the two picks may hold separate objects for the same
    // Worker. The check runs after both kinds of pick, so the order of picking does not matter.
    if (input_node && output_node && input_node->instance_id() != output_node->instance_id())
        _display_warning(QStringLiteral("Warning: Data source and destination Workers are "
                                        "different. \nSource: ") +
                         input_node->short_desc() +
                         QStringLiteral(" (will be used)\nDestination: ") +
                         output_node->short_desc() + QStringLiteral(" (will be ignored)"));
    // Engines are compared by value through the pointers; comparing the pointers would report a
    // difference between two equal configurations.
    if (input_eng_conf && output_eng_conf && !(*input_eng_conf == *output_eng_conf))
        _display_warning(
            QStringLiteral("Warning: Data processing engines are different. \nSource: ") +
            eng_type_text(*input_eng_conf) + QStringLiteral(" (will be used)\nDestination: ") +
            eng_type_text(*output_eng_conf) + QStringLiteral(" (will be ignored)"));
    adjustSize();
}

std::optional<QString> SaveDialog::_show_local_file_dialog() {
    const QString worksheet_filter =
        QStringLiteral("Quorvan AI Worksheet (*") + CoreDef::APP_FILE_TYPE + QStringLiteral(")");
    const QString filters =
        worksheet_filter + QStringLiteral(";; Comma Separated (*.csv);; Excel (*.xlsx);; Parquet "
                                          "(*.parquet);; Csv Part (*.part);; JavaScript Object "
                                          "Notation (*.json);;");
    // Starts from the path in the box, so a second browse opens where the last one ended. The
    // chooser is a replaceable member, and an empty path stands for cancel.
    const QString path = choose_save_file(this, QStringLiteral("Save File"),
                                          ui->output_conn_edit->text(), filters, worksheet_filter);
    if (path.isEmpty())
        return std::nullopt;
    // Qt's file dialog returns forward slashes, while a replaced chooser may return native ones,
    // so the later of the two separators counts.
    const qsizetype sep =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QDir::separator()));
    // For "/data/out/a.csv" the separator is at 9 and the folder becomes "/data/out". A bare
    // "a.csv" gives -1 and an empty folder.
    app_status().last_used_folder = sep >= 0 ? path.left(sep) : QString();
    return path;
}

void SaveDialog::_handle_local_save() {
    const std::optional<QString> path = _show_local_file_dialog();
    if (!path)
        return;
    // A name such as "out.csv" is no worksheet, so the operation turns into an export. This must
    // come before the box is filled, because the change of operation blanks it.
    if (!path->endsWith(CoreDef::APP_FILE_TYPE))
        ui->operation_combo->setCurrentText(QStringLiteral("Export Data"));
    // The local path cannot write Parquet. The operation has already become Export Data by now,
    // but the stored destination is not replaced.
    if (path->endsWith(QStringLiteral(".parquet"))) {
        alert_box.error(QStringLiteral("Parquet files need to be processed on a Worker. \nPlease "
                                       "select a Worker file as data destination"),
                        {.title = QStringLiteral("Worker needed"), .user_error = true});
        return;
    }
    ui->output_conn_summary_label->setText(*path);
    ui->output_conn_edit->setText(*path);
    // Stored without sampling or row count; output_conn_conf() adds those from the widgets when it
    // is read.
    _output_conn_conf = std::make_shared<LocalFileConnConf>(*path);
    output_is_default_ = false;
}

void SaveDialog::_handle_conn_img_label(const ConnConfPtr& conn_conf, QLabel* img_label) {
    if (!conn_conf) {
        img_label->hide();
        img_label->clear();
        return;
    }
    // The icon is decoration only: whatever fails in finding or loading it is logged at debug
    // level, and the chosen connection stays in force.
    try {
        const QString path = quorvancore::QVNConnIcons::get_icon_path(conn_conf->conn_type());
        const QPixmap pixmap(path);
        // QPixmap does not throw for a missing or unreadable file but comes back null, so this
        // test turns that into the common failure path.
        if (pixmap.isNull())
            throw quorvancore::SystemError(QStringLiteral("No picture at ") + path);
        // Fits the picture into 32 by 32 without distortion: one of 64 by 48 becomes 32 by 24.
        img_label->setPixmap(pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        img_label->show();
    } catch (...) {
        logger().debug(QStringLiteral("Could not set connection icon"), {.exc_info = true});
        img_label->clear();
    }
}

std::optional<qint64> SaveDialog::rows_to_include_() const {
    bool ok = false;
    // Read as 64 bits because setText bypasses the validator: a row count above INT_MAX, say
    // 3000000000, can stand in the box. Empty text fails the conversion and gives no count.
    const qint64 rows = ui->include_data_rows_edit->text().toLongLong(&ok);
    if (!ok || rows < 0)
        return std::nullopt;
    return rows;
}

ConnConfPtr SaveDialog::output_conn_conf() const {
    // Where the path box shows, what is typed there is the destination.
    const QString typed = ui->output_conn_edit->text();
    // isHidden() rather than isVisible(): once the dialog has closed, every child counts as not
    // visible, while isHidden() still tells whether the box itself was hidden.
    if (!ui->output_conn_edit->isHidden() && !typed.isEmpty() && (save_mode || export_data_mode))
        return std::make_shared<LocalFileConnConf>(typed, _get_include_data_sampling_combo_value(),
                                                   rows_to_include_());
    if (!_output_conn_conf)
        return nullptr;
    // The save default belongs to the save operations; an export goes only where it was told.
    if (export_data_mode && output_is_default_)
        return nullptr;
    // A local destination is rebuilt from the box, so it carries the current sampling choice and
    // row count instead of those at the time of picking.
    if (std::dynamic_pointer_cast<LocalFileConnConf>(_output_conn_conf) && !typed.isEmpty())
        return std::make_shared<LocalFileConnConf>(typed, _get_include_data_sampling_combo_value(),
                                                   rows_to_include_());
    // Hands out the stored object itself, not a copy, so a change made by the caller also changes
    // what the dialog holds.
    return _output_conn_conf;
}

void SaveDialog::_on_ok() {
    // Only a save that includes data needs a count. Zero is accepted; an empty box is not. Exports
    // and Apply Steps are accepted without this check.
    if (save_mode && include_data && !rows_to_include_()) {
        // Opens the options so the rows box can be seen. The warning must follow, since toggling
        // hides the warning line.
        if (!advanced_options_on())
            _on_advanced_button();
        _display_warning(kNoRowsWarning);
        return;
    }
    accept();
}

} // namespace quorvan
