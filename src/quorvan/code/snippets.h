// SPDX-License-Identifier: GPL-3.0-or-later
// The snippet dialog: the system's and the user's snippets in a tree, the chosen one's code and
// parameters, and the chosen snippet with its values as one code step of the worksheet.
#pragma once

#include "widgets/common_widgets_dialog.h"

#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

class QLineEdit;
class QStandardItemModel;
namespace Ui {
class Form_SnippetsDialog;
}
namespace quorvancore {
class Step;
}

namespace quorvan {

class WorksheetPage;

class SnippetDialog : public QVNDialog {
    Q_OBJECT

public:
    // One parameter of a snippet's function, after the frame `df`.
    struct SnippetParam {
        QString name;
        QString type = {}; // the annotation's text: "str", "int", "float", "bool" or empty
        std::optional<QVariant> default_value = {};
        bool optional() const { return default_value.has_value(); }
    };

    // The tree lists the system and user snippet folders; nothing is selected and OK is off.
    SnippetDialog(QWidget* parent, WorksheetPage* parent_worksheet_page);
    ~SnippetDialog() override;

    // None, after logging why, when no snippet is selected; otherwise a RUN_CODE step with the
    // snippet's path, its code as Base64 text and the parameter values.
    std::shared_ptr<quorvancore::Step> get_current_snippet_as_step();
    QString get_snippet_code() const;
    // Each parameter's name and its current value (none when left empty).
    QVariantMap get_snippet_params() const;
    // The snippet's path with the home folder written as "~", so it reads the same elsewhere.
    static QString get_snippet_sharing_friendly_path(const QString& snippet_path);
    // The parameters of a snippet file's last function. Throws SystemError when the file cannot
    // be read or is not Python.
    static QList<SnippetParam> read_snippet_params(const QString& snippet_path);

    // Selects the snippet of that tree row (a category row selects nothing).
    void _on_snippet_clicked(const QModelIndex& index);
    // Accepts only when every mandatory parameter has a value.
    void _on_ok();
    void _on_search(const QString& text);

    QPointer<WorksheetPage> parent_worksheet_page;
    std::optional<QString> selected_snippet;
    QList<SnippetParam> snippet_params;
    QList<QLineEdit*> snippet_param_edits;

private:
    friend struct SnippetDialogProbe;

    void _fill_tree();
    void _set_ok_button_enabled(bool enabled);
    void _prepare_snippet_details();
    std::unique_ptr<QStandardItemModel> tree_model_;

    std::unique_ptr<Ui::Form_SnippetsDialog> ui;
};

} // namespace quorvan
