// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/ws/wsfile.h"

#include "sdk/core/core_def.h"
#include "sdk/core/zip_bytes.h"
#include "sdk/sources/parquet/parquet_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <memory>
#include <utility>

namespace quorvancore {

namespace {

// Packs a worksheet's JSON and frames into a signed ZIP and reads it back under limits on entry
// count, size and memory. write() encodes the frames into a map of named entries, signs the map,
// builds the archive in memory, has read_bytes() check it and then replaces the target file.
// read() and read_bytes() open an archive and share read_archive_(), which filters names, checks
// sizes before it reads data, and decodes frames last. Both directions use sign(), so the entry
// map must hold the same names and bytes on both sides for a signature to match.
bool is_known_entry(const QString& name) {
    // A frame entry is frames/, one folder of 1 to 80 plain characters, and one file:
    // frames/df/12.values matches, frames/df/1234567.values does not, as the number has at most 6
    // digits. A new kind of file from the codec has to be added here, or write() refuses the
    // archive it has just built.
    static const QRegularExpression frame_entry(
        QStringLiteral("^frames/[A-Za-z0-9_.-]{1,80}/"
                       "(frame\\.json|(\\d{1,6}|index)\\.(values|mask|offsets|json))$"));
    return name == QLatin1String("mimetype") || name == QLatin1String("worksheet.json") ||
           frame_entry.match(name).hasMatch();
}

// Lays the entries out as one byte stream for the HMAC: name, a zero byte, the size, then the
// data. QMap walks in key order, so the order of insertion has no effect. The stored signature is
// left out, since it cannot cover itself.
QByteArray signed_bytes(const QMap<QString, QByteArray>& entries) {
    QByteArray out;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it.key() == QLatin1String("signature"))
            continue;
        out += it.key().toUtf8();
        out += '\0';
        quint64 n = static_cast<quint64>(it.value().size());
        // The lowest byte goes first: a size of 300 is 0x12c and gives 2c 01 followed by six
        // zeros. The fixed width marks where the data ends, so bytes cannot move from one entry to
        // the next and leave the stream unchanged.
        for (int i = 0; i < 8; ++i)
            out += static_cast<char>((n >> (8 * i)) & 0xff);
        out += it.value();
    }
    return out;
}

[[noreturn]] void not_a_worksheet(const QString& why) {
    throw ValueError(QStringLiteral("This file is not a readable worksheet: ") + why);
}

using ZipPtr = std::unique_ptr<zip_t, void (*)(zip_t*)>;

void discard_zip(zip_t* z) {
    if (z)
        zip_discard(z);
}

// A process's parent and resident bytes, from /proc; the parent is 0 when it cannot be read.
std::pair<qint64, qint64> parent_and_resident(const QString& pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {0, 0};
    const QByteArray line = stat.readAll();
    // The name in parentheses may hold blanks: the fields after its last ')' are plain.
    const QList<QByteArray> after = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // The second field of statm is the resident size in pages: 25600 pages of 4096 bytes are
    // 104857600 bytes. If the file cannot be opened, pages stays at 0.
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    qint64 pages = 0;
    if (statm.open(QIODevice::ReadOnly))
        pages = statm.readAll().split(' ').value(1).toLongLong();
    // With the name cut off, the list starts at the process state, so index 1 is the parent: "7 (a
    // b) S 5" leaves S and 5.
    return {after.value(1).toLongLong(), pages * ::sysconf(_SC_PAGESIZE)};
}

// A worker's engine processes are its service's children, each bounded in its address space by
// the worker's size, and a worker's sandbox bounds them all together by that same size: what
// the service and its other processes hold is not free for this one. Without such a bound the
// machine's other programs are not counted.
std::optional<qint64> room_beside_siblings() {
    rlimit as{};
    if (::getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    QHash<qint64, QList<qint64>> children;
    QHash<qint64, qint64> resident;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        const auto [parent, bytes] = parent_and_resident(name);
        children[parent] << pid;
        resident[pid] = bytes;
    }
    const qint64 root = ::getppid();
    if (root <= 1)
        return std::nullopt; // left by its parent: no service shares its bound
    // The walk starts at the parent and goes down through its descendants, this process among
    // them. Under a bound of 8 GiB, a parent holding 1 GiB and two children holding 2 GiB each
    // leave 3 GiB.
    qint64 held = resident.value(root);
    QList<qint64> next = children.value(root);
    while (!next.isEmpty()) {
        const qint64 pid = next.takeLast();
        held += resident.value(pid);
        next << children.value(pid);
    }
    return std::max<qint64>(0, qint64(as.rlim_cur) - held);
}

} // namespace

// Takes the smallest of up to four figures. A source that gives none is passed over, and with none
// at hand the result is empty, in which case read_archive_() skips its memory check.
std::optional<qint64> WsFile::available_memory() {
    std::optional<qint64> avail;
    QFile f(QStringLiteral("/proc/meminfo"));
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.startsWith("MemAvailable:")) {
                // The label is 13 characters long and the figure is in kB: "MemAvailable: 2048 kB"
                // gives 2048 * 1024 = 2097152 bytes.
                avail = line.mid(13).trimmed().split(' ').value(0).toLongLong() * 1024;
                break;
            }
        }
    }
    // A process bounded in its address space (a worker of a size, as its region bounds it) has
    // no more than the room left under that bound, whatever the machine has free.
    if (const uint64_t budget = parquet::memory_budget(); budget < uint64_t(INT64_MAX))
        avail = avail ? std::min(*avail, qint64(budget)) : qint64(budget);
    if (const std::optional<qint64> room = room_beside_siblings())
        avail = avail ? std::min(*avail, *room) : *room;
    bool ok = false;
    // Text that is not a number, zero or a negative value leaves the figure as it was. A valid
    // limit can lower it but not raise it, and stands alone if nothing else was found.
    qint64 limit = qEnvironmentVariable("QVN_ENGINE_MEMORY_LIMIT").toLongLong(&ok);
    if (ok && limit > 0)
        avail = avail ? std::min(*avail, limit) : limit;
    return avail;
}

// Reads the key as hex text and accepts 32 bytes or more; a missing, unreadable or shorter one is
// replaced by a new random key. Files signed with the earlier key still open after that, but
// signed_by_this_user is false for them.
QByteArray WsFile::user_key() {
    const QString dir = CoreDef::CONFIG_PATH() + QStringLiteral("/keys");
    QDir().mkpath(dir);
    QFile::setPermissions(dir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString path = dir + QStringLiteral("/worksheet.key");
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        QByteArray key = QByteArray::fromHex(f.readAll().trimmed());
        if (key.size() >= 32)
            return key;
    }
    QByteArray key(32, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(key.data()),
                                         reinterpret_cast<quint32*>(key.data() + key.size()));
    // Created 0600 from the start, so the key is never readable by others.
    const QByteArray tmp = (path + QStringLiteral(".new")).toLocal8Bit();
    int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        throw SystemError(QStringLiteral("Could not create the worksheet key in ") + dir);
    const QByteArray hex = key.toHex();
    bool written = ::write(fd, hex.constData(), static_cast<size_t>(hex.size())) == hex.size();
    ::fchmod(fd, 0600);
    ::close(fd);
    // The key goes to a side file first and is renamed once written in full, so a short write does
    // not leave a cut key under the real name.
    if (!written || ::rename(tmp.constData(), path.toLocal8Bit().constData()) != 0)
        throw SystemError(QStringLiteral("Could not create the worksheet key in ") + dir);
    return key;
}

QString WsFile::sign(const QMap<QString, QByteArray>& entries) {
    return QString::fromLatin1(QMessageAuthenticationCode::hash(signed_bytes(entries), user_key(),
                                                                QCryptographicHash::Sha256)
                                   .toHex());
}

void WsFile::write(const QString& path, const QJsonObject& doc,
                   const QMap<QString, DataFramePtr>& frames) {
    QMap<QString, QByteArray> entries;
    entries.insert(QStringLiteral("mimetype"), MIMETYPE.toUtf8());
    entries.insert(QStringLiteral("worksheet.json"),
                   QJsonDocument(doc).toJson(QJsonDocument::Compact));
    for (auto it = frames.cbegin(); it != frames.cend(); ++it) {
        if (!it.value())
            continue;
        const FrameEntries fe = FrameCodec::encode(*it.value());
        for (auto e = fe.cbegin(); e != fe.cend(); ++e)
            entries.insert(QStringLiteral("frames/") + it.key() + QLatin1Char('/') + e.key(),
                           e.value());
    }
    // The signature is not in the map yet, hence the 1 added: 999999 entries still fit, 1000000 do
    // not.
    if (entries.size() + 1 > MAX_ENTRIES)
        throw SystemError(QStringLiteral("Could not save the worksheet: it needs %1 file entries "
                                         "and a worksheet file holds at most %2; it has too many "
                                         "columns")
                              .arg(entries.size() + 1)
                              .arg(MAX_ENTRIES));
    const QByteArray signature = sign(entries).toLatin1();

    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!src)
        throw SystemError(QStringLiteral("Could not prepare the worksheet file"));
    zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    if (!za) {
        // The archive takes over the source only when opening works, so here it still has to be
        // freed by hand.
        zip_source_free(src);
        throw SystemError(QStringLiteral("Could not prepare the worksheet file"));
    }
    // zip_close gives up the archive's hold on the source; this extra one keeps the finished bytes
    // for take_zip_source_bytes().
    zip_source_keep(src);
    auto add = [&](const QString& name, const QByteArray& data, bool compress) {
        // libzip is given only a pointer to the bytes, so they must belong to entries or
        // signature. The QByteArray copies passed in share their buffers with those, and neither
        // may be changed before zip_close.
        zip_source_t* s =
            zip_source_buffer(za, data.constData(), static_cast<zip_uint64_t>(data.size()), 0);
        zip_int64_t idx =
            s ? zip_file_add(za, name.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE)
              : -1;
        if (idx < 0) {
            if (s)
                zip_source_free(s);
            return false;
        }
        zip_set_file_compression(za, static_cast<zip_uint64_t>(idx),
                                 compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, compress ? 1 : 0);
        return true;
    };
    // The buffers above stay alive until zip_close, which reads them.
    bool ok = add(QStringLiteral("mimetype"), entries.value(QStringLiteral("mimetype")), false);
    // mimetype is already in as the first entry and so is skipped here. Entries above 256 bytes
    // are deflated at level 1; smaller ones are stored as they are.
    for (auto it = entries.cbegin(); ok && it != entries.cend(); ++it)
        if (it.key() != QLatin1String("mimetype"))
            ok = add(it.key(), it.value(), it.value().size() > 256);
    ok = ok && add(QStringLiteral("signature"), signature, false);
    if (!ok || zip_close(za) != 0) {
        if (!ok)
            zip_discard(za);
        zip_source_free(src);
        throw SystemError(QStringLiteral("Could not write the worksheet file ") + path);
    }
    const QByteArray bytes = take_zip_source_bytes(src);
    if (bytes.isEmpty())
        throw SystemError(QStringLiteral("Could not write the worksheet file ") + path);

    try {
        // Runs the count, name, size and description checks of read_archive_() but decodes no
        // frame. A frame called "my frame" is caught here, since the blank fails is_known_entry().
        read_bytes(bytes, false);
    } catch (const ValueError& e) {
        throw SystemError(
            QStringLiteral("Could not save the worksheet: the file would not open again (%1)")
                .arg(e.text));
    }
    // Unbuffered, so a write the disk cuts short (full, or past a size limit) fails here and the
    // earlier file stays, instead of a truncated one taking its place.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        out.write(bytes) != bytes.size() || !out.commit())
        throw SystemError(QStringLiteral("Could not write %1: %2").arg(path, out.errorString()));
}

WsFile::Content WsFile::read(const QString& path) {
    QFileInfo info(path);
    if (!info.exists())
        throw ValueError(QStringLiteral("File not found: ") + path);
    if (info.isDir())
        throw ValueError(path + QStringLiteral(" is a folder, not a file"));
    int zerr = 0;
    ZipPtr za(zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr),
              discard_zip);
    if (!za)
        not_a_worksheet(QStringLiteral("it is not a valid archive"));
    return read_archive_(za.get(), true);
}

WsFile::Content WsFile::read_bytes(const QByteArray& bytes, bool decode_frames) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.constData(),
                                                 static_cast<zip_uint64_t>(bytes.size()), 0, &err);
    if (!src)
        not_a_worksheet(QStringLiteral("it is not a valid archive"));
    ZipPtr za(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err), discard_zip);
    zip_error_fini(&err);
    if (!za) {
        zip_source_free(src);
        not_a_worksheet(QStringLiteral("it is not a valid archive"));
    }
    return read_archive_(za.get(), decode_frames);
}

// Goes from cheap checks to costly ones: names and sizes from the directory first, then memory,
// mimetype, description and version, with the signature and the frames at the end. No entry is
// decompressed before the totals are accepted.
WsFile::Content WsFile::read_archive_(zip_t* archive, bool decode_frames) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count <= 0)
        not_a_worksheet(QStringLiteral("it holds no worksheet"));
    if (count > MAX_ENTRIES)
        not_a_worksheet(QStringLiteral("it holds more than %1 entries").arg(MAX_ENTRIES));
    qint64 total = 0;
    QMap<QString, zip_uint64_t> sizes;
    QMap<QString, zip_uint64_t> indexes;
    std::optional<zip_uint64_t> signature_index;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
            not_a_worksheet(QStringLiteral("the archive is damaged"));
        const QString name = QString::fromUtf8(st.name);
        if (name == QLatin1String("signature")) {
            // A longer signature is treated as if there were none: the worksheet still opens, but
            // counts as unsigned.
            if (st.size <= 256)
                signature_index = static_cast<zip_uint64_t>(i);
            continue;
        }
        if (!is_known_entry(name)) {
            // What this application writes, it must read back whole.
            if (!decode_frames)
                not_a_worksheet(QStringLiteral("its entry %1 would not be read").arg(name));
            continue;
        }
        total += static_cast<qint64>(st.size);
        // st.size is tested by itself because it is unsigned: a huge value would turn negative in
        // total and pass the second test.
        if (st.size > static_cast<zip_uint64_t>(MAX_TOTAL_BYTES) || total > MAX_TOTAL_BYTES)
            not_a_worksheet(QStringLiteral("its data is larger than 4 GiB"));
        sizes.insert(name, st.size);
        indexes.insert(name, static_cast<zip_uint64_t>(i));
    }
    std::optional<qint64> avail = available_memory();
    // The raw entries stay in memory while the frames are decoded from them, so half is kept back:
    // 3000 MB of data is refused when 5000 MB is available, as 3000 is more than 2500.
    if (decode_frames && avail && total > *avail / 2)
        throw ValueError(QStringLiteral("Not enough memory to open this worksheet: its data needs "
                                        "%1 MB and %2 MB is available.")
                             .arg(total / (1 << 20))
                             .arg(*avail / (1 << 20)));
    auto read_entry = [&](zip_uint64_t idx, zip_uint64_t size) {
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen_index(archive, idx, 0),
                                                            zip_fclose);
        if (!f)
            not_a_worksheet(QStringLiteral("an entry cannot be read"));
        QByteArray data;
        data.resize(static_cast<qsizetype>(size));
        zip_int64_t got = size ? zip_fread(f.get(), data.data(), size) : 0;
        if (got != static_cast<zip_int64_t>(size))
            not_a_worksheet(QStringLiteral("an entry is damaged"));
        char extra;
        // Asking for one byte more must give 0. A longer entry gives 1, and libzip checks the CRC
        // at the end of the data, so a wrong one gives -1.
        if (zip_fread(f.get(), &extra, 1) != 0)
            not_a_worksheet(QStringLiteral("an entry is damaged"));
        return data;
    };
    if (!indexes.contains(QStringLiteral("mimetype")) ||
        read_entry(indexes.value(QStringLiteral("mimetype")),
                   sizes.value(QStringLiteral("mimetype"))) != MIMETYPE.toUtf8())
        not_a_worksheet(QStringLiteral("it was not written by this application"));
    QMap<QString, QByteArray> entries;
    for (auto it = indexes.cbegin(); it != indexes.cend(); ++it)
        if (decode_frames || !it.key().startsWith(QLatin1String("frames/")))
            entries.insert(it.key(), read_entry(it.value(), sizes.value(it.key())));

    Content content;
    QJsonParseError perr;
    QJsonDocument doc =
        QJsonDocument::fromJson(entries.value(QStringLiteral("worksheet.json")), &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject())
        not_a_worksheet(QStringLiteral("its description is damaged"));
    content.doc = doc.object();
    if (content.doc.value(QStringLiteral("format")).toString() != FORMAT)
        not_a_worksheet(QStringLiteral("it was not written by this application"));
    // A missing or non-numeric version reads as 0 and is refused below. With FORMAT_VERSION at 1,
    // a 2 gets the message about a newer version.
    const int version = content.doc.value(QStringLiteral("format_version")).toInt(0);
    if (version > FORMAT_VERSION)
        throw ValueError(
            QStringLiteral("This worksheet was written by a newer version of the application"));
    if (version < 1)
        not_a_worksheet(QStringLiteral("its format version is unknown"));
    if (!decode_frames)
        return content;
    if (signature_index) {
        zip_stat_t st;
        zip_stat_index(archive, *signature_index, 0, &st);
        const QByteArray sig = read_entry(*signature_index, st.size).trimmed();
        // A signature that does not match is no error: the content is returned with the flag
        // false, and it is for the caller to look at it.
        content.signed_by_this_user = sig == sign(entries).toLatin1();
    }
    // A frame has several entries, so the set brings them down to one name: frames/df/0.values and
    // frames/df/frame.json both give df.
    QSet<QString> frame_names;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        if (it.key().startsWith(QLatin1String("frames/")))
            frame_names.insert(it.key().section(QLatin1Char('/'), 1, 1));
    for (const QString& name : frame_names) {
        const QString prefix = QStringLiteral("frames/") + name + QLatin1Char('/');
        try {
            content.frames.insert(name, FrameCodec::decode(entries, prefix));
        } catch (const ValueError& e) {
            not_a_worksheet(e.text);
        }
    }
    return content;
}

} // namespace quorvancore
