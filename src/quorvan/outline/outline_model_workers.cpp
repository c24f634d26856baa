// SPDX-License-Identifier: GPL-3.0-or-later
#include "outline/outline_model_workers.h"

#include "feedback/icon_store.h"
#include "sdk/core/core_def.h"
#include "sdk/core/util.h"

#include <QBrush>
#include <QColor>
#include <QIcon>

#include <cmath>

namespace quorvan {

using quorvancore::NodeState;

namespace {

// Turns worker records into outline rows for a Qt view. An element copies its figures from an
// options struct and derives its display texts in the constructor, so data() only has to read
// them. data() finds the element behind an index and answers by role: texts come from the element,
// while icon and colour are worked out from its state on each call. hash() renders the description
// and the free figures into one string, so a change is noticed without comparing fields. The
// column constants, the header list and the switch in data() must stay in step.
enum class WorkerIcon { None, Start, StartOrange, Stop, Terminate };

// The one place this tree asks for icons.
QIcon worker_icon(const IconStore& icons, WorkerIcon which) {
    switch (which) {
    case WorkerIcon::None:
        return {};
    case WorkerIcon::Start:
        return icons.start_icon();
    case WorkerIcon::StartOrange:
        return icons.start_orange_icon();
    case WorkerIcon::Stop:
        return icons.stop_icon();
    case WorkerIcon::Terminate:
        return icons.terminate_icon();
    }
    // Reached only when the argument holds a value outside the enum, as each enumerator returns
    // above.
    return {};
}

// A running worker gets the plain start icon only once it is ready; until then it shares the
// orange one with workers that are pending, starting or lack capacity.
WorkerIcon state_icon(const QVNCloudNodeTreeElement& e) {
    switch (NodeState::Value(e.state)) {
    case NodeState::RUNNING:
        return e.ready ? WorkerIcon::Start : WorkerIcon::StartOrange;
    case NodeState::STOPPED:
    case NodeState::SHUTTING_DOWN:
    case NodeState::STOPPING:
        return WorkerIcon::Stop;
    case NodeState::PENDING:
    case NodeState::STARTING:
    case NodeState::CAPACITY_NOT_AVAILABLE:
        return WorkerIcon::StartOrange;
    case NodeState::TERMINATED:
        return WorkerIcon::Terminate;
    }
    // A state without a case above gets no icon, and data() then returns an empty decoration.
    return WorkerIcon::None;
}

// Groups the states as state_icon() does, except that workers on their way down are set apart from
// stopped ones: both have the stop icon, so only the text colour tells them apart.
QString row_colour(const QVNCloudNodeTreeElement& e) {
    switch (NodeState::Value(e.state)) {
    case NodeState::RUNNING:
        return e.ready ? QStringLiteral("green") : QStringLiteral("orange");
    case NodeState::PENDING:
    case NodeState::STARTING:
    case NodeState::CAPACITY_NOT_AVAILABLE:
        return QStringLiteral("orange");
    case NodeState::SHUTTING_DOWN:
    case NodeState::STOPPING:
        return QStringLiteral("darkGray");
    // Stopped and terminated workers end here, as does any state not listed. Among Qt's named
    // colours darkGray (169, 169, 169) is lighter than gray (128, 128, 128), so a worker still
    // stopping looks paler than a stopped one.
    default:
        return QStringLiteral("gray");
    }
}

// Only an absent figure gives no text. Zero is still written out, unlike in bytes_text(), where 0
// gives no text either.
std::optional<QString> gb_text(std::optional<double> gb) {
    if (!gb)
        return std::nullopt;
    return quorvancore::NumberFormatUtil::decimal_text(*gb) + QStringLiteral(" GB");
}

std::optional<QString> bytes_text(std::optional<qint64> bytes) {
    if (!bytes || *bytes == 0)
        return std::nullopt;
    return quorvancore::NumberFormatUtil::bytes_to_text(*bytes);
}

// An absent figure becomes an invalid QVariant, which a view draws as an empty cell and render()
// writes as "None", so absent and zero stay distinct in the hash.
template <class T> QVariant cell(const std::optional<T>& v) {
    return v ? QVariant::fromValue(*v) : QVariant();
}

// One text per value, the same for equal values within a run.
QString render(const QVariant& v) {
    if (!v.isValid())
        return QStringLiteral("None");
    // The type name keeps apart values that read the same: a missing figure gives "None", but a
    // string holding that word gives "QString:None".
    return QString::fromLatin1(v.typeName()) + QLatin1Char(':') + v.toString();
}

} // namespace

// Changing a figure after construction leaves its text as it was, whereas colour and icon follow
// the current state. Absent core counts become 0.0, so for these two the difference between absent
// and zero is lost.
QVNCloudNodeTreeElement::QVNCloudNodeTreeElement(NodeState state_, bool ready_, QString name_,
                                                 QString instance_id_, QString instance_type_,
                                                 const QVNCloudNodeTreeElementOptions& f)
    : state(state_), ready(ready_), name(std::move(name_)), instance_id(std::move(instance_id_)),
      instance_type(std::move(instance_type_)), cpu_cores(f.cpu_cores.value_or(0.0)),
      gpu_cores(f.gpu_cores.value_or(0.0)), total_mem_gb(f.total_memory_gb),
      free_mem_gb(f.free_memory_gb), free_mem_percentage(f.free_memory_percentage),
      disk_total(f.disk_total), disk_free(f.disk_free),
      disk_free_percentage(f.disk_free_percentage), processes(f.processes),
      max_process_count(f.max_process_count), sub_elements(f.sub_elements) {
    // Ready wins over the state. A worker that is neither ready nor running keeps an empty text.
    if (ready)
        ready_text = QStringLiteral("Ready!");
    else if (state == NodeState::RUNNING)
        ready_text = QStringLiteral("Waiting..");
    total_mem_text = gb_text(total_mem_gb);
    free_mem_text = gb_text(free_mem_gb);
    if (free_mem_percentage && *free_mem_percentage != 0.0)
        free_memory_percentage_text =
            quorvancore::NumberFormatUtil::decimal_text(*free_mem_percentage);
    disk_total_text = bytes_text(disk_total);
    disk_free_text = bytes_text(disk_free);
    // The test is on the raw figure, before rounding: 0.4 passes and gives "0", while 0.0 gives no
    // text. Under the default rounding mode halves go to the even neighbour, so 12.5 becomes "12"
    // and 13.5 becomes "14".
    if (disk_free_percentage && *disk_free_percentage != 0.0)
        disk_free_percentage_text = QString::number(qint64(std::nearbyint(*disk_free_percentage)));
}

OrderedVariantMap QVNCloudNodeTreeElement::to_dict() const {
    return {
        {QStringLiteral("state"), state.name()},
        {QStringLiteral("ready"), ready},
        {QStringLiteral("name"), name},
        {QStringLiteral("instance_type"), instance_type},
        {QStringLiteral("cpu_cores"), cpu_cores},
        {QStringLiteral("gpu_cores"), gpu_cores},
        {QStringLiteral("total_mem_gb"), cell(total_mem_gb)},
        {QStringLiteral("disk_total"), cell(disk_total)},
        {QStringLiteral("processes"), cell(processes)},
        {QStringLiteral("max_process_count"), cell(max_process_count)},
        {QStringLiteral("instance_id"), instance_id},
    };
}

// Entries are joined in list order, so reordering to_dict() changes the hash as well. A newly
// shown figure has to be added here or in to_dict(), or its change goes unnoticed. The uuid and
// sub_elements take no part.
size_t QVNCloudNodeTreeElement::hash() const {
    OrderedVariantMap shown = to_dict();
    shown.append({QStringLiteral("free_mem_gb"), cell(free_mem_gb)});
    shown.append({QStringLiteral("free_mem_percentage"), cell(free_mem_percentage)});
    shown.append({QStringLiteral("disk_free"), cell(disk_free)});
    shown.append({QStringLiteral("disk_free_percentage"), cell(disk_free_percentage)});
    QString text;
    for (const auto& [key, value] : std::as_const(shown))
        text += key + QLatin1Char('=') + render(value) + QLatin1Char(';');
    return qHash(text);
}

QVNCloudNodeOutlineModel::QVNCloudNodeOutlineModel(QObject* parent,
                                                   QList<QVNCloudNodeTreeElementPtr> root_elements)
    : OutlineModelOf(parent, std::move(root_elements)), icons(icons_glbl()) {}

int QVNCloudNodeOutlineModel::columnCount(const QModelIndex&) const {
    return COLUMN_COUNT;
}

QVariant QVNCloudNodeOutlineModel::data(const QModelIndex& index, int role) const {
    // An index without a node gives an empty value for any role.
    const QVNCloudNodeTreeNode* node = get_typed_node(index);
    if (!node)
        return {};
    const QVNCloudNodeTreeElement& e = node->element();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case COLUMN_INDEX_STATE:
            return e.state.value();
        case COLUMN_INDEX_READY:
            return e.ready_text;
        case COLUMN_INDEX_NAME:
            return e.name;
        case COLUMN_INDEX_TYPE:
            return e.instance_type;
        case COLUMN_INDEX_CPU_CORES:
            return e.cpu_cores;
        case COLUMN_INDEX_GPU_CORES:
            // No GPU gives an empty text instead of 0; the vCPU column, in contrast, does show its
            // 0.
            return e.gpu_cores > 0 ? QVariant(e.gpu_cores) : QVariant(QString());
        case COLUMN_INDEX_TOTAL_MEM:
            return cell(e.total_mem_text);
        case COLUMN_INDEX_FREE_MEM:
            return cell(e.free_mem_text);
        case COLUMN_INDEX_FREE_MEM_PERCENTAGE:
            return cell(e.free_memory_percentage_text);
        case COLUMN_INDEX_DISK_TOTAL:
            return cell(e.disk_total_text);
        case COLUMN_INDEX_DISK_FREE:
            return cell(e.disk_free_text);
        case COLUMN_INDEX_DISK_FREE_PERCENTAGE:
            return cell(e.disk_free_percentage_text);
        case COLUMN_INDEX_PROCESSES:
            return cell(e.processes);
        case COLUMN_INDEX_MAX_PROCESSES:
            return cell(e.max_process_count);
        case COLUMN_INDEX_INSTANCE_ID:
            return e.instance_id;
        default:
            return {};
        }
    case Qt::WhatsThisRole:
        return e.uuid;
    case Qt::DecorationRole:
        if (column == COLUMN_INDEX_STATE) {
            const WorkerIcon which = state_icon(e);
            if (which != WorkerIcon::None)
                return decoration([&] { return worker_icon(icons, which); });
        }
        return {};
    case Qt::ForegroundRole:
        // The disk warning is tested before the state colour and affects only its own cell. It
        // compares the raw percentage, not the rounded text; without a figure the cell takes the
        // row's colour.
        if (column == COLUMN_INDEX_DISK_FREE_PERCENTAGE && e.disk_free_percentage &&
            *e.disk_free_percentage < quorvancore::CoreDef::LOW_DISK_WARNING_LEVEL_PERCENTAGE)
            return QBrush(QColor(QStringLiteral("red")));
        return QBrush(QColor(row_colour(e)));
    default:
        return {};
    }
}

QVariant QVNCloudNodeOutlineModel::headerData(int section, Qt::Orientation orientation,
                                              int role) const {
    // Indexed directly by section, so the order must match the COLUMN_INDEX_ constants: entry 11
    // is "Free Disk %" because COLUMN_INDEX_DISK_FREE_PERCENTAGE is 11.
    static const QStringList headers = {
        HEADER_COLUMN_STATE_TEXT,
        HEADER_COLUMN_READY_TEXT,
        HEADER_COLUMN_NAME_TEXT,
        HEADER_COLUMN_TYPE_TEXT,
        HEADER_COLUMN_CPU_CORES_TEXT,
        HEADER_COLUMN_GPU_CORES_TEXT,
        HEADER_COLUMN_TOTAL_MEM_TEXT,
        HEADER_COLUMN_FREE_MEM_TEXT,
        HEADER_COLUMN_FREE_MEM_PERCENTAGE_TEXT,
        HEADER_COLUMN_DISK_TOTAL_TEXT,
        HEADER_COLUMN_DISK_FREE_TEXT,
        HEADER_COLUMN_DISK_FREE_PERCENTAGE_TEXT,
        HEADER_COLUMN_PROCESSES_TEXT,
        HEADER_COLUMN_MAX_PROCESSES_TEXT,
        HEADER_COLUMN_INSTANCE_ID_TEXT,
    };
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= headers.size())
        return {};
    return headers.at(section);
}

} // namespace quorvan
