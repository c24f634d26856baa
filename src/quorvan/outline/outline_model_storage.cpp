// SPDX-License-Identifier: GPL-3.0-or-later
#include "outline/outline_model_storage.h"

#include "feedback/icon_store.h"
#include "sdk/core/core_def.h"
#include "sdk/core/util.h"

#include <QIcon>

namespace quorvan {

namespace {

// Supplies the cell texts, icons and headers of the storage listing tree. The element constructor
// prepares the size and date texts, so data() hands those out as they are and formats only the row
// count on each call. An icon takes two steps: icon_kind sorts the element by its folder flag and
// name ending, then storage_icon fetches the matching picture from the shared store. find_by_key
// goes the other way, from an element's key to its index in the model.
enum class StorageIcon { Folder, Table, Excel, Worksheet, Notebook, Script, Python, Other };

// The one place this tree asks for icons.
QIcon storage_icon(const IconStore& icons, StorageIcon which) {
    switch (which) {
    case StorageIcon::Folder:
        return icons.folder_mini_icon();
    case StorageIcon::Table:
        return icons.table_mini_icon();
    case StorageIcon::Excel:
        return icons.xl_mini_icon();
    case StorageIcon::Worksheet:
        return icons.quorvan_mini_icon();
    case StorageIcon::Notebook:
        return icons.notebook_mini_icon();
    case StorageIcon::Script:
        return icons.script_mini_icon();
    case StorageIcon::Python:
        return icons.python_mini_icon();
    case StorageIcon::Other:
        return icons.other_mini_icon();
    }
    // Reached only by a value outside the enumeration; the result is then a null icon.
    return {};
}

// The first test that fits decides. The folder flag comes first, so a folder named "data.csv"
// keeps the folder icon. Endings are compared case-sensitively and only at the very end of the
// name: "a.csv" is a Table, while "A.CSV" and "a.csv.gz" are Other.
StorageIcon icon_kind(const QVNDirectoryTreeElement& e) {
    if (e.is_folder)
        return StorageIcon::Folder;
    const QString& n = e.name;
    if (n.endsWith(QLatin1String(".csv")) || n.endsWith(QLatin1String(".parquet")) ||
        n.endsWith(QLatin1String(".part")))
        return StorageIcon::Table;
    if (n.endsWith(QLatin1String(".xlsx")))
        return StorageIcon::Excel;
    if (n.endsWith(quorvancore::CoreDef::APP_FILE_TYPE))
        return StorageIcon::Worksheet;
    if (n.endsWith(QLatin1String(".ipynb")))
        return StorageIcon::Notebook;
    if (n.endsWith(QLatin1String(".sh")))
        return StorageIcon::Script;
    if (n.endsWith(QLatin1String(".py")))
        return StorageIcon::Python;
    return StorageIcon::Other;
}

} // namespace

// The body reads the members, not the parameters, because several parameters have been moved from
// by then.
QVNDirectoryTreeElement::QVNDirectoryTreeElement(QString name_, QString key_, QString prefix_,
                                                 std::optional<qint64> size_, bool is_folder_,
                                                 std::optional<QDateTime> last_modified_,
                                                 QList<QVNDirectoryTreeElementPtr> sub_elements_,
                                                 bool children_loaded_,
                                                 std::optional<qint64> total_rows_, bool disabled_)
    : TreeElement(std::nullopt, disabled_), name(std::move(name_)), key(std::move(key_)),
      prefix(std::move(prefix_)), size(size_), is_folder(is_folder_),
      last_modified(std::move(last_modified_)), sub_elements(std::move(sub_elements_)),
      children_loaded(children_loaded_), total_rows(total_rows_) {
    // An unknown size, a size of 0 and a folder all leave the text empty, so an empty file shows a
    // blank cell. Assigning size or last_modified later does not refresh either text.
    if (size && *size != 0 && !is_folder)
        size_text = quorvancore::NumberFormatUtil::bytes_to_text(*size);
    if (last_modified)
        last_modified_text = outline_date_text(*last_modified);
}

// is_folder is false, so needs_load() is false for the placeholder itself.
QVNDirectoryTreeElementPtr QVNDirectoryTreeElement::dummy_element() {
    return std::make_shared<QVNDirectoryTreeElement>(
        QStringLiteral("Loading..."), QString(), QString(), std::nullopt, false, std::nullopt,
        QList<QVNDirectoryTreeElementPtr>{}, false, std::nullopt, true);
}

// Only a reference to the icon store is kept, so the store must outlive the model.
QVNDirectoryOutlineModel::QVNDirectoryOutlineModel(QObject* parent,
                                                   QList<QVNDirectoryTreeElementPtr> root_elements)
    : OutlineModelOf(parent, std::move(root_elements)), icons(icons_glbl()) {}

int QVNDirectoryOutlineModel::columnCount(const QModelIndex&) const {
    return COLUMN_COUNT;
}

QVariant QVNDirectoryOutlineModel::data(const QModelIndex& index, int role) const {
    const QVNDirectoryTreeNode* node = get_typed_node(index);
    if (!node)
        return {};
    const QVNDirectoryTreeElement& e = node->element();
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case COLUMN_INDEX_NAME:
            return e.name;
        case COLUMN_INDEX_LAST_MODIFIED:
            return e.last_modified_text;
        case COLUMN_INDEX_SIZE:
            return e.size_text;
        // A missing count and a count of 0 both show as an empty cell.
        case COLUMN_INDEX_TOTAL_ROWS:
            if (e.total_rows && *e.total_rows != 0)
                return quorvancore::NumberFormatUtil::rows_to_text(e.total_rows, true, false);
            return QString();
        default:
            return {};
        }
    // The same answer in every column: uuid "u1" with key "a/b.csv" gives "u1##a/b.csv##". Code
    // that reads this role depends on that layout.
    case Qt::WhatsThisRole:
        return QString(e.uuid + QStringLiteral("##") + e.key + QStringLiteral("##"));
    case Qt::DecorationRole:
        // The lambda borrows the local reference e, so it must run before data() returns.
        if (index.column() == COLUMN_INDEX_NAME)
            return decoration([&] { return storage_icon(icons, icon_kind(e)); });
        return {};
    default:
        return {};
    }
}

QVariant QVNDirectoryOutlineModel::headerData(int section, Qt::Orientation orientation,
                                              int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case COLUMN_INDEX_NAME:
        return HEADER_COLUMN_NAME_TEXT;
    case COLUMN_INDEX_LAST_MODIFIED:
        return HEADER_COLUMN_LAST_MODIFIED_TEXT;
    case COLUMN_INDEX_SIZE:
        return HEADER_COLUMN_SIZE_TEXT;
    case COLUMN_INDEX_TOTAL_ROWS:
        return HEADER_COLUMN_TOTAL_ROWS;
    default:
        return {};
    }
}

// Nothing is cached: each call tests nodes until one matches. The static_cast relies on every node
// of this model holding a QVNDirectoryTreeElement.
std::optional<QModelIndex> QVNDirectoryOutlineModel::find_by_key(const QString& key) const {
    const TreeNode* hit = find_node([&key](const TreeNode& node) {
        return static_cast<const QVNDirectoryTreeElement&>(*node.ref).key == key;
    });
    if (!hit)
        return std::nullopt;
    return index_of(hit);
}

} // namespace quorvan
