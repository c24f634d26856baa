// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs_graph.h"

#include "dialogs/ui_form_graphdialog.h"
#include "feedback/icon_store.h"
#include "feedback/link_opener.h"
#include "foundation/handler_guard.h"
#include "platform/shared.h"
#include "sdk/core/core_def.h"

#include <QItemSelectionModel>
#include <QUrl>

namespace quorvan {

namespace {

using shared::AppDef;

// The entry icon of a chart kind; the pictures sit beside the toolbar's chart icon.
QIcon kind_icon(const QString& kind) {
    // The map is built once, on the first call, and shared by later calls. A kind it lacks gives
    // an empty path and so a null icon, which leaves an entry with its text alone.
    static const QMap<QString, QString> files{
        {"plot", ":/rc/img/graph/plot.png"},       {"hist", ":/rc/img/graph/histogram.png"},
        {"boxplot", ":/rc/img/graph/boxplot.png"}, {"bar", ":/rc/img/graph/bar.png"},
        {"barh", ":/rc/img/graph/barh.png"},       {"scatter", ":/rc/img/graph/scatter.png"}};
    return QIcon(files.value(kind));
}

// Used for display only: a scatter layer without a size or colour column keeps the empty text in
// its pair, and just the list entry reads "None".
QString none_if_empty(const QString& text) {
    return text.isEmpty() ? QStringLiteral("None") : text;
}

} // namespace

// The order of the steps matters. The placeholder texts are set before the combos that show them,
// and the column combos are filled before the kinds are added, since adding kinds can already
// trigger on_graph_type_changed_. The column lists are stored by value, so later changes in the
// caller's lists don't reach the dialog.
GraphDialog::GraphDialog(QWidget* parent, const QString& parent_tab_name,
                         const QStringList& arr_column_, const QStringList& arr_type_,
                         const QStringList& arr_selected_columns_)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_GraphDialog>()) {
    ui->setupUi(this);
    setWindowIcon(icons().graph_icon());
    setWindowTitle(QStringLiteral("Ad-hoc graph for %1").arg(parent_tab_name));
    arr_column = arr_column_;
    arr_type = arr_type_;
    arr_selected_columns = arr_selected_columns_;
    ui->addNewGraphFrame->hide();
    ui->applyPushButton->hide();
    connect(ui->graphTypeComboBox, &QComboBox::currentIndexChanged, this,
            &GraphDialog::on_graph_type_changed_);
    connect(ui->deleteLayerPushButton, &QPushButton::clicked, this, &GraphDialog::on_delete_layer_);
    ui->additionalFeaturesTextEdit->setPlaceholderText(
        QStringLiteral("feature=value\nSample feature:\nlinestyle=--\n"));
    connect(ui->advanced_button, &QToolButton::pressed, this, &GraphDialog::_on_advanced_button);
    change_font_size(ui->advanced_button, {.increment_size = 1});
    SELECT_COLUMN = QStringLiteral("Select column");
    SELECT_COLUMN_OPTIONAL = QStringLiteral("Select column (optional)");

    // X and Y start on the placeholder that add_layer rejects, size and colour on the one it
    // accepts as "no column". The placeholder stays at index 0 in each of the four combos.
    for (QComboBox* combo : {ui->xAxisComboBox, ui->yAxisComboBox}) {
        combo->addItem(SELECT_COLUMN);
        combo->addItems(arr_column);
    }
    for (QComboBox* combo : {ui->sizeComboBox, ui->colorComboBox}) {
        combo->addItem(SELECT_COLUMN_OPTIONAL);
        combo->addItems(arr_column);
    }
    const QList<QComboBox*> preselect{ui->xAxisComboBox, ui->yAxisComboBox, ui->sizeComboBox,
                                      ui->colorComboBox};
    // Selected columns fill the fields by position: "day" and "sales" set X to day and Y to sales,
    // and leave size and colour on their placeholder. A fifth selected column has no field and is
    // ignored.
    for (int i = 0; i < preselect.size() && i < arr_selected_columns.size(); ++i) {
        const int index = preselect[i]->findText(arr_selected_columns[i], Qt::MatchExactly);
        // findText gives -1 for a column that isn't in the list, and 0 is the placeholder, so only
        // an index above 0 is a real column.
        if (index > 0)
            preselect[i]->setCurrentIndex(index);
    }

    ui->updateLayerPushButton->hide();
    connect(ui->addLayerPushButton, &QPushButton::clicked, this,
            &GraphDialog::on_add_layer_button_);
    const QList<QPair<QString, QString>> kinds{
        {AppDef::GRAPH_PLOT, "plot"},       {AppDef::GRAPH_HIST, "hist"},
        {AppDef::GRAPH_BOXPLOT, "boxplot"}, {AppDef::GRAPH_BAR, "bar"},
        {AppDef::GRAPH_BARH, "barh"},       {AppDef::GRAPH_SCATTER, "scatter"}};
    // The visible text is the AppDef constant itself, because add_layer and
    // update_widget_visibility_ find the kind by comparing the combo's text with those constants.
    // The short name only picks the icon.
    for (const auto& [text, kind] : kinds)
        ui->graphTypeComboBox->addItem(kind_icon(kind), text);
    update_widget_visibility_();
    update_layers_list_();
    connect(ui->tipPushButton, &QPushButton::clicked, this, &GraphDialog::on_tip_button_);
}

// Defined here, where the form class is complete: the unique_ptr has to delete it, and the header
// only declares it.
GraphDialog::~GraphDialog() = default;

// The arrow on the button is the only record of this state; there is no separate flag to keep in
// step. Changing the arrow elsewhere would therefore also change what update_widget_visibility_
// shows.
bool GraphDialog::advanced_options_on() const {
    return ui->advanced_button->arrowType() == Qt::DownArrow;
}

QVariantList GraphDialog::layer_struct() const {
    QVariantList layers;
    for (const GraphLayer& layer : arr_layer) {
        QVariantList pairs;
        // Each pair becomes a two-element text list, so a histogram of age comes out as [["type",
        // "hist"], ["x", "age"]], in the order of the layer's positions.
        for (const auto& [key, value] : layer)
            pairs << QVariant(QStringList{key, value});
        // The QVariant around the list keeps each layer nested. Streaming the bare list would
        // append its pairs one by one and lose the borders between layers.
        layers << QVariant(pairs);
    }
    return layers;
}

void GraphDialog::on_graph_type_changed_() {
    update_widget_visibility_();
}

// Works out the visible fields afresh from the arrow and the current kind, so it can be called at
// any time and in any order. Hiding a combo doesn't clear it; add_layer has to skip the fields
// that its kind doesn't use.
void GraphDialog::update_widget_visibility_() {
    ui->advanced_options_frame->setVisible(advanced_options_on());
    const QString type = ui->graphTypeComboBox->currentText();
    // Both stay false for a histogram or boxplot, which take an X column only.
    bool y = false;
    bool size_and_colour = false;
    if (type == AppDef::GRAPH_PLOT || type == AppDef::GRAPH_BAR || type == AppDef::GRAPH_BARH) {
        y = true;
    } else if (type == AppDef::GRAPH_SCATTER) {
        y = true;
        size_and_colour = true;
    }
    ui->yAxisLabel->setVisible(y);
    ui->yAxisComboBox->setVisible(y);
    for (QWidget* w :
         {static_cast<QWidget*>(ui->sizeLabel), static_cast<QWidget*>(ui->sizeComboBox),
          static_cast<QWidget*>(ui->colorLabel), static_cast<QWidget*>(ui->colorComboBox)})
        w->setVisible(size_and_colour);
    adjustSize();
}

void GraphDialog::_on_advanced_button() {
    // The arrow must turn first, since update_widget_visibility_ reads the new state from it.
    ui->advanced_button->setArrowType(advanced_options_on() ? Qt::RightArrow : Qt::DownArrow);
    update_widget_visibility_();
}

void GraphDialog::on_add_layer_button_() {
    run_reported([this] { add_layer(); });
}

void GraphDialog::add_layer() {
    const QString type = ui->graphTypeComboBox->currentText();
    const QString x = ui->xAxisComboBox->currentText();
    // The X column is required for every kind, so it is checked before the kind is looked at.
    if (x == SELECT_COLUMN) {
        alert_box.error(QStringLiteral("Please select a column for X Axis."), {.user_error = true});
        return;
    }
    QString y;
    QString size;
    QString colour;
    QString kind;
    // Cleared for the two kinds without a Y column, so that a Y choice left in the hidden combo
    // neither blocks the layer nor ends up in it.
    bool needs_y = true;
    if (type == AppDef::GRAPH_HIST) {
        kind = QStringLiteral("hist");
        needs_y = false;
    } else if (type == AppDef::GRAPH_BOXPLOT) {
        kind = QStringLiteral("boxplot");
        needs_y = false;
    } else if (type == AppDef::GRAPH_PLOT) {
        kind = QStringLiteral("plot");
    } else if (type == AppDef::GRAPH_BAR) {
        kind = QStringLiteral("bar");
    } else if (type == AppDef::GRAPH_BARH) {
        kind = QStringLiteral("barh");
    } else if (type == AppDef::GRAPH_SCATTER) {
        kind = QStringLiteral("scatter");
        // Size and colour are read for a scatter plot alone. A column preselected in these combos
        // while they are hidden thus stays out of the other kinds.
        if (ui->sizeComboBox->currentText() != SELECT_COLUMN_OPTIONAL)
            size = ui->sizeComboBox->currentText();
        if (ui->colorComboBox->currentText() != SELECT_COLUMN_OPTIONAL)
            colour = ui->colorComboBox->currentText();
    } else {
        throw quorvancore::AssertionError(QStringLiteral("Unknown graph type: %1").arg(type));
    }
    // The order of the appends from here on fixes the positions that layer_text and
    // first_extra_position read: kind, x, y, size, colour, then the extras.
    GraphLayer layer{{QStringLiteral("type"), kind}, {QStringLiteral("x"), x}};
    if (needs_y) {
        y = ui->yAxisComboBox->currentText();
        if (y == SELECT_COLUMN) {
            alert_box.error(QStringLiteral("Please select a column for Y Axis."),
                            {.user_error = true});
            return;
        }
    }
    if (!y.isEmpty())
        layer.append({QStringLiteral("y"), y});
    // A scatter layer gets its "s" and "c" pairs even when they are empty. Without them the first
    // extra option would slide from position 5 to 3 and be read as the size.
    if (!size.isEmpty() || type == AppDef::GRAPH_SCATTER)
        layer.append({QStringLiteral("s"), size});
    if (!colour.isEmpty() || type == AppDef::GRAPH_SCATTER)
        layer.append({QStringLiteral("c"), colour});

    QString features = ui->additionalFeaturesTextEdit->toPlainText();
    if (!features.isEmpty()) {
        // Quotes are dropped everywhere in the text before it is split, so color='red' and
        // color=red give the same pair.
        features.remove(QLatin1Char('"'));
        features.remove(QLatin1Char('\''));
        for (const QString& line : features.split(QLatin1Char('\n'))) {
            if (line.isEmpty())
                continue;
            // Exactly one "=" is allowed. "linestyle=--" gives the pair linestyle and --, while
            // "a=b=c" gives three pieces and "grid" one, and both are refused. Spaces around the
            // sign are kept as part of the name or value.
            const QStringList pieces = line.split(QLatin1Char('='));
            if (pieces.size() != 2) {
                alert_box.error(
                    QStringLiteral("Please use feature_name=some_value format\nfor the below "
                                   "feature.\n%1")
                        .arg(line),
                    {.user_error = true});
                return;
            }
            layer.append({pieces[0], pieces[1]});
        }
    }
    // Up to this point the layer is a local value, so each early return above leaves arr_layer and
    // the list untouched and the user's input in the fields.
    arr_layer.append(layer);
    update_layers_list_();
    // Puts the fields back on their placeholders for the next layer; the chart kind stays as
    // chosen.
    ui->xAxisComboBox->setCurrentText(SELECT_COLUMN);
    ui->yAxisComboBox->setCurrentText(SELECT_COLUMN);
    ui->sizeComboBox->setCurrentText(SELECT_COLUMN_OPTIONAL);
    ui->colorComboBox->setCurrentText(SELECT_COLUMN_OPTIONAL);
    ui->additionalFeaturesTextEdit->setPlainText(QString());
}

void GraphDialog::on_delete_layer_() {
    // The list is rebuilt from arr_layer in order, so a row number is also the layer's index. With
    // no current entry the row is -1, which leads to the message below.
    const int row = ui->layersListWidget->selectionModel()->currentIndex().row();
    if (row >= 0 && row < arr_layer.size()) {
        arr_layer.removeAt(row);
        ui->layersListWidget->clearSelection();
        run_reported([this] { update_layers_list_(); });
        return;
    }
    alert_box.error(QStringLiteral("Please select a layer to delete."), {.user_error = true});
}

void GraphDialog::on_tip_button_() {
    open_link(QUrl(FEATURES_DOC_URL));
}

int GraphDialog::first_extra_position(const QString& kind) {
    // The result equals the number of fixed pairs: 2 for type and x, 3 with y, and 5 for a scatter
    // plot with size and colour. It must change together with the appends in add_layer.
    if (kind == QLatin1String("hist") || kind == QLatin1String("boxplot"))
        return 2;
    if (kind == QLatin1String("plot") || kind == QLatin1String("bar") ||
        kind == QLatin1String("barh"))
        return 3;
    if (kind == QLatin1String("scatter"))
        return 5;
    throw quorvancore::AssertionError(QStringLiteral("Unknown chart type %1").arg(kind));
}

QString GraphDialog::layer_text(const GraphLayer& layer) {
    const QString kind = layer.value(0).second;
    // Called before any text is built, so an unknown kind, or the empty kind of an empty layer,
    // throws here. That is why the last else below can stand for scatter without a test.
    const int extras = first_extra_position(kind);
    // value() gives an empty pair for a position past the end, so a short layer shows blanks
    // instead of reading out of range.
    const auto at = [&layer](int i) { return layer.value(i).second; };
    QString text;
    if (kind == QLatin1String("hist"))
        text = QStringLiteral("Histogram (X: ") + at(1);
    else if (kind == QLatin1String("boxplot"))
        text = QStringLiteral("Boxplot (X: ") + at(1);
    else if (kind == QLatin1String("plot"))
        text = QStringLiteral("Plot (X: ") + at(1) + QStringLiteral(", Y: ") + at(2);
    else if (kind == QLatin1String("bar"))
        text = QStringLiteral("Bar (X: ") + at(1) + QStringLiteral(", Y: ") + at(2);
    else if (kind == QLatin1String("barh"))
        text = QStringLiteral("Horizontal Bar (X: ") + at(1) + QStringLiteral(", Y: ") + at(2);
    else
        text = QStringLiteral("Scatter Plot (X: ") + at(1) + QStringLiteral(", Y: ") + at(2) +
               QStringLiteral(", Size: ") + none_if_empty(at(3)) + QStringLiteral(", Color: ") +
               none_if_empty(at(4));
    // Extras follow the fixed part as "name: value", for example "Plot (X: day, Y: sales,
    // linestyle: --)". The bracket opened in the branch above is closed after them.
    for (int i = extras; i < layer.size(); ++i)
        text += QStringLiteral(", ") + layer[i].first + QStringLiteral(": ") + layer[i].second;
    return text + QLatin1Char(')');
}

// Rebuilds the whole list instead of patching it, so it has to run after each change to arr_layer
// to keep rows and indexes equal.
void GraphDialog::update_layers_list_() {
    ui->layersListWidget->clear();
    for (const GraphLayer& layer : arr_layer) {
        const QString text = layer_text(layer);
        // Passing the list widget as parent adds the item to it and hands over ownership; clear()
        // deletes the items on the next rebuild.
        new QListWidgetItem(kind_icon(layer.value(0).second), text, ui->layersListWidget);
    }
}

} // namespace quorvan
