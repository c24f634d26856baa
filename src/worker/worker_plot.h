// SPDX-License-Identifier: GPL-3.0-or-later
// The worker's plot pages: each page asks the engine processes for their samples through their
// pipes, then has the engine package draw the page (matplotlib, SVG) in a child Python.
#pragma once

#include "worker/pipe_frames.h"

#include "sdk/cloud/webs_client_wire.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class QTcpSocket;

namespace quorvancore {

class WorkerPlot : public QObject {
    Q_OBJECT
public:
    // At most this many rows of each worksheet are drawn.
    static inline const qint64 SAMPLE_ROWS = 5000;
    static inline const int ANSWER_WAIT_MSEC = 30000;
    static inline const int DRAW_WAIT_MSEC = 120000;

    struct Source {
        int process_id = 0;
        QString uuid;
    };
    // Writes a pipe frame to a process; false when the process is gone.
    using Send = std::function<bool(int process_id, const QByteArray& frame)>;

    WorkerPlot(QString home, QObject* parent);

    // Answers the HTTP request on `tcp` with the page of `sources`.
    void serve(QTcpSocket* tcp, const QString& title, bool dark_mode, const QList<Source>& sources,
               const Send& send);
    // True when `frame` from a process answers a page's request: it is then no client's.
    bool take(int process_id, const PipeFrame& frame);

private:
    struct Sheet {
        Source source;
        QString request_id;
        bool answered = false;
        QString error;
        QByteArray frame;
    };
    struct Page {
        QPointer<QTcpSocket> tcp;
        QString title;
        bool dark_mode = false;
        QList<Sheet> sheets;
        BulkAssembler bulk;
        bool drawing = false;
    };

    void answered_(const QString& page_id);
    void draw_(const QString& page_id);
    static void reply_(QTcpSocket* tcp, const QByteArray& status, const QByteArray& type,
                       const QByteArray& body);

    QString home_;
    QMap<QString, std::shared_ptr<Page>> pages_;
    // Request id -> page id.
    QMap<QString, QString> requests_;
    // Requests a page stopped waiting for: their late answers are dropped, not relayed.
    QSet<QString> abandoned_;
};

} // namespace quorvancore
