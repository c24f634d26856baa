// SPDX-License-Identifier: GPL-3.0-or-later
// Snapshots to pandas (through the typed-column entries), and plain values both ways.
#include "sdk/engine/engine_py.h"

#include "sdk/data/frame_codec.h"
#include "sdk/engine/engine.h"

namespace py = pybind11;

namespace quorvancore::engine_py {

py::dict entries_of(const DataFrame& df) {
    py::dict out;
    // Keys are the codec's entry names. py::bytes copies each buffer, so the dict stays valid
    // after `entries` is gone.
    const FrameEntries entries = FrameCodec::encode(df);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        out[py::str(it.key().toStdString())] =
            py::bytes(it.value().constData(), static_cast<size_t>(it.value().size()));
    return out;
}

py::object to_pandas(const DataFrame& df) {
    return glue().attr("frame_from_entries")(entries_of(df));
}

// Builds a one-row, one-column frame and reads it back through snapshot_of, so the cell's type
// comes from the same path as a whole column's.
Cell cell_of_value(const py::handle& value) {
    // Through a one-cell frame, so values get the snapshot's own types (time stamps, spans).
    py::module_ pd = py::module_::import("pandas");
    py::list values;
    values.append(value);
    py::dict data;
    // With dtype None pandas infers the type from the value: 1 gives an int64 column, 1.5 a
    // float64 one.
    data["v"] = pd.attr("Series")(values, py::arg("dtype") = py::none());
    DataFramePtr one = snapshot_of(pd.attr("DataFrame")(data));
    return one->cell(0, 0);
}

py::object frames_to_py(const FrameRefs& frames) {
    py::dict out;
    // A name whose frame is null is left out of the dict rather than mapped to None.
    for (auto it = frames.frames.cbegin(); it != frames.frames.cend(); ++it)
        if (it.value())
            out[py::str(it.key().toStdString())] = to_pandas(*it.value());
    return out;
}

py::object to_py(const QVariant& v) {
    // A variant that has a type but holds no value becomes None too.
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
    // toList() turns a string list into variants as well, so both kinds recurse element by element
    // and nested lists keep their shape.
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
    // Must come before the int test: Python's bool is a subclass of int, so True would otherwise
    // arrive as 1.
    if (PyBool_Check(o))
        return o == Py_True;
    // An int outside the 64-bit range makes the cast throw.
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
        // Keys become text and the map sorts by them: insertion order is lost, and for {1: "a",
        // "1": "b"} only "b" remains.
        QVariantMap m;
        for (auto item : py::reinterpret_borrow<py::dict>(h))
            m.insert(qstr(item.first), from_py(item.second));
        return m;
    }
    // A tuple becomes a list, so to_py gives it back as a list.
    if (PyList_Check(o) || PyTuple_Check(o)) {
        QVariantList l;
        for (py::handle x : py::reinterpret_borrow<py::sequence>(h))
            l << from_py(x);
        return l;
    }
    // Anything else ends as its str(): numpy.int64(5), which is not a Python int, becomes the text
    // "5".
    return qstr(h);
}

} // namespace quorvancore::engine_py
