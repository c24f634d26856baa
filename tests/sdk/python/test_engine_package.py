# SPDX-License-Identifier: GPL-3.0-or-later
"""The frame codec, sampling and source sniffing of the engine package."""

import codecs
import io
import os
import tempfile
import unittest
import zipfile

import numpy as np
import pandas as pd

import threading

from quorvancore import console, frame_codec, sampling, sources


def frames():
    """One frame per storage kind, named for the failure message."""
    yield "int", pd.DataFrame({"a": np.array([1, -2, 3], dtype="int16")})
    yield "uint", pd.DataFrame({"a": np.array([1, 2, 2**63], dtype="uint64")})
    yield "float with NaN", pd.DataFrame({"a": [1.5, np.nan, -0.0], "b": np.array([1, 2, 3], dtype="float32")})
    yield "bool", pd.DataFrame({"a": [True, False, True]})
    yield "nullable Int64", pd.DataFrame({"a": pd.array([1, None, 3], dtype="Int64")})
    yield "boolean", pd.DataFrame({"a": pd.array([True, None, False], dtype="boolean")})
    yield "text", pd.DataFrame({"a": ["x", None, "Grüße ✓"]})
    yield "text with NaN", pd.DataFrame({"a": ["x", np.nan, "y"]})
    yield "string dtype", pd.DataFrame({"a": pd.array(["x", None, "z"], dtype="string")})
    yield "datetime", pd.DataFrame({"a": pd.to_datetime(["2021-03-04", None, "2021-03-04 01:02:03.000000009"])})
    yield "datetime UTC", pd.DataFrame({"a": pd.to_datetime(["2021-03-04 10:00"] * 2).tz_localize("UTC")})
    yield "timedelta", pd.DataFrame({"a": pd.to_timedelta(["1s", None, "3 days"])})
    yield "category", pd.DataFrame({"a": pd.Categorical(["b", None, "a"], categories=["b", "a"])})
    yield "mixed object", pd.DataFrame({"a": pd.Series([1, "x", 2.5, None, pd.Timestamp("2021-01-01"), [1, 2]], dtype=object)})
    yield "non-range index", pd.DataFrame({"a": [1, 2]}, index=pd.Index(["r1", "r2"], name="key"))
    yield "range index with step", pd.DataFrame({"a": [1, 2]}, index=pd.RangeIndex(10, 14, 2))
    yield "no rows", pd.DataFrame({"a": pd.Series([], dtype="int64"), "b": pd.Series([], dtype=object)})


class FrameCodecTest(unittest.TestCase):
    def test_round_trip_keeps_values_types_and_index(self):
        for name, df in frames():
            with self.subTest(name):
                back = frame_codec.frame_from_zip_bytes(frame_codec.frame_to_zip_bytes(df))
                self.assertEqual([str(t) for t in back.dtypes], [str(t) for t in df.dtypes])
                pd.testing.assert_frame_equal(back, df, check_index_type=False, check_names=False)
                self.assertEqual(list(back.index), list(df.index))

    def test_missing_markers_survive(self):
        df = pd.DataFrame({"n": ["x", np.nan], "o": ["x", None]})
        back = frame_codec.frame_from_zip_bytes(frame_codec.frame_to_zip_bytes(df))
        self.assertTrue(isinstance(back["n"][1], float))
        self.assertIsNone(back["o"][1])

    def test_damaged_data_is_refused(self):
        good = frame_codec.encode_frame(pd.DataFrame({"a": [1, 2, 3], "t": ["x", "y", "z"]}))
        cases = {
            "short values": ("0.values", b"\x00" * 5),
            "short mask": ("0.mask", b"\x01"),
            "bad offsets": ("1.offsets", b"\x7f" * 32),
            "not JSON": ("frame.json", b"{nope"),
        }
        for name, (entry, data) in cases.items():
            with self.subTest(name):
                entries = dict(good)
                entries[entry] = data
                with self.assertRaises(frame_codec.CodecError):
                    frame_codec.decode_frame(frame_codec.entries_getter(entries))

    def test_no_pickle_in_encoding(self):
        df = pd.DataFrame({"a": pd.Series([object(), {"k": 1}], dtype=object)})
        data = frame_codec.frame_to_zip_bytes(df)
        with zipfile.ZipFile(io.BytesIO(data)) as zf:
            for name in zf.namelist():
                self.assertNotIn(b"\x80\x04", zf.read(name)[:2])  # pickle protocol marker
        back = frame_codec.frame_from_zip_bytes(data)
        self.assertIsInstance(back["a"][0], str)


class SamplingTest(unittest.TestCase):
    def test_methods(self):
        df = pd.DataFrame({"n": range(10)})
        cases = [
            ("TOP", 3, [0, 1, 2]),
            ("BOTTOM", 2, [8, 9]),
            ("ALL", 2, list(range(10))),
            ("TOP", 0, []),
            ("TOP", 50, list(range(10))),
            (None, None, list(range(10))),
        ]
        for method, size, expected in cases:
            with self.subTest(method=method, size=size):
                self.assertEqual(list(sampling.sample_frame(df, method, size)["n"]), expected)
        drawn = list(sampling.sample_frame(df, "RANDOM", 4)["n"])
        self.assertEqual(drawn, sorted(drawn))
        self.assertEqual(drawn, list(sampling.sample_frame(df, "RANDOM", 4)["n"]))
        with self.assertRaises(ValueError):
            sampling.sample_frame(df, "SOME", 3)


class SniffingTest(unittest.TestCase):
    def test_encodings(self):
        cases = [
            ("utf-8 bom", codecs.BOM_UTF8 + b"a,b\n", "utf-8-sig"),
            ("utf-16 bom", "a,b\n".encode("utf-16"), "utf-16"),
            ("utf-16 without bom", "a,b\n1,2\n".encode("utf-16-le"), "utf-16-le"),
            ("plain ascii", b"a,b\n1,2\n", "utf-8"),
            ("cut multi-byte at the end of a block", "a,ü".encode("utf-8")[:-1], "utf-8"),
            ("latin-1", "café".encode("latin-1"), "latin-1"),
        ]
        for name, head, expected in cases:
            with self.subTest(name):
                complete = "block" not in name
                self.assertEqual(sources.detect_encoding(head, complete), expected)
        with self.assertRaises(sources.SourceError):
            sources.detect_encoding(bytes(range(256)))

    def test_header_detection(self):
        cases = [
            (["a,b", "1,2", "3,4"], True),
            (["1,2", "3,4", "5,6"], False),
            (["name,city", "x,y", "z,w"], True),
            (["2021,7", "2022,8"], False),
        ]
        for lines, expected in cases:
            with self.subTest(lines[0]):
                self.assertEqual(sources.sniff_header(lines, ","), expected)

    def test_memory_guard(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "x.csv")
            with open(path, "w") as f:
                f.write("a\n" + "1\n" * 10000)
            with self.assertRaises(sources.SourceError) as ctx:
                sources.read_source({"conn_type": "LOCAL_FILE", "file_path": path}, "ALL", None, memory=1000)
            self.assertIn("Not enough memory", str(ctx.exception))
            df, meta = sources.read_source({"conn_type": "LOCAL_FILE", "file_path": path}, "TOP", 10)
            self.assertEqual(len(df), 10)
            self.assertTrue(meta["total_rows_is_estimated"])


class ReaderRegistryTest(unittest.TestCase):
    def test_lookup_by_extension(self):
        cases = [
            ("x.csv", sources.DelimitedTextReader),
            ("X.CSV", sources.DelimitedTextReader),
            ("export.part", sources.DelimitedTextReader),
            ("data", sources.DelimitedTextReader),
            ("Book.XLSX", sources.ExcelReader),
            ("dump.tar.Json", sources.JsonReader),
            ("t.parquet", sources.ParquetReader),
            ("notes.md", None),
            ("archive.csv.gz", None),
        ]
        for path, expected in cases:
            with self.subTest(path):
                reader = sources.reader_for(path)
                if expected is None:
                    self.assertIsNone(reader)
                else:
                    self.assertIsInstance(reader, expected)

    def test_upper_case_extension_reads_like_lower_case(self):
        with tempfile.TemporaryDirectory() as d:
            frames = []
            for name in ("low.csv", "UP.CSV"):
                path = os.path.join(d, name)
                with open(path, "w") as f:
                    f.write("a;b\n1;x\n2;y\n")
                frames.append(sources.read_file(path, "ALL", None)[0])
        pd.testing.assert_frame_equal(frames[0], frames[1])
        self.assertEqual(list(frames[1].columns), ["a", "b"])

    def test_refused_registration_registers_nothing(self):
        cases = [
            ("an extension another reader takes", ".feather", ".CSV"),
            ("the same extension twice", ".feather", ".FEATHER"),
            ("an extension without its dot", ".feather", "arrow"),
        ]
        for name, first, second in cases:
            with self.subTest(name):
                claim = type("Claim", (sources.Reader,), {"name": "claim",
                                                          "extensions": (first, second)})
                with self.assertRaises(ValueError):
                    sources.register_reader(claim)
                self.assertIsNone(sources.reader_for("x.feather"))
                self.assertIsInstance(sources.reader_for("x.csv"), sources.DelimitedTextReader)

    def test_unknown_kind_names_its_extension(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "notes.md")
            with open(path, "w") as f:
                f.write("# notes\n")
            with self.assertRaises(sources.SourceError) as ctx:
                sources.read_file(path, "TOP", 10)
        self.assertEqual(str(ctx.exception), "Files of type .md cannot be opened as a worksheet")


class ConsoleTest(unittest.TestCase):
    def test_each_thread_captures_its_own_output(self):
        console.install()
        results = {}

        def job(name):
            with console.capture() as buf:
                for i in range(200):
                    print(name, i)
            results[name] = buf.getvalue()

        threads = [threading.Thread(target=job, args=(n,)) for n in ("a", "b")]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for name in ("a", "b"):
            lines = results[name].splitlines()
            self.assertEqual(len(lines), 200)
            self.assertTrue(all(line.startswith(name + " ") for line in lines))


if __name__ == "__main__":
    unittest.main()
