// SPDX-License-Identifier: GPL-3.0-or-later
// The worker list of one region: one row per worker with its state, capacity and free
// resources, coloured by state, with a red warning on a nearly full disk. A worker list is
// rebuilt on every refresh; the model hash tells whether anything shown has changed.
#pragma once

#include "outline/outline_model.h"
#include "sdk/cloud/cloud_def.h"

#include <QPair>
#include <QVariant>

namespace quorvan {

class IconStore;

class QVNCloudNodeTreeElement;
using QVNCloudNodeTreeElementPtr = std::shared_ptr<QVNCloudNodeTreeElement>;

// The figures of a worker; absent ones show as empty cells.
struct QVNCloudNodeTreeElementOptions {
    std::optional<double> cpu_cores = {};
    std::optional<double> gpu_cores = {};
    std::optional<double> total_memory_gb = {};
    std::optional<double> free_memory_gb = {};
    std::optional<double> free_memory_percentage = {};
    std::optional<qint64> disk_total = {};
    std::optional<qint64> disk_free = {};
    std::optional<double> disk_free_percentage = {};
    std::optional<int> processes = {};
    std::optional<int> max_process_count = {};
    QList<QVNCloudNodeTreeElementPtr> sub_elements = {};
};

// Keys in their order, with their values.
using OrderedVariantMap = QList<QPair<QString, QVariant>>;

class QVNCloudNodeTreeElement : public TreeElement {
public:
    QVNCloudNodeTreeElement(quorvancore::NodeState state, bool ready, QString name,
                            QString instance_id, QString instance_type,
                            const QVNCloudNodeTreeElementOptions& figures = {});

    // The worker's description: "state" (the state's name), "ready", "name", "instance_type",
    // "cpu_cores", "gpu_cores", "total_mem_gb", "disk_total", "processes",
    // "max_process_count", "instance_id".
    OrderedVariantMap to_dict() const;
    // Covers the description and the free memory and disk figures, so a worker whose free
    // resources changed gives a new model hash and its row is shown anew.
    size_t hash() const override;

    quorvancore::NodeState state;
    bool ready = false;
    QString name;
    QString instance_id;
    QString instance_type;
    double cpu_cores = 0.0;
    double gpu_cores = 0.0;
    std::optional<double> total_mem_gb;
    std::optional<double> free_mem_gb;
    std::optional<double> free_mem_percentage;
    std::optional<qint64> disk_total;
    std::optional<qint64> disk_free;
    std::optional<double> disk_free_percentage;
    std::optional<int> processes;
    std::optional<int> max_process_count;
    QList<QVNCloudNodeTreeElementPtr> sub_elements;
    // Display texts, derived once.
    QString ready_text;
    std::optional<QString> total_mem_text;
    std::optional<QString> free_mem_text;
    std::optional<QString> free_memory_percentage_text;
    std::optional<QString> disk_total_text;
    std::optional<QString> disk_free_text;
    std::optional<QString> disk_free_percentage_text;
};

class QVNCloudNodeTreeNode : public TreeNodeOf<QVNCloudNodeTreeNode, QVNCloudNodeTreeElement> {
public:
    using TreeNodeOf::TreeNodeOf;
};

// No Q_OBJECT: the model adds no signals, and a meta-object here would clash with headers that
// use worker pointers in signals before cloud_def.h is seen.
class QVNCloudNodeOutlineModel : public OutlineModelOf<QVNCloudNodeTreeNode> {
public:
    static constexpr int COLUMN_COUNT = 15;
    static constexpr int COLUMN_INDEX_STATE = 0;
    static constexpr int COLUMN_INDEX_READY = 1;
    static constexpr int COLUMN_INDEX_NAME = 2;
    static constexpr int COLUMN_INDEX_TYPE = 3;
    static constexpr int COLUMN_INDEX_CPU_CORES = 4;
    static constexpr int COLUMN_INDEX_GPU_CORES = 5;
    static constexpr int COLUMN_INDEX_TOTAL_MEM = 6;
    static constexpr int COLUMN_INDEX_FREE_MEM = 7;
    static constexpr int COLUMN_INDEX_FREE_MEM_PERCENTAGE = 8;
    static constexpr int COLUMN_INDEX_DISK_TOTAL = 9;
    static constexpr int COLUMN_INDEX_DISK_FREE = 10;
    static constexpr int COLUMN_INDEX_DISK_FREE_PERCENTAGE = 11;
    static constexpr int COLUMN_INDEX_PROCESSES = 12;
    static constexpr int COLUMN_INDEX_MAX_PROCESSES = 13;
    static constexpr int COLUMN_INDEX_INSTANCE_ID = 14;
    static inline const QString HEADER_COLUMN_STATE_TEXT = QStringLiteral("Status");
    static inline const QString HEADER_COLUMN_READY_TEXT = QStringLiteral("Ready?");
    static inline const QString HEADER_COLUMN_NAME_TEXT = QStringLiteral("Name");
    static inline const QString HEADER_COLUMN_TYPE_TEXT = QStringLiteral("Type");
    static inline const QString HEADER_COLUMN_CPU_CORES_TEXT = QStringLiteral("vCPU");
    static inline const QString HEADER_COLUMN_GPU_CORES_TEXT = QStringLiteral("GPU");
    static inline const QString HEADER_COLUMN_TOTAL_MEM_TEXT = QStringLiteral("Total Memory");
    static inline const QString HEADER_COLUMN_FREE_MEM_TEXT = QStringLiteral("Free Memory");
    static inline const QString HEADER_COLUMN_FREE_MEM_PERCENTAGE_TEXT =
        QStringLiteral("Free Mem %");
    static inline const QString HEADER_COLUMN_DISK_TOTAL_TEXT = QStringLiteral("Total Disk");
    static inline const QString HEADER_COLUMN_DISK_FREE_TEXT = QStringLiteral("Free Disk");
    static inline const QString HEADER_COLUMN_DISK_FREE_PERCENTAGE_TEXT =
        QStringLiteral("Free Disk %");
    static inline const QString HEADER_COLUMN_PROCESSES_TEXT = QStringLiteral("Processes");
    static inline const QString HEADER_COLUMN_MAX_PROCESSES_TEXT = QStringLiteral("Max Processes");
    static inline const QString HEADER_COLUMN_INSTANCE_ID_TEXT = QStringLiteral("Instance Id");

    QVNCloudNodeOutlineModel(QObject* parent, QList<QVNCloudNodeTreeElementPtr> root_elements);

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The shared icon store; icons are read from it at each paint.
    const IconStore& icons;
};

} // namespace quorvan
