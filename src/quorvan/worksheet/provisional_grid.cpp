// SPDX-License-Identifier: GPL-3.0-or-later
#include "worksheet/provisional_grid.h"

#include "sdk/sources/first_rows.h"
#include "worksheet/grid_model.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>
#include <QThreadPool>

namespace quorvan {

namespace {

// Where a read's rows go; touched on the GUI thread only.
struct Delivery {
    // Becomes null when the grid is destroyed, so a read that finishes later finds no one to
    // deliver to.
    QPointer<ProvisionalGrid> to;
};

// Wheel events are not in the list, so the provisional rows can still be scrolled with the wheel.
bool is_input(QEvent::Type t) {
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::ContextMenu:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return true;
    default:
        return false;
    }
}

} // namespace

ProvisionalGrid::ProvisionalGrid(QTableView* view, QLabel* status, QObject* parent)
    : QObject(parent), view_(view), status_(status) {}

// Defined here, where QVNTM is a complete type, because the unique_ptr member needs that to delete
// the model.
ProvisionalGrid::~ProvisionalGrid() = default;

// Mouse events of a scroll area arrive at its viewport, so the viewports are listed beside the
// view itself. view_ must not be null here; callers check it first.
QList<QObject*> ProvisionalGrid::watched_() const {
    return {view_.data(), view_->viewport(), view_->horizontalHeader()->viewport(),
            view_->verticalHeader()->viewport()};
}

void ProvisionalGrid::begin(const QString& path, const std::optional<QString>& sampling_method,
                            std::optional<qint64> sample_size) {
    // The number travels with the read and is compared again in show_, so a newer begin() or an
    // end() makes this read stale.
    const quint64 generation = ++generation_;
    reading_ = true;
    auto delivery = std::make_shared<Delivery>();
    delivery->to = this;
    const QString name = QFileInfo(path).fileName();
    QThreadPool::globalInstance()->start(
        [delivery, generation, name, path, sampling_method, sample_size]() mutable {
            quorvancore::DataFramePtr df =
                quorvancore::FirstRows::read(path, sampling_method, sample_size);
            // Posted to the application object, which outlives the grid, so the QPointer is tested
            // on the GUI thread. Both pointers are moved so that the pool thread keeps no share of
            // them.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [delivery = std::move(delivery), df = std::move(df), generation, name] {
                    if (delivery->to)
                        delivery->to->show_(df, generation, name);
                },
                Qt::QueuedConnection);
        });
}

void ProvisionalGrid::show_(const quorvancore::DataFramePtr& df, quint64 generation,
                            const QString& name) {
    // If begin() makes the generation 1 and end() makes it 2, rows carrying 1 are dropped here.
    if (generation != generation_ || !reading_)
        return;
    reading_ = false;
    if (!df || !view_ || df->column_count() == 0)
        return;
    // The grid's own model, so every text is formatted as the loaded frame's will be.
    model_ = std::make_unique<QVNTM>(nullptr, df);
    // setModel creates a new selection model and leaves the old one alive, so it is remembered
    // before the switch and deleted after it.
    QItemSelectionModel* old_selection = view_->selectionModel();
    view_->setModel(model_.get());
    delete old_selection;
    // Read-only: clicks and keys would reach the page's handlers of a loaded frame.
    for (QObject* o : watched_())
        o->installEventFilter(this);
    view_->setVisible(true);
    if (status_) {
        // The file name is filled in last, so a "%1" inside it is not taken for a placeholder.
        status_->setText(QStringLiteral("Showing the first %1 rows of %2; the rest is loading…")
                             .arg(df->row_count())
                             .arg(name));
        status_->setVisible(true);
    }
}

void ProvisionalGrid::end(QVNTM* model) {
    // Raised even when nothing is shown yet, which is what discards a read still under way.
    ++generation_;
    reading_ = false;
    // Without provisional rows the view was never switched, so it is left alone and `model` is not
    // set on it.
    if (!model_)
        return;
    if (view_) {
        for (QObject* o : watched_())
            o->removeEventFilter(this);
        QItemSelectionModel* old_selection = view_->selectionModel();
        view_->setModel(model);
        delete old_selection;
    }
    if (status_) {
        status_->setText(QString());
        status_->setVisible(false);
    }
    model_.reset(); // only once the view has let go of it
}

bool ProvisionalGrid::eventFilter(QObject* watched, QEvent* event) {
    if (model_ && is_input(event->type()))
        return true;
    return QObject::eventFilter(watched, event);
}

} // namespace quorvan
