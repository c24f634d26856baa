// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/local_file.h"

#include "sdk/data/wsfile.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace py = pybind11;

namespace quorvancore {

namespace {
constexpr qint64 PREVIEW_BYTES = 64 * 1024;
constexpr qint64 PREVIEW_ROWS = 1000;
const QStringList TEXT_SUFFIXES = {"csv", "tsv", "txt", "part"};
} // namespace

bool LocalFile::can_app_open(const QString& file_path) {
    if (file_path.endsWith(CoreDef::APP_FILE_TYPE))
        return true;
    const QString suffix = QFileInfo(file_path).suffix().toLower();
    return TEXT_SUFFIXES.contains(suffix) || suffix == QLatin1String("json") ||
           suffix == QLatin1String("xlsx") || suffix == QLatin1String("parquet");
}

bool LocalFile::is_zip_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(4);
    return head == QByteArray("PK\x03\x04", 4) || head == QByteArray("PK\x05\x06", 4);
}

std::optional<QString> LocalFile::sniff_encoding(const QByteArray& head) {
    if (head.startsWith("\xEF\xBB\xBF"))
        return QStringLiteral("utf-8-sig");
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF"))
        return QStringLiteral("utf-16");
    if (head.contains('\0'))
        return std::nullopt;
    QStringDecoder dec(QStringDecoder::Utf8);
    // A cut multi-byte character at the end is not an error.
    QByteArray body = head;
    for (int i = 0; i < 3 && !body.isEmpty() && (static_cast<uchar>(body.back()) & 0x80); ++i)
        body.chop(1);
    (void)dec.decode(body);
    return dec.hasError() ? QStringLiteral("latin-1") : QStringLiteral("utf-8");
}

QChar LocalFile::sniff_delimiter(const QString& text, const QString& suffix) {
    const QStringList lines =
        text.left(PREVIEW_BYTES)
            .split(QRegularExpression(QStringLiteral("\r\n|\r|\n")), Qt::SkipEmptyParts)
            .mid(0, 20);
    QChar best = suffix == QLatin1String("tsv") ? QLatin1Char('\t') : QLatin1Char(',');
    int best_score = 0;
    for (QChar cand : {QLatin1Char(','), QLatin1Char(';'), QLatin1Char('\t'), QLatin1Char('|')}) {
        // A delimiter appears the same number of times on every line.
        int first = lines.isEmpty() ? 0 : static_cast<int>(lines.first().count(cand));
        if (first == 0)
            continue;
        int consistent = 0;
        for (const QString& l : lines)
            consistent += l.count(cand) == first ? 1 : 0;
        int score = consistent * 100 + first;
        if (score > best_score) {
            best_score = score;
            best = cand;
        }
    }
    return best;
}

FileReadStats LocalFile::get_file_read_stats(const QString& file_path) const {
    QFileInfo info(file_path);
    if (!info.exists() || info.isDir() || !info.isReadable())
        throw SystemError(QStringLiteral("Could not read ") + file_path);
    FileReadStats out;
    out.file_size = info.size();
    const QString suffix = info.suffix().toLower();
    if (file_path.endsWith(CoreDef::APP_FILE_TYPE)) {
        try {
            WsFile::Content c = WsFile::read(file_path);
            DataFramePtr df = c.frames.value(QStringLiteral("current"));
            out.preview_df = df ? df->head(PREVIEW_ROWS) : DataFrame::empty_frame();
            if (df)
                out.estimated_rows = df->row_count();
        } catch (const Error& e) {
            throw SystemError(e.text);
        }
        return out;
    }
    if (suffix == QLatin1String("xlsx")) {
        DataFramePtr df;
        try {
            Engine::instance().run_interactive([&] {
                df = engine_py::snapshot_from_descriptor(engine_py::glue().attr("describe_file")(
                    file_path.toStdString(), "TOP", PREVIEW_ROWS));
            });
        } catch (const TimeoutError&) {
            throw;
        } catch (const Error& e) {
            throw SystemError(e.text);
        }
        out.preview_df = df;
        return out;
    }
    QFile f(file_path);
    if (!f.open(QIODevice::ReadOnly))
        throw SystemError(QStringLiteral("Could not read %1: %2").arg(file_path, f.errorString()));
    const QByteArray head = f.read(PREVIEW_BYTES);
    if (suffix == QLatin1String("json")) {
        QByteArray all = head.size() < PREVIEW_BYTES ? head : head + f.readAll();
        QJsonDocument doc = QJsonDocument::fromJson(all);
        if (doc.isArray()) {
            QStringList names;
            QList<QJsonObject> rows;
            for (const QJsonValue& v : doc.array()) {
                if (rows.size() >= PREVIEW_ROWS)
                    break;
                QJsonObject o = v.toObject();
                for (const QString& k : o.keys())
                    if (!names.contains(k))
                        names << k;
                rows << o;
            }
            QList<ColumnPtr> cols;
            for (const QString& n : names) {
                std::vector<Cell> cells;
                for (const QJsonObject& o : rows) {
                    QJsonValue v = o.value(n);
                    cells.push_back(v.isDouble()   ? (v.toDouble() == std::floor(v.toDouble())
                                                          ? Cell::from_int(v.toInteger())
                                                          : Cell::from_double(v.toDouble()))
                                    : v.isString() ? Cell::from_text(v.toString())
                                    : v.isBool()   ? Cell::from_bool(v.toBool())
                                                   : Cell::missing(Cell::Na::NaN));
                }
                cols << Column::make_cells(n, std::move(cells));
            }
            out.preview_df = std::make_shared<const DataFrame>(cols, RowIndex{}, rows.size());
            out.estimated_rows = doc.array().size();
            return out;
        }
        out.preview_text = QString::fromUtf8(head);
        return out;
    }
    std::optional<QString> enc = sniff_encoding(head);
    if (!enc)
        throw SystemError(QStringLiteral("The file does not look like text: ") + file_path);
    QString text;
    if (*enc == QLatin1String("utf-16")) {
        QStringDecoder dec(QStringDecoder::Utf16);
        text = dec.decode(head);
    } else if (*enc == QLatin1String("latin-1")) {
        text = QString::fromLatin1(head);
    } else {
        QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = dec.decode(*enc == QLatin1String("utf-8-sig") ? head.mid(3) : head);
    }
    if (!TEXT_SUFFIXES.contains(suffix)) {
        out.preview_text = text;
        return out;
    }
    // The last line may be cut by the preview size.
    if (head.size() == PREVIEW_BYTES) {
        qsizetype cut =
            std::max(text.lastIndexOf(QLatin1Char('\n')), text.lastIndexOf(QLatin1Char('\r')));
        if (cut > 0)
            text = text.left(cut);
    }
    DataFramePtr df = DataFrame::read_csv_text(text, {.sep = sniff_delimiter(text, suffix)});
    out.preview_df = df->head(PREVIEW_ROWS);
    const qint64 lines = std::max<qint64>(1, df->row_count() + 1);
    out.estimated_rows = static_cast<qint64>(static_cast<double>(info.size()) /
                                             (static_cast<double>(text.toUtf8().size()) / lines)) -
                         1;
    if (head.size() < PREVIEW_BYTES)
        out.estimated_rows = df->row_count();
    return out;
}

OPResult LocalFile::create_folder(const QString& path) {
    if (QFileInfo(path).isDir())
        return OPResult({.success = true, .msg = QStringLiteral("Folder exists: ") + path});
    if (!QDir().mkpath(path))
        throw SystemError(QStringLiteral("Could not create folder ") + path);
    return OPResult({.success = true, .msg = QStringLiteral("Created folder ") + path});
}

OPResult LocalFile::delete_keys(const QStringList& keys, bool delete_sub_keys) {
    for (const QString& key : keys) {
        QFileInfo info(key);
        if (!info.exists() && !info.isSymLink())
            throw SystemError(QStringLiteral("Not found: ") + key);
        if (info.isDir() && !info.isSymLink()) {
            QDir dir(key);
            if (!dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                             QDir::System)) {
                if (!delete_sub_keys)
                    throw SystemError(QStringLiteral("Folder is not empty: ") + key);
                if (!dir.removeRecursively())
                    throw SystemError(QStringLiteral("Could not delete ") + key);
                continue;
            }
            if (!QDir().rmdir(key))
                throw SystemError(QStringLiteral("Could not delete ") + key);
        } else if (!QFile::remove(key)) {
            throw SystemError(QStringLiteral("Could not delete ") + key);
        }
    }
    return OPResult(
        {.success = true, .msg = QStringLiteral("Deleted %1 item(s)").arg(keys.size())});
}

} // namespace quorvancore
