// SPDX-License-Identifier: GPL-3.0-or-later
// Python <-> C++: pandas frames to snapshots (column by column, without a Python call per
// value where the data allows), snapshots to the typed-column entries, and plain values.
#include "sdk/engine/engine_py.h"

#include "sdk/cloud/api_base.h"
#include "sdk/data/frame_codec.h"

#include <QHash>

#pragma push_macro("slots")
#undef slots
#include <pybind11/numpy.h>
#pragma pop_macro("slots")

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace py = pybind11;

namespace quorvancore::engine_py {

namespace {

QString qstr(const py::handle& h) {
    if (!h || h.is_none())
        return {};
    if (PyUnicode_Check(h.ptr())) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(h.ptr(), &size);
        if (!data)
            throw py::error_already_set();
        return QString::fromUtf8(data, size);
    }
    return qstr(py::str(h));
}

// Text of a str object without going through UTF-8 when it is one-byte or two-byte wide.
QString unicode_text(PyObject* o) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(o);
    switch (PyUnicode_KIND(o)) {
    case PyUnicode_1BYTE_KIND:
        return QString::fromLatin1(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(o)), n);
    case PyUnicode_2BYTE_KIND:
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(PyUnicode_2BYTE_DATA(o)), n);
    default:
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(PyUnicode_4BYTE_DATA(o)), n);
    }
}

// Copies a column of str objects (others are missing) into QStrings. pandas' parser gives
// repeated values as one object, so each chunk reuses the QString of an object it has seen;
// long columns are split over a few threads. Only immutable string data is read, and the
// array holding the objects stays referenced by the caller, so this needs no Python calls.
void copy_texts(PyObject* const* objs, size_t n, std::vector<QString>& out,
                std::vector<uint8_t>& valid) {
    auto work = [&](size_t from, size_t to) {
        QHash<const void*, QString> seen;
        for (size_t i = from; i < to; ++i) {
            PyObject* o = objs[i];
            if (!PyUnicode_Check(o)) {
                valid[i] = 0;
                continue;
            }
            auto it = seen.constFind(o);
            if (it != seen.constEnd()) {
                out[i] = *it;
                continue;
            }
            out[i] = unicode_text(o);
            if (seen.size() < 4096)
                seen.insert(o, out[i]);
        }
    };
    const size_t chunk = 200000;
    const size_t parts = std::min<size_t>(8, (n + chunk - 1) / chunk);
    if (parts <= 1) {
        work(0, n);
        return;
    }
    std::vector<std::thread> threads;
    const size_t per = (n + parts - 1) / parts;
    for (size_t p = 0; p < parts; ++p)
        threads.emplace_back(work, p * per, std::min(n, (p + 1) * per));
    for (std::thread& t : threads)
        t.join();
}

template <class D> void copy_array(const py::handle& values, std::vector<D>& out) {
    py::array arr = py::array::ensure(values, py::array::c_style);
    if (!arr)
        throw py::error_already_set();
    const auto n = static_cast<size_t>(arr.size());
    out.resize(n);
    const char kind = arr.dtype().kind();
    const auto width = arr.itemsize();
    const void* src = arr.data();
    if (n == 0)
        return;
    if (sizeof(D) == static_cast<size_t>(width) &&
        ((std::is_floating_point_v<D> && kind == 'f') ||
         (std::is_signed_v<D> && !std::is_floating_point_v<D> &&
          (kind == 'i' || kind == 'M' || kind == 'm')) ||
         (std::is_unsigned_v<D> && (kind == 'u' || kind == 'b')))) {
        std::memcpy(out.data(), src, n * sizeof(D));
        return;
    }
    auto convert = [&](auto* p) {
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<D>(p[i]);
    };
    switch (kind) {
    case 'f':
        if (width == 4)
            convert(static_cast<const float*>(src));
        else if (width == 8)
            convert(static_cast<const double*>(src));
        else if (width == 2) // half floats: let numpy widen them
            copy_array<D>(arr.attr("astype")("float64"), out);
        else
            copy_array<D>(arr.attr("astype")("float64"), out);
        return;
    case 'i':
        if (width == 1)
            convert(static_cast<const int8_t*>(src));
        else if (width == 2)
            convert(static_cast<const int16_t*>(src));
        else if (width == 4)
            convert(static_cast<const int32_t*>(src));
        else
            convert(static_cast<const int64_t*>(src));
        return;
    case 'u':
    case 'b':
        if (width == 1)
            convert(static_cast<const uint8_t*>(src));
        else if (width == 2)
            convert(static_cast<const uint16_t*>(src));
        else if (width == 4)
            convert(static_cast<const uint32_t*>(src));
        else
            convert(static_cast<const uint64_t*>(src));
        return;
    default:
        copy_array<D>(arr.attr("astype")("int64"), out);
    }
}

struct PyRefs {
    py::object na, nat, timestamp, datetime, date, timedelta, pd_timedelta;
};

const PyRefs& refs() {
    static PyRefs* r = nullptr;
    if (!r) {
        r = new PyRefs;
        py::module_ pd = py::module_::import("pandas");
        py::module_ dt = py::module_::import("datetime");
        r->na = pd.attr("NA");
        r->nat = pd.attr("NaT");
        r->timestamp = pd.attr("Timestamp");
        r->pd_timedelta = pd.attr("Timedelta");
        r->datetime = dt.attr("datetime");
        r->date = dt.attr("date");
        r->timedelta = dt.attr("timedelta");
    }
    return *r;
}

Cell cell_of(PyObject* o) {
    const PyRefs& r = refs();
    if (o == Py_None)
        return Cell::missing(Cell::Na::None);
    if (PyUnicode_Check(o))
        return Cell::from_text(unicode_text(o));
    if (PyBool_Check(o))
        return Cell::from_bool(o == Py_True);
    if (PyFloat_Check(o))
        return Cell::from_double(PyFloat_AS_DOUBLE(o));
    if (PyLong_Check(o)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (!overflow)
            return Cell::from_int(v);
        unsigned long long u = PyLong_AsUnsignedLongLong(o);
        if (!PyErr_Occurred())
            return Cell::from_uint(u);
        PyErr_Clear();
        return Cell::other(qstr(py::handle(o)));
    }
    if (o == r.na.ptr())
        return Cell::missing(Cell::Na::NA);
    if (o == r.nat.ptr())
        return Cell::missing(Cell::Na::NaT);
    py::handle h(o);
    if (PyList_Check(o) || PyTuple_Check(o)) {
        CellList items;
        for (py::handle x : py::reinterpret_borrow<py::sequence>(h))
            items << cell_of(x.ptr());
        return Cell::from_list(items);
    }
    if (py::isinstance(h, r.datetime) || py::isinstance(h, r.date)) {
        py::object ts = r.timestamp(h);
        py::object tz = ts.attr("tz");
        qint64 ns = ts.attr("value").cast<qint64>();
        return Cell::from_datetime_ns(ns, tz.is_none() ? QString() : qstr(tz));
    }
    if (py::isinstance(h, r.timedelta))
        return Cell::from_timedelta_ns(r.pd_timedelta(h).attr("value").cast<qint64>());
    // numpy scalars and anything else: numbers by value, the rest by text.
    if (PyObject_HasAttrString(o, "dtype")) {
        char kind = py::cast<py::object>(h.attr("dtype")).attr("kind").cast<std::string>()[0];
        if (kind == 'f')
            return Cell::from_double(h.cast<double>());
        if (kind == 'i')
            return Cell::from_int(h.cast<qint64>());
        if (kind == 'u')
            return Cell::from_uint(h.cast<quint64>());
        if (kind == 'b')
            return Cell::from_bool(h.cast<bool>());
    }
    return Cell::other(qstr(h));
}

ColumnPtr column_of(const py::dict& d, const QString& name) {
    auto c = std::make_shared<Column>();
    c->name = name;
    c->dtype = qstr(d["dtype"]);
    c->tz = qstr(d["tz"]);
    const std::string kind = d["kind"].cast<std::string>();
    py::handle values = d["values"];
    switch (kind.empty() ? 'O' : kind[0]) {
    case 'i':
        c->kind = DtypeKind::Int;
        copy_array(values, c->ints);
        break;
    case 'u':
        c->kind = DtypeKind::UInt;
        copy_array(values, c->uints);
        break;
    case 'f':
        c->kind = DtypeKind::Float;
        copy_array(values, c->floats);
        break;
    case 'b':
        c->kind = DtypeKind::Bool;
        copy_array(values, c->bools);
        break;
    case 'M':
        c->kind = DtypeKind::DateTime;
        copy_array(values, c->ints);
        break;
    case 'm':
        c->kind = DtypeKind::Timedelta;
        copy_array(values, c->ints);
        break;
    case 'c':
        c->kind = DtypeKind::Category;
        copy_array(values, c->ints);
        c->categories = column_of(py::reinterpret_borrow<py::dict>(d["categories"]), QString());
        break;
    default: {
        py::array arr = py::array::ensure(values);
        const auto n = static_cast<size_t>(arr.size());
        auto* objs = static_cast<PyObject* const*>(arr.data());
        // All text (missing as one marker) gives a text column; anything else stays mixed.
        bool all_text = true;
        std::optional<Cell::Na> na_kind;
        for (size_t i = 0; i < n && all_text; ++i) {
            PyObject* o = objs[i];
            if (PyUnicode_Check(o))
                continue;
            Cell::Na na;
            if (o == Py_None)
                na = Cell::Na::None;
            else if (PyFloat_Check(o) && std::isnan(PyFloat_AS_DOUBLE(o)))
                na = Cell::Na::NaN;
            else if (o == refs().na.ptr())
                na = Cell::Na::NA;
            else {
                all_text = false;
                break;
            }
            if (na_kind && *na_kind != na)
                all_text = false;
            na_kind = na;
        }
        if (all_text) {
            c->kind = DtypeKind::Text;
            c->texts.resize(n);
            if (na_kind)
                c->valid.assign(n, 1);
            copy_texts(objs, n, c->texts, c->valid);
            if (na_kind)
                c->na_marker = *na_kind;
        } else {
            c->kind = DtypeKind::Object;
            c->cells.resize(n);
            for (size_t i = 0; i < n; ++i)
                c->cells[i] = cell_of(objs[i]);
        }
        break;
    }
    }
    py::handle missing = d["missing"];
    if (!missing.is_none()) {
        std::vector<uint8_t> m;
        copy_array(missing, m);
        c->valid.resize(m.size());
        for (size_t i = 0; i < m.size(); ++i)
            c->valid[i] = m[i] ? 0 : 1;
    }
    return c;
}

} // namespace

DataFramePtr snapshot_from_descriptor(const py::dict& desc) {
    QList<ColumnPtr> cols;
    for (py::handle h : py::reinterpret_borrow<py::list>(desc["columns"])) {
        py::dict d = py::reinterpret_borrow<py::dict>(h);
        cols << column_of(d, qstr(d["name"]));
    }
    RowIndex idx;
    py::dict index = py::reinterpret_borrow<py::dict>(desc["index"]);
    if (index["kind"].cast<std::string>() == "range") {
        idx.start = index["start"].cast<qint64>();
        idx.step = index["step"].cast<qint64>();
    } else {
        idx.labels = column_of(py::reinterpret_borrow<py::dict>(index["column"]), QString());
    }
    return std::make_shared<const DataFrame>(cols, idx, desc["row_count"].cast<qint64>());
}

py::dict entries_of(const DataFrame& df) {
    py::dict out;
    const FrameEntries entries = FrameCodec::encode(df);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        out[py::str(it.key().toStdString())] =
            py::bytes(it.value().constData(), static_cast<size_t>(it.value().size()));
    return out;
}

py::object to_pandas(const DataFrame& df) {
    return glue().attr("frame_from_entries")(entries_of(df));
}

DataFramePtr snapshot_of(const py::handle& pandas_frame) {
    return snapshot_from_descriptor(glue().attr("describe_frame")(pandas_frame));
}

Cell cell_of_value(const py::handle& value) {
    // Through a one-cell frame, so values get the snapshot's own types (time stamps, spans).
    py::module_ pd = py::module_::import("pandas");
    py::list values;
    values.append(value);
    py::dict data;
    data["v"] = pd.attr("Series")(values, py::arg("dtype") = py::none());
    DataFramePtr one = snapshot_of(pd.attr("DataFrame")(data));
    return one->cell(0, 0);
}

py::object frames_to_py(const FrameRefs& frames) {
    py::dict out;
    for (auto it = frames.frames.cbegin(); it != frames.frames.cend(); ++it)
        if (it.value())
            out[py::str(it.key().toStdString())] = to_pandas(*it.value());
    return out;
}

py::object to_py(const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return py::none();
    switch (v.typeId()) {
    case QMetaType::Bool:
        return py::bool_(v.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return py::int_(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return py::float_(v.toDouble());
    case QMetaType::QString:
        return py::str(v.toString().toStdString());
    case QMetaType::QByteArray: {
        QByteArray b = v.toByteArray();
        return py::bytes(b.constData(), static_cast<size_t>(b.size()));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        py::list out;
        for (const QVariant& x : v.toList())
            out.append(to_py(x));
        return out;
    }
    case QMetaType::QVariantMap: {
        py::dict out;
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            out[py::str(it.key().toStdString())] = to_py(it.value());
        return out;
    }
    default:
        return py::str(v.toString().toStdString());
    }
}

QVariant from_py(const py::handle& h) {
    if (!h || h.is_none())
        return {};
    PyObject* o = h.ptr();
    if (PyBool_Check(o))
        return o == Py_True;
    if (PyLong_Check(o))
        return h.cast<qint64>();
    if (PyFloat_Check(o))
        return PyFloat_AS_DOUBLE(o);
    if (PyUnicode_Check(o))
        return qstr(h);
    if (PyBytes_Check(o)) {
        char* data = nullptr;
        Py_ssize_t n = 0;
        PyBytes_AsStringAndSize(o, &data, &n);
        return QByteArray(data, n);
    }
    if (PyDict_Check(o)) {
        QVariantMap m;
        for (auto item : py::reinterpret_borrow<py::dict>(h))
            m.insert(qstr(item.first), from_py(item.second));
        return m;
    }
    if (PyList_Check(o) || PyTuple_Check(o)) {
        QVariantList l;
        for (py::handle x : py::reinterpret_borrow<py::sequence>(h))
            l << from_py(x);
        return l;
    }
    return qstr(h);
}

} // namespace quorvancore::engine_py
