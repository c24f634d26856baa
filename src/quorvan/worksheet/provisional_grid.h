// SPDX-License-Identifier: GPL-3.0-or-later
// The first rows of a file shown in a worksheet's grid while the engine still loads it: read
// natively off the GUI thread, shown read-only through the grid's own model (so each cell's
// text is the one the loaded frame will show), and taken away when the load ends.
#pragma once

#include "sdk/data/dataframe.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QLabel;
class QTableView;

namespace quorvan {

class QVNTM;

class ProvisionalGrid : public QObject {
    Q_OBJECT
public:
    // `view` shows the rows, `status` says the rest is loading; neither is owned.
    ProvisionalGrid(QTableView* view, QLabel* status, QObject* parent = nullptr);
    ~ProvisionalGrid() override;

    // Starts reading the first rows of the file a load is reading with that sampling; they
    // are shown when they come, unless end() came first. Files the load does not read natively
    // show nothing.
    void begin(const QString& path, const std::optional<QString>& sampling_method,
               std::optional<qint64> sample_size);
    // The load has ended: rows shown go, the view gets `model` back (may be null), and rows
    // still being read are dropped when they come.
    void end(QVNTM* model);
    bool shown() const { return model_ != nullptr; }
    QVNTM* model() const { return model_.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show_(const quorvancore::DataFramePtr& df, quint64 generation, const QString& name);
    // The view and the parts of it that take clicks and keys.
    QList<QObject*> watched_() const;

    QPointer<QTableView> view_;
    QPointer<QLabel> status_;
    std::unique_ptr<QVNTM> model_;
    // Counts begin() and end(): rows read for an earlier load are dropped.
    quint64 generation_ = 0;
    bool reading_ = false;
};

} // namespace quorvan
