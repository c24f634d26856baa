// SPDX-License-Identifier: GPL-3.0-or-later
// The worker wire shared by the desktop client and the worker: JSON envelopes in text frames,
// bulk data (frames, file chunks) in binary frames of at most 1 MiB, and frames packed in the
// typed-column encoding. Nothing read here is ever unpickled or evaluated.
#pragma once

#include "sdk/data/dataframe.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quorvancore {

class OPResult;

struct WebsWire {
    static constexpr int VERSION = 1;
    static constexpr qsizetype BULK_PAYLOAD_MAX = 1 << 20;
    // A text envelope larger than this is refused unread.
    static constexpr qsizetype ENVELOPE_MAX = 8 << 20;
    // All bulk parts of one message together.
    static constexpr qint64 BULK_TOTAL_MAX = 2LL << 30;

    static QJsonObject request(const QString& id, const QString& type, const QJsonObject& body);
    static QJsonObject answer(const QString& id, const QString& type, const OPResult& op_result,
                              const QJsonObject& body = {});
    static QByteArray to_text(const QJsonObject& envelope);
    // The envelope of a text frame; nullopt with `error` set when it is not one.
    static std::optional<QJsonObject> parse(const QByteArray& text, QString* error);
};

struct BulkPart {
    QString id;
    int seq = 0;
    bool last = true;
    QString kind; // "df" or "file"
    QString name;
    // The whole frame, shared rather than copied: the payload is the bytes from
    // `payload_from` on.
    QByteArray frame;
    qsizetype payload_from = 0;
    QByteArrayView payload() const { return QByteArrayView(frame).sliced(payload_from); }
};

class BulkWire {
public:
    // The binary frames that carry `data` (at least one, also for empty data).
    static QList<QByteArray> frames(const QString& id, const QString& kind, const QString& name,
                                    const QByteArray& data);
    // How many frames carry `size` bytes, and what goes before the payload of the frame `seq`
    // (its payload is `data` from seq * BULK_PAYLOAD_MAX on): for a writer that sends the
    // data where it lies instead of copying it into frames.
    static qsizetype frame_count(qsizetype size);
    static QByteArray frame_head(const QString& id, const QString& kind, const QString& name,
                                 qsizetype seq, qsizetype count);
    // nullopt with `error` set for a frame that is not a bulk part (a header length beyond
    // the frame's bytes, a damaged header, an oversized payload).
    static std::optional<BulkPart> parse(const QByteArray& frame, QString* error);
};

// Collects the bulk parts of messages until their text arrives. The parts' frames are kept as
// they came and joined once, when the message is taken.
class BulkAssembler {
public:
    struct Item {
        QString kind;
        QByteArray data;
    };
    // A failure text for a part out of order or over the bound; the message's parts are
    // dropped then.
    std::optional<QString> add(const BulkPart& part);
    // Every complete item of a message by name, forgotten afterwards.
    QHash<QString, Item> take(const QString& id);
    void clear() { pending_.clear(); }

private:
    struct Parts {
        QString kind;
        QList<BulkPart> parts;
        qint64 size = 0;
    };
    struct Pending {
        QHash<QString, Parts> done;
        QHash<QString, Parts> open;
        qint64 total = 0;
    };
    QHash<QString, Pending> pending_;
};

// A frame as one byte string: the typed-column entries in a stored ZIP.
class FrameBytes {
public:
    static QByteArray pack(const DataFrame& df);
    // Throws ValueError("The frame data is damaged: ...") for anything that is not a packed
    // frame; never allocates more than the bytes hold.
    static DataFramePtr unpack(const QByteArray& bytes);
};

} // namespace quorvancore
