// SPDX-License-Identifier: GPL-3.0-or-later
// The model host's predictions: one "quorvan-worker --serve-model" child per published model
// version, started on the version's first predict request and spoken to over its standard
// input and output, one JSON object a line. A child that ends on its own is reported once to
// the next request, which starts it again after that.
#pragma once

#include "region/region_server.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QVariantMap>

namespace quorvancore {

class RegionServing : public QObject {
    Q_OBJECT
public:
    static inline const int LOAD_WAIT_MSEC = 120000;
    static inline const int PREDICT_WAIT_MSEC = 120000;
    static inline const int STOP_WAIT_MSEC = 5000;
    static inline const qint64 MAX_PREDICT_BODY = 16 << 20;
    static inline const qint64 MAX_ANSWER_LINE = 64 << 20;

    RegionServing(RegionStore& store, QString worker_program, QObject* parent);
    ~RegionServing() override;

    // SHA-256 (hex) of a published folder's model file; empty when it has none.
    static QString model_file_sha256(const QString& folder);

    // The answer to a predict request for that version (a row of model_versions); `label`
    // names the model in messages ("churn v1"). Throws RegionError for what it refuses.
    RegionReply predict(const QVariantMap& version, const QString& label, const QByteArray& body,
                        const QByteArray& content_encoding);
    // Ends the version's child, if any (its files changed or it was published again).
    void stop(qint64 version_id);
    void stop_all();

private:
    struct Child {
        QPointer<QProcess> process;
        QString sha256;
        QByteArray output;
        // Why the child ended on its own; told to the next request, then cleared.
        QString ended;
        bool stopping = false;
    };

    Child& start(qint64 version_id, const QString& folder, const QString& sha256,
                 const QString& label);
    // One line of the child's output, without its newline; empty when none came in time.
    std::optional<QByteArray> read_line(Child& child, int wait_msec);
    QString end_text(QProcess* process) const;
    QString log_path(qint64 version_id) const;

    RegionStore& store_;
    QString worker_program_;
    QHash<qint64, Child> children_;
};

} // namespace quorvancore
