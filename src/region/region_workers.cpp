// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_workers.h"

#include "region/region_crypto.h"
#include "region/region_json.h"
#include "region/region_sandbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUuid>

#include <csignal>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace quorvancore {

namespace {

// Seconds are the unit of the times kept in the workers table, such as launched_at and ended_at.
// Idle clocks and health deadlines live in memory and use now_msec(), so the two must not meet in
// one comparison.
qint64 now_sec() {
    return QDateTime::currentSecsSinceEpoch();
}

qint64 now_msec() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Looks through the numeric folders of /proc for a process that names `pid` as its parent. Direct
// children are enough: a deeper descendant that is still linked to `pid` has a direct child of it
// above.
bool has_child_process(qint64 pid) {
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        // A process may end between the listing and this open. It no longer counts then, so a
        // failure is passed over and the search goes on.
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold anything, so read after its last ")".
        const QByteArray text = stat.read(4096);
        const QList<QByteArray> fields =
            text.mid(text.lastIndexOf(')') + 1).simplified().split(' ');
        // With the text "4242 (my (x) tool) S 17 4242", what follows the last ")" splits into "S",
        // "17" and "4242", so index 1 is the parent's pid, here 17.
        if (fields.size() < 2 || fields[1].toLongLong() != pid)
            continue;
        // The worker's own Dask cluster runs for as long as the worker: no sign of use.
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        // An unreadable command line leaves `args` empty, so that child counts as use: in doubt
        // the worker is taken as busy and kept running.
        const QList<QByteArray> args = cmdline.open(QIODevice::ReadOnly)
                                           ? cmdline.read(4096).split('\0')
                                           : QList<QByteArray>();
        // The kernel separates arguments with NUL bytes, so contains() compares whole arguments. A
        // process run as "python -m distributed.cli.dask_worker" matches; one whose script path
        // merely holds that text does not, and still counts as use.
        if (args.contains("distributed.cli.dask_scheduler") ||
            args.contains("distributed.cli.dask_worker"))
            continue;
        return true;
    }
    return false;
}

// Whether an established TCP connection of `family` has `port` as its local port, asked of the
// kernel's socket diagnostics with established connections alone; nothing when it cannot be
// asked. Reading /proc/net/tcp instead misses lines while other sockets come and go: the kernel
// hands that table out a page at a time, resuming by position, and on a host opening and
// closing many connections a live one was not found at all.
std::optional<bool> established_on(int port, int family) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } ask{};
    ask.head.nlmsg_len = sizeof ask;
    ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // The dump covers the whole table of the family, in as many messages as it takes, closed by
    // NLMSG_DONE. The request leaves its socket id at zero and so names no port; the comparison
    // with `port` is made on the answers below.
    ask.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.req.sdiag_family = quint8(family);
    ask.req.sdiag_protocol = IPPROTO_TCP;
    // The field is a bit mask indexed by state number: TCP_ESTABLISHED is 1, so the mask is 2.
    // Listening sockets must stay out, since a worker's service listens on this very port and
    // would otherwise look connected for as long as it runs.
    ask.req.idiag_states = 1U << TCP_ESTABLISHED;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        qint64(sizeof ask)) {
        ::close(fd);
        return std::nullopt;
    }
    // Three outcomes: true once a match is seen, false only when the kernel has said the dump is
    // complete, and empty when it broke off, so that a partial answer is not taken for "no
    // connection".
    std::optional<bool> found;
    alignas(nlmsghdr) char buf[32768];
    while (!found) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        // Signed on purpose: NLMSG_NEXT subtracts each message's length rounded up to its
        // alignment, which can take the count below zero. whole() then ends the walk, where an
        // unsigned count would wrap to a huge one.
        int left = int(n);
        // NLMSG_OK's own test, with the length's sign made plain.
        const auto whole = [&left](const nlmsghdr* h) {
            return left >= int(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
                   h->nlmsg_len <= unsigned(left);
        };
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); whole(h); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                // The end marker is the one place that sets false. The outer loop tests whether
                // `found` holds a value, not what the value is, so false ends it just as true
                // does.
                found = false;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR)
                break;
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            // idiag_sport is the local side's port in network byte order, hence ntohs. A
            // connection within this host is listed once for each end, and the end that belongs to
            // the service has `port` here.
            if (ntohs(m->id.idiag_sport) == port) {
                found = true;
                break;
            }
        }
        if (left > 0 && !found)
            break; // an error or a short message: not asked to the end
    }
    ::close(fd);
    return found;
}

// The fallback for when the kernel's diagnostics gave no full answer. IPv6 sockets have a table of
// their own, so both are read; a table that cannot be opened, as on a host without IPv6, is passed
// over.
bool listed_in_proc(int port) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file{QString::fromLatin1(table)};
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the heading
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            // "sl local_address rem_address st ...", addresses "HEX:PORT", 01 = established.
            if (fields.size() < 4 || fields[3] != "01")
                continue;
            bool ok = false;
            // The port is hexadecimal, after the last colon: "0100007F:1F90" gives "1F90", which
            // is 8080. A field that does not parse leaves `ok` false and matches nothing, even for
            // port 0.
            const int local_port = fields[1].mid(fields[1].lastIndexOf(':') + 1).toInt(&ok, 16);
            if (ok && local_port == port)
                return true;
        }
    }
    return false;
}

bool has_connection(int port) {
    const std::optional<bool> v4 = established_on(port, AF_INET);
    // A match over IPv4 settles the question, so IPv6 is not asked and the first answer is used
    // for both. When IPv4 gave no answer, or said no, IPv6 is asked.
    const std::optional<bool> v6 = v4 && *v4 ? v4 : established_on(port, AF_INET6);
    // Both must hold an answer before they are believed. If IPv4 says no and IPv6 could not be
    // asked, the /proc tables decide instead.
    if (v4 && v6)
        return *v4 || *v6;
    return listed_in_proc(port);
}

RegionError not_found() {
    return RegionError(404, QStringLiteral("not_found"), QStringLiteral("No such Worker"));
}

// A listening socket on the host's loopback for a worker's service, handed to the worker so
// that desktops reach it with nothing in between (a forward through a namespace's relay holds
// bytes back when the reader was slow). The port it served on before, when still free: a
// worker that comes back (the region restarted, or Reset) keeps its address, which open
// worksheets, the explorer and transfers hold. Else a free one. -1 when none can be made.
int listener_to_serve(int port) {
    // Two tries: the wanted port, then 0, by which the kernel picks a free one. A stored port of
    // 0, as for a worker that has not served yet, or one outside 1 to 65535 makes both tries ask
    // for any free port.
    for (const int wanted : {port > 0 && port <= 65535 ? port : 0, 0}) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(wanted));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Bound and listening already here, before the service runs: connections made meanwhile
        // wait in the queue instead of being refused, and no other process can take the port in
        // between.
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, SOMAXCONN) == 0)
            return fd;
        ::close(fd);
    }
    return -1;
}

// The folders a worker's home starts with.

const char* const HOME_SKELETON[] = {"quorvan/installers", "quorvan/exports", "uploads", "models",
                                     ".quorvan/profiles"};

// Counts lines that are not empty, since the split drops the others. With 12 such lines and a
// count of 10 the first 2 go; with fewer than `count`, all are kept.
QString last_lines(const QByteArray& output, int count) {
    QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() > count)
        lines = lines.mid(lines.size() - count);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

RegionWorkers::RegionWorkers(RegionStore& store, QString worker_program, QObject* parent)
    : QObject(parent), store_(store), worker_program_(std::move(worker_program)),
      network_(new QNetworkAccessManager(this)) {
    auto* idle_timer = new QTimer(this);
    // Four checks per unit of auto shut-down: a unit of 60 seconds gives 15000 ms, unless
    // IDLE_CHECK_MAX_MSEC is lower. The floor of 200 ms keeps a very short unit from making the
    // timer fire without pause.
    idle_timer->setInterval(
        qBound(200, store_.settings().auto_shut_down_unit_sec * 250, IDLE_CHECK_MAX_MSEC));
    connect(idle_timer, &QTimer::timeout, this, &RegionWorkers::check_idle);
    idle_timer->start();
    // A worker being shut down when the region ended is ended now; a service an earlier run
    // left running is taken up again. Those whose service is gone (the region stopped during
    // its startup script, or it ended meanwhile) start again on their homes, as a machine's
    // services do after a reboot.
    QList<RegionKeptSandbox::Mark> stopping;
    for (const QVariantMap& w : store_.query(QStringLiteral(
             "SELECT service_pid, service_started FROM workers WHERE state = 'SHUTTING_DOWN'")))
        stopping << mark_in(w);
    // The processes are ended before their rows change. Were the region to stop between the two
    // steps, the rows would still say SHUTTING_DOWN and the next start would end them again.
    RegionKeptSandbox::end(stopping, STOP_WAIT_MSEC);
    // The rows are updated together and state_reason is left as it stands, whereas set_state()
    // would overwrite it. A service_pid of 0 means that no process belongs to the row.
    store_.exec(QStringLiteral("UPDATE workers SET state = 'TERMINATED', ready = 0, ended_at = ?, "
                               "service_pid = 0 WHERE state = 'SHUTTING_DOWN'"),
                {now_sec()});
    for (const QVariantMap& w : store_.query(
             QStringLiteral("SELECT instance_id, state, service_pid, service_started FROM workers "
                            "WHERE state <> 'TERMINATED' ORDER BY seq"))) {
        const QString instance_id = w.value(QStringLiteral("instance_id")).toString();
        const QString state = w.value(QStringLiteral("state")).toString();
        // Only these two states can have a service to take up. For the others, and when take()
        // gives nothing, `kept` is null and the worker starts anew below.
        RegionKeptSandbox* kept =
            state == QLatin1String("RUNNING") || state == QLatin1String("STARTING")
                ? RegionKeptSandbox::take(mark_in(w), this)
                : nullptr;
        children_[instance_id].service = kept;
        if (kept) {
            // After the region listens: its door is opened for it.
            QTimer::singleShot(0, this, [this, instance_id] { take_up(instance_id); });
            continue;
        }
        // The row must say PENDING before the timer fires, as prepare_and_start() returns at once
        // for any other state.
        set_state(instance_id, QStringLiteral("PENDING"), false, RESUMING_REASON);
        // Runs from the event loop, after this constructor has returned: starting a service reads
        // region_url_ and open_door_, which are not set here. The startup script is not run again,
        // since the home is kept.
        QTimer::singleShot(0, this, [this, instance_id] { prepare_and_start(instance_id, false); });
    }
}

RegionWorkers::~RegionWorkers() {
    leave_all();
}

QString RegionWorkers::worker_dir(const QString& instance_id) const {
    return store_.data_dir() + QStringLiteral("/workers/") + instance_id;
}

// The gate for the methods that take a user: the owner is part of the query, so another user's
// worker gives the same 404 as one that does not exist, and its existence is not revealed.
QVariantMap RegionWorkers::row(const RegionUser& user, const QString& instance_id) const {
    const auto found = store_.query_one(
        QStringLiteral("SELECT * FROM workers WHERE instance_id = ? AND owner_id = ?"),
        {instance_id, user.id});
    if (!found)
        throw not_found();
    return *found;
}

// Builds the answer field by field from a row of the workers table. That row also holds
// worker_key, which is left out here and given by worker_key() alone, so the row must not be
// passed on whole.
QJsonObject RegionWorkers::record(const QVariantMap& w) const {
    QJsonObject type_def;
    if (const auto t =
            store_.query_one(QStringLiteral("SELECT * FROM instance_types WHERE instance_type = ?"),
                             {w.value(QStringLiteral("instance_type"))})) {
        // Filled only when the size is still in the catalogue. A worker whose size or image has
        // gone from it is still listed, with an empty object in that place.
        type_def = QJsonObject{
            {QStringLiteral("instance_type"), t->value(QStringLiteral("instance_type")).toString()},
            {QStringLiteral("default"), t->value(QStringLiteral("is_default")).toInt() != 0},
            {QStringLiteral("cpu_cores"), t->value(QStringLiteral("cpu_cores")).toDouble()},
            {QStringLiteral("memory_gb"), t->value(QStringLiteral("memory_gb")).toDouble()},
            {QStringLiteral("gpu_cores"), t->value(QStringLiteral("gpu_cores")).toDouble()},
            {QStringLiteral("distributed"), t->value(QStringLiteral("distributed")).toInt() != 0},
            {QStringLiteral("max_process_count"),
             t->value(QStringLiteral("max_process_count")).toInt()}};
    }
    QJsonObject template_def;
    if (const auto t = store_.query_one(
            QStringLiteral("SELECT * FROM instance_templates WHERE instance_template_id = ?"),
            {w.value(QStringLiteral("instance_template_id"))})) {
        template_def =
            QJsonObject{{QStringLiteral("name"), t->value(QStringLiteral("name")).toString()},
                        {QStringLiteral("version"), t->value(QStringLiteral("version")).toString()},
                        {QStringLiteral("instance_template_id"),
                         t->value(QStringLiteral("instance_template_id")).toString()},
                        {QStringLiteral("is_gpu"), t->value(QStringLiteral("is_gpu")).toInt() != 0},
                        {QStringLiteral("notebook_flavour"),
                         t->value(QStringLiteral("notebook_flavour")).toString()}};
    }
    const QString username =
        store_
            .query_one(QStringLiteral("SELECT username FROM users WHERE id = ?"),
                       {w.value(QStringLiteral("owner_id"))})
            .value_or(QVariantMap())
            .value(QStringLiteral("username"))
            .toString();
    return QJsonObject{
        {QStringLiteral("instance_id"), w.value(QStringLiteral("instance_id")).toString()},
        {QStringLiteral("name"), w.value(QStringLiteral("name")).toString()},
        {QStringLiteral("state"), w.value(QStringLiteral("state")).toString()},
        {QStringLiteral("ready"), w.value(QStringLiteral("ready")).toInt() != 0},
        {QStringLiteral("service_type"), w.value(QStringLiteral("service_type")).toString()},
        {QStringLiteral("version"), QStringLiteral("1.0")},
        {QStringLiteral("instance_type"), type_def},
        {QStringLiteral("instance_template"), template_def},
        {QStringLiteral("additional_params"),
         RegionJson::parse_object(w.value(QStringLiteral("additional_params")).toString())},
        {QStringLiteral("auto_shut_down_minutes"),
         w.value(QStringLiteral("auto_shut_down_minutes")).toInt()},
        {QStringLiteral("host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), w.value(QStringLiteral("port")).toInt()},
        {QStringLiteral("owner"), username},
        {QStringLiteral("state_reason"), w.value(QStringLiteral("state_reason")).toString()},
        {QStringLiteral("allow_sudo"), store_.settings().allow_sudo},
        {QStringLiteral("launched_at"), w.value(QStringLiteral("launched_at")).toLongLong()}};
}

QJsonArray RegionWorkers::list(const RegionUser& user, const QString& service_type) const {
    QJsonArray out;
    // An empty service_type stands for every type, which is why it is bound twice: once for the
    // test against '' and once for the comparison. Ended workers stay listed for
    // TERMINATED_LISTED_SEC after ended_at, then drop out while their rows remain.
    const QList<QVariantMap> rows = store_.query(
        QStringLiteral("SELECT * FROM workers WHERE owner_id = ? AND (? = '' OR service_type = ?) "
                       "AND (state <> 'TERMINATED' OR ended_at >= ?) ORDER BY seq"),
        {user.id, service_type, service_type, now_sec() - TERMINATED_LISTED_SEC});
    for (const QVariantMap& w : rows)
        out.append(record(w));
    return out;
}

QJsonObject RegionWorkers::get(const RegionUser& user, const QString& instance_id) const {
    return record(row(user, instance_id));
}

QString RegionWorkers::logs(const RegionUser& user, const QString& instance_id) const {
    // Called for its check alone: it throws 404 unless the worker is the user's, and that must
    // come before the log is opened.
    row(user, instance_id);
    QFile file(worker_dir(instance_id) + QStringLiteral("/worker.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The tail is what anyone reads; a long-lived worker's log is not sent whole.
    const qint64 max = 1 << 20;
    // The last 1 MiB is sent. The cut may fall inside a line or a multi-byte character, in which
    // case the text opens with a replacement character.
    if (file.size() > max)
        file.seek(file.size() - max);
    return QString::fromUtf8(file.readAll());
}

// Gives the key to the owner and counts as activity. The idle clock is moved only where one
// already runs: an entry in active_at_ means that the service has passed its health check, and
// creating one here would let check_idle() judge a worker still starting.
QByteArray RegionWorkers::worker_key(const RegionUser& user, const QString& instance_id) const {
    const QVariantMap w = row(user, instance_id);
    if (w.value(QStringLiteral("state")).toString() == QLatin1String("TERMINATED"))
        throw RegionError(409, QStringLiteral("worker_terminated"),
                          QStringLiteral("The Worker has been terminated"));
    // A desktop asks for a token each time it opens a channel to the worker.
    if (active_at_.contains(instance_id))
        active_at_[instance_id] = now_msec();
    // The key is the key file's text, which is what the worker signs and checks with.
    return w.value(QStringLiteral("worker_key")).toByteArray();
}

// Checks the request against the catalogues, stores the worker as PENDING and answers at once; the
// work follows from the event loop. The checks come before the insert, so a refused request leaves
// no row behind.
QJsonObject RegionWorkers::launch(const RegionUser& user, const QJsonObject& body) {
    const QString type = RegionJson::text(body, QStringLiteral("instance_type"), 200);
    const QString template_id = RegionJson::text(body, QStringLiteral("instance_template_id"), 500);
    const qint64 auto_shut_down =
        RegionJson::opt_int(body, QStringLiteral("auto_shut_down_minutes")).value_or(0);
    QJsonObject params = RegionJson::opt_object(body, QStringLiteral("additional_params"));
    // The result is dropped; the call serves to check the script while the request can still be
    // refused. prepare_and_start() reads the text later from the stored parameters.
    RegionJson::opt_text(params, QStringLiteral("startup_script"), 1 << 16);

    const auto type_row = store_.query_one(
        QStringLiteral("SELECT * FROM instance_types WHERE instance_type = ?"), {type});
    if (!type_row)
        throw RegionError(400, QStringLiteral("unknown_instance_type"),
                          QStringLiteral("No Worker size named %1 in this Quorvan AI region")
                              .arg(type.left(100)));
    const auto template_row = store_.query_one(
        QStringLiteral("SELECT * FROM instance_templates WHERE instance_template_id = ?"),
        {template_id});
    if (!template_row)
        throw RegionError(400, QStringLiteral("unknown_instance_template"),
                          QStringLiteral("No Worker image %1 in this Quorvan AI region")
                              .arg(template_id.left(100)));
    QJsonObject dist = RegionJson::opt_object(params, QStringLiteral("distributed_conf_dict"));
    if (!dist.isEmpty()) {
        const QString job_type =
            RegionJson::opt_text(dist, QStringLiteral("job_type"), 50).value_or(QString());
        if (job_type.compare(QLatin1String("spark"), Qt::CaseInsensitive) == 0)
            throw RegionError(400, QStringLiteral("spark_unavailable"),
                              QStringLiteral("Spark is not available in this Quorvan AI region"));
        // A missing count, zero or a negative one becomes 1, which also keeps the division below
        // from dividing by zero. start_service() applies the same floor, as the stored count is
        // the one that was sent.
        const qint64 initial =
            qMax<qint64>(1, RegionJson::opt_int(dist, QStringLiteral("initial_count")).value_or(1));
        // Cluster workers are processes on this machine, started by the worker itself.
        if (initial > DASK_WORKERS_MAX)
            throw RegionError(400, QStringLiteral("bad_request"),
                              QStringLiteral("A Dask cluster has at most %1 workers in this "
                                             "Quorvan AI region")
                                  .arg(DASK_WORKERS_MAX));
        // The size's memory is shared out evenly among the cluster's workers: 8 GB and 4 workers
        // give 8 * 1024 / 4 = 2048 MB each, any fraction being dropped. It overwrites a memory_mb
        // sent by the caller and is stored with the parameters, where start_service() reads it.
        dist.insert(QStringLiteral("memory_mb"),
                    static_cast<qint64>(type_row->value(QStringLiteral("memory_gb")).toDouble() *
                                        1024 / initial));
        params.insert(QStringLiteral("distributed_conf_dict"), dist);
    }

    // The first 13 characters are 8 hex digits, a dash and 4 more, as in "w-1a2b3c4d-5e6f". The id
    // names the worker's folder as well, so it must stay free of characters with a meaning in
    // paths.
    const QString instance_id =
        QStringLiteral("w-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(13);
    // COALESCE makes the first worker number 1, as MAX over an empty table is NULL. An aggregate
    // without GROUP BY gives exactly one row, so the result is used without a test.
    const int seq =
        store_.query_one(QStringLiteral("SELECT COALESCE(MAX(seq), 0) + 1 AS n FROM workers"))
            ->value(QStringLiteral("n"))
            .toInt();
    store_.exec(
        QStringLiteral("INSERT INTO workers (instance_id, seq, name, owner_id, state, ready, "
                       "service_type, instance_type, instance_template_id, auto_shut_down_minutes, "
                       "additional_params, worker_key, launched_at) VALUES (?, ?, ?, ?, 'PENDING', "
                       "0, ?, ?, ?, ?, ?, ?, ?)"),
        {instance_id, seq, QStringLiteral("Worker-%1").arg(seq), user.id,
         template_row->value(QStringLiteral("service_type")).toString(), type, template_id,
         auto_shut_down, RegionJson::compact(params),
         QString::fromLatin1(RegionCrypto::random_bytes(32).toHex()), now_sec()});
    children_.insert(instance_id, Child{});
    // Deferred so that the caller gets its answer, with the state PENDING, before folders are made
    // or a script runs. The worker may be terminated before this fires, which prepare_and_start()
    // checks for.
    QTimer::singleShot(0, this, [this, instance_id] { prepare_and_start(instance_id); });
    return get(user, instance_id);
}

// Writes state, readiness and reason in one statement, so readers do not see them apart. The
// reason is replaced each time, also by an empty one: a caller that wants to keep the old reason
// must pass it again, as the finished handler in hold_service() does.
void RegionWorkers::set_state(const QString& instance_id, const QString& state, bool ready,
                              const QString& reason) {
    const bool ended = state == QLatin1String("TERMINATED");
    // Only TERMINATED stamps ended_at and clears service_pid; other states leave both alone. The
    // flag is bound twice, once for each CASE, so the order of the values has to follow the
    // statement.
    store_.exec(QStringLiteral("UPDATE workers SET state = ?, ready = ?, state_reason = ?, "
                               "ended_at = CASE WHEN ? THEN ? ELSE ended_at END, service_pid = "
                               "CASE WHEN ? THEN 0 ELSE service_pid END WHERE instance_id = ?"),
                {state, ready ? 1 : 0, reason, ended, now_sec(), ended, instance_id});
}

void RegionWorkers::append_log(const QString& instance_id, const QByteArray& text) const {
    QFile file(worker_dir(instance_id) + QStringLiteral("/worker.log"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(text);
}

// Makes the worker's folders and key file, then goes on to start_service(), directly or once the
// startup script has ended well. The row stays PENDING while the script runs, so restart() refuses
// the worker during that time.
void RegionWorkers::prepare_and_start(const QString& instance_id, bool run_script) {
    const auto w = store_.query_one(QStringLiteral("SELECT * FROM workers WHERE instance_id = ?"),
                                    {instance_id});
    // The call was queued, so the worker may have been terminated since. Without this test a
    // stopped worker would come back to life.
    if (!w || w->value(QStringLiteral("state")).toString() != QLatin1String("PENDING"))
        return;
    const QString dir = worker_dir(instance_id);
    const QString home = dir + QStringLiteral("/home");
    for (const char* sub : HOME_SKELETON)
        QDir().mkpath(home + QLatin1Char('/') + QLatin1String(sub));
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    const QString key_path = dir + QStringLiteral("/worker.key");
    {
        // QSaveFile writes beside the target and renames on commit, so the key file is either the
        // old one or the whole new one. Its mode is set after the rename; the folder around it is
        // already 0700 by then.
        QSaveFile key(key_path);
        if (!key.open(QIODevice::WriteOnly) ||
            key.write(w->value(QStringLiteral("worker_key")).toByteArray()) < 0 || !key.commit()) {
            set_state(instance_id, QStringLiteral("TERMINATED"), false,
                      QStringLiteral("The Worker's key file could not be written"));
            return;
        }
        ::chmod(QFile::encodeName(key_path).constData(), 0600);
    }

    const QJsonObject params =
        RegionJson::parse_object(w->value(QStringLiteral("additional_params")).toString());
    // The startup script prepared the home once; a restarted worker finds it prepared.
    const QString script =
        run_script ? params.value(QStringLiteral("startup_script")).toString() : QString();
    // A script of nothing but blanks counts as none, and the service starts without a process
    // being made for it.
    if (script.trimmed().isEmpty()) {
        start_service(instance_id);
        return;
    }
    const QString script_path = dir + QStringLiteral("/startup.sh");
    {
        QSaveFile out(script_path);
        if (!out.open(QIODevice::WriteOnly) || out.write(script.toUtf8()) < 0 || !out.commit()) {
            set_state(instance_id, QStringLiteral("TERMINATED"), false,
                      QStringLiteral("The startup script could not be written"));
            return;
        }
    }
    auto* process = new QProcess(this);
    process->setWorkingDirectory(home);
    process->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    process->setProcessEnvironment(env);
    children_[instance_id].script = process;
    // Shared by the two handlers below, which outlive this method: one collects the output, the
    // other quotes its end if the script fails.
    auto output = std::make_shared<QByteArray>();
    connect(process, &QProcess::readyRead, this, [this, process, instance_id, output] {
        const QByteArray chunk = process->readAll();
        output->append(chunk);
        // Keeps the last 64 KiB in memory for the failure message, however much the script prints.
        // The log file gets every chunk whole.
        if (output->size() > (1 << 16))
            output->remove(0, output->size() - (1 << 16));
        append_log(instance_id, chunk);
    });
    connect(process, &QProcess::finished, this,
            [this, process, instance_id, output](int code, QProcess::ExitStatus status) {
                process->deleteLater();
                // stop_child() has killed the script and recorded the end itself. Going on would
                // replace its reason with a script failure, or start the service of a worker that
                // was just stopped.
                if (children_.value(instance_id).stopping)
                    return;
                // The exit status is tested too, because a script ended by a signal, such as the
                // kill on timeout, has no exit code worth reading.
                if (status == QProcess::NormalExit && code == 0) {
                    start_service(instance_id);
                    return;
                }
                const QString tail = last_lines(*output, 10);
                const QString over =
                    RegionSandbox::over_bound(*process, QStringLiteral("The startup script"), tail);
                // When the script ran into one of its bounds, that explanation comes first and the
                // exit code and last 10 lines follow, so the user sees the cause before its
                // effects.
                set_state(instance_id, QStringLiteral("TERMINATED"), false,
                          (over.isEmpty() ? QString() : over + QLatin1Char('\n')) +
                              QStringLiteral("The startup script failed (exit code %1):\n%2")
                                  .arg(code)
                                  .arg(tail));
            });
    // The process is the timer's context object, so the kill is dropped once the process has been
    // deleted. A script that ends early therefore needs no timer to be cancelled.
    QTimer::singleShot(STARTUP_SCRIPT_MAX_MSEC, process, [process] { process->kill(); });
    RegionSandboxBounds bounds =
        RegionSandbox::bounds_of(store_, w->value(QStringLiteral("instance_type")).toString());
    // A script that spins cannot spend more CPU than its time allows.
    bounds.cpu_sec = STARTUP_SCRIPT_MAX_MSEC / 1000;
    // Other hosts and the loopback ports the administrator named, not the region.
    const QString refused = RegionSandbox::start(
        *process,
        {.region_dir = store_.data_dir(),
         .writable = {home},
         .readable = {script_path},
         .network = {.outside = true, .outbound = store_.settings().worker_loopback_ports},
         .bounds = bounds},
        QStringLiteral("/bin/sh"), {script_path});
    // A non-empty text is the reason the sandbox did not start the script. The handlers are
    // disconnected first, so that a late signal from this process cannot replace that reason with
    // another.
    if (!refused.isEmpty()) {
        children_[instance_id].script = nullptr;
        process->disconnect(this);
        process->deleteLater();
        set_state(instance_id, QStringLiteral("TERMINATED"), false, refused);
    }
}

// Runs the worker program in its sandbox on a listening socket made here, hands it the key and
// records how to find it again. It serves a first start, a restart and a region coming back alike,
// so what it needs is read from the row. Each failure on the way ends in TERMINATED with a reason.
void RegionWorkers::start_service(const QString& instance_id) {
    const QString dir = worker_dir(instance_id);
    set_state(instance_id, QStringLiteral("STARTING"), false);
    auto* process = new QProcess(this);
    Child& child = children_[instance_id];
    // A restart comes here straight from stop_child(), which set the flag. Left set, it would make
    // probe_health() give up at once and the finished handler take a later crash for a wanted
    // stop.
    child.stopping = false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QVN_IN_K8S"), QStringLiteral("1"));
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(dir + QStringLiteral("/home"));
    // In a group of its own, a terminal's Ctrl+C reaches the region only; and it outlives the
    // region, whose next start takes it up again.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    // Only a program that never started is handled here, since no finished signal follows in that
    // case. The end of a program that did run is handled in hold_service().
    connect(process, &QProcess::errorOccurred, this, [this, process, instance_id](auto error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        set_state(instance_id, QStringLiteral("TERMINATED"), false,
                  QStringLiteral("The Worker program could not be started: ") +
                      process->errorString());
    });
    const auto w = store_.query_one(
        QStringLiteral(
            "SELECT port, additional_params, instance_type FROM workers WHERE instance_id = ?"),
        {instance_id});
    const int listener =
        listener_to_serve(w.value_or(QVariantMap()).value(QStringLiteral("port")).toInt());
    sockaddr_in bound{};
    socklen_t bound_size = sizeof bound;
    // getsockname() gives the port really bound, which is known only now when any free one was
    // asked for. If it fails, the socket is open but of no use and is closed before giving up.
    if (listener < 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) {
        if (listener >= 0)
            ::close(listener);
        process->disconnect(this);
        process->deleteLater();
        set_state(instance_id, QStringLiteral("TERMINATED"), false,
                  QStringLiteral("The Worker found no free port on this machine's loopback"));
        return;
    }
    const int port = ntohs(bound.sin_port);
    QStringList args{QStringLiteral("--serve"),
                     QStringLiteral("--instance-id"),
                     instance_id,
                     QStringLiteral("--home"),
                     dir + QStringLiteral("/home"),
                     QStringLiteral("--listen-fd"),
                     QString::number(listener),
                     QStringLiteral("--key-file"),
                     QStringLiteral("-"),
                     QStringLiteral("--region-url"),
                     region_url_};
    // Scripts may run as root on the worker only when the region allows it.
    if (store_.settings().allow_sudo)
        args << QStringLiteral("--allow-sudo");
    // A Dask cluster asked for at launch runs inside the worker.
    const QJsonObject dist =
        RegionJson::parse_object(
            w.value_or(QVariantMap()).value(QStringLiteral("additional_params")).toString())
            .value(QStringLiteral("distributed_conf_dict"))
            .toObject();
    // Without the job type "dask", in whatever case, the worker gets no cluster arguments. The
    // count has the same floor of 1 as in launch(), and a missing memory figure becomes 0.
    if (dist.value(QStringLiteral("job_type"))
            .toString()
            .compare(QLatin1String("dask"), Qt::CaseInsensitive) == 0)
        args << QStringLiteral("--dask-workers")
             << QString::number(qMax(1, dist.value(QStringLiteral("initial_count")).toInt(1)))
             << QStringLiteral("--dask-memory-mb")
             << QString::number(
                    qMax<qint64>(0, dist.value(QStringLiteral("memory_mb")).toInteger()));
    // This is -1 when the URL names no port. service_network() then opens no way to the region,
    // because it tests for a port above 0.
    const int region_port = QUrl(region_url_).port();
    RegionSandboxNetwork network = service_network(instance_id, region_port, process);
    network.listener = listener;
    // The key reaches the service on its standard input, never as a file in the sandbox,
    // where the code the worker runs could read it.
    const QString refused = RegionSandbox::start(
        *process,
        {.region_dir = store_.data_dir(),
         .writable = {dir + QStringLiteral("/home")},
         .readable = {},
         .network = network,
         .bounds = RegionSandbox::bounds_of(
             store_, w.value_or(QVariantMap()).value(QStringLiteral("instance_type")).toString()),
         .outlives_region = true,
         .output_file = dir + QStringLiteral("/worker.log")},
        worker_program_, args);
    // The handlers go before the state is set, as with the startup script, so that the sandbox's
    // own reason is the one that stays.
    if (!refused.isEmpty()) {
        process->disconnect(this);
        process->deleteLater();
        set_state(instance_id, QStringLiteral("TERMINATED"), false, refused);
        return;
    }
    // When the program could not be started, the errorOccurred handler above has set the state.
    // There is nothing to send the key to and no process to keep.
    if (process->state() == QProcess::NotRunning)
        return;
    const auto keyed = store_.query_one(
        QStringLiteral("SELECT worker_key FROM workers WHERE instance_id = ?"), {instance_id});
    process->write(keyed.value_or(QVariantMap()).value(QStringLiteral("worker_key")).toByteArray() +
                   '\n');
    // Closing the channel after the key's line gives the service end of file on its standard
    // input, so nothing more can be expected there.
    process->closeWriteChannel();
    auto* service = new RegionKeptSandbox(process, this);
    // What a later start of the region finds it by.
    const RegionKeptSandbox::Mark mark = service->mark();
    // The start time is kept beside the pid, because a pid alone may belong to another process by
    // the time the region starts again. This must come before hold_service(), which reads the port
    // to probe from the row.
    store_.exec(QStringLiteral("UPDATE workers SET port = ?, service_pid = ?, service_started = ?, "
                               "region_port = ? WHERE instance_id = ?"),
                {port, mark.pid, mark.started, region_port, instance_id});
    hold_service(instance_id, service);
}

// Builds the list of loopback ports the sandbox may reach: the region's own, then those from the
// settings. The caller fills in the listener, which stays -1 here.
RegionSandboxNetwork RegionWorkers::service_network(const QString& instance_id, int region_port,
                                                    QObject* holder) const {
    // Reached on its socket of the host's loopback, it reaches the region's and those the
    // administrator named, and other hosts.
    RegionSandboxNetwork network{.outside = true, .listener = -1, .outbound = {}};
    if (region_port > 0) {
        network.outbound << region_port;
        // With no open_door_ set, or when it returns 0, the region's port stays plainly reachable.
        // Otherwise connections to it are mapped to the port that open_door_ returned for this
        // worker.
        if (const quint16 door = open_door_ ? open_door_(instance_id, holder) : 0)
            network.outbound_to.insert(region_port, door);
    }
    for (const int allowed : store_.settings().worker_loopback_ports) {
        // Keeps each port once: with the region on 8080 and the settings naming 5432 and 8080, the
        // list is 8080, 5432.
        if (!network.outbound.contains(allowed))
            network.outbound << allowed;
    }
    return network;
}

// Makes `service` the worker's current one, watches for its end and starts the health probe. The
// handler below tells a wanted stop, a stop recorded in the database and an unexpected end apart,
// in that order.
void RegionWorkers::hold_service(const QString& instance_id, RegionKeptSandbox* service) {
    children_[instance_id].service = service;
    connect(service, &RegionKeptSandbox::finished, this, [this, service, instance_id](int code) {
        service->deleteLater();
        Child& c = children_[instance_id];
        // Compares before clearing: if the worker already has a newer service, the end of the old
        // one must not take away its pointer or its idle clock.
        if (c.service == service) {
            c.service = nullptr;
            active_at_.remove(instance_id);
        }
        if (c.stopping) {
            // During a restart the row is left alone, as restart() goes on to start_service(),
            // which sets STARTING. Writing TERMINATED here would show the worker as ended and
            // stamp ended_at.
            if (!c.restarting)
                set_state(instance_id, QStringLiteral("TERMINATED"), false, c.stop_reason);
            return;
        }
        // Ended by the administrator's stop while this region ran: its reason stays.
        const auto w = store_.query_one(
            QStringLiteral("SELECT state, state_reason FROM workers WHERE instance_id = ?"),
            {instance_id});
        const QString state = w ? w->value(QStringLiteral("state")).toString() : QString();
        if (state == QLatin1String("SHUTTING_DOWN") || state == QLatin1String("TERMINATED")) {
            set_state(instance_id, QStringLiteral("TERMINATED"), false,
                      w->value(QStringLiteral("state_reason")).toString());
            return;
        }
        // Asked before the message is made, as a bound that was hit explains the end better than
        // an exit code. A negative code means that none is known, and the message then names none.
        const QString over = service->over_bound(QStringLiteral("The Worker service"));
        set_state(instance_id, QStringLiteral("TERMINATED"), false,
                  !over.isEmpty() ? over
                  : code >= 0 ? QStringLiteral("The Worker service ended (exit code %1)").arg(code)
                              : QStringLiteral("The Worker service ended"));
    });
    const auto w = store_.query_one(
        QStringLiteral("SELECT port FROM workers WHERE instance_id = ?"), {instance_id});
    probe_health(instance_id, w.value_or(QVariantMap()).value(QStringLiteral("port")).toInt(),
                 now_msec() + SERVICE_START_MAX_MSEC);
}

// Asks the service for its health until it answers 200, the deadline passes or the worker is no
// longer running. Each round queues the next from its reply, so one probe at a time is under way
// per call and the event loop is not held up.
void RegionWorkers::probe_health(const QString& instance_id, int port, qint64 deadline_msec) {
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(port)));
    request.setTransferTimeout(2000);
    QNetworkReply* reply = network_->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, instance_id, port, deadline_msec] {
        reply->deleteLater();
        const Child child = children_.value(instance_id);
        // The state may have changed while the request was out. If the service is stopping or has
        // ended, its finished handler or stop_child() records the outcome, and RUNNING must not be
        // written over it.
        if (!child.service || child.stopping || !child.service->running())
            return;
        // A refused connection or a timeout has no status, which reads as 0 and leads to another
        // round, like any answer other than 200.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
            // Starts the idle clock. check_idle() skips workers without an entry here, so the time
            // spent starting up does not count as idle.
            active_at_[instance_id] = now_msec();
            set_state(instance_id, QStringLiteral("RUNNING"), true);
            return;
        }
        // The deadline is looked at only after a reply, so the last round may run past it by up to
        // the 2 seconds of the transfer timeout.
        if (now_msec() >= deadline_msec) {
            stop_child(instance_id, false,
                       QStringLiteral("The Worker service did not answer its health check"));
            return;
        }
        QTimer::singleShot(200, this, [this, instance_id, port, deadline_msec] {
            probe_health(instance_id, port, deadline_msec);
        });
    });
}

// Stops the script and the service of a worker: first a request to end, then a kill if it still
// runs after STOP_WAIT_MSEC. With `wait` it blocks until then; without, a timer does the rest.
// While a service is running, the final state is written by its finished handler, not here.
void RegionWorkers::stop_child(const QString& instance_id, bool wait, const QString& reason) {
    Child& child = children_[instance_id];
    // Flag and reason must be set before anything is killed, as the handlers that run when the
    // processes end read them.
    child.stopping = true;
    child.stop_reason = reason;
    if (child.script)
        child.script->kill();
    RegionKeptSandbox* service = child.service;
    // With no running service there will be no finished signal to write the final state, and the
    // script's handler returns early for a stopping worker. So it is written here.
    if (!service || !service->running()) {
        if (!child.restarting)
            set_state(instance_id, QStringLiteral("TERMINATED"), false, reason);
        return;
    }
    service->terminate();
    if (wait) {
        // At worst this holds the caller for twice STOP_WAIT_MSEC: once for the service to end by
        // itself and once more after the kill.
        if (!service->wait(STOP_WAIT_MSEC)) {
            service->kill();
            service->wait(STOP_WAIT_MSEC);
        }
        return;
    }
    // The finished handler deletes the service, most likely before the timer fires. The guarded
    // pointer is null then, where a plain one would dangle.
    QPointer<RegionKeptSandbox> guard(service);
    QTimer::singleShot(STOP_WAIT_MSEC, this, [guard] {
        if (guard && guard->running())
            guard->kill();
    });
}

// Either sign is enough: a process the service has started, such as running user code, or an open
// connection to its port. A pid or port of 0 stands for none and is not looked up.
bool RegionWorkers::is_busy(qint64 service_pid, int port) {
    return (service_pid > 0 && has_child_process(service_pid)) ||
           (port > 0 && has_connection(port));
}

// Finds running workers unused for longer than their own limit and shuts them down. Use is sampled
// on each timer tick, so the idle time counts from the last check that saw activity or the last
// call of worker_key().
void RegionWorkers::check_idle() {
    const qint64 now = now_msec();
    const qint64 unit_msec = store_.settings().auto_shut_down_unit_sec * 1000LL;
    // Collected first and stopped after the loop, because stop_child() looks up children_ for
    // writing, which must not happen while it is being iterated.
    QList<std::pair<QString, qint64>> idle;
    for (auto it = children_.cbegin(); it != children_.cend(); ++it) {
        const Child& child = it.value();
        if (!child.service || child.stopping || child.restarting || !child.service->running() ||
            !active_at_.contains(it.key()))
            continue;
        const auto w = store_.query_one(
            QStringLiteral("SELECT state, auto_shut_down_minutes, port FROM workers WHERE "
                           "instance_id = ?"),
            {it.key()});
        if (!w || w->value(QStringLiteral("state")).toString() != QLatin1String("RUNNING"))
            continue;
        const qint64 minutes = w->value(QStringLiteral("auto_shut_down_minutes")).toLongLong();
        if (minutes <= 0)
            continue; // off
        if (is_busy(RegionSandbox::program_pid(child.service->mark().pid),
                    w->value(QStringLiteral("port")).toInt())) {
            // Being busy restarts the full period: with a limit of 30 minutes, a cell that ends
            // after two hours still leaves the worker about 30 minutes.
            active_at_[it.key()] = now;
            continue;
        }
        // A limit of 30 with a unit of 60 seconds is 30 * 60000 = 1800000 ms. Tests shorten the
        // unit, not the limit.
        if (now - active_at_.value(it.key()) >= minutes * unit_msec)
            idle.append({it.key(), minutes});
    }
    for (const auto& [instance_id, minutes] : idle) {
        active_at_.remove(instance_id);
        // Set before stop_child(), which writes TERMINATED straight away if the service has ended
        // meanwhile; the other order would leave the row at SHUTTING_DOWN. Should the region stop
        // before the service ends, this state makes the next start finish the job.
        set_state(instance_id, QStringLiteral("SHUTTING_DOWN"), false);
        stop_child(instance_id, false,
                   QStringLiteral("Auto shut-down: no activity for %1 minutes").arg(minutes));
    }
}

QJsonObject RegionWorkers::terminate(const RegionUser& user, const QString& instance_id) {
    const QVariantMap w = row(user, instance_id);
    // Terminating an ended worker changes nothing and returns its record, so a repeated request
    // does no harm and keeps the first reason and time.
    if (w.value(QStringLiteral("state")).toString() != QLatin1String("TERMINATED")) {
        set_state(instance_id, QStringLiteral("SHUTTING_DOWN"), false);
        // The stop is final, so the handlers must be free to write TERMINATED, which they leave
        // out while a restart is marked.
        children_[instance_id].restarting = false;
        stop_child(instance_id, false);
    }
    // Read again after the stop: the answer says TERMINATED if nothing was running, otherwise
    // usually SHUTTING_DOWN, with the end still to come.
    return get(user, instance_id);
}

// Stops the service, waits for its end and starts a new one on the same home, id and key. The
// startup script is not run again, and the port is kept if it is still free, so addresses held by
// clients go on working.
QJsonObject RegionWorkers::restart(const RegionUser& user, const QString& instance_id) {
    const QVariantMap w = row(user, instance_id);
    const QString state = w.value(QStringLiteral("state")).toString();
    if (state != QLatin1String("RUNNING") && state != QLatin1String("STARTING"))
        throw RegionError(409, QStringLiteral("not_running"),
                          QStringLiteral("Only a running Worker can be restarted"));
    Child& child = children_[instance_id];
    // Marked before the stop, so that neither stop_child() nor the finished handler records the
    // worker as terminated halfway through.
    child.restarting = true;
    // Waits, because the new service needs the home and the port that the old one holds until it
    // has ended.
    stop_child(instance_id, true);
    child.restarting = false;
    start_service(instance_id);
    return get(user, instance_id);
}

} // namespace quorvancore
