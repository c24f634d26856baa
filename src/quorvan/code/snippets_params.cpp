// SPDX-License-Identifier: GPL-3.0-or-later
// One parameter row of the snippet dialog: which editor it shows, its choices and default, and
// its value read back in the parameter's type. Values stay plain data: they become Python only
// as literals, in the snippet helper.
#include "code/snippets.h"

#include "code/ui_form_snippet_param_widget.h"
#include "feedback/alert_box.h"
#include "platform/log_manager.h"

#include <QDateTime>
#include <QDoubleValidator>
#include <QIntValidator>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>

#include <cmath>

namespace quorvan {

using namespace quorvancore;

namespace {

bool is_number(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool is_text(const QVariant& v) {
    return v.typeId() == QMetaType::QString;
}

bool is_missing(const QVariant& v) {
    return !v.isValid() || v.isNull();
}

// Texts equal texts, numbers and booleans equal by value; no conversion between the two.
bool same_value(const QVariant& a, const QVariant& b) {
    if (is_missing(a) || is_missing(b))
        return is_missing(a) && is_missing(b);
    if (is_text(a) && is_text(b))
        return a.toString() == b.toString();
    if (is_number(a) && is_number(b))
        return a.toDouble() == b.toDouble();
    return false;
}

bool is_integral(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

} // namespace

SnippetParamContainer::SnippetParamContainer(QWidget* parent, const SnippetParam& param,
                                             const QStringList& columns,
                                             const QStringList& column_types, int label_width)
    : snippet_param(param), column_list(columns), column_types_list(column_types),
      param_label_width(label_width), ui(std::make_unique<Ui::Form_snippet_param_widget_holder>()) {
    if (column_list.size() != column_types_list.size())
        throw AssertionError(QStringLiteral("Each column needs its type name"));
    ui->setupUi(parent);
    // The row object goes with its row widget.
    setParent(ui->snippet_param_widget);
    try {
        _adjust_visible_state();
        _attach_event_handlers();
        _fill_widget_values();
        _handle_help_and_spacer_status();
    } catch (...) {
        // No row results: its widgets go too.
        setParent(nullptr);
        delete ui->snippet_param_widget;
        throw;
    }
}

SnippetParamContainer::~SnippetParamContainer() = default;

QWidget* SnippetParamContainer::row_widget() const {
    return ui->snippet_param_widget;
}

QLabel& SnippetParamContainer::static_label() {
    // Made on first use, once the application exists.
    static QLabel* label = new QLabel;
    return *label;
}

int SnippetParamContainer::get_text_width(const QString& string) {
    return static_label().fontMetrics().horizontalAdvance(string) + 2 * PARAM_LABEL_INDENT;
}

void SnippetParamContainer::_adjust_visible_state() {
    ui->param_label->setMinimumSize(param_label_width, 0);
    ui->param_label->setMaximumSize(param_label_width, 100);
    ui->param_label->setIndent(PARAM_LABEL_INDENT);
    const SnippetParamTypes t = snippet_param.param_type;
    is_date_time = t == SnippetParamTypes::DATE || t == SnippetParamTypes::DATE_TIME;
    is_combo = !is_date_time && (snippet_param.is_column || t == SnippetParamTypes::BOOL ||
                                 snippet_param.enum_values.has_value());
    is_edit = !is_combo && !is_date_time;
    ui->param_datetime->setVisible(is_date_time);
    ui->param_combo->setVisible(is_combo);
    ui->param_edit->setVisible(is_edit);
    ui->param_add_button->setVisible(snippet_param.is_list);
    ui->param_list_widget->hide();
    ui->param_remove_button->hide();
    if (t == SnippetParamTypes::INT) {
        auto* v = new QIntValidator(ui->param_edit);
        v->setLocale(QLocale::c());
        ui->param_edit->setValidator(v);
    } else if (t == SnippetParamTypes::FLOAT) {
        auto* v = new QDoubleValidator(ui->param_edit);
        v->setLocale(QLocale::c());
        ui->param_edit->setValidator(v);
    } else if (t == SnippetParamTypes::DATE) {
        ui->param_datetime->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        ui->param_datetime->setDate(QDate::currentDate());
    } else if (t == SnippetParamTypes::DATE_TIME) {
        ui->param_datetime->setDisplayFormat(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        ui->param_datetime->setDateTime(QDateTime::currentDateTimeUtc());
    }
}

void SnippetParamContainer::_attach_event_handlers() {
    connect(ui->param_add_button, &QToolButton::clicked, this, &SnippetParamContainer::on_add_);
    connect(ui->param_remove_button, &QToolButton::clicked, this,
            &SnippetParamContainer::on_remove_);
    // Help texts may carry links; only web addresses are opened.
    ui->param_help_label->setOpenExternalLinks(false);
    connect(ui->param_help_label, &QLabel::linkActivated, this, &open_web_link);
    connect(ui->param_label, &QLabel::linkActivated, this, &open_web_link);
}

QString SnippetParamContainer::text_form(const QVariant& value) {
    if (is_missing(value))
        return QString();
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double d = value.toDouble();
        if (std::isnan(d))
            return QStringLiteral("nan");
        if (std::isinf(d))
            return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
        return SnippetHelper::python_literal(d);
    }
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList)
        return SnippetHelper::python_literal(value);
    return value.toString();
}

void SnippetParamContainer::_fill_widget_values() {
    ui->param_label->setText(snippet_param.label_text);
    ui->param_help_label->setText(snippet_param.docs.value_or(QString()));
    if (is_combo) {
        ui->param_combo->clear();
        ui->param_combo->addItem(QString(), QVariant());
        if (snippet_param.enum_values) {
            for (const QVariantMap& entry : *snippet_param.enum_values) {
                if (!entry.contains(QStringLiteral("value")))
                    throw KeyError(QStringLiteral("value"));
                const QVariant v = entry.value(QStringLiteral("value"));
                ui->param_combo->addItem(text_form(v), v);
            }
        } else if (snippet_param.is_column) {
            for (qsizetype i = 0; i < column_list.size(); ++i)
                if (_include_column(column_types_list.at(i)))
                    ui->param_combo->addItem(column_list.at(i), column_list.at(i));
        } else if (snippet_param.param_type == SnippetParamTypes::BOOL) {
            ui->param_combo->addItem(QStringLiteral("True"), true);
            ui->param_combo->addItem(QStringLiteral("False"), false);
        }
        if (!is_missing(snippet_param.default_value)) {
            const int n = ui->param_combo->count();
            for (int i = 0; i < n; ++i)
                if (same_value(ui->param_combo->itemData(i), snippet_param.default_value)) {
                    ui->param_combo->setCurrentIndex(i);
                    break;
                }
        }
    } else if (is_edit && !is_missing(snippet_param.default_value)) {
        ui->param_edit->setText(text_form(snippet_param.default_value));
    }
}

bool SnippetParamContainer::_include_column(const QString& type) const {
    const QString kind = snippet_param.actual_column_type;
    if (kind.isEmpty())
        return true;
    if (kind.startsWith(QLatin1String("num")))
        return type.startsWith(QLatin1String("float")) || type.startsWith(QLatin1String("int"));
    for (const char* word : {"int", "bool", "date"})
        if (kind.startsWith(QLatin1String(word)))
            return type.startsWith(QLatin1String(word));
    if (kind == QLatin1String("text"))
        return type.startsWith(QLatin1String("object"));
    return true;
}

void SnippetParamContainer::_handle_help_and_spacer_status() {
    const bool help = ui->param_list_widget->count() == 0 && snippet_param.docs.has_value();
    ui->param_help_label->setVisible(help);
    ui->right_spacer_widget->setVisible(!help);
}

QVariant SnippetParamContainer::_convert_type(const QVariant& val) const {
    if (is_missing(val))
        return {};
    if (is_text(val) && val.toString().isEmpty())
        return {};
    switch (snippet_param.param_type) {
    case SnippetParamTypes::STR:
        // Plain text: it reaches the snippet as a value, never spliced into code.
        return text_form(val);
    case SnippetParamTypes::INT: {
        if (val.typeId() == QMetaType::Bool)
            return qlonglong(val.toBool() ? 1 : 0);
        if (is_integral(val))
            return val.toLongLong();
        if (val.typeId() == QMetaType::Double || val.typeId() == QMetaType::Float) {
            const double d = val.toDouble();
            if (!std::isfinite(d))
                throw ValueError(QStringLiteral("cannot convert ") + text_form(val) +
                                 QStringLiteral(" to an integer"));
            return qlonglong(std::trunc(d));
        }
        static const QRegularExpression digits(QStringLiteral(R"(^\s*([+-]?\d+(?:_\d+)*)\s*$)"));
        const QRegularExpressionMatch m = digits.match(val.toString());
        bool ok = false;
        const qlonglong n =
            m.hasMatch() ? m.captured(1).remove(QLatin1Char('_')).toLongLong(&ok) : 0;
        if (!ok)
            throw ValueError(QStringLiteral("invalid literal for int() with base 10: '") +
                             val.toString() + QLatin1Char('\''));
        return n;
    }
    case SnippetParamTypes::FLOAT: {
        if (is_number(val))
            return val.toDouble();
        static const QRegularExpression number(
            QStringLiteral(
                R"(^\s*([+-]?(?:(?:\d+(?:_\d+)*(?:\.(?:\d+(?:_\d+)*)?)?|\.\d+(?:_\d+)*)(?:[eE][+-]?\d+(?:_\d+)*)?|inf|infinity|nan))\s*$)"),
            QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = number.match(val.toString());
        bool ok = false;
        double d = 0;
        if (m.hasMatch()) {
            QString t = m.captured(1).remove(QLatin1Char('_')).toLower();
            const bool negative = t.startsWith(QLatin1Char('-'));
            const QString bare =
                t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+')) ? t.mid(1) : t;
            if (bare == QLatin1String("inf") || bare == QLatin1String("infinity")) {
                d = negative ? -qInf() : qInf();
                ok = true;
            } else if (bare == QLatin1String("nan")) {
                d = qQNaN();
                ok = true;
            } else {
                d = QLocale::c().toDouble(t, &ok);
            }
        }
        if (!ok)
            throw ValueError(QStringLiteral("could not convert string to float: '") +
                             val.toString() + QLatin1Char('\''));
        return d;
    }
    case SnippetParamTypes::BOOL:
        return text_form(val).toLower() == QLatin1String("true");
    default:
        return val;
    }
}

QVariant SnippetParamContainer::get_current_value(bool remove_current_value,
                                                  bool ignore_list_items) {
    try {
        QVariant value;
        if (is_date_time) {
            value = ui->param_datetime->text();
        } else if (is_combo) {
            value = _convert_type(ui->param_combo->currentData(Qt::UserRole));
            if (remove_current_value)
                ui->param_combo->setCurrentIndex(0);
        } else if (is_edit) {
            value = _convert_type(ui->param_edit->text());
            if (remove_current_value)
                ui->param_edit->clear();
        } else {
            throw SystemError(QStringLiteral("Could not fetch param value"));
        }
        if (ignore_list_items || !snippet_param.is_list)
            return value;
        QVariantList items;
        for (int i = 0; i < ui->param_list_widget->count(); ++i)
            items << ui->param_list_widget->item(i)->data(Qt::UserRole);
        if (items.isEmpty() && !is_missing(value))
            items << value;
        return items;
    } catch (const std::exception&) {
        QVNDialog::logger().error(QStringLiteral("Could not get value for snippet param ") +
                                      snippet_param.name,
                                  {.exc_info = true});
        return {};
    }
}

void SnippetParamContainer::on_add_() {
    const QVariant value = get_current_value(true, true);
    if (is_missing(value)) {
        AlertBox(ui->snippet_param_widget)
            .error(QStringLiteral("Please enter value for '") + snippet_param.name_for_users +
                       QStringLiteral("' to add to the list"),
                   {.user_error = true});
        return;
    }
    // The entry keeps the converted value, so an integer list reads back integers.
    auto* item = new QListWidgetItem(text_form(value));
    item->setData(Qt::UserRole, value);
    ui->param_list_widget->addItem(item);
    ui->param_list_widget->show();
    ui->param_remove_button->show();
    ui->param_help_label->hide();
    ui->right_spacer_widget->show();
}

void SnippetParamContainer::on_remove_() {
    const QList<QListWidgetItem*> chosen = ui->param_list_widget->selectedItems();
    if (chosen.isEmpty()) {
        AlertBox(ui->snippet_param_widget)
            .error(QStringLiteral("Please select items to remove from the list of '") +
                       snippet_param.name_for_users + QLatin1Char('\''),
                   {.user_error = true});
        return;
    }
    for (QListWidgetItem* item : chosen)
        delete item;
    if (ui->param_list_widget->count() == 0) {
        ui->param_list_widget->hide();
        ui->param_remove_button->hide();
        _handle_help_and_spacer_status();
    }
}

} // namespace quorvan
