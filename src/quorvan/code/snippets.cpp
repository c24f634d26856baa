// SPDX-License-Identifier: GPL-3.0-or-later
// The snippet dialog. A snippet is a Python file whose last function takes the frame `df` and
// named parameters; the file is only parsed here, never run.
#include "code/snippets.h"

#include "code/ui_form_snippets_dialog.h"
#include "feedback/icon_store.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/core/util.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "worksheet/worksheet_page.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardItemModel>

namespace quorvan {

namespace {

const QString PYTHON = QStringLiteral("/usr/bin/python3");
constexpr int PARSE_WAIT_MSEC = 10000;
constexpr int PATH_ROLE = Qt::UserRole + 1;
constexpr int MAX_MISSING_LISTED = 3;

// Reads the last function's parameters (after df) with ast, from standard input.
constexpr char READ_PARAMS[] = R"PY(
import ast, json, sys
try:
    tree = ast.parse(sys.stdin.read())
except SyntaxError as e:
    print(json.dumps({"error": str(e)})); sys.exit(0)
funcs = [n for n in tree.body if isinstance(n, ast.FunctionDef)]
if not funcs:
    print(json.dumps({"error": "no function"})); sys.exit(0)
f = funcs[-1]
args = f.args.args
defaults = [None] * (len(args) - len(f.args.defaults)) + list(f.args.defaults)
out = []
for a, d in zip(args, defaults):
    if a.arg == "df":
        continue
    p = {"name": a.arg, "type": ast.unparse(a.annotation) if a.annotation else ""}
    if d is not None:
        try:
            v = ast.literal_eval(d)
            if v is None or isinstance(v, (str, int, float, bool)):
                p["default"] = v
        except ValueError:
            pass
    out.append(p)
print(json.dumps({"params": out, "doc": ast.get_docstring(f) or ""}))
)PY";

QJsonObject parse_snippet(const QString& snippet_path) {
    QFile file(snippet_path);
    if (!file.open(QIODevice::ReadOnly))
        throw quorvancore::SystemError(QStringLiteral("Could not read snippet ") + snippet_path +
                                       QStringLiteral(": ") + file.errorString());
    const QByteArray code = file.readAll();
    QProcess python;
    python.setProgram(PYTHON);
    // Isolated: no user site, no environment variables, no current folder on the path.
    python.setArguments({QStringLiteral("-I"), QStringLiteral("-S"), QStringLiteral("-c"),
                         QString::fromUtf8(READ_PARAMS)});
    python.start();
    if (!python.waitForStarted(PARSE_WAIT_MSEC))
        throw quorvancore::SystemError(QStringLiteral("Could not start ") + PYTHON +
                                       QStringLiteral(" to read the snippet"));
    python.write(code);
    python.closeWriteChannel();
    if (!python.waitForFinished(PARSE_WAIT_MSEC)) {
        python.kill();
        python.waitForFinished(1000);
        throw quorvancore::TimeoutError(QStringLiteral("Reading the snippet took too long"));
    }
    const QJsonDocument doc = QJsonDocument::fromJson(python.readAllStandardOutput());
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0 || !doc.isObject())
        throw quorvancore::SystemError(QStringLiteral("Could not read snippet ") + snippet_path);
    if (doc.object().contains(QStringLiteral("error")))
        throw quorvancore::SystemError(QStringLiteral("Snippet ") +
                                       QFileInfo(snippet_path).fileName() +
                                       QStringLiteral(" is not a Python function: ") +
                                       doc.object().value(QStringLiteral("error")).toString());
    return doc.object();
}

// The typed text as the parameter's value; none when empty.
QVariant value_of(const SnippetDialog::SnippetParam& param, const QString& text) {
    if (text.isEmpty())
        return QVariant();
    bool ok = true;
    QVariant out;
    if (param.type == QLatin1String("int"))
        out = text.trimmed().toLongLong(&ok);
    else if (param.type == QLatin1String("float"))
        out = text.trimmed().toDouble(&ok);
    else if (param.type == QLatin1String("bool"))
        out = text.trimmed().toLower() == QLatin1String("true");
    else
        out = text;
    if (!ok)
        throw quorvancore::ValueError(QStringLiteral("Parameter ") + param.name +
                                      QStringLiteral(" needs a ") + param.type +
                                      QStringLiteral(" value, not ") + text);
    return out;
}

QString text_of(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return QString();
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (value.typeId() == QMetaType::Double)
        return quorvancore::Cell::float_text(value.toDouble());
    return value.toString();
}

} // namespace

SnippetDialog::SnippetDialog(QWidget* parent, WorksheetPage* parent_worksheet_page_)
    : QVNDialog(parent), parent_worksheet_page(parent_worksheet_page_),
      tree_model_(std::make_unique<QStandardItemModel>()),
      ui(std::make_unique<Ui::Form_SnippetsDialog>()) {
    ui->setupUi(this);
    // Test runs, customising and new snippets come with the full browser.
    ui->test_table_view->hide();
    ui->snippet_groupbox->hide();
    ui->code_container_groupbox->hide();
    ui->snippet_actions_widget->hide();
    ui->new_snippet_button->hide();
    ui->view_code_button->setChecked(true);
    ui->view_code_button->setArrowType(Qt::DownArrow);
    connect(ui->view_code_button, &QToolButton::toggled, this, [this](bool shown) {
        ui->code_edit->setVisible(shown);
        ui->view_code_button->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
    });
    _fill_tree();
    ui->snippets_tree->setModel(tree_model_.get());
    ui->snippets_tree->expandAll();
    connect(ui->snippets_tree, &QTreeView::clicked, this, &SnippetDialog::_on_snippet_clicked);
    connect(ui->search_edit, &QLineEdit::textChanged, this, &SnippetDialog::_on_search);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &SnippetDialog::_on_ok);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    _set_ok_button_enabled(false);
}

SnippetDialog::~SnippetDialog() = default;

void SnippetDialog::_fill_tree() {
    tree_model_->setHorizontalHeaderLabels({QStringLiteral("Snippet")});
    const QList<std::pair<QString, QString>> folders = {
        {QStringLiteral("System"), shared::AppDef::SYSTEM_SNIPPET_PATH()},
        {QStringLiteral("User"), shared::AppDef::USER_SNIPPET_PATH()}};
    for (const auto& [category, folder] : folders) {
        QStringList files;
        QDirIterator it(folder, {QStringLiteral("*.py")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        if (files.isEmpty())
            continue;
        files.sort();
        auto* group = new QStandardItem(icons().folder_mini_icon(), category);
        group->setEditable(false);
        for (const QString& path : files) {
            auto* item =
                new QStandardItem(icons().snippets_icon(), QFileInfo(path).completeBaseName());
            item->setEditable(false);
            item->setData(path, PATH_ROLE);
            group->appendRow(item);
        }
        tree_model_->appendRow(group);
    }
}

void SnippetDialog::_set_ok_button_enabled(bool enabled) {
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(enabled);
}

void SnippetDialog::_on_search(const QString& text) {
    for (int g = 0; g < tree_model_->rowCount(); ++g) {
        QStandardItem* group = tree_model_->item(g);
        for (int r = 0; r < group->rowCount(); ++r)
            ui->snippets_tree->setRowHidden(
                r, group->index(), !group->child(r)->text().contains(text, Qt::CaseInsensitive));
    }
}

void SnippetDialog::_on_snippet_clicked(const QModelIndex& index) {
    const QString path = index.data(PATH_ROLE).toString();
    if (path.isEmpty())
        return;
    QList<SnippetParam> params;
    QString doc;
    try {
        params = read_snippet_params(path);
        doc = parse_snippet(path).value(QStringLiteral("doc")).toString();
    } catch (const quorvancore::Error& e) {
        alert_box.error(e.text, {.user_error = true});
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    selected_snippet = path;
    snippet_params = params;
    ui->code_edit->setPlainText(QString::fromUtf8(file.readAll()));
    _prepare_snippet_details();
    if (!doc.isEmpty())
        ui->snippet_details_label->setText(ui->snippet_details_label->text() +
                                           QStringLiteral("<br>") + doc.toHtmlEscaped());
    ui->snippet_groupbox->show();
    ui->code_container_groupbox->show();
    // Room for the parameter rows: the browser, the details and the code share the height.
    const int third = ui->splitter->height() / 3;
    ui->splitter->setSizes({third, third, third});
    _set_ok_button_enabled(true);
}

void SnippetDialog::_prepare_snippet_details() {
    while (QLayoutItem* item = ui->all_params_widget_vl->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    snippet_param_edits.clear();
    ui->snippet_details_label->setText(
        QStringLiteral("<b>") + QFileInfo(*selected_snippet).completeBaseName().toHtmlEscaped() +
        QStringLiteral("</b>"));
    auto* rows = new QWidget(ui->all_params_widget);
    auto* form = new QFormLayout(rows);
    for (const SnippetParam& param : snippet_params) {
        auto* edit = new QLineEdit(rows);
        edit->setObjectName(QStringLiteral("param_") + param.name);
        QString initial = param.default_value ? text_of(*param.default_value) : QString();
        // JSON gives a whole float default as an integer; a float parameter shows it as one.
        if (param.type == QLatin1String("float") && param.default_value &&
            param.default_value->canConvert<double>() && !initial.isEmpty())
            initial = quorvancore::Cell::float_text(param.default_value->toDouble());
        edit->setText(initial);
        edit->setPlaceholderText(param.optional() ? QStringLiteral("optional")
                                                  : QStringLiteral("required"));
        form->addRow(param.name, edit);
        snippet_param_edits << edit;
    }
    ui->all_params_widget_vl->addWidget(rows);
}

QList<SnippetDialog::SnippetParam> SnippetDialog::read_snippet_params(const QString& snippet_path) {
    QList<SnippetParam> out;
    for (const QJsonValue& v :
         parse_snippet(snippet_path).value(QStringLiteral("params")).toArray()) {
        const QJsonObject o = v.toObject();
        SnippetParam p{.name = o.value(QStringLiteral("name")).toString(),
                       .type = o.value(QStringLiteral("type")).toString()};
        if (o.contains(QStringLiteral("default")))
            p.default_value = o.value(QStringLiteral("default")).toVariant();
        out << p;
    }
    return out;
}

QString SnippetDialog::get_snippet_code() const {
    return ui->code_edit->toPlainText();
}

QVariantMap SnippetDialog::get_snippet_params() const {
    QVariantMap out;
    for (qsizetype i = 0; i < snippet_params.size(); ++i)
        out.insert(snippet_params[i].name,
                   value_of(snippet_params[i], snippet_param_edits.value(i)->text()));
    return out;
}

QString SnippetDialog::get_snippet_sharing_friendly_path(const QString& snippet_path) {
    const QString home = QDir::homePath();
    const QString clean = QDir::cleanPath(snippet_path);
    if (clean == home || clean.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + clean.mid(home.size());
    return clean;
}

std::shared_ptr<quorvancore::Step> SnippetDialog::get_current_snippet_as_step() {
    if (!selected_snippet) {
        logger().error(
            QStringLiteral("Cannot get selected snippet as step since no selected snippet found"));
        return nullptr;
    }
    using quorvancore::StepParam;
    return std::make_shared<quorvancore::Step>(
        quorvancore::StepType::RUN_CODE,
        quorvancore::StepParams{
            {StepParam::SNIPPET_PATH, get_snippet_sharing_friendly_path(*selected_snippet)},
            {StepParam::CODE_BLOCK, quorvancore::Step::encode_code(get_snippet_code())},
            {StepParam::SNIPPET_PARAMS, get_snippet_params()}});
}

void SnippetDialog::_on_ok() {
    if (!selected_snippet)
        return;
    QStringList missing;
    for (qsizetype i = 0; i < snippet_params.size(); ++i)
        if (!snippet_params[i].optional() && snippet_param_edits.value(i)->text().isEmpty())
            missing << snippet_params[i].name;
    if (!missing.isEmpty()) {
        QString listed = missing.mid(0, MAX_MISSING_LISTED).join(QLatin1Char('\n'));
        if (missing.size() > MAX_MISSING_LISTED)
            listed += QStringLiteral("\n...");
        alert_box.error(
            QStringLiteral("Please fill in the below mandatory parameters to continue.\n\n") +
                listed,
            {.title = QStringLiteral("Missing parameter values"), .user_error = true});
        return;
    }
    try {
        get_snippet_params();
    } catch (const quorvancore::ValueError& e) {
        alert_box.error(e.text,
                        {.title = QStringLiteral("Wrong parameter value"), .user_error = true});
        return;
    }
    accept();
}

} // namespace quorvan
