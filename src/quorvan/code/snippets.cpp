// SPDX-License-Identifier: GPL-3.0-or-later
// The snippet dialog: tree, search, selection, details, test run, customising, the step.
// Snippet files are only parsed (snippets_helper), never run, until the user tests or applies.
#include "code/snippets.h"

#include "code/ui_form_snippet_param_widget.h"
#include "code/ui_form_snippets_dialog.h"
#include "feedback/icon_store.h"
#include "feedback/link_opener.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/error_text.h"
#include "foundation/handler_guard.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/core/core_def.h"
#include "sdk/data/steps.h"
#include "sdk/ws/dataprep.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "widgets/common_widgets_highlighters.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QUrl>

namespace quorvan {

using namespace quorvancore;

namespace {

// Upper limit on the parameter names spelled out in the missing-values message; _on_ok adds a line
// of dots when there are more.
constexpr int MAX_MISSING_LISTED = 3;
// Wait before the tree scrolls to a clicked row, so the scroll works on the layout as it stands
// once the detail panels have been shown.
constexpr int SCROLL_DELAY_MSEC = 100;

// Returns null when the index has no node behind it, so each caller has to test the pointer before
// using it. The element is shared, not copied: it outlives the model whose index led to it, which
// lets a selection survive a search that swaps the model.
SnippetTreeElementPtr element_of(const QModelIndex& index) {
    auto* node = SnippetOutlineModel::get_typed_node(index);
    return node ? node->element_ptr() : nullptr;
}

// Turns the helper's (category, snippets) pairs into category elements with their snippets below.
// Categories keep the order they arrive in; only the snippets inside each one are sorted.
QList<SnippetTreeElementPtr>
categories_of(const QList<std::pair<QString, QList<SnippetMetaPtr>>>& pairs) {
    QList<SnippetTreeElementPtr> out;
    for (const auto& [category, metas] : pairs) {
        QList<SnippetMetaPtr> sorted = metas;
        // The sort key is the function name, not the shown name, so rows can look unsorted to the
        // user. The comparison is case-sensitive: "Zip_rows" comes before "add_rows". Being
        // stable, it leaves snippets with equal function names in the order the helper gave them.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const SnippetMetaPtr& a, const SnippetMetaPtr& b) {
                             return a->primary_function_name < b->primary_function_name;
                         });
        QList<SnippetTreeElementPtr> subs;
        for (const SnippetMetaPtr& m : sorted)
            subs << std::make_shared<SnippetTreeElement>(m->name_for_users,
                                                         SnippetTreeElementType::SNIPPET,
                                                         QList<SnippetTreeElementPtr>{}, m);
        out << std::make_shared<SnippetTreeElement>(category, SnippetTreeElementType::CATEGORY,
                                                    subs);
    }
    return out;
}

// Text with its markup taken out, for search.
QString plain(const QString& text) {
    QTextDocument doc;
    doc.setHtml(text);
    return doc.toPlainText();
}

} // namespace

void open_web_link(const QString& link) {
    open_link(QUrl(link), LinkScope::Web);
}

// ---------------------------------------------------------------------------------------------
// Tree

SnippetTreeElement::SnippetTreeElement(const QString& key_, SnippetTreeElementType type,
                                       QList<SnippetTreeElementPtr> subs, SnippetMetaPtr meta)
    : key(key_), element_type(type), sub_elements(std::move(subs)), snippet_meta(std::move(meta)) {}

// Only a snippet with metadata has a description; a category yields nullopt, which differs from a
// snippet whose short description is an empty string.
std::optional<QString> SnippetTreeElement::description() const {
    if (element_type != SnippetTreeElementType::SNIPPET || !snippet_meta)
        return std::nullopt;
    return snippet_meta->short_desc;
}

SnippetOutlineModel::SnippetOutlineModel(QObject* parent, QList<SnippetTreeElementPtr> roots)
    : OutlineModelOf<SnippetTreeNode>(parent, std::move(roots)) {}

int SnippetOutlineModel::columnCount(const QModelIndex&) const {
    return COLUMN_COUNT;
}

QVariant SnippetOutlineModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section == COLUMN_INDEX_SNIPPET)
        return HEADER_COLUMN_SNIPPET;
    if (section == COLUMN_INDEX_DESC)
        return HEADER_COLUMN_DESC;
    return {};
}

// Both columns of a row share one element, and the column only decides which of its texts is
// shown. Invalid indexes and roles not handled here give an empty QVariant, which Qt reads as "no
// value".
QVariant SnippetOutlineModel::data(const QModelIndex& index, int role) const {
    const SnippetTreeElementPtr e = element_of(index);
    if (!e)
        return {};
    const bool snippet = e->element_type == SnippetTreeElementType::SNIPPET;
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == COLUMN_INDEX_SNIPPET)
            return e->key;
        if (index.column() == COLUMN_INDEX_DESC && snippet && e->snippet_meta)
            return e->snippet_meta->short_desc;
        return {};
    case Qt::WhatsThisRole:
        if (!snippet || !e->snippet_meta)
            return e->uuid;
        // Packs four fields into one string split by "##", in the order uuid, key, short
        // description, long description; a category gives its bare uuid. Code that takes the
        // string apart depends on this order.
        return QStringList{e->uuid, e->key, e->snippet_meta->short_desc, e->snippet_meta->long_desc}
            .join(QStringLiteral("##"));
    case Qt::DecorationRole:
        if (index.column() != COLUMN_INDEX_SNIPPET)
            return {};
        // The icon is passed as a callable rather than a finished value, and the flag is captured
        // by value, so the callable does not depend on this function's locals.
        return decoration([snippet] {
            return snippet ? QVNDialog::icons().snippets_icon()
                           : QVNDialog::icons().folder_mini_icon();
        });
    default:
        return {};
    }
}

// Walks the tree depth first and returns column 0 indexes of matching snippets in tree order.
// Categories are searched through but are not matched themselves. The indexes belong to this model
// and must not be used with another one.
QModelIndexList SnippetOutlineModel::find_by_text(const QString& text_to_search) const {
    // Each text is matched on its own, so a hit never spans the uuid or a separator.
    QModelIndexList out;
    // A std::function because the walk calls itself. The size test sits in each level's loop
    // condition, so once MAX_FOUND hits are collected the outer levels stop as well, and since a
    // row adds at most one hit the limit is not overshot.
    const std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < rowCount(parent) && out.size() < MAX_FOUND; ++r) {
            const QModelIndex idx = index(r, 0, parent);
            const SnippetTreeElementPtr e = element_of(idx);
            if (e && e->element_type == SnippetTreeElementType::SNIPPET && e->snippet_meta) {
                for (const QString& t :
                     {e->key, e->snippet_meta->short_desc, e->snippet_meta->long_desc})
                    if (plain(t).contains(text_to_search, Qt::CaseInsensitive)) {
                        out << idx;
                        // One hit per snippet is enough; without the break a word found in both
                        // the name and a description would list the same row twice.
                        break;
                    }
            }
            walk(idx);
        }
    };
    walk(QModelIndex());
    return out;
}

// ---------------------------------------------------------------------------------------------
// Test job

TestSnippetThread::TestSnippetThread(QObject* parent, DataFramePtr df_in,
                                     const QString& sampling_method_,
                                     std::optional<qint64> sample_size_,
                                     const QString& snippet_path_, const QString& code_block_,
                                     const QVariantMap& snippet_params_, const QString& success_msg,
                                     const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), sampling_method(sampling_method_),
      sample_size(sample_size_), snippet_path(snippet_path_), code_block(code_block_),
      snippet_params(snippet_params_), df_(std::move(df_in)) {}

// Lets go of the frames and the console text, which can be large. The result frame has to be
// picked up before this runs, since the job keeps no other reference to it.
void TestSnippetThread::purge_payload() {
    df_.reset();
    test_df_.reset();
    console_.clear();
}

// Samples the input, wraps the snippet in a RUN_CODE step and runs it through the engine, the same
// kind of step get_current_snippet_as_step builds. Missing data and sampling errors leave as
// exceptions, whereas anything derived from std::exception that the run itself throws becomes a
// failed result.
void TestSnippetThread::_run() {
    DataPrepC engine;
    if (!df_)
        throw ValueError(QStringLiteral("The worksheet has no data loaded"));
    const DataFramePtr sample = DataPrepC::sample(df_, sampling_method, sample_size);
    const Step step(StepType::RUN_CODE,
                    StepParams{{StepParam::SNIPPET_PATH, snippet_path},
                               {StepParam::CODE_BLOCK, Step::encode_code(code_block)},
                               {StepParam::SNIPPET_PARAMS, snippet_params}});
    try {
        // The engine hands back what this run printed; standard output is left alone.
        RunStepOutput out = engine.run_step(sample, step);
        test_df_ = out.df;
        console_ = out.console;
        QString shown = console_;
        // The heading is added only when something was printed. A run that prints "3" ends its
        // message with "Console Output:" and then 3 on the next line; a silent run shows the first
        // sentence alone.
        if (!shown.isEmpty())
            shown.prepend(QStringLiteral("\nConsole Output:\n"));
        set_op_result(OPResult(
            {.success = true,
             .msg =
                 QStringLiteral("Completed running snippet and displaying new data in table.. ") +
                 shown}));
    } catch (const std::exception& e) {
        // The success flag is left out on purpose of the failure path: _on_test_snippet_finished
        // branches on job.success() and then passes the job to the notifier.
        set_op_result(OPResult({.msg = error_text(e), .exc_info = true}));
    }
}

// ---------------------------------------------------------------------------------------------
// Dialog

SnippetDialog::SnippetDialog(QWidget* parent, WorksheetPage* parent_worksheet_page_)
    : QVNDialog(parent), parent_worksheet_page(parent_worksheet_page_),
      ui(std::make_unique<Ui::Form_SnippetsDialog>()),
      thread_manager_(std::make_unique<ThreadManager>()),
      new_snippet_template_(shared::AppDef::NEW_SNIPPET_TEMPLATE_PATH()) {
    // The widgets exist only after setupUi, so it has to come before the signal connections and
    // the initial view, which both reach into ui.
    ui->setupUi(this);
    setWindowIcon(icons().snippets_icon());
    ui->snippets_tree->setStyleSheet(QStringLiteral("QTreeView::item { padding: 2px 0; }"));
    // The frame is taken once, when the dialog opens. Without a loaded worksheet df stays null:
    // the parameter rows then get no column names or types, and a test run ends in the ValueError
    // raised by TestSnippetThread::_run.
    if (parent_worksheet_page && parent_worksheet_page->wsm && parent_worksheet_page->wsm->ws())
        df = parent_worksheet_page->wsm->ws()->df();
    _connect_events();
    _initial_view();
}

SnippetDialog::~SnippetDialog() {
    try {
        // The callback given to the manager in _on_test captures this, so the manager is
        // disconnected before the members are destroyed. An exception leaving a destructor would
        // end the program, hence the catch that swallows everything.
        thread_manager_->disconnect();
    } catch (...) {
    }
}

void SnippetDialog::_connect_events() {
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &SnippetDialog::_on_ok);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &SnippetDialog::_on_cancel);
    // The view switches at the press; the button's checked state plays no part.
    connect(ui->view_code_button, &QToolButton::pressed, this,
            &SnippetDialog::_on_view_code_button);
    connect(ui->snippets_tree, &QTreeView::expanded, this,
            &SnippetDialog::_resize_columns_to_navigate_tree_view_contents);
    connect(ui->snippets_tree, &QTreeView::clicked, this,
            reported([this](const QModelIndex& index) { _on_tree_view_item_click(index); }));
    connect(ui->test_button, &QPushButton::clicked, this, &SnippetDialog::_on_test);
    connect(ui->test_back_button, &QPushButton::clicked, this,
            &SnippetDialog::_on_test_back_button);
    connect(ui->customize_snippet_button, &QPushButton::clicked, this,
            &SnippetDialog::_on_customize_snippet);
    connect(ui->new_snippet_button, &QPushButton::clicked, this,
            reported([this] { _on_new_snippet(); }));
    connect(ui->search_edit, &QLineEdit::textChanged, this,
            &SnippetDialog::_on_search_text_changed);
    // Links in names and descriptions are meant; only web addresses are opened.
    ui->snippet_details_label->setOpenExternalLinks(false);
    connect(ui->snippet_details_label, &QLabel::linkActivated, this, &open_web_link);
}

// Puts the dialog in its "nothing selected" state: detail panels, code, test table and back button
// hidden, OK disabled. A click on a snippet or a finished test brings the relevant parts back.
void SnippetDialog::_initial_view() {
    change_font_size(ui->view_code_button, {.increment_size = 1, .is_bold = true});
    change_font_size(ui->code_edit, {.increment_size = 1});
    ui->test_table_view->hide();
    ui->snippet_groupbox->hide();
    ui->code_container_groupbox->hide();
    ui->code_edit->hide();
    ui->snippet_actions_widget->hide();
    ui->test_back_button->hide();
    // No pointer is kept because the editor's document is handed over as the parent, and it
    // deletes the highlighter along with itself.
    new QVNPythonHighlighter(ui->code_edit->document());
    snippet_tree_elements = _generate_snippet_elements();
    // A second model over the full tree that is not attached to the view. Searches run against it,
    // so typing a new term while a reduced tree is shown still looks through all the snippets. It
    // has no QObject parent since the unique_ptr owns it.
    snippet_tree_original_model =
        std::make_unique<SnippetOutlineModel>(nullptr, snippet_tree_elements);
    bind_snippets_tree(snippet_tree_elements);
    set_ok_button_enabled(false);
    ui->test_table_view->setContentsMargins(0, 0, 0, 0);
    test_table_view_font = QFont();
    test_table_view_font.setPointSize(test_table_view_font.pointSize() +
                                      shared::AppDef::TBL_VIEW_FONT_SIZE_INCREMENT);
    ui->test_table_view->setFont(test_table_view_font);
    ui->test_table_view->verticalHeader()->setDefaultSectionSize(
        test_table_view_font.pointSize() + shared::AppDef::TBL_VIEW_VERTICAL_HEADER_INCREMENT);
    adjustSize();
}

// Sets the top-level order of the tree: system categories, then user categories, then the user
// snippets lying directly in the user directory, which appear as rows beside the categories rather
// than under one.
QList<SnippetTreeElementPtr> SnippetDialog::_generate_snippet_elements() {
    const QString system_dir = shared::AppDef::SYSTEM_SNIPPET_PATH();
    const QString user_dir = shared::AppDef::USER_SNIPPET_PATH();
    QList<SnippetTreeElementPtr> out =
        categories_of(SnippetHelper::generate_snippets_for_root_dir(system_dir, true));
    out << categories_of(SnippetHelper::generate_snippets_for_root_dir(user_dir, false));
    for (const SnippetMetaPtr& m : SnippetHelper::generate_snippets_for_dir(user_dir, false))
        out << std::make_shared<SnippetTreeElement>(
            m->name_for_users, SnippetTreeElementType::SNIPPET, QList<SnippetTreeElementPtr>{}, m);
    return out;
}

void SnippetDialog::bind_snippets_tree(const QList<SnippetTreeElementPtr>& elements) {
    // The old model is fetched first because setModel makes the view forget it without deleting
    // it. Deleting it only after the switch means the view is not left pointing at a destroyed
    // model. On the first call it is null and the delete does nothing.
    QAbstractItemModel* old = ui->snippets_tree->model();
    // The view owns its model; the one it replaces goes at once.
    ui->snippets_tree->setModel(new SnippetOutlineModel(ui->snippets_tree, elements));
    delete old;
    _resize_columns_to_navigate_tree_view_contents();
}

// Also connected to the expanded signal, because opening a category can reveal names wider than
// the column's current width.
void SnippetDialog::_resize_columns_to_navigate_tree_view_contents() {
    ui->snippets_tree->resizeColumnToContents(SnippetOutlineModel::COLUMN_INDEX_SNIPPET);
    ui->snippets_tree->resizeColumnToContents(SnippetOutlineModel::COLUMN_INDEX_DESC);
}

void SnippetDialog::set_ok_button_enabled(bool enabled) {
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(enabled);
}

QList<SnippetTreeElementPtr> SnippetDialog::_search_snippets(const QString& search_text) const {
    QList<SnippetTreeElementPtr> out;
    // Falls back to the model in the view when the full one has not been built. The hits are
    // turned into elements straight away, as their indexes are of no use in the new model that the
    // caller binds.
    const SnippetOutlineModel* model =
        snippet_tree_original_model
            ? snippet_tree_original_model.get()
            : qobject_cast<SnippetOutlineModel*>(ui->snippets_tree->model());
    if (!model)
        return out;
    for (const QModelIndex& idx : model->find_by_text(search_text))
        if (SnippetTreeElementPtr e = element_of(idx))
            out << e;
    return out;
}

// Shows a flat list of hits once the text is long enough, and the full tree otherwise. The
// selected snippet and its details are left alone, since selected_snippet holds the element and
// not a row.
void SnippetDialog::_on_search_text_changed() {
    const QString text = ui->search_edit->text().toLower();
    if (text.size() < MIN_SEARCH_CHARS) {
        // Rebinding creates a new model and so collapses the branches the user had opened. The
        // flag limits that to the moment a reduced tree has to be replaced; typing the first few
        // characters leaves the tree as it is.
        if (displaying_tree_subset) {
            bind_snippets_tree(snippet_tree_elements);
            displaying_tree_subset = false;
        }
        return;
    }
    bind_snippets_tree(_search_snippets(text));
    displaying_tree_subset = true;
}

// Undoes a selection as a whole, so that a null selected_snippet goes together with hidden panels
// and a disabled OK button. The parameter rows and the editor text stay until the next selection
// rebuilds them; the getters test selected_snippet first and so do not return these leftovers.
void SnippetDialog::clear_selection_() {
    selected_snippet.reset();
    selected_code_.clear();
    ui->snippet_groupbox->hide();
    ui->code_container_groupbox->hide();
    ui->snippet_actions_widget->hide();
    set_ok_button_enabled(false);
}

void SnippetDialog::_on_tree_view_item_click(const QModelIndex& index) {
    const SnippetTreeElementPtr e = element_of(index);
    if (!e || e->element_type == SnippetTreeElementType::CATEGORY) {
        clear_selection_();
        return;
    }
    // A snippet that cannot be shown leaves nothing half chosen behind it.
    clear_selection_();
    // Has to be set before the details are prepared, because _prepare_snippet_details and
    // _populate_code_edit read the snippet from this member.
    selected_snippet = e;
    try {
        _prepare_snippet_details();
    } catch (...) {
        clear_selection_();
        throw;
    }
    ui->snippet_groupbox->show();
    ui->code_container_groupbox->show();
    ui->snippet_actions_widget->show();
    ui->code_edit->setVisible(view_code_on());
    // A plain QModelIndex could dangle by the time the timer fires. The persistent one becomes
    // invalid when its model is destroyed, and passing this as the timer's context drops the call
    // if the dialog is gone first.
    const QPersistentModelIndex target(index);
    QTimer::singleShot(SCROLL_DELAY_MSEC, this, [this, target] {
        // A search may have replaced the model meanwhile; its rows are gone then.
        if (target.isValid() && target.model() == ui->snippets_tree->model())
            ui->snippets_tree->scrollTo(target);
    });
    set_ok_button_enabled(true);
}

// Rebuilds the description, parameter rows and code for selected_snippet. The throws for a missing
// path matter beyond this method: a selection that survives it has a path, which _on_test relies
// on when it dereferences snippet_path.
void SnippetDialog::_prepare_snippet_details() {
    if (!selected_snippet || !selected_snippet->snippet_meta)
        throw AssertionError(QStringLiteral("No snippet selected"));
    const SnippetMeta& meta = *selected_snippet->snippet_meta;
    if (!meta.snippet_path)
        throw AssertionError(QStringLiteral("The snippet has no path"));
    // Read first: nothing changes on show when the file cannot be read.
    const QString code = SnippetHelper::read_snippet_code(*meta.snippet_path);
    // takeAt hands over the layout item but not the widget inside it, so both are released
    // separately. The widget goes through deleteLater, which keeps it alive until control is back
    // in the event loop.
    while (QLayoutItem* item = ui->all_params_widget_vl->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    snippet_param_container_list.clear();
    ui->snippet_scroll_area->verticalScrollBar()->setValue(0);
    // The snippet's own texts are its author's markup (a link in a description works); the
    // line breaks of name and descriptions show as breaks.
    QString details = QStringLiteral("<b>") + meta.name_for_users + QStringLiteral("</b> &nbsp;") +
                      meta.short_desc;
    if (!meta.long_desc.isEmpty())
        details += QStringLiteral("<br/>") + meta.long_desc;
    details.replace(QLatin1Char('\n'), QStringLiteral("<br/>\n"));
    if (!meta.supported_engines.isEmpty()) {
        QStringList engines;
        // Engine names are shown with one leading capital whatever their spelling in the file:
        // both "spark" and "SPARK" come out as "Spark".
        for (const QString& engine : meta.supported_engines)
            if (!engine.isEmpty() || !engines.isEmpty())
                engines << engine.left(1).toUpper() + engine.mid(1).toLower();
        details +=
            QStringLiteral("<br/><b>Supported Engines:</b> ") + engines.join(QStringLiteral(", "));
    }
    if (meta.worker_required)
        details += QStringLiteral("<br/><b>Worker required.</b>");
    // One width for the labels of all rows keeps the inputs aligned. It is the widest label,
    // capped: widths of 80 and 140 give 140, or the cap if that is smaller.
    int width = 0;
    for (const SnippetParam& p : meta.params)
        width = std::max(width, SnippetParamContainer::get_text_width(p.label_text));
    width = std::min(width, int(MAX_SNIPPET_PARAM_LABEL_WIDTH));
    QStringList columns;
    QStringList types;
    // types runs parallel to columns, so the entry at position i is the type of column i; both
    // stay empty when no data is loaded.
    if (df) {
        columns = df->columns();
        for (int i = 0; i < columns.size(); ++i)
            types << df->dtype_name(i);
    }
    for (const SnippetParam& p : meta.params) {
        auto* row = new SnippetParamContainer(ui->all_params_widget, p, columns, types, width);
        ui->all_params_widget_vl->addWidget(row->row_widget());
        snippet_param_container_list << row;
    }
    ui->snippet_details_label->setText(details);
    selected_code_ = code;
    _populate_code_edit();
}

// The arrow direction is the only record of whether the code is unfolded: down means shown. A new
// selection consults it too, so the user's choice carries over from snippet to snippet.
bool SnippetDialog::view_code_on() const {
    return ui->view_code_button->arrowType() == Qt::DownArrow;
}

void SnippetDialog::_on_view_code_button() {
    // The arrow is flipped first and the state read back afterwards; the lines below need the new
    // state. Folded, the group box is held to a height of 50 so it gives up its space, and 10000
    // in practice lifts the limit.
    ui->view_code_button->setArrowType(view_code_on() ? Qt::RightArrow : Qt::DownArrow);
    const bool on = view_code_on();
    ui->code_container_groupbox->setMaximumSize(10000, on ? 10000 : 50);
    ui->code_edit->setVisible(on);
    adjustSize();
}

void SnippetDialog::_populate_code_edit() {
    ui->code_edit->setPlainText(selected_code_);
    // The opening bracket is part of the search text so that "def drop(" does not stop at "def
    // drop_all(". If no line matches, the scroll position is left untouched.
    const QString head = QStringLiteral("def ") +
                         selected_snippet->snippet_meta->primary_function_name + QLatin1Char('(');
    // The function's line becomes the first visible one (a plain editor scrolls by lines).
    for (QTextBlock b = ui->code_edit->document()->begin(); b.isValid(); b = b.next())
        if (b.text().contains(head)) {
            ui->code_edit->verticalScrollBar()->setValue(b.blockNumber());
            break;
        }
}

// Reads the editor and not selected_code_, so testing, applying and customising all use exactly
// what the editor holds at that moment. nullopt means no selection, while an empty string means an
// empty editor.
std::optional<QString> SnippetDialog::get_snippet_code() const {
    if (!selected_snippet)
        return std::nullopt;
    return ui->code_edit->toPlainText();
}

// Maps each parameter's internal name to its current input. Rows are held by QPointer, so one
// whose object has been deleted is skipped. A snippet without parameters gives an empty map, not
// nullopt.
std::optional<QVariantMap> SnippetDialog::get_snippet_params() const {
    if (!selected_snippet)
        return std::nullopt;
    QVariantMap out;
    for (const QPointer<SnippetParamContainer>& row : snippet_param_container_list)
        if (row)
            out.insert(row->snippet_param.name, row->get_current_value());
    return out;
}

// Builds the step for the current selection, or logs and returns null when there is none. The
// getters below return nullopt only without a selection, which the check has ruled out, so
// dereferencing them holds. The path is stored in its sharing-friendly form, unlike the test run,
// which passes the path as it is.
std::shared_ptr<Step> SnippetDialog::get_current_snippet_as_step() {
    if (!selected_snippet || !selected_snippet->snippet_meta ||
        !selected_snippet->snippet_meta->snippet_path) {
        logger().error(
            QStringLiteral("Cannot get selected snippet as step since no selected snippet found"));
        return nullptr;
    }
    return std::make_shared<Step>(
        StepType::RUN_CODE,
        StepParams{{StepParam::SNIPPET_PATH, SnippetHelper::get_snippet_sharing_friendly_path(
                                                 *selected_snippet->snippet_meta->snippet_path)},
                   {StepParam::CODE_BLOCK, Step::encode_code(*get_snippet_code())},
                   {StepParam::SNIPPET_PARAMS, *get_snippet_params()}});
}

// Accepts the dialog only when each mandatory parameter has a value; otherwise it stays open with
// the inputs as they were.
void SnippetDialog::_on_ok() {
    if (!selected_snippet || !selected_snippet->snippet_meta)
        return;
    QStringList missing;
    for (const QPointer<SnippetParamContainer>& row : snippet_param_container_list) {
        if (!row || row->snippet_param.optional)
            continue;
        const QVariant v = row->get_current_value();
        // A list parameter can hold a valid variant that contains no entries, so it needs the
        // extra test to count as missing.
        const bool empty =
            !v.isValid() || v.isNull() || (row->snippet_param.is_list && v.toList().isEmpty());
        if (empty)
            missing << row->snippet_param.name_for_users;
    }
    if (!missing.isEmpty()) {
        // With five missing parameters the message shows three names and a line of dots; with
        // exactly three it shows the names alone.
        QString listed = missing.mid(0, MAX_MISSING_LISTED).join(QLatin1Char('\n'));
        if (missing.size() > MAX_MISSING_LISTED)
            listed += QStringLiteral("\n...");
        alert_box.error(
            QStringLiteral("Please fill in the below mandatory parameters to continue.\n\n") +
                listed,
            {.title = QStringLiteral("Missing parameter values"),
             .user_error = true,
             .custom_pixmap_resource = snippet_err_icon_resource});
        return;
    }
    accept();
}

void SnippetDialog::_on_cancel() {
    reject();
}

// Starts a background run of the selected snippet on a sample. For "ALL" the size stays nullopt;
// other methods need a whole number, so " 100 " is accepted while "1e3" or an empty field stops
// here with a message.
void SnippetDialog::_on_test() {
    if (!selected_snippet || !selected_snippet->snippet_meta)
        return;
    const QString method = ui->sampling_combo->currentText().toUpper();
    std::optional<qint64> size;
    if (method != QLatin1String("ALL")) {
        bool ok = false;
        const qint64 n = ui->sample_size_edit->text().trimmed().toLongLong(&ok);
        if (!ok) {
            notifier().popup_error(QStringLiteral("Please enter an integer for sample row count"));
            return;
        }
        size = n;
    }
    // Stays disabled until _on_test_snippet_finished, so a second run cannot be started from the
    // button meanwhile. The input checks come before this line because their early returns would
    // otherwise leave it disabled.
    ui->test_button->setEnabled(false);
    thread_manager_->start(
        std::make_unique<TestSnippetThread>(
            this, df, method, size, *selected_snippet->snippet_meta->snippet_path,
            get_snippet_code().value_or(QString()), get_snippet_params().value_or(QVariantMap()),
            QString(), QStringLiteral("Could not test snippet")),
        [this](TestSnippetThread& job) { _on_test_snippet_finished(job); });
}

// The button is enabled again before the outcome is looked at, which covers failed runs too. The
// table takes the tree's place only after the new data is in, so an error while filling it leaves
// the tree on screen.
void SnippetDialog::_on_test_snippet_finished(TestSnippetThread& job) {
    ui->test_button->setEnabled(true);
    if (!job.success()) {
        notifier().notify_thread_result(&job);
        return;
    }
    try {
        update_grid_model(job.test_df());
        ui->test_back_button->show();
        ui->snippets_tree_container_widget->hide();
        ui->test_table_view->show();
    } catch (const std::exception& e) {
        logger().error(QStringLiteral("Could not test snippet:"), {.exc_info = true});
        alert_box.error(QStringLiteral("Error occurred while updating test results table data. ") +
                        error_text(e));
    }
}

void SnippetDialog::update_grid_model(const quorvancore::DataFramePtr& new_df) {
    // The previous model goes before the new one is built, so two result models are not held side
    // by side. The view does not own the model; grid_model must therefore live as long as the view
    // shows it.
    grid_model.reset();
    grid_model = std::make_unique<QVNTM>(nullptr, new_df);
    ui->test_table_view->setModel(grid_model.get());
    ui->test_table_view->selectionModel()->clear();
    refresh_model_view();
    // Selecting the last column makes it current and brings it into view; nothing stays
    // selected.
    ui->test_table_view->selectColumn(grid_model->columnCount() - 1);
    ui->test_table_view->clearSelection();
}

// An empty reset pair tells the view that all it has cached about the model is out of date, so it
// reads headers, sizes and cells afresh.
void SnippetDialog::refresh_model_view() {
    if (auto* model = qobject_cast<QVNTM*>(ui->test_table_view->model())) {
        model->beginResetModel();
        model->endResetModel();
    }
}

// Only swaps the visible widgets. The result model is kept and stays in the table until the next
// test replaces it.
void SnippetDialog::_on_test_back_button() {
    ui->test_table_view->hide();
    ui->test_back_button->hide();
    ui->snippets_tree_container_widget->show();
}

// Returns the snippet's code followed by a fresh test function that calls it with the chosen
// parameters. An earlier test function is cut out first, so customising the same code again does
// not pile up copies.
QString SnippetDialog::customized_code(const QString& snippet_code_in, const SnippetMeta& meta,
                                       const QVariantMap& params_dict) {
    // The indent of 8 and the trailing commas let the lines fit into the call built below, right
    // after its own "df=df," line.
    const QString assigner = SnippetHelper::get_snippet_params_assigner(
        params_dict, meta,
        {.indent_count = 8, .space_around_equals = false, .add_comma_to_end = true});
    const QString p = meta.primary_function_name;
    QString name = p;
    QString code = snippet_code_in;
    // A system snippet's function is renamed so the user's copy has a name of its own: "def
    // drop_na(" becomes "def my_drop_na(", and lines starting with "drop_na.", which set
    // attributes on the function, follow suit. User snippets keep their name.
    if (meta.system_snippet) {
        name = QStringLiteral("my_") + p;
        code.replace(QStringLiteral("def ") + p + QLatin1Char('('),
                     QStringLiteral("def ") + name + QLatin1Char('('));
        code.replace(QLatin1Char('\n') + p + QLatin1Char('.'),
                     QLatin1Char('\n') + name + QLatin1Char('.'));
    }
    const QString t = CoreDef::TEST_SNIPPET_FUNC_NAME;
    QString test = QStringLiteral("def ") + t + QStringLiteral("(df):\n");
    // When there are parameters the generated test raises before making the call, so it cannot run
    // until the user has looked at the values and deleted that line.
    if (!assigner.isEmpty())
        test += QStringLiteral("    raise NotImplementedError('Please review parameters before "
                               "using the snippet, and remove this line.')\n\n");
    test += QStringLiteral("    df = ") + name + QStringLiteral("(\n        df=df,\n") + assigner +
            QStringLiteral("    )\n    return df\n");
    // The leading newline ties the match to the start of a line, so an indented or commented-out
    // definition is not taken for the old test.
    const QString marker = QStringLiteral("\ndef ") + t + QStringLiteral("(df):");
    const qsizetype at = code.indexOf(marker);
    if (at > -1) {
        logger().info(QStringLiteral(
            "Snippet has previous test code, removing to replace with the new test code."));
        // The earlier test function ends where the next top-level line starts.
        qsizetype end = code.indexOf(QLatin1Char('\n'), at + 1);
        // Indented and blank lines count as part of the function. In "a\ndef T(df):\n    x\nb",
        // where T stands for the test name, the newline before "    x" is passed over and the one
        // before "b" ends the loop. Keeping the text from that newline on gives "a\nb". If no
        // top-level line follows, end is -1 and everything from the marker on is dropped.
        while (end != -1) {
            const qsizetype next = end + 1;
            if (next < code.size() && code.at(next) != QLatin1Char(' ') &&
                code.at(next) != QLatin1Char('\t') && code.at(next) != QLatin1Char('\n') &&
                code.at(next) != QLatin1Char('\r'))
                break;
            end = code.indexOf(QLatin1Char('\n'), next);
        }
        code = end == -1 ? code.left(at) : code.left(at) + code.mid(end);
    }
    return code + QStringLiteral("\n\n") + test;
}

// Opens the customised code in a new script tab. The step is built only for its checks and
// parameter values and is not added to anything here.
void SnippetDialog::_on_customize_snippet() {
    const std::shared_ptr<Step> step = get_current_snippet_as_step();
    if (!step) {
        alert_box.error(QStringLiteral("Could not generate snippet code"));
        return;
    }
    if (!selected_snippet || !selected_snippet->snippet_meta ||
        !step->step_params.contains(StepParam::SNIPPET_PARAMS))
        throw AssertionError(QStringLiteral("The snippet step is incomplete"));
    const std::optional<QString> code = get_snippet_code();
    if (!code || code->isEmpty()) {
        notifier().popup_error(QStringLiteral("No snippet selected"), {.user_error = true});
        return;
    }
    const QString with_test =
        customized_code(*code, *selected_snippet->snippet_meta,
                        step->step_params.value(StepParam::SNIPPET_PARAMS).toMap());
    app_status().signals_->on_create_script_tab(parent_worksheet_page.data(),
                                                QStringLiteral("python"), with_test);
    // Closes with the rejected result: the code now lives in the script tab, and accepting would
    // signal that the snippet itself is to be applied.
    _on_cancel();
}

void SnippetDialog::_on_new_snippet() {
    // A missing template is no error: the two built-in lines start the tab. One that exists
    // but cannot be read fails the command before a tab opens.
    QString code = QStringLiteral("def my_snippet(df):\n    return df");
    // The template is read before the tab signal is sent, so an exception from the read skips both
    // the new tab and the closing of the dialog.
    if (QFileInfo::exists(new_snippet_template_))
        code = SnippetHelper::read_snippet_code(new_snippet_template_);
    app_status().signals_->on_create_script_tab(parent_worksheet_page.data(),
                                                QStringLiteral("python"), code);
    _on_cancel();
}

} // namespace quorvan
