// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs_xl_prep.h"

#include "dialogs/ui_form_xlprepdialog.h"
#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "platform/shared.h"
#include "sdk/core/core_def.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>

namespace quorvan {

using quorvancore::CoreDef;
using shared::AppDef;

// Lets the user export a sheet to an Excel file, whole or sampled, or import a prepared file. Each
// button handler checks its input, stores the outcome in operation and file_name, and only then
// accepts the dialog, so the caller reads those fields afterwards. The sampling box and the row
// count field depend on each other: changing the box in code also runs its handler, which updates
// sampling_method and locks or unlocks the field. An import without a worker client can end as a
// request to move the data to a worker instead.
const QString XLPrepDialog::ERR_EXCEL_MAX_ROWS_ERR =
    QStringLiteral("Excel doesn't support more than %1 rows in a single sheet. \n\nPlease select "
                   "a sampling method and number of rows to export")
        .arg(CoreDef::MAX_EXCEL_ROWS);

// The two file choosers start as the QFileDialog functions and are members, so they can be
// replaced without touching the handlers.
XLPrepDialog::XLPrepDialog(QWidget* parent, const QString& tab_name_, qint64 row_count_,
                           bool has_webs_client_)
    : QVNDialog(parent), choose_save_file([](QWidget* p, const QString& caption,
                                             const QString& path, const QString& filter) {
          return QFileDialog::getSaveFileName(p, caption, path, filter);
      }),
      choose_open_files(
          [](QWidget* p, const QString& caption, const QString& folder, const QString& filter) {
              return QFileDialog::getOpenFileNames(p, caption, folder, filter);
          }),
      ui(std::make_unique<Ui::Form_XLPrepDialog>()) {
    ui->setupUi(this);
    setWindowIcon(icons().xl_prep_icon());
    for (QLabel* heading : {ui->label_10, ui->label_5, ui->label_9})
        change_font_size(heading, {.increment_size = 1, .weight = QFont::Medium});
    adjustSize();
    row_count = row_count_;
    // An empty operation means that neither button has led to a result yet; it stays empty when
    // the user cancels.
    operation.clear();
    tab_name = tab_name_;
    file_name.clear();
    sampling_method = QStringLiteral("ALL");
    has_webs_client = has_webs_client_;
    const QString padding = QStringLiteral(
        "padding-left: 10px; padding-right: 10px; padding-top: 5px; padding-bottom:5px;");
    ui->exportPushButton->setStyleSheet(padding);
    ui->importPushButton->setStyleSheet(padding);
    const QFontMetrics metrics(ui->numberofRowsLineEdit->font());
    // The field is as wide as the row count with two more digits: for 1500 rows, the width of
    // 150000.
    ui->numberofRowsLineEdit->setMaximumWidth(
        metrics.horizontalAdvance(QString::number(row_count) + QStringLiteral("00")));
    connect(ui->exportPushButton, &QPushButton::clicked, this, &XLPrepDialog::_on_export);
    connect(ui->importPushButton, &QPushButton::clicked, this, &XLPrepDialog::_on_import);
    ui->samplingTechniqueComboBox->addItems(
        {QStringLiteral("Top"), QStringLiteral("Random"), QStringLiteral("Bottom")});
    connect(ui->samplingTechniqueComboBox, &QComboBox::currentTextChanged, this,
            &XLPrepDialog::_on_sampling_method_text_changed);
    // A sheet up to the default sample size is exported whole, with its row count locked in the
    // field. For a larger one the handler connected above reacts if the selection changes to Top,
    // so the connection has to come before this.
    if (row_count <= AppDef::EXCEL_EXPORT_DEFAULT_SAMPLE_COUNT) {
        ui->numberofRowsLineEdit->setText(QString::number(row_count));
        ui->numberofRowsLineEdit->setEnabled(false);
    } else {
        ui->samplingTechniqueComboBox->setCurrentText(QStringLiteral("Top"));
        ui->numberofRowsLineEdit->setText(
            QString::number(AppDef::EXCEL_EXPORT_DEFAULT_SAMPLE_COUNT));
    }
}

XLPrepDialog::~XLPrepDialog() = default;

void XLPrepDialog::_on_sampling_method_text_changed() {
    const QString text = ui->samplingTechniqueComboBox->currentText().toUpper();
    // The text was upper-cased, so this finds the AL in "Save All"; none of Top, Random and Bottom
    // contains it.
    if (text.contains(QLatin1String("AL")))
        sampling_method = QStringLiteral("ALL");
    else if (text.contains(QLatin1String("TOP")))
        sampling_method = QStringLiteral("TOP");
    else if (text.contains(QLatin1String("RANDOM")))
        sampling_method = QStringLiteral("RANDOM");
    else if (text.contains(QLatin1String("BOTTOM")))
        sampling_method = QStringLiteral("BOTTOM");
    else
        throw quorvancore::SystemError(QStringLiteral("Unknown sampling method ") + text);

    if (sampling_method == QLatin1String("ALL")) {
        if (row_count < CoreDef::MAX_EXCEL_ROWS) {
            ui->numberofRowsLineEdit->setText(QString::number(row_count));
            ui->numberofRowsLineEdit->setEnabled(false);
        } else {
            alert_box.error(ERR_EXCEL_MAX_ROWS_ERR);
            // Changing the selection to Random calls this method again through the signal; that
            // inner call stores RANDOM and enables the field. Afterwards the default sample size
            // is written and the outer call returns.
            ui->samplingTechniqueComboBox->setCurrentText(QStringLiteral("Random"));
            ui->numberofRowsLineEdit->setText(
                QString::number(AppDef::EXCEL_EXPORT_DEFAULT_SAMPLE_COUNT));
        }
        return;
    }
    ui->numberofRowsLineEdit->setEnabled(true);
}

std::optional<qint64> XLPrepDialog::sample_size() const {
    bool ok = false;
    // The conversion fails for empty text, for anything that is not a whole number and for a value
    // beyond 64 bits; all of these give no value. Zero and negative numbers pass here and are
    // refused in read_row_count_.
    const qint64 n = ui->numberofRowsLineEdit->text().trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// Shows the user an error and returns nothing when the field holds no usable count, so _on_export
// just stops and the dialog stays open for a correction.
std::optional<qint64> XLPrepDialog::read_row_count_() {
    const std::optional<qint64> n = sample_size();
    if (!n) {
        alert_box.error(QStringLiteral("Please enter a number for rows."), {.user_error = true});
        return std::nullopt;
    }
    if (*n <= 0) {
        alert_box.error(QStringLiteral("Please enter a number of rows above 0."),
                        {.user_error = true});
        return std::nullopt;
    }
    return n;
}

void XLPrepDialog::_on_export() {
    std::optional<qint64> n = read_row_count_();
    if (!n)
        return;
    // Asking for more rows than exist means all of them: with 500 rows, an entry of 900 becomes
    // 500. The local n must be lowered too, because the limit test below uses it and not the
    // field.
    if (*n > row_count) {
        ui->numberofRowsLineEdit->setText(QString::number(row_count));
        ui->samplingTechniqueComboBox->setCurrentText(QStringLiteral("Save All"));
        n = row_count;
    }
    if (*n > CoreDef::MAX_EXCEL_ROWS) {
        alert_box.error(ERR_EXCEL_MAX_ROWS_ERR);
        ui->samplingTechniqueComboBox->setCurrentText(QStringLiteral("Random"));
        ui->numberofRowsLineEdit->setText(
            QString::number(AppDef::EXCEL_EXPORT_DEFAULT_SAMPLE_COUNT));
        return;
    }
    // Calling an empty std::function would throw, so a missing chooser counts as an empty path,
    // the same as a cancelled file dialog.
    const QString path =
        choose_save_file
            ? choose_save_file(
                  this, QStringLiteral("Excel for Data Prep"),
                  QDir(app_status().last_used_folder).filePath(tab_name + QStringLiteral(".xlsx")),
                  QStringLiteral("Excel (*.xlsx)"))
            : QString();
    if (path.isEmpty())
        return;
    file_name = path;
    operation = QStringLiteral("export");
    accept();
}

void XLPrepDialog::_on_import() {
    if (!has_webs_client) {
        const auto answer = alert_box.question(
            QStringLiteral(
                "This operation requires a Worker.\n\nWould you like to upload your data to a "
                "Worker?"),
            {.title = QStringLiteral("Worker required"),
             .buttons = AlertBox::Yes | AlertBox::No,
             .default_button = AlertBox::Yes,
             .custom_pixmap_resource = QStringLiteral(":/rc/img/toolbar/cloud.png")});
        // Yes closes the dialog with file_name still empty, as no file was picked. Any other
        // answer leaves the dialog open with nothing changed.
        if (answer == AlertBox::Yes) {
            operation = QStringLiteral("move_to_cloud");
            accept();
        }
        return;
    }
    const QStringList files =
        choose_open_files
            ? choose_open_files(this, QStringLiteral("Open Excel or Quorvan AI Data Prep File"),
                                app_status().last_used_folder,
                                QStringLiteral("Excel or Quorvan AI Data Prep files (*.xlsx *.dp)"))
            : QStringList();
    // The chooser can return several files but an import takes exactly one; with none or more than
    // one the dialog stays open.
    if (files.size() != 1)
        return;
    file_name = files.first();
    // Remembers the folder without the file name, /data/in for /data/in/a.xlsx, so that both file
    // choosers start there next time.
    app_status().last_used_folder = QFileInfo(file_name).absolutePath();
    operation = QStringLiteral("import");
    accept();
}

} // namespace quorvan
