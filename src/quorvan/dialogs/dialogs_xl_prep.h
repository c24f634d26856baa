// SPDX-License-Identifier: GPL-3.0-or-later
// The spreadsheet round trip: a sample of the worksheet chosen for export to a workbook, or an
// edited workbook or change file chosen for import, or a move to a worker requested. The caller
// does the work once the dialog was accepted.
#pragma once

#include "widgets/common_widgets_dialog.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class Form_XLPrepDialog;
}

namespace quorvan {

class XLPrepDialog : public QVNDialog {
    Q_OBJECT

public:
    static const QString ERR_EXCEL_MAX_ROWS_ERR;

    XLPrepDialog(QWidget* parent, const QString& tab_name, qint64 row_count, bool has_webs_client);
    ~XLPrepDialog() override;

    // The number of rows to export, as the row field holds it once the dialog was accepted with
    // "export": a whole number from 1 to the worksheet's rows and MAX_EXCEL_ROWS.
    std::optional<qint64> sample_size() const;

    void _on_sampling_method_text_changed();
    void _on_export();
    void _on_import();

    qint64 row_count = 0;
    QString operation; // "export", "import", "move_to_cloud"; empty until chosen
    QString tab_name;
    QString file_name;
    QString sampling_method = QStringLiteral("ALL");
    bool has_webs_client = false;

    // The file choosers; Qt's standard ones unless replaced.
    std::function<QString(QWidget* parent, const QString& caption, const QString& path,
                          const QString& filter)>
        choose_save_file;
    std::function<QStringList(QWidget* parent, const QString& caption, const QString& folder,
                              const QString& filter)>
        choose_open_files;

private:
    friend struct XLPrepDialogProbe;

    // The row field as a count, or none with the message shown.
    std::optional<qint64> read_row_count_();

    std::unique_ptr<Ui::Form_XLPrepDialog> ui;
};

} // namespace quorvan
