// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/step_form_dialog.h"

#include "feedback/icon_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>

namespace quorvan {

using quorvancore::Step;
using quorvancore::StepParam;
using quorvancore::StepParams;
using quorvancore::StepType;
namespace step_table = quorvancore::step_table;

namespace {

// Builds an input form from a step type's declaration and turns the filled form into a Step. The
// constructor makes one editor per parameter of an editable kind and keeps each with its
// declaration in rows_. Edits that can add or remove a value call validate_, which sets the OK
// button. value_of_ is the one place where a widget becomes a value, with an invalid QVariant for
// "nothing given"; validate_ and step() both use it, so the check and the built step agree.
// Defaults are declared as JSON text and parsed on the way into the editors.
QVariant default_of(const step_table::Param& param) {
    if (!*param.default_json)
        return {};
    // QJsonDocument reads only an array or object at top level, so the bare default is wrapped: 5
    // becomes [5], and its first element is 5 again. Text that does not parse gives an invalid
    // value, like no default.
    return QJsonDocument::fromJson(QByteArray("[") + param.default_json + "]")
        .array()
        .first()
        .toVariant();
}

} // namespace

bool StepFormDialog::can_edit_(const char* kind) {
    // make_editor_ has its own branches for column, columns, integer and boolean; the other kinds
    // here, and any added without a branch, get a line edit.
    static const QList<QByteArray> kinds = {"column",  "columns", "text",   "expression", "integer",
                                            "boolean", "value",   "choice", "code"};
    return kinds.contains(QByteArray(kind));
}

std::optional<QIcon> StepFormDialog::declared_icon(StepType step_type) {
    const QLatin1String icon(step_type.decl().icon);
    // A resource path is taken as it is, without a check that it exists; other names must match a
    // catalogue entry exactly.
    if (icon.startsWith(QLatin1String(":/")))
        return QIcon(QString(icon));
    for (const IconEntry& entry : IconStore::catalogue())
        if (icon == QLatin1String(entry.name))
            return entry.read(icons());
    return std::nullopt;
}

bool StepFormDialog::can_ask(StepType step_type) {
    const step_table::Type& decl = step_type.decl();
    // Only required parameters count. An optional one of another kind is left out of the form, and
    // a type without parameters can be asked.
    for (int i = 0; i < decl.param_count; ++i)
        if (decl.params[i].required && !can_edit_(decl.params[i].kind))
            return false;
    return true;
}

StepFormDialog::StepFormDialog(QWidget* parent, StepType step_type, const QStringList& columns,
                               const QStringList& selected)
    : QVNDialog(parent), step_type_(step_type), columns_(columns), selected_(selected) {
    const step_table::Type& decl = step_type.decl();
    setObjectName(QStringLiteral("StepFormDialog"));
    setWindowTitle(QString::fromUtf8(decl.label));
    auto* layout = new QVBoxLayout(this);
    form_ = new QFormLayout;
    form_->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    layout->addLayout(form_);
    for (int i = 0; i < decl.param_count; ++i) {
        const step_table::Param& param = decl.params[i];
        if (!can_edit_(param.kind))
            continue;
        QWidget* editor = make_editor_(param);
        editor->setObjectName(QStringLiteral("param_") + QLatin1String(param.name));
        const QString label =
            QString::fromUtf8(param.label) + (param.required ? QStringLiteral(" *") : QString());
        form_->addRow(label, editor);
        // The row keeps a pointer into the declaration, which therefore has to outlive the dialog.
        rows_ << Row{&param, editor};
    }
    auto* note = new QLabel(QStringLiteral("* required"), this);
    note->setEnabled(false);
    layout->addWidget(note);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons_);
    setMinimumWidth(420);
    // Sets the first state of OK, and has to come after buttons_ is created because validate_ uses
    // it.
    validate_();
}

// Each branch fills its editor before connecting the signal. Otherwise the filling would call
// validate_ while buttons_ is still null.
QWidget* StepFormDialog::make_editor_(const step_table::Param& param) {
    const QByteArray kind(param.kind);
    const QVariant fallback = default_of(param);
    if (kind == "column") {
        auto* combo = new QComboBox(this);
        combo->addItems(columns_);
        // With nothing selected, or a selected column missing from columns_, the index is -1.
        // value_of_ reads that as no value, so a required column keeps OK disabled.
        combo->setCurrentIndex(selected_.isEmpty() ? -1 : columns_.indexOf(selected_.first()));
        fix_dark_mode(combo);
        connect(combo, &QComboBox::currentIndexChanged, this, &StepFormDialog::validate_);
        return combo;
    }
    if (kind == "columns") {
        auto* list = new QListWidget(this);
        for (const QString& c : columns_) {
            auto* item = new QListWidgetItem(c, list);
            item->setCheckState(selected_.contains(c) ? Qt::Checked : Qt::Unchecked);
        }
        list->setMaximumHeight(160);
        connect(list, &QListWidget::itemChanged, this, &StepFormDialog::validate_);
        return list;
    }
    // No signal is connected, since a spin box holds a number at all times, 0 without a default,
    // and cannot make the form incomplete. The check box below is the same.
    if (kind == "integer") {
        auto* spin = new QSpinBox(this);
        spin->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        spin->setValue(fallback.isValid() ? fallback.toInt() : 0);
        return spin;
    }
    if (kind == "boolean") {
        auto* check = new QCheckBox(this);
        check->setChecked(fallback.toBool());
        return check;
    }
    auto* edit = new QLineEdit(this);
    if (fallback.isValid())
        edit->setText(fallback.toString());
    connect(edit, &QLineEdit::textChanged, this, &StepFormDialog::validate_);
    return edit;
}

// The widget's class decides, not the declared kind. The cast at the end relies on make_editor_
// using nothing but line edits beyond the four classes tested first.
QVariant StepFormDialog::value_of_(const Row& row) const {
    if (auto* combo = qobject_cast<QComboBox*>(row.editor))
        return combo->currentIndex() < 0 ? QVariant() : QVariant(combo->currentText());
    if (auto* list = qobject_cast<QListWidget*>(row.editor)) {
        QStringList picked;
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->checkState() == Qt::Checked)
                picked << list->item(i)->text();
        return picked.isEmpty() ? QVariant() : QVariant(picked);
    }
    if (auto* spin = qobject_cast<QSpinBox*>(row.editor))
        return qint64(spin->value());
    if (auto* check = qobject_cast<QCheckBox*>(row.editor))
        return check->isChecked();
    const QString text = static_cast<QLineEdit*>(row.editor)->text();
    // An empty text counts as not given, so the form cannot pass an empty string as a value.
    if (text.isEmpty())
        return {};
    // Code travels in steps as Base64 of its text.
    return QByteArray(row.param->kind) == "code" ? QVariant(Step::encode_code(text))
                                                 : QVariant(text);
}

void StepFormDialog::validate_() {
    // A required parameter the form cannot ask has no row, so the loop would miss it; can_ask
    // covers that case.
    bool complete = can_ask(step_type_);
    for (const Row& row : rows_)
        if (row.param->required && !value_of_(row).isValid())
            complete = false;
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(complete);
}

quorvancore::StepPtr StepFormDialog::step() const {
    StepParams params;
    for (const Row& row : rows_) {
        const QVariant v = value_of_(row);
        // Parameters without a value are left out of the step altogether. The name is dereferenced
        // unchecked, so every declared name must be one StepParam knows.
        if (v.isValid())
            params[*StepParam::from_str(QString::fromLatin1(row.param->name))] = v;
    }
    return std::make_shared<Step>(step_type_, std::move(params));
}

} // namespace quorvan
