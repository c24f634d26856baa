// SPDX-License-Identifier: GPL-3.0-or-later
// The snippet library: the system's and the user's snippets in a tree with search, the chosen
// one's details, code and parameter rows, a test run on a sample, customising it in a code tab,
// and the chosen snippet with its values as one code step of the worksheet.
#pragma once

#include "foundation/qvn_thread.h"
#include "outline/outline_model.h"
#include "sdk/data/dataframe.h"
#include "sdk/ws/snippets_helper.h"
#include "widgets/common_widgets_dialog.h"

#include <QFont>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

class QLabel;
class QTreeView;
namespace Ui {
class Form_SnippetsDialog;
class Form_snippet_param_widget_holder;
} // namespace Ui
namespace quorvancore {
class Step;
}

namespace quorvan {

class QVNTM;
class ThreadManager;
class WorksheetPage;

enum class SnippetTreeElementType { CATEGORY, SNIPPET };

class SnippetTreeElement : public TreeElement {
public:
    SnippetTreeElement(const QString& key, SnippetTreeElementType element_type,
                       QList<std::shared_ptr<SnippetTreeElement>> sub_elements = {},
                       quorvancore::SnippetMetaPtr snippet_meta = {});
    // A snippet's short description; none for a category.
    std::optional<QString> description() const;
    QString key;
    SnippetTreeElementType element_type;
    QList<std::shared_ptr<SnippetTreeElement>> sub_elements;
    quorvancore::SnippetMetaPtr snippet_meta;
};
using SnippetTreeElementPtr = std::shared_ptr<SnippetTreeElement>;

class SnippetTreeNode : public TreeNodeOf<SnippetTreeNode, SnippetTreeElement> {
public:
    using TreeNodeOf::TreeNodeOf;
};

class SnippetOutlineModel : public OutlineModelOf<SnippetTreeNode> {
    Q_OBJECT
public:
    static constexpr int COLUMN_COUNT = 2;
    static constexpr int COLUMN_INDEX_SNIPPET = 0;
    static constexpr int COLUMN_INDEX_DESC = 1;
    static inline const QString HEADER_COLUMN_SNIPPET = QStringLiteral("Snippet");
    static inline const QString HEADER_COLUMN_DESC = QStringLiteral("Description");
    static constexpr int MAX_FOUND = 100;

    SnippetOutlineModel(QObject* parent, QList<SnippetTreeElementPtr> root_elements);

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Rows whose name or one of whose descriptions contains the text, any case; at most 100.
    QModelIndexList find_by_text(const QString& text_to_search) const;
};

// One parameter row of the dialog. It lives as long as its row widget.
class SnippetParamContainer : public QObject {
    Q_OBJECT
public:
    static constexpr int PARAM_LABEL_INDENT = 5;

    SnippetParamContainer(QWidget* parent, const quorvancore::SnippetParam& snippet_param,
                          const QStringList& column_list, const QStringList& column_types_list,
                          int param_label_width);
    ~SnippetParamContainer() override;

    // The width a label needs for the text, plus the indent on both sides.
    static int get_text_width(const QString& string);
    // None when the row holds no (valid) value; a list for a list parameter.
    QVariant get_current_value(bool remove_current_value = false, bool ignore_list_items = false);
    QVariant _convert_type(const QVariant& val) const;
    bool _include_column(const QString& column_type_str) const;
    // The text form of a value in labels, defaults and conversions.
    static QString text_form(const QVariant& value);
    // The row widget the dialog lays out; this object goes with it.
    QWidget* row_widget() const;

    quorvancore::SnippetParam snippet_param;
    QStringList column_list;
    QStringList column_types_list;
    int param_label_width = 0;
    bool is_combo = false;
    bool is_edit = false;
    bool is_date_time = false;

private:
    // Tests fill and read the row's editors.
    friend struct SnippetParamContainerProbe;

    void _adjust_visible_state();
    void _attach_event_handlers();
    void _fill_widget_values();
    void _handle_help_and_spacer_status();
    void on_add_();
    void on_remove_();
    static QLabel& static_label();

    std::unique_ptr<Ui::Form_snippet_param_widget_holder> ui;
};

// Runs a snippet once on a sample of the worksheet's frame in the desktop engine.
class TestSnippetThread : public QVNThread {
    Q_OBJECT
public:
    TestSnippetThread(QObject* parent, quorvancore::DataFramePtr df, const QString& sampling_method,
                      std::optional<qint64> sample_size, const QString& snippet_path,
                      const QString& code_block, const QVariantMap& snippet_params,
                      const QString& success_msg = {}, const QString& error_msg = {});

    const QString sampling_method;
    const std::optional<qint64> sample_size;
    const QString snippet_path;
    const QString code_block;
    const QVariantMap snippet_params;

    const quorvancore::DataFramePtr& df() const { return df_; }
    // The frame the snippet gave back and what it printed; empty until the run succeeded,
    // and once purged.
    const quorvancore::DataFramePtr& test_df() const { return test_df_; }
    const QString& console() const { return console_; }

    // The worksheet's frame, the result and the output go.
    void purge_payload() override;

protected:
    void _run() override;

private:
    quorvancore::DataFramePtr df_;
    quorvancore::DataFramePtr test_df_;
    QString console_;
};

class SnippetDialog : public QVNDialog {
    Q_OBJECT

public:
    static constexpr int MAX_SNIPPET_PARAM_LABEL_WIDTH = 300;
    static constexpr int MIN_SEARCH_CHARS = 3;
    // The picture of the missing parameters box.
    static inline const QString snippet_err_icon_resource =
        QStringLiteral(":/rc/img/toolbar/snippets.png");

    // The tree lists the system and user snippet folders; nothing is selected and OK is off.
    SnippetDialog(QWidget* parent, WorksheetPage* parent_worksheet_page);
    ~SnippetDialog() override;

    // None, after logging why, when no snippet is selected; otherwise a RUN_CODE step with the
    // snippet's shareable path, its code as Base64 text and the parameter values.
    std::shared_ptr<quorvancore::Step> get_current_snippet_as_step();
    std::optional<QString> get_snippet_code() const;
    std::optional<QVariantMap> get_snippet_params() const;
    void set_ok_button_enabled(bool enabled);
    void bind_snippets_tree(const QList<SnippetTreeElementPtr>& elements);
    QList<SnippetTreeElementPtr> _search_snippets(const QString& search_text) const;
    static QList<SnippetTreeElementPtr> _generate_snippet_elements();
    // Code for a code tab: the snippet (renamed when it is a system one) and a test function
    // calling it with the values. An earlier test function is replaced.
    static QString customized_code(const QString& snippet_code,
                                   const quorvancore::SnippetMeta& snippet_meta,
                                   const QVariantMap& params_dict);

    void _on_tree_view_item_click(const QModelIndex& index);
    void _on_search_text_changed();
    void _on_ok();
    void _on_cancel();
    void _on_test();
    void _on_test_back_button();
    void _on_customize_snippet();
    void _on_new_snippet();

    QPointer<WorksheetPage> parent_worksheet_page;
    quorvancore::DataFramePtr df;
    QList<SnippetTreeElementPtr> snippet_tree_elements;
    std::unique_ptr<SnippetOutlineModel> snippet_tree_original_model;
    SnippetTreeElementPtr selected_snippet;
    QList<QPointer<SnippetParamContainer>> snippet_param_container_list;
    bool displaying_tree_subset = false;
    std::unique_ptr<QVNTM> grid_model;

private:
    friend struct SnippetDialogProbe;

    void _connect_events();
    void _initial_view();
    // Both columns as wide as their header and the rows on show need.
    void _resize_columns_to_navigate_tree_view_contents();
    void _prepare_snippet_details();
    void _populate_code_edit();
    void clear_selection_();
    // The code view is on while its button shows the down arrow.
    bool view_code_on() const;
    void _on_view_code_button();
    void _on_test_snippet_finished(TestSnippetThread& job);
    // The test result in the table, opened on its last column.
    void update_grid_model(const quorvancore::DataFramePtr& new_df);
    void refresh_model_view();

    std::unique_ptr<Ui::Form_SnippetsDialog> ui;
    std::unique_ptr<ThreadManager> thread_manager_;
    QString selected_code_;
    // The file New starts from: the program's own template, or a test's.
    QString new_snippet_template_;
    QFont test_table_view_font;
};

// Opens a clicked link in the system's browser when it is an http or https address.
void open_web_link(const QString& link);

} // namespace quorvan
