// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs_join.h"

#include "dialogs/ui_form_joindialog.h"
#include "feedback/icon_store.h"
#include "feedback/link_opener.h"
#include "platform/log_manager.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/ws/ws.h"

#include <QPixmap>

namespace quorvan {

namespace {

// Collects the two key columns, the right worksheet and the join options, and explains which data
// of the right worksheet will be used. The constructor fills the left columns and the worksheet
// choices from the list of worksheet managers. Choosing a right worksheet rebuilds its column list
// and the note; choosing a left column selects the same column on the right if it is there. Real
// choices carry their name as item data while placeholders carry none, and the getters tell the
// two apart by that.
QPixmap picture(const QString& resource) {
    return QPixmap(resource).scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Goes by the item's data and not its text: "Please Select" is added without data, so it gives no
// value. Entries added without data elsewhere in this dialog would count as unchosen too.
std::optional<QString> data_of(const QComboBox* combo) {
    const QVariant data = combo->currentData();
    if (!data.isValid() || data.isNull())
        return std::nullopt;
    return data.toString();
}

// A worksheet without a data frame yields no columns, which leaves just the placeholder in the
// combo.
QStringList columns_of(const quorvancore::DataFramePtr& df) {
    return df ? df->columns() : QStringList();
}

} // namespace

JoinDialog::JoinDialog(QWidget* parent, const QString& tab_name_,
                       const QList<quorvancore::WorksheetManagerPtr>& wsm_list_,
                       const std::optional<QString>& selected_col_name)
    : QVNDialog(parent), open_url([](const QUrl& url) { open_link(url); }),
      ui(std::make_unique<Ui::Form_join_dialog>()) {
    // Checked before anything else, since the loops here and in on_right_worksheet_changed_ use
    // each manager without a null test.
    for (const quorvancore::WorksheetManagerPtr& wsm : wsm_list_)
        if (!wsm)
            throw quorvancore::TypeError(QStringLiteral("wsm_list holds no worksheet manager"));
    ui->setupUi(this);
    setWindowIcon(icons().join_icon());
    wsm_list = wsm_list_;
    tab_name = tab_name_;
    // The shortened name is for labels and notes only. Worksheets are compared by the full tab
    // name, so two long names with the same first 20 characters stay distinct.
    tab_name_to_display = display_name(tab_name);
    setWindowTitle(QStringLiteral("Join ") + tab_name_to_display +
                   QStringLiteral(" with another worksheet"));
    ui->left_ws_img_label->setPixmap(picture(QStringLiteral(":/rc/img/other/table.png")));
    ui->right_ws_img_label->setPixmap(picture(QStringLiteral(":/rc/img/other/table.png")));
    ui->join_technique_img_label->setPixmap(picture(QStringLiteral(":/rc/img/toolbar/join.png")));
    ui->left_ws_label->setText(tab_name_to_display);
    ui->left_col_combo->clear();
    ui->left_col_combo->addItem(PLEASE_SELECT);
    ui->right_ws_combo->clear();
    ui->right_ws_combo->addItem(PLEASE_SELECT);
    left_wsm_is_on_node = false;
    for (const quorvancore::WorksheetManagerPtr& wsm : wsm_list) {
        // The manager with the dialog's own tab name supplies the left columns; the others become
        // choices for the right side. Thus a worksheet can't be picked as its own partner.
        if (wsm->tab_name() == tab_name) {
            if (wsm->node())
                left_wsm_is_on_node = true;
            // The name is passed twice, as text and as data; without the data, left_column() would
            // treat the column as not chosen.
            for (const QString& column : columns_of(wsm->ws()->df()))
                ui->left_col_combo->addItem(column, column);
        } else {
            ui->right_ws_combo->addItem(wsm->tab_name(), wsm->tab_name());
        }
    }
    // The signals are connected after the combos are filled, so filling them doesn't run the
    // handlers.
    connect(ui->left_col_combo, &QComboBox::currentTextChanged, this,
            &JoinDialog::on_left_column_changed_);
    connect(ui->right_ws_combo, &QComboBox::currentTextChanged, this,
            &JoinDialog::on_right_worksheet_changed_);
    connect(ui->help_button, &QToolButton::clicked, this, &JoinDialog::_on_help_button);
    // Runs after the connection, so a preset column goes through on_left_column_changed_ just like
    // a choice by the user.
    if (selected_col_name)
        ui->left_col_combo->setCurrentText(*selected_col_name);
    connect(ui->advanced_button, &QToolButton::clicked, this, &JoinDialog::_on_advanced_button);
    ui->advanced_options_widget->hide();
    ui->notes_widget->hide();
    ui->notes_label->setText(QString());
    change_font_size(ui->advanced_button, {.increment_size = 1});
    adjustSize();
}

JoinDialog::~JoinDialog() = default;

QString JoinDialog::display_name(const QString& name) {
    return name.size() >= 20 ? name.left(20) + QStringLiteral("..") : name;
}

// The arrow direction is the state itself, as no flag is stored.
bool JoinDialog::advanced_options_on() const {
    return ui->advanced_button->arrowType() == Qt::DownArrow;
}

QString JoinDialog::join_technique() const {
    QString text = ui->join_technique_combo->currentText().toLower();
    // Keeps what stands before the first bracket, in lower case: an entry such as "Left (all
    // rows)" becomes "left". The trim removes the space that stood before the bracket.
    const qsizetype bracket = text.indexOf(QLatin1Char('('));
    if (bracket >= 0)
        text = text.left(bracket);
    return text.trimmed();
}

std::optional<QString> JoinDialog::left_column() const {
    return data_of(ui->left_col_combo);
}

std::optional<QString> JoinDialog::right_column() const {
    return data_of(ui->right_col_combo);
}

std::optional<QString> JoinDialog::right_tab_name() const {
    return data_of(ui->right_ws_combo);
}

QString JoinDialog::suffix() const {
    return ui->suffix_edit->text();
}

bool JoinDialog::add_summary() const {
    return ui->add_summary_check->isChecked();
}

void JoinDialog::_on_advanced_button() {
    // The arrow is turned first because the next line reads the new state from it.
    ui->advanced_button->setArrowType(advanced_options_on() ? Qt::RightArrow : Qt::DownArrow);
    ui->advanced_options_widget->setVisible(advanced_options_on());
    adjustSize();
}

void JoinDialog::_on_help_button() {
    const QString msg = ui->help_button->toolTip() +
                        QStringLiteral("\n\nWould you like to view the help page to learn more? ");
    const std::optional<QMessageBox::StandardButton> answer =
        alert_box.question(msg, {.title = QStringLiteral("Join Help"),
                                 .buttons = AlertBox::Yes | AlertBox::No,
                                 .default_button = AlertBox::Yes});
    // A missing answer compares unequal to Yes, so it opens nothing. The second test is needed
    // because open_url can be replaced, and calling an empty std::function throws.
    if (answer == AlertBox::Yes && open_url)
        open_url(QUrl(JOIN_HELP_URL));
}

void JoinDialog::on_left_column_changed_() {
    const QVariant left = ui->left_col_combo->currentData();
    for (int i = 0; i < ui->right_col_combo->count(); ++i) {
        // Compares data, so the left placeholder, which has none, matches the right placeholder
        // and resets that side too. If no entry matches, the right choice stays as it was.
        if (ui->right_col_combo->itemData(i) == left) {
            ui->right_col_combo->setCurrentIndex(i);
            return;
        }
    }
}

void JoinDialog::on_right_worksheet_changed_() {
    // The old columns belong to the earlier worksheet and go first, so right_column() can't return
    // a column that the new worksheet lacks.
    ui->right_col_combo->clear();
    ui->right_col_combo->addItem(PLEASE_SELECT);
    ui->notes_label->setText(QString());
    const std::optional<QString> right = right_tab_name();
    if (!right) {
        ui->notes_widget->hide();
        return;
    }
    for (const quorvancore::WorksheetManagerPtr& wsm : wsm_list) {
        if (wsm->tab_name() != *right)
            continue;
        const QString name = display_name(wsm->tab_name());
        const quorvancore::WorksheetPtr ws = wsm->ws();
        // A single step counts as unchanged; changes begin with the second.
        const bool has_changes = ws->step_list().size() > 1;
        const QString unsaved = QStringLiteral("Please note: \n") + name +
                                QStringLiteral(" has changes made but not saved.\nThe original "
                                               "data will be used for the join.\n");
        const QString help = QStringLiteral("Please click the help button to learn more.");
        // With the left worksheet on a node, an earlier export takes precedence over the unsaved
        // changes, because the exported data is what the join will use. Without a node the export
        // isn't considered, and the note depends on the changes alone.
        if (left_wsm_is_on_node) {
            if (ws->export_data_step) {
                ui->notes_label->setText(QStringLiteral("The last data export location of ") +
                                         name + QStringLiteral(" will be used for the join.\n") +
                                         help);
                ui->notes_widget->show();
            } else if (has_changes) {
                ui->notes_label->setText(
                    unsaved +
                    QStringLiteral("If you prefer your changes to take effect, please export "
                                   "data for ") +
                    name + QStringLiteral(" before you join.\n") + help);
                ui->notes_widget->show();
            } else {
                ui->notes_label->setText(QString());
                ui->notes_widget->hide();
            }
        } else if (has_changes) {
            ui->notes_label->setText(
                unsaved +
                QStringLiteral("Please use Worker data locations for more flexible "
                               "joins.\n") +
                help);
            ui->notes_widget->show();
        } else {
            // Nothing to say: an area left over from an earlier choice would show an empty box.
            ui->notes_widget->hide();
        }
        QStringList columns;
        // The columns come from the original data, in line with the note that unsaved changes
        // don't count. The current data frame stands in only when there is no original, and that
        // case is logged.
        if (quorvancore::DataFramePtr original = ws->original_df()) {
            columns = original->columns();
        } else {
            logger().warning(QStringLiteral("Joining to a ws in UI and original_df is None?"));
            columns = columns_of(ws->df());
        }
        for (const QString& column : columns) {
            ui->right_col_combo->addItem(column, column);
            // The counterpart of on_left_column_changed_, for when the left column was chosen
            // first: with "id" on the left, a right worksheet with id and total starts on id.
            if (ui->left_col_combo->currentText() == column)
                ui->right_col_combo->setCurrentText(column);
        }
    }
    // The note may have appeared, gone or changed its length, so the dialog is fitted to its
    // contents again.
    adjustSize();
}

} // namespace quorvan
