// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/webs_client_wire.h"

#include "sdk/core/core_def.h"
#include "sdk/core/zip_bytes.h"
#include "sdk/data/frame_codec.h"

#include <QJsonDocument>
#include <QtEndian>

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace quorvancore {

QJsonObject WebsWire::request(const QString& id, const QString& type, const QJsonObject& body) {
    return {{"v", VERSION}, {"id", id}, {"type", type}, {"body", body}};
}

QJsonObject WebsWire::answer(const QString& id, const QString& type, const OPResult& op_result,
                             const QJsonObject& body) {
    return {{"v", VERSION},
            {"id", id},
            {"type", type},
            {"op_result", op_result.to_json()},
            {"body", body}};
}

QByteArray WebsWire::to_text(const QJsonObject& envelope) {
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

std::optional<QJsonObject> WebsWire::parse(const QByteArray& text, QString* error) {
    if (text.size() > ENVELOPE_MAX) {
        *error = QStringLiteral("The message is too large (%1 bytes; at most %2)")
                     .arg(text.size())
                     .arg(ENVELOPE_MAX);
        return std::nullopt;
    }
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = QStringLiteral("The message is not a JSON object");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("v")).toInt() != VERSION) {
        *error = QStringLiteral("The message has an unknown protocol version");
        return std::nullopt;
    }
    if (!o.value(QStringLiteral("id")).isString() || !o.value(QStringLiteral("type")).isString()) {
        *error = QStringLiteral("The message has no id or type");
        return std::nullopt;
    }
    if (o.contains(QStringLiteral("body")) && !o.value(QStringLiteral("body")).isObject()) {
        *error = QStringLiteral("The message body is not a JSON object");
        return std::nullopt;
    }
    return o;
}

// ---------------------------------------------------------------------------------------------

qsizetype BulkWire::frame_count(qsizetype size) {
    return size == 0 ? 1 : (size + WebsWire::BULK_PAYLOAD_MAX - 1) / WebsWire::BULK_PAYLOAD_MAX;
}

QByteArray BulkWire::frame_head(const QString& id, const QString& kind, const QString& name,
                                qsizetype seq, qsizetype count) {
    const QByteArray header = QJsonDocument(QJsonObject{{"id", id},
                                                        {"seq", static_cast<int>(seq)},
                                                        {"last", seq == count - 1},
                                                        {"kind", kind},
                                                        {"name", name}})
                                  .toJson(QJsonDocument::Compact);
    QByteArray head(4, Qt::Uninitialized);
    qToBigEndian<quint32>(static_cast<quint32>(header.size()), head.data());
    return head + header;
}

QList<QByteArray> BulkWire::frames(const QString& id, const QString& kind, const QString& name,
                                   const QByteArray& data) {
    QList<QByteArray> out;
    const qsizetype n = frame_count(data.size());
    for (qsizetype seq = 0; seq < n; ++seq) {
        const QByteArray head = frame_head(id, kind, name, seq, n);
        const qsizetype from = seq * WebsWire::BULK_PAYLOAD_MAX;
        const qsizetype length = std::min(data.size() - from, WebsWire::BULK_PAYLOAD_MAX);
        QByteArray frame;
        frame.reserve(head.size() + std::max<qsizetype>(length, 0));
        frame += head;
        // Straight from the data: a slice made first would copy each byte once more.
        if (length > 0)
            frame.append(data.constData() + from, length);
        out << frame;
    }
    return out;
}

std::optional<BulkPart> BulkWire::parse(const QByteArray& frame, QString* error) {
    if (frame.size() < 4) {
        *error = QStringLiteral("A data frame is shorter than its header");
        return std::nullopt;
    }
    const quint32 header_len = qFromBigEndian<quint32>(frame.constData());
    if (header_len > static_cast<quint32>(frame.size() - 4) || header_len > 4096) {
        *error = QStringLiteral("A data frame declares a header of %1 bytes but holds %2")
                     .arg(header_len)
                     .arg(frame.size() - 4);
        return std::nullopt;
    }
    const qsizetype payload_len = frame.size() - 4 - static_cast<qsizetype>(header_len);
    if (payload_len > WebsWire::BULK_PAYLOAD_MAX) {
        *error = QStringLiteral("A data frame carries more than 1 MiB");
        return std::nullopt;
    }
    QJsonParseError perr;
    const QJsonDocument doc =
        QJsonDocument::fromJson(frame.mid(4, static_cast<qsizetype>(header_len)), &perr);
    const QJsonObject h = doc.object();
    if (perr.error != QJsonParseError::NoError || !doc.isObject() ||
        !h.value(QStringLiteral("id")).isString() || !h.value(QStringLiteral("name")).isString()) {
        *error = QStringLiteral("A data frame has a damaged header");
        return std::nullopt;
    }
    BulkPart p;
    p.id = h.value(QStringLiteral("id")).toString();
    p.seq = h.value(QStringLiteral("seq")).toInt(-1);
    p.last = h.value(QStringLiteral("last")).toBool(true);
    p.kind = h.value(QStringLiteral("kind")).toString();
    p.name = h.value(QStringLiteral("name")).toString();
    if (p.seq < 0 || (p.kind != QLatin1String("df") && p.kind != QLatin1String("file"))) {
        *error = QStringLiteral("A data frame has a damaged header");
        return std::nullopt;
    }
    p.frame = frame;
    p.payload_from = 4 + static_cast<qsizetype>(header_len);
    return p;
}

std::optional<QString> BulkAssembler::add(const BulkPart& part) {
    Pending& p = pending_[part.id];
    Parts& item = p.open[part.name];
    if (part.seq != item.parts.size() || p.done.contains(part.name)) {
        pending_.remove(part.id);
        return QStringLiteral("The data frames of %1 arrived out of order").arg(part.name);
    }
    const qsizetype size = part.frame.size() - part.payload_from;
    p.total += size;
    if (p.total > WebsWire::BULK_TOTAL_MAX) {
        pending_.remove(part.id);
        return QStringLiteral("The data of one message is larger than 2 GiB");
    }
    item.kind = part.kind;
    item.parts << part;
    item.size += size;
    if (part.last)
        p.done.insert(part.name, p.open.take(part.name));
    return std::nullopt;
}

QHash<QString, BulkAssembler::Item> BulkAssembler::take(const QString& id) {
    auto it = pending_.find(id);
    if (it == pending_.end())
        return {};
    QHash<QString, Item> out;
    for (auto d = it->done.begin(); d != it->done.end(); ++d) {
        QList<BulkPart>& parts = d->parts;
        QByteArray data;
        if (parts.size() == 1) {
            // One frame: dropping the head of a frame held nowhere else moves no byte (a frame
            // still shared elsewhere is copied instead).
            const qsizetype from = parts.first().payload_from;
            data = std::move(parts.first().frame);
            data.remove(0, from);
        } else {
            data.resize(static_cast<qsizetype>(d->size));
            char* to = data.data();
            for (const BulkPart& part : std::as_const(parts)) {
                const QByteArrayView bytes = part.payload();
                if (!bytes.isEmpty())
                    memcpy(to, bytes.data(), static_cast<size_t>(bytes.size()));
                to += bytes.size();
            }
        }
        // Each frame goes as soon as its bytes are in the item.
        parts.clear();
        out.insert(d.key(), Item{d->kind, data});
    }
    pending_.erase(it);
    return out;
}

// ---------------------------------------------------------------------------------------------

namespace {

[[noreturn]] void damaged(const QString& why) {
    throw ValueError(QStringLiteral("The frame data is damaged: ") + why);
}

} // namespace

QByteArray FrameBytes::pack(const DataFrame& df) {
    const FrameEntries entries = FrameCodec::encode(df);
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!src)
        throw SystemError(QStringLiteral("Could not pack the frame"));
    zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    if (!za) {
        zip_source_free(src);
        throw SystemError(QStringLiteral("Could not pack the frame"));
    }
    zip_source_keep(src);
    bool ok = true;
    // The entry buffers stay alive until zip_close, which reads them.
    for (auto it = entries.cbegin(); ok && it != entries.cend(); ++it) {
        zip_source_t* s = zip_source_buffer(za, it.value().constData(),
                                            static_cast<zip_uint64_t>(it.value().size()), 0);
        const zip_int64_t idx =
            s ? zip_file_add(za, it.key().toUtf8().constData(), s, ZIP_FL_ENC_UTF_8) : -1;
        if (idx < 0) {
            if (s)
                zip_source_free(s);
            ok = false;
            break;
        }
        // Stored: the arrays are mostly incompressible and speed matters more on loopback.
        zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    }
    if (!ok || zip_close(za) != 0) {
        if (!ok)
            zip_discard(za);
        zip_source_free(src);
        throw SystemError(QStringLiteral("Could not pack the frame"));
    }
    const QByteArray bytes = take_zip_source_bytes(src);
    if (bytes.isEmpty())
        throw SystemError(QStringLiteral("Could not pack the frame"));
    return bytes;
}

DataFramePtr FrameBytes::unpack(const QByteArray& bytes) {
    zip_error_t err;
    zip_error_init(&err);
    // The source reads `bytes` in place; it lives no longer than this call.
    zip_source_t* src = zip_source_buffer_create(bytes.constData(),
                                                 static_cast<zip_uint64_t>(bytes.size()), 0, &err);
    if (!src)
        damaged(QStringLiteral("not an archive"));
    std::unique_ptr<zip_t, void (*)(zip_t*)> za(zip_open_from_source(src, ZIP_RDONLY, &err),
                                                [](zip_t* z) {
                                                    if (z)
                                                        zip_discard(z);
                                                });
    if (!za) {
        zip_source_free(src);
        damaged(QStringLiteral("not an archive"));
    }
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    if (count <= 0 || count > 1000000)
        damaged(QStringLiteral("no frame in the archive"));
    FrameEntries entries;
    qint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
            damaged(QStringLiteral("an entry cannot be read"));
        total += static_cast<qint64>(st.size);
        // A stored archive holds no more than its own bytes; anything beyond is a lie.
        if (st.size > static_cast<zip_uint64_t>(bytes.size()) * 1100 || total > (4LL << 30))
            damaged(QStringLiteral("an entry is larger than the archive allows"));
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(
            zip_fopen_index(za.get(), static_cast<zip_uint64_t>(i), 0), zip_fclose);
        if (!f)
            damaged(QStringLiteral("an entry cannot be read"));
        QByteArray data;
        data.resize(static_cast<qsizetype>(st.size));
        const zip_int64_t got = st.size ? zip_fread(f.get(), data.data(), st.size) : 0;
        char extra;
        if (got != static_cast<zip_int64_t>(st.size) || zip_fread(f.get(), &extra, 1) != 0)
            damaged(QStringLiteral("an entry is cut short"));
        entries.insert(QString::fromUtf8(st.name), data);
    }
    return FrameCodec::decode(entries);
}

} // namespace quorvancore
