// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/sampling.h"

#include <QLocale>

namespace quorvancore {

namespace {

// Fixed to US English, so the digits are grouped the same way whatever the system's locale:
// 1234567 gives "1,234,567".
QString grouped(qint64 n) {
    QLocale c(QLocale::English, QLocale::UnitedStates);
    return c.toString(n);
}

// None becomes an invalid QVariant, which from_dict() reads back as none; a value of 0 or false
// stays a value.
template <class T> QVariant opt(const std::optional<T>& v) {
    return v ? QVariant::fromValue(*v) : QVariant();
}

// A missing key and a null value both give none, while a stored 0 comes back as 0.
std::optional<qint64> opt_int(const QVariantMap& d, const QString& k) {
    QVariant v = d.value(k);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toLongLong();
}

} // namespace

// The defaults stand in only for sizes that are none: a size of 0 passed in is kept. The total row
// count and byte size have no default and stay none when not given.
SampleOptions::SampleOptions(const Init& init)
    : sample_size_worker(init.sample_size_worker
                             ? init.sample_size_worker
                             : std::optional<qint64>(CoreDef::SAMPLING_SIZE_DEFAULT_WORKER)),
      sample_size_app(init.sample_size_app
                          ? init.sample_size_app
                          : std::optional<qint64>(CoreDef::SAMPLING_SIZE_DEFAULT_APP)),
      total_rows(init.total_rows), total_size_in_bytes(init.total_size_in_bytes) {}

// Two nones are equal, but none differs from 0. The byte size is compared exactly, as a double. A
// field added to the class has to be added here too, or a difference in it goes unseen.
bool SampleOptions::operator==(const SampleOptions& o) const {
    return sampling_method == o.sampling_method && sample_size_worker == o.sample_size_worker &&
           sample_size_app == o.sample_size_app && total_rows == o.total_rows &&
           chunk_size == o.chunk_size && total_size_in_bytes == o.total_size_in_bytes &&
           total_rows_is_estimated == o.total_rows_is_estimated && engine == o.engine &&
           run_steps_only_on_cloud == o.run_steps_only_on_cloud && prefer_db_api == o.prefer_db_api;
}

// Makes a new object on each call, so later changes to these options do not reach one already
// handed out. The sampling itself travels through update_conn_conf().
EngConfPtr SampleOptions::create_eng_conf() const {
    auto e = std::make_shared<EngConf>();
    e->eng_type = engine;
    e->chunk_size = chunk_size;
    e->prefer_db_api = prefer_db_api;
    e->run_steps_only_on_cloud = run_steps_only_on_cloud;
    return e;
}

// Everyone who shares the pointer sees the change. Fields that are none here are written as well,
// clearing what the configuration held before.
ConnConfPtr SampleOptions::update_conn_conf(const ConnConfPtr& conn_conf) const {
    if (!conn_conf)
        return conn_conf;
    conn_conf->sampling_method = sampling_method;
    // The worker's size wins and the app's fills in when it is none: none and 5000 give 5000,
    // 20000 and 5000 give 20000.
    conn_conf->sample_size = sample_size_worker ? sample_size_worker : sample_size_app;
    conn_conf->sample_size_app = sample_size_app;
    // Only a relational configuration takes these two; for another kind the cast gives null and
    // they are left out.
    if (auto* r = conn_conf->as<RelationalConnConf>()) {
        r->chunk_size = chunk_size;
        r->prefer_db_api = prefer_db_api;
    }
    return conn_conf;
}

// With no method, an app size of 10000, no worker size and an engine named "AUTO", this gives
// "Auto sampling, up to 10,000 rows in app, engine Auto".
QString SampleOptions::to_description_text() const {
    QString text;
    // A method of none compares unequal to the text, so it goes to the other branch. With "ALL"
    // the sizes are not mentioned, even when set.
    if (sampling_method == QStringLiteral("ALL")) {
        text = QStringLiteral("All rows");
    } else {
        // None has to be tested first, since the comparisons after it dereference the optional. A
        // method not known here is shown as it stands.
        QString method = !sampling_method                              ? QStringLiteral("Auto")
                         : *sampling_method == QLatin1String("TOP")    ? QStringLiteral("Top")
                         : *sampling_method == QLatin1String("BOTTOM") ? QStringLiteral("Bottom")
                         : *sampling_method == QLatin1String("RANDOM") ? QStringLiteral("Random")
                                                                       : *sampling_method;
        text = method + QStringLiteral(" sampling");
        if (sample_size_app)
            text += QStringLiteral(", up to %1 rows in app").arg(grouped(*sample_size_app));
        if (sample_size_worker)
            text += QStringLiteral(", %1 on Worker").arg(grouped(*sample_size_worker));
    }
    QString eng = engine.name();
    eng = eng.left(1) + eng.mid(1).toLower();
    text += QStringLiteral(", engine ") + eng;
    if (run_steps_only_on_cloud)
        text += QStringLiteral(", steps only on Worker");
    return text;
}

// Every key is written, also for fields that are none. The engine goes by its name, which
// from_dict() turns back with from_str().
QVariantMap SampleOptions::to_dict() const {
    return {{QStringLiteral("sampling_method"), opt(sampling_method)},
            {QStringLiteral("sample_size_worker"), opt(sample_size_worker)},
            {QStringLiteral("sample_size_app"), opt(sample_size_app)},
            {QStringLiteral("total_rows"), opt(total_rows)},
            {QStringLiteral("chunk_size"), opt(chunk_size)},
            {QStringLiteral("total_size_in_bytes"), opt(total_size_in_bytes)},
            {QStringLiteral("total_rows_is_estimated"), total_rows_is_estimated},
            {QStringLiteral("engine"), engine.name()},
            {QStringLiteral("run_steps_only_on_cloud"), run_steps_only_on_cloud},
            {QStringLiteral("prefer_db_api"), opt(prefer_db_api)}};
}

// Keys that are missing do not fail the read: the optional fields end as none, the flags as false
// and the engine as AUTO.
SampleOptionsPtr SampleOptions::from_dict(const QVariantMap& d) {
    auto s = std::make_shared<SampleOptions>();
    QVariant m = d.value(QStringLiteral("sampling_method"));
    s->sampling_method =
        m.isNull() || !m.isValid() ? std::nullopt : std::optional<QString>(m.toString());
    // Overwrites the default the constructor has just set, so a map without this key gives none
    // rather than the default size; the app's size below behaves likewise.
    s->sample_size_worker = opt_int(d, QStringLiteral("sample_size_worker"));
    s->sample_size_app = opt_int(d, QStringLiteral("sample_size_app"));
    s->total_rows = opt_int(d, QStringLiteral("total_rows"));
    s->chunk_size = opt_int(d, QStringLiteral("chunk_size"));
    QVariant size = d.value(QStringLiteral("total_size_in_bytes"));
    if (size.isValid() && !size.isNull())
        s->total_size_in_bytes = size.toDouble();
    s->total_rows_is_estimated = d.value(QStringLiteral("total_rows_is_estimated")).toBool();
    s->engine =
        QVNEng::from_str(d.value(QStringLiteral("engine")).toString()).value_or(QVNEng::AUTO);
    s->run_steps_only_on_cloud = d.value(QStringLiteral("run_steps_only_on_cloud")).toBool();
    QVariant p = d.value(QStringLiteral("prefer_db_api"));
    // Kept apart from a plain toBool(), which would turn a missing preference into false.
    if (p.isValid() && !p.isNull())
        s->prefer_db_api = p.toBool();
    return s;
}

} // namespace quorvancore
