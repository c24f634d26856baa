// SPDX-License-Identifier: GPL-3.0-or-later
// The code tab's page: its widgets and the rule of which of them show in each mode.
#include "code/script_tab.h"

#include "feedback/icon_store.h"
#include "foundation/app_prefs.h"
#include "platform/shared.h"
#include "widgets/common_widgets_editors.h"

#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvan {

namespace {

// Builds the code tab's page as one vertical splitter and decides which parts of it show. The
// result table, prompt, editors, button row and console are all created once, and later changes of
// mode only hide or show them. The arrow on the Advanced button is the state that says whether the
// button row and console are visible in an assistant tab. The widgets must exist before the
// visibility rule runs, because it touches them without checks.
void set_policy(QWidget* w, QSizePolicy::Policy h, QSizePolicy::Policy v,
                std::optional<std::pair<int, int>> stretch = std::nullopt) {
    QSizePolicy p(h, v);
    if (stretch) {
        p.setHorizontalStretch(stretch->first);
        p.setVerticalStretch(stretch->second);
    }
    // A freshly built policy has no height-for-width flag, so the widget's own is carried over;
    // otherwise setting the policy would drop it.
    p.setHeightForWidth(w->sizePolicy().hasHeightForWidth());
    w->setSizePolicy(p);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The page

void ScriptTab::_create_widgets() {
    // The page the base made already has the holder, margins and object name this page needs.
    tab_widget->setContentsMargins(0, 0, 0, 0);
    vertical_layout = new QVBoxLayout();
    vertical_layout->setObjectName(QStringLiteral("vertical_layout"));
    tab_widget->setLayout(vertical_layout);
    // The splitter stacks its children from top to bottom in the order they are added below, so
    // moving a block of code also moves its widget on the page.
    splitter = new QSplitter(tab_widget);
    splitter->setOrientation(Qt::Vertical);
    splitter->setObjectName(QStringLiteral("splitter"));

    code_result_table_view = new QTableView(splitter);
    code_result_table_view->setObjectName(QStringLiteral("code_result_table_view"));
    code_result_table_view->setContentsMargins(0, 0, 0, 0);
    // The pair is horizontal then vertical stretch. The table and prompt ask for 2, the editors
    // for 3 and the console for 1, so an editor gets the larger part of the spare height.
    set_policy(code_result_table_view, QSizePolicy::Preferred, QSizePolicy::Preferred,
               std::pair{0, 2});
    code_result_table_view_font = std::make_unique<QFont>();
    code_result_table_view_font->setPointSize(code_result_table_view_font->pointSize() +
                                              shared::AppDef::TBL_VIEW_FONT_SIZE_INCREMENT);
    code_result_table_view->setFont(*code_result_table_view_font);
    // The row height is derived from the enlarged font, so the font size must be settled before
    // this line.
    code_result_table_view->verticalHeader()->setDefaultSectionSize(
        code_result_table_view_font->pointSize() +
        shared::AppDef::TBL_VIEW_VERTICAL_HEADER_INCREMENT);
    splitter->addWidget(code_result_table_view);

    ai_assistant_prompt_edit = new QPlainTextEdit(splitter);
    ai_assistant_prompt_edit->setObjectName(QStringLiteral("ai_assistant_prompt_edit"));
    set_policy(ai_assistant_prompt_edit, QSizePolicy::Preferred, QSizePolicy::Preferred,
               std::pair{0, 2});
    change_font_size(ai_assistant_prompt_edit, {.increment_size = 4});
    splitter->addWidget(ai_assistant_prompt_edit);
    // The prompt and the Advanced button exist in every code tab but show only in an assistant
    // tab, so other code can use the pointers in either mode.
    ai_assistant_prompt_edit->setVisible(is_ai_assistant);

    advanced_button = new QToolButton(splitter);
    advanced_button->setObjectName(QStringLiteral("advanced_button"));
    set_policy(advanced_button, QSizePolicy::Preferred, QSizePolicy::Fixed, std::pair{0, 0});
    advanced_button->setStyleSheet(QStringLiteral("border: none;"));
    advanced_button->setText(QStringLiteral("Advanced"));
    advanced_button->setCheckable(true);
    advanced_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A right arrow means the options are off, so an assistant tab's options count as off until
    // the arrow is turned down.
    advanced_button->setArrowType(Qt::RightArrow);
    change_font_size(advanced_button, {.increment_size = 1});
    splitter->addWidget(advanced_button);
    advanced_button->setVisible(is_ai_assistant);

    code_sql_text_edit = new QVNSQLTextEdit(splitter);
    code_sql_text_edit->setObjectName(QStringLiteral("code_sql_text_edit"));
    set_policy(code_sql_text_edit, QSizePolicy::Preferred, QSizePolicy::Preferred, std::pair{0, 3});
    splitter->addWidget(code_sql_text_edit);
    // Both editors are created whatever the language is, and only the active one shows. Switching
    // language therefore keeps the text of the other.
    code_sql_text_edit->setVisible(is_sql);
    code_python_text_edit = new QVNCodeTextEdit(splitter);
    code_python_text_edit->setObjectName(QStringLiteral("code_python_text_edit"));
    set_policy(code_python_text_edit, QSizePolicy::Preferred, QSizePolicy::Preferred,
               std::pair{0, 3});
    splitter->addWidget(code_python_text_edit);
    code_python_text_edit->setVisible(is_python);

    test_code_group_widget = new QWidget(splitter);
    set_policy(test_code_group_widget, QSizePolicy::Preferred, QSizePolicy::Fixed, std::pair{0, 1});
    test_code_group_h_layout = new QHBoxLayout(test_code_group_widget);
    test_code_group_h_layout->setObjectName(QStringLiteral("test_code_group_h_layout"));
    test_code_group_h_layout->setContentsMargins(0, 5, 0, 5);
    // The three helpers below save repetition in the button row: this one names a widget and fixes
    // its size, and the next two also add what they make to the layout. The order of the calls is
    // thus the order on screen, from left to right.
    const auto fixed = [&](QWidget* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        set_policy(w, QSizePolicy::Fixed, QSizePolicy::Fixed);
    };
    const auto label = [&](const char* name, const QString& text) {
        auto* l = new QLabel(test_code_group_widget);
        fixed(l, name);
        l->setText(text);
        test_code_group_h_layout->addWidget(l);
        return l;
    };
    const auto combo = [&](const char* name, bool narrow) {
        auto* c = new QComboBox(test_code_group_widget);
        fixed(c, name);
        // Only the width is capped, at 100 pixels, so long assistant or model names cannot stretch
        // the row. 16777215 is Qt's own maximum widget size and leaves the height unlimited.
        if (narrow)
            c->setMaximumSize(100, 16777215);
        test_code_group_h_layout->addWidget(c);
        return c;
    };
    ai_assistant_label = label("ai_assistant_label", QStringLiteral("Assistant:"));
    ai_assistant_combo = combo("ai_assistant_combo", true);
    ai_assistant_model_label = label("ai_assistant_model_label", QStringLiteral("Model:"));
    ai_assistant_model_combo = combo("ai_assistant_model_combo", true);
    ai_assistant_lang_label = label("ai_assistant_lang_label", QStringLiteral("Language:"));
    ai_assistant_lang_combo = combo("ai_assistant_lang_combo", false);
    test_label = label("test_label", QStringLiteral("Test with"));
    sampling_combo = combo("sampling_combo", false);
    sample_size_edit = new QLineEdit(test_code_group_widget);
    fixed(sample_size_edit, "sample_size_edit");
    sample_size_edit->setMaximumSize(55, 16777215);
    test_code_group_h_layout->addWidget(sample_size_edit);
    // The text is left empty here and filled in by the visibility update.
    rows_label = label("rows_label", QString());
    engine_combo = combo("engine_combo", false);
    test_code_button = new QPushButton(test_code_group_widget);
    test_code_button->setObjectName(QStringLiteral("test_code_button"));
    set_policy(test_code_button, QSizePolicy::Preferred, QSizePolicy::Fixed);
    test_code_button->setText(is_sql ? QStringLiteral("Test SQL") : QStringLiteral("Test Code"));
    test_code_button->setIcon(icons().test_icon());
    test_code_group_h_layout->addWidget(test_code_button);
    apply_code_button = new QPushButton(test_code_group_widget);
    apply_code_button->setObjectName(QStringLiteral("apply_code_button"));
    set_policy(apply_code_button, QSizePolicy::Preferred, QSizePolicy::Fixed);
    apply_code_button->setText(is_sql ? QStringLiteral("Apply SQL") : QStringLiteral("Apply Code"));
    apply_code_button->setIcon(icons().checked_icon());
    test_code_group_h_layout->addWidget(apply_code_button);
    // The expanding spacer takes the spare width, which keeps the controls together on the left.
    test_code_group_h_layout->addItem(
        new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Fixed));
    splitter->addWidget(test_code_group_widget);

    console_text_edit = new QPlainTextEdit(splitter);
    console_text_edit->setObjectName(QStringLiteral("console_text_edit"));
    set_policy(console_text_edit, QSizePolicy::Preferred, QSizePolicy::Preferred, std::pair{0, 1});
    // The console is for output only; the frame and background are turned off so that it blends
    // into the page.
    console_text_edit->setReadOnly(true);
    console_text_edit->setFrameShape(QFrame::NoFrame);
    console_text_edit->setFrameShadow(QFrame::Plain);
    console_text_edit->setAutoFillBackground(false);
    console_text_edit->setBackgroundVisible(false);
    splitter->addWidget(console_text_edit);

    vertical_layout->addWidget(splitter);
}

// A tab without the assistant has no Advanced button to press, so its options always count as on.
// In an assistant tab the arrow's direction is the answer, not the button's checked state.
bool ScriptTab::advanced_options_on() const {
    if (!is_ai_assistant)
        return true;
    return advanced_button->arrowType() == Qt::DownArrow;
}

// Brings the widgets in line with the language, assistant and engine flags. It reads those flags
// and the arrow, so a caller must change them first and call this afterwards.
void ScriptTab::_update_widget_visibility() {
    const bool advanced = advanced_options_on();
    code_python_text_edit->setVisible(is_python);
    code_sql_text_edit->setVisible(is_sql);
    test_code_group_widget->setVisible(advanced);
    console_text_edit->setVisible(advanced);
    // The assistant's pickers sit inside the button row, so even in an assistant tab they are seen
    // only while the advanced options are on.
    for (QWidget* w :
         {static_cast<QWidget*>(ai_assistant_label), static_cast<QWidget*>(ai_assistant_combo),
          static_cast<QWidget*>(ai_assistant_model_label),
          static_cast<QWidget*>(ai_assistant_model_combo),
          static_cast<QWidget*>(ai_assistant_lang_label),
          static_cast<QWidget*>(ai_assistant_lang_combo)})
        w->setVisible(is_ai_assistant);
    rows_label->setText(QStringLiteral("rows.   Data engine:"));
    // When only the cloud may run the code, the worker is selected and the picker is disabled, so
    // the user cannot choose the local engine.
    if (cloud_only) {
        engine_combo->setCurrentText(RUN_ON_NODE);
        engine_combo->setEnabled(false);
    } else {
        engine_combo->setCurrentText(RUN_LOCAL);
    }
    // The error icon and the comment prefix follow the language, so that they match the editor in
    // use: "--" for SQL and "#" for Python.
    if (is_sql) {
        code_err_icon_resource = QStringLiteral(":/rc/img/toolbar/sql.png");
        comment_text = QStringLiteral("--");
    } else {
        code_err_icon_resource = QStringLiteral(":/rc/img/logos/python_logo.svg");
        comment_text = QStringLiteral("#");
    }
}

// Flips the arrow and then reads the state again, so the second value is the new one. Starting
// from a right arrow, the first read gives off, the arrow turns down, and the second read gives
// on.
void ScriptTab::_on_advanced_button() {
    advanced_button->setArrowType(advanced_options_on() ? Qt::RightArrow : Qt::DownArrow);
    const bool on = advanced_options_on();
    // The preference is written only when it differs from the new state, which avoids needless
    // writes.
    if (app_prefs->ai_assistant__advanced_on() != on)
        app_prefs->set_ai_assistant__advanced_on(on);
    _update_widget_visibility();
}

} // namespace quorvan
