# SPDX-License-Identifier: GPL-3.0-or-later
"""The Dask engine on small files cut into many blocks: what it reads, runs, samples and writes
equals what the pandas engine gives on the same file, exactly."""
import logging
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import unittest.mock

import numpy as np
import pandas as pd

from quorvancore import dask_engine as de
from quorvancore import dask_sources, parquet, sources, steprun

BLOCK = 2048  # bytes: a few hundred lines per partition at most


def setUpModule():
    # The engine's own cluster of two worker processes, as a worker without a cluster has.
    de._ensure_cluster(2)


def tearDownModule():
    de.shutdown()


def lines_file(rows, header="id,name,amount,flag,code"):
    return "\n".join([header] + rows) + "\n"


def many(n, fn):
    return [fn(i) for i in range(n)]


# Files a user meets, each long enough to span many blocks.
FILES = [
    ("quoted line breaks across blocks",
     lines_file(many(900, lambda i: '%d,"line one %d\nline two, with a comma",%d.5,%s,c%d'
                     % (i, i, i, "True" if i % 3 else "False", i % 7)))),
    ("doubled quotes inside quoted fields",
     lines_file(many(700, lambda i: '%d,"say ""hi"" %d",%d,True,x' % (i, i, i)))),
    ("an integer column that gets a gap late",
     lines_file(many(1200, lambda i: "%d,n%d,%s,False,%d" % (i, i, "" if i == 1150 else i, i)))),
    ("a number column that turns to text late",
     lines_file(many(1200, lambda i: "%d,n%d,%d,True,%s"
                     % (i, i, i, "0%d" % i if i < 1190 else "x")))),
    ("a boolean column with gaps in one block only",
     lines_file(many(1200, lambda i: "%d,n%d,%d,%s,a" % (i, i, i, "" if i == 900 else "True")))),
    ("blank lines and empty cells",
     lines_file(many(1000, lambda i: "" if i % 37 == 0
                     else "%d,,%s,True," % (i, "" if i % 5 else i)))),
    ("a title line above the table",
     "Sales report\n" + lines_file(many(800, lambda i: "%d,n%d,%d,True,z" % (i, i, i)))),
    ("no header line",
     "\n".join(many(1000, lambda i: "%d,%d.25,%s" % (i, i, "t%d" % i))) + "\n"),
    ("semicolons and decimal commas",
     lines_file(many(900, lambda i: "%d;n%d;%d,5;True;k" % (i, i, i)),
                header="id;name;amount;flag;code")),
    ("Windows line ends",
     lines_file(many(800, lambda i: "%d,n%d,%d,True,q" % (i, i, i))).replace("\n", "\r\n")),
]


class ReadingTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def file(self, text, name="data.csv", encoding="utf-8"):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w", encoding=encoding, newline="") as f:
            f.write(text)
        return path

    def test_blocks_read_as_the_pandas_reader_reads_the_whole_file(self):
        for name, text in FILES:
            with self.subTest(name):
                path = self.file(text)
                meta = de.load("read", path, block=BLOCK)
                self.assertGreater(meta["partitions"], 3)
                want, _ = sources.read_file(path, "ALL", None)
                self.assertEqual(meta["total_rows"], len(want))
                pd.testing.assert_frame_equal(de.compute_all("read"), want, check_exact=True)
                de.drop("read")

    def test_the_types_pass_reads_each_block_as_pandas_reads_it(self):
        # The types pass reads blocks with the engine's own reader where it can: its frame
        # must be the one pandas gives for the block, so the file's types are those pandas'
        # blocks give.
        native = []
        for name, text in FILES + [("rows of another width",
                                    lines_file(many(900, lambda i: "%d,n%d" % (i, i)
                                                    if i % 100 == 7 else "%d,n%d,%d,True,c"
                                                    % (i, i, i))))]:
            with self.subTest(name):
                store = dask_sources.FileStore(self.file(text))
                plan = dask_sources._text_plan(store)
                starts, states = dask_sources._text_blocks(de._client, store, plan,
                                                           store.size(), BLOCK)
                self.assertGreater(len(starts), 3)
                for i in range(len(starts)):
                    data = dask_sources._block_text(store, i, starts, states)
                    want = dask_sources._parse_block(data, store, i, plan)
                    got = dask_sources._native_block(store, i, starts, states, plan)
                    if got is not None:
                        native.append(name)
                        pd.testing.assert_frame_equal(got, want.reset_index(drop=True),
                                                      check_exact=True)
                    # The types alone, read without the texts, are those of pandas' frame.
                    self.assertEqual(
                        dask_sources._block_kinds(store, i, starts, states, plan),
                        (len(want), [dask_sources._kind(want.iloc[:, j])
                                     for j in range(want.shape[1])]))
        self.assertIn("quoted line breaks across blocks", native)

    def test_a_block_s_types_over_chunks_of_the_reader_are_those_of_pandas_frame(self):
        # A block longer than one of the reader's chunks (as pandas' parser cuts them) joins
        # the chunks' types: a column of objects can then hold numbers, truth values and texts.
        from quorvancore import csv_native
        self.assertTrue(csv_native.available(), "the engine's reader is not built")
        rows = 2 * csv_native._ext.block_rows(2) + 10
        cases = [("whole numbers, then texts", "7", "x"),
                 ("decimals, then texts", "2.5", "y"),
                 ("truth values, then truth values with gaps", "True", ["False", ""]),
                 ("gaps, then truth values with gaps", "", ["True", ""]),
                 ("gaps, then texts", "", "z"),
                 ("texts, then gaps", "w", "")]
        for name, first, then in cases:
            with self.subTest(name):
                then = then if isinstance(then, list) else [then]
                half = rows // 2
                text = "id,v\n" + "".join(
                    "%d,%s\n" % (r, first if r < half else then[r % len(then)])
                    for r in range(rows))
                store = dask_sources.FileStore(self.file(text))
                plan = dask_sources._text_plan(store)
                starts, states = [0], [False]
                want = dask_sources._parse_block(store.read(0, store.size()), store, 0, plan)
                self.assertEqual(
                    dask_sources._block_kinds(store, 0, starts, states, plan),
                    (rows, [dask_sources._kind(want.iloc[:, j]) for j in range(2)]))

    def test_a_local_block_is_read_by_the_reader_from_the_file_itself(self):
        # The quote pass and both reads of a block of a local file go to the engine's reader as
        # a byte range of the file: the task takes no copy of the block's text (nor writes one
        # to a file).
        from quorvancore import csv_native
        self.assertTrue(csv_native.available(), "the engine's reader is not built")
        store = dask_sources.FileStore(self.file(FILES[0][1]))
        plan = dask_sources._text_plan(store)
        starts, states = dask_sources._text_blocks(de._client, store, plan, store.size(), BLOCK)
        found = [dask_sources._block_kinds(store, i, starts, states, plan)
                 for i in range(len(starts))]
        dtypes = [dask_sources._combine([k[j] for _r, k in found]) for j in range(5)]
        ends = starts[1:] + [store.size()]
        scans = [dask_sources._quote_scan(store, a, b, ",") for a, b in zip(starts, ends)]
        with unittest.mock.patch.object(dask_sources.FileStore, "read",
                                        side_effect=AssertionError("the block was copied")):
            self.assertEqual([dask_sources._quote_scan(store, a, b, ",")
                              for a, b in zip(starts, ends)], scans)
        with unittest.mock.patch.object(dask_sources, "_block_text",
                                        side_effect=AssertionError("the block was copied")):
            for i in range(len(starts)):
                self.assertEqual(dask_sources._block_kinds(store, i, starts, states, plan),
                                 found[i])
                self.assertEqual(len(dask_sources._read_text_block(store, i, starts, states,
                                                                   plan, dtypes)), found[i][0])

    def test_a_block_read_to_the_file_s_types_is_read_as_pandas_reads_it(self):
        # The run reads blocks with the engine's own reader where each text column then holds
        # its texts as they stand; a column read as numbers there is read with pandas as text.
        for name, text in FILES:
            with self.subTest(name):
                store = dask_sources.FileStore(self.file(text))
                plan = dask_sources._text_plan(store)
                starts, states = dask_sources._text_blocks(de._client, store, plan,
                                                           store.size(), BLOCK)
                found = [dask_sources._block_kinds(store, i, starts, states, plan)
                         for i in range(len(starts))]
                dtypes = [dask_sources._combine([k[j] for _r, k in found])
                          for j in range(len(plan["names"]))]
                offset = 0
                for i, (rows, _k) in enumerate(found):
                    data = dask_sources._block_text(store, i, starts, states)
                    want = dask_sources._parse_block(data, store, i, plan, dtypes, offset)
                    with unittest.mock.patch.object(
                            dask_sources, "_parse_block",
                            wraps=dask_sources._parse_block) as by_pandas:
                        got = dask_sources._read_text_block(store, i, starts, states, plan,
                                                            dtypes, offset)
                    pd.testing.assert_frame_equal(got, want, check_exact=True)
                    if name == "quoted line breaks across blocks":
                        by_pandas.assert_not_called()
                    offset += rows

    def test_a_text_column_s_type_is_told_from_its_values(self):
        cases = [([np.nan, np.nan], "empty"), ([None, np.nan], "empty"),
                 ([True, np.nan], "boolgaps"), ([np.bool_(True), False], "boolgaps"),
                 (["a", np.nan], "text"), ([1.0, "a"], "text"), ([True, 1], "text"),
                 ([True, "True"], "text"), ([np.nan, 2.5, 3], "text")]
        for values, kind in cases:
            with self.subTest(values=values):
                self.assertEqual(dask_sources._kind(pd.Series(values, dtype=object)), kind)

    def test_a_stray_quote_reads_the_file_as_one_block_and_says_so(self):
        # A quote inside an unquoted field: pandas keeps it as text, so quote counts cannot find
        # the line ends of later blocks.
        text = lines_file(many(900, lambda i: '%d,pipe 5" wide %d,%d,True,"q\nr"' % (i, i, i)))
        path = self.file(text)
        with self.assertLogs("quorvancore.dask", logging.WARNING) as logs:
            meta = de.load("stray", path, block=BLOCK)
        self.assertEqual(meta["partitions"], 1)
        self.assertIn(path, logs.output[0])
        want, _ = sources.read_file(path, "ALL", None)
        pd.testing.assert_frame_equal(de.compute_all("stray"), want, check_exact=True)
        de.drop("stray")

    def test_quotes_are_counted_and_one_inside_a_field_is_found(self):
        class Bytes:
            def __init__(self, data):
                self.data = data

            def read(self, start, end):
                return self.data[start:end]

            def local_path(self):
                return None
        # Over a megabyte of fields in quotes, with one quote inside a field's text at each
        # place around the first megabyte's end (a local file is scanned a megabyte at a time).
        lines = b'ab,"c d",e\n' * (3 * 2**20 // 11)
        long = [lines[:at - 1] + b'x"x' + lines[at + 2:] for at in range(2**20 - 2, 2**20 + 3)]
        long = [(data, ",", data.count(b'"'), True) for data in long]
        # (block bytes, delimiter, quotes, a quote stands inside a field's text)
        cases = [
            (b'1,"a ""b""",2\n3,"x\r\ny",4\r\n', ",", 8, False),
            (b'1,pipe 5" wide,2\n', ",", 1, True),
            (b'a\t"b"\tc\n', "\t", 2, False),
            (b'a\tb"c\td\n', "\t", 1, True),
            (b'a,b"c,d\n', "\t", 1, True),
            ('1§"zwei"§3\n'.encode(), "§", 2, False),
            ('1§zw"ei§3\n'.encode(), "§", 1, True),
            # At the block's edges the neighbour lies in the next block: not judged here.
            (b'x"', ",", 1, False),
            (b'"x', ",", 1, False),
            (b"", ",", 0, False),
        ]
        for data, delim, quotes, stray in cases + long:
            with self.subTest(data=data[:40], size=len(data), delim=delim):
                self.assertEqual(dask_sources._quote_scan(Bytes(data), 0, len(data), delim),
                                 (quotes, stray))
                # The block inside a file, whose bytes beside it are not the block's.
                store = dask_sources.FileStore(self.file(""))
                with open(store.path, "wb") as f:
                    f.write(b"zz" + data + b"zz")
                self.assertEqual(dask_sources._quote_scan(store, 2, 2 + len(data), delim),
                                 (quotes, stray))

    def test_sources_it_cannot_read_fail_with_a_sentence(self):
        missing = os.path.join(self.tmp.name, "gone.csv")
        empty = self.file("", "empty.csv")
        book = self.file("not a workbook", "book.xlsx")
        for path, words in ((missing, "File not found: " + missing),
                            (empty, "holds no data"),
                            (book, "delimited text and Parquet")):
            with self.subTest(path):
                with self.assertRaises(de.DaskSourceError) as cm:
                    de.load("bad", path, block=BLOCK)
                self.assertIn(words, str(cm.exception))
                self.assertIsNone(de._frames.get("bad"))

    def test_a_file_the_cluster_workers_cannot_see_is_named(self):
        class Blind:
            def run(self, fn, *args):
                return {"tcp://10.0.0.7:40001": False, "tcp://10.0.0.8:40001": True}
        path = self.file(FILES[0][1])
        with self.assertRaises(de.DaskSourceError) as cm:
            de._check_visible(Blind(), de.FileStore(path))
        self.assertIn(path, str(cm.exception))
        self.assertIn("tcp://10.0.0.7:40001", str(cm.exception))
        self.assertNotIn("10.0.0.8", str(cm.exception))

    def test_parquet_reads_one_partition_per_group_of_row_groups(self):
        df = pd.DataFrame({"id": np.arange(5000), "name": ["n%d" % i for i in range(5000)],
                           "price": [None if i % 9 == 0 else i * 0.5 for i in range(5000)]})
        path = os.path.join(self.tmp.name, "data.parquet")
        parquet.write_frame(df, path, row_group_rows=500)
        groups = len(parquet.metadata(path)["row_groups"])
        self.assertEqual(groups, 10)
        meta = de.load("pq", path, block=1)   # one row group per partition
        self.assertEqual(meta["partitions"], groups)
        self.assertEqual(meta["total_rows"], 5000)
        want, _ = sources.read_file(path, "ALL", None)
        pd.testing.assert_frame_equal(de.compute_all("pq"), want, check_exact=True)
        de.drop("pq")


class ObjectStorageTest(unittest.TestCase):
    """Objects on the test's own S3 server, read by byte range in the cluster's tasks."""

    @classmethod
    def setUpClass(cls):
        program = os.environ.get("QVN_S3RVER") or shutil.which("s3rver")
        if not program:
            raise unittest.SkipTest("s3rver is not installed (scripts/install-deps installs it)")
        cls.tmp = tempfile.TemporaryDirectory()
        # The server takes a port of its own and names it: a port picked here could be taken
        # by another test's server while node loads.
        cls.server = subprocess.Popen(
            [program, "-d", os.path.join(cls.tmp.name, "s3"), "-a", "127.0.0.1", "-p", "0",
             "--allow-mismatched-signatures", "--configure-bucket", "sales", "-s"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        port = None
        for line in cls.server.stdout:
            m = re.search(r"S3rver listening on 127\.0\.0\.1:(\d+)", line)
            if m:
                port = int(m.group(1))
                break
        if port is None:
            raise AssertionError("s3rver stopped without saying where it listens")
        cls.conn = {"aws_access_key_id": "S3RVER", "aws_secret_access_key": "test-secret",
                    "endpoint_url": "http://127.0.0.1:%d" % port, "region_name": "us-east-1",
                    "s3_bucket": "sales"}

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()
        cls.server.wait()
        cls.tmp.cleanup()

    def put(self, path, key):
        de.upload(self.conn, path, key)
        return dict(self.conn, s3_keys=[key])

    def test_parquet_row_groups_are_read_by_range(self):
        df = pd.DataFrame({"id": np.arange(6000), "name": ["n%d" % (i % 70) for i in range(6000)],
                           "when": pd.date_range("2024-01-01", periods=6000, freq="17min"),
                           "price": [None if i % 9 == 0 else i * 0.25 for i in range(6000)]})
        path = os.path.join(self.tmp.name, "sales.parquet")
        parquet.write_frame(df, path, row_group_rows=400)
        want, _ = sources.read_file(path, "ALL", None)
        for block, partitions in ((1, 15), (BLOCK * 8, None)):
            with self.subTest(block=block):
                meta = de.load("s3pq", self.put(path, "in/sales.parquet"), block=block)
                self.addCleanup(de.drop, "s3pq")
                if partitions:
                    self.assertEqual(meta["partitions"], partitions)
                self.assertGreater(meta["partitions"], 1)
                self.assertEqual(meta["total_rows"], 6000)
                pd.testing.assert_frame_equal(de.compute_all("s3pq"), want, check_exact=True)

    def test_text_blocks_of_an_object_are_read_as_pandas_reads_the_file(self):
        # An object has no local file: its blocks come by range to the task, both reads of each.
        for name, text in FILES[:2]:
            with self.subTest(name):
                path = os.path.join(self.tmp.name, "sales.csv")
                with open(path, "w", newline="") as f:
                    f.write(text)
                meta = de.load("s3csv", self.put(path, "in/sales.csv"), block=BLOCK)
                self.addCleanup(de.drop, "s3csv")
                self.assertGreater(meta["partitions"], 3)
                want, _ = sources.read_file(path, "ALL", None)
                self.assertEqual(meta["total_rows"], len(want))
                pd.testing.assert_frame_equal(de.compute_all("s3csv"), want, check_exact=True)

    def test_an_object_that_is_not_parquet_is_named(self):
        path = os.path.join(self.tmp.name, "fake.parquet")
        with open(path, "w") as f:
            f.write("id,name\n1,one\n")
        with self.assertRaises(de.DaskSourceError) as cm:
            de.load("s3bad", self.put(path, "in/fake.parquet"), block=BLOCK)
        self.assertIn("This is not a Parquet file: s3://sales/in/fake.parquet", str(cm.exception))
        self.assertNotIn("test-secret", str(cm.exception))


def step(kind, **params):
    return {"step_type": kind, "step_params": params}


SALES = lines_file(
    many(1500, lambda i: '%d,"city %d\n(north)",%s,%s,%s'
         % (i, i % 11, "" if i % 13 == 0 else "%d.5" % (i % 40), "True" if i % 4 else "False",
            "c%d" % (i % 6))),
    header="id,city,amount,flag,code")


class LoadedFileCase(unittest.TestCase):
    """A CSV written once per class, read whole by pandas as `frame`, and loaded into the Dask
    engine as WS in many partitions for each case."""
    CONTENT = FILE_NAME = WS = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.path = os.path.join(cls.tmp.name, cls.FILE_NAME)
        with open(cls.path, "w") as f:
            f.write(cls.CONTENT)
        cls.frame, _ = sources.read_file(cls.path, "ALL", None)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        meta = de.load(self.WS, self.path, block=BLOCK)
        self.assertGreater(meta["partitions"], 5)
        self.addCleanup(de.drop, self.WS)


class StepsTest(LoadedFileCase):
    CONTENT, FILE_NAME, WS = SALES, "sales.csv", "ws"

    def pandas_result(self, steps, frames=None):
        out, results = steprun.run_step_list(self.frame.copy(), steps, frames)
        self.assertTrue(all(r["ok"] for r in results), results)
        return out

    def test_steps_give_the_pandas_engine_result(self):
        cases = [
            ("filter", [step("RUN_FILTER", FILTER_EXPRESSION="col[amount] > 20")]),
            ("filter then formula", [
                step("RUN_FILTER", FILTER_EXPRESSION="col[flag] == True"),
                step("RUN_FORMULA", NEW_COLUMN_NAME="double",
                     FORMULA_EXPRESSION="col[amount] * 2")]),
            ("renames and deletes", [
                step("RENAME_COLUMN", FROM_COLUMN_NAME="code", TO_COLUMN_NAME="kind"),
                step("DELETE_COLUMNS", COLUMN_LIST=["flag"])]),
            ("type change and value update", [
                step("CHANGE_COLUMN_TYPE", COLUMN_NAME="id", COLUMN_TYPE="Text"),
                step("UPDATE_VALUES", COLUMN_NAME="code", OLD_VALUE="c1", NEW_VALUE="one")]),
            ("sort descending, ties in file order", [
                step("SORT", COLUMN_LIST=["code"], ASCENDING_LIST=[False])]),
            ("sort with gaps last", [
                step("SORT", COLUMN_LIST=["amount"], ASCENDING_LIST=[True])]),
            ("sort by two columns, one descending", [
                step("SORT", COLUMN_LIST=["code", "amount"], ASCENDING_LIST=[True, False])]),
            ("sort by three columns, gaps in the first", [
                step("SORT", COLUMN_LIST=["amount", "flag", "city"],
                     ASCENDING_LIST=[False, True, False])]),
            ("sort twice: ties keep the first sort's order", [
                step("SORT", COLUMN_LIST=["city"], ASCENDING_LIST=[False]),
                step("SORT", COLUMN_LIST=["flag", "code"], ASCENDING_LIST=[True, True])]),
            ("group-by", [
                step("GROUP_BY", COLUMN_LIST=["code", "flag"],
                     GROUP_BY_AGG_DICT=[["amount", ["sum", "min", "max", "count"]],
                                        ["id", ["first", "last"]]])]),
            ("group-by over gaps in the key", [
                step("GROUP_BY", COLUMN_LIST=["amount"],
                     GROUP_BY_AGG_DICT=[["id", ["count", "max"]]])]),
            ("blank rows dropped", [step("HANDLE_MISSING", HANDLE_MISSING_TECHNIQUE="delete")]),
            ("rows blank in one column dropped", [
                step("HANDLE_MISSING", HANDLE_MISSING_TECHNIQUE="delete", COLUMN_LIST=["amount"])]),
            ("filter, group, sort", [
                step("RUN_FILTER", FILTER_EXPRESSION="col[amount] > 3"),
                step("GROUP_BY", COLUMN_LIST=["city"], GROUP_BY_AGG_DICT=[["amount", ["sum"]]]),
                step("SORT", COLUMN_LIST=["amount_sum"], ASCENDING_LIST=[False])]),
        ]
        for name, steps in cases:
            with self.subTest(name):
                want = self.pandas_result(steps)
                got, rows = de.run_steps("ws", steps, reset_steps=True, size=10 ** 6)
                self.assertEqual(rows, len(want))
                pd.testing.assert_frame_equal(got, want, check_exact=True)

    def test_a_small_worksheet_joins_as_pandas_joins_it(self):
        # Keys the big side lacks ("c9", a gap), keys repeated on the small side ("c1"), big-side
        # keys the small side lacks ("c3".."c5") and a shared column name ("city").
        codes = pd.DataFrame({"code": ["c1", "c0", "c9", "c1", None, "c2"],
                              "label": ["one", "zero", "nine", "uno", "none", "two"],
                              "city": ["here", "there", "far", "near", "nowhere", "home"],
                              "rank": [1, 0, 9, 1, 5, 2]})
        ids = pd.DataFrame({"key": [7.5, 3.5, 100.0, np.nan, 7.5],
                            "hit": [True, False, True, True, False]})
        frames = {"inmem-codes": codes, "inmem-ids": ids}

        def join(how, frame="inmem-codes", left="code", right="code"):
            return step("JOIN", CONN_CONF={"conn_type": "IN_MEMORY", "frame": frame},
                        JOIN_TECHNIQUE=how, LEFT_KEY_COLUMN_NAME=left,
                        RIGHT_KEY_COLUMN_NAME=right, JOIN_SUFFIX_FOR_OVERLAP="_r",
                        JOIN_SUMMARY_COLUMN=True)
        filtered = step("RUN_FILTER", FILTER_EXPRESSION="col[amount] > 5")
        cases = [("left, then sorted", [filtered, join("left"),
                                        step("SORT", COLUMN_LIST=["label"],
                                             ASCENDING_LIST=[True])])]
        for how in ("left", "inner", "right", "outer"):
            cases.append((how + " on text keys", [filtered, join(how)]))
            # Number keys with gaps on both sides, and names that differ.
            cases.append((how + " on number keys",
                          [join(how, "inmem-ids", "amount", "key")]))
        small = step("RUN_FILTER", FILTER_EXPRESSION="col[amount] > 37")
        cases.append(("cross", [small, join("cross", "inmem-ids")]))
        for name, steps in cases:
            with self.subTest(name):
                want = self.pandas_result(steps, frames)
                got, rows = de.run_steps("ws", steps, reset_steps=True, size=10 ** 6,
                                         frames=frames)
                self.assertEqual(rows, len(want))
                pd.testing.assert_frame_equal(got, want, check_exact=True)

    def test_a_worksheet_read_from_its_file_joins_as_pandas_joins_it(self):
        # The joined worksheet's data does not come with the step: its file is read as the
        # pandas engine's join reads it.
        path = os.path.join(self.tmp.name, "codes.csv")
        with open(path, "w") as f:
            f.write("code,label,city\nc1,one,here\nc0,zero,there\nc9,nine,far\nc1,uno,near\n"
                    ",none,nowhere\n")

        def join(how):
            return step("JOIN", CONN_CONF={"conn_type": "WORKER_FILE", "file_path": path},
                        RIGHT_WS_NAME="codes.csv", JOIN_TECHNIQUE=how,
                        LEFT_KEY_COLUMN_NAME="code", RIGHT_KEY_COLUMN_NAME="code",
                        JOIN_SUFFIX_FOR_OVERLAP="_r", JOIN_SUMMARY_COLUMN=True)
        filtered = step("RUN_FILTER", FILTER_EXPRESSION="col[amount] > 30")
        for how in ("left", "inner", "right", "outer", "cross"):
            with self.subTest(how):
                steps = [filtered, join(how)]
                want = self.pandas_result(steps)
                got, rows = de.run_steps("ws", steps, reset_steps=True, size=10 ** 6)
                self.assertEqual(rows, len(want))
                pd.testing.assert_frame_equal(got, want, check_exact=True)
        # Room enough to read the file, not to send its frame to every partition.
        with unittest.mock.patch.object(sources, "available_memory", return_value=1200):
            with self.assertRaises(de.DaskMemoryError) as cm:
                de.run_steps("ws", [join("left")])
        self.assertRegex(str(cm.exception),
                         r"^The worksheet to join, codes\.csv, takes about \d+ B in memory; .* "
                         r"the Worker has 1\.2 KB free, so the join cannot run\.")

    def test_the_view_is_a_sample_taken_on_the_cluster(self):
        steps = [step("RUN_FILTER", FILTER_EXPRESSION="col[flag] == True")]
        want = self.pandas_result(steps)
        top, rows = de.run_steps("ws", steps, reset_steps=True, method="TOP", size=25)
        self.assertEqual(rows, len(want))
        pd.testing.assert_frame_equal(top, want.head(25), check_exact=True)
        bottom = de.sample("ws", "BOTTOM", 300)   # more rows than the last partition holds
        pd.testing.assert_frame_equal(bottom, want.tail(300), check_exact=True)
        picked = de.sample("ws", "RANDOM", 40)
        self.assertLessEqual(len(picked), 40)
        self.assertGreater(len(picked), 0)
        self.assertTrue(set(picked["id"]) <= set(want["id"]))
        by_id = want.set_index("id")
        for _i, row in picked.iterrows():
            self.assertEqual(row["code"], by_id.loc[row["id"], "code"])

    def test_statistics_are_counted_on_the_cluster(self):
        stats = de.column_stats("ws")
        amount = self.frame["amount"]
        self.assertEqual(stats["amount"]["count"], amount.count())
        self.assertEqual(stats["amount"]["missing"], amount.isna().sum())
        self.assertEqual(stats["amount"]["min"], amount.min())
        self.assertEqual(stats["amount"]["max"], amount.max())
        self.assertAlmostEqual(stats["amount"]["mean"], amount.mean(), places=9)
        self.assertEqual(stats["city"], {"count": len(self.frame), "missing": 0})

    def test_a_step_it_cannot_run_names_itself_and_keeps_the_worksheet(self):
        first = [step("RUN_FILTER", FILTER_EXPRESSION="col[amount] > 30")]
        kept, rows = de.run_steps("ws", first, reset_steps=True, size=10 ** 6)
        # Steps whose data does not suit them, and one that needs more memory than there is.
        cases = [
            # The formula's own fault reads as the pandas engine words it.
            ("RUN_FORMULA", step("RUN_FORMULA", NEW_COLUMN_NAME="m",
                                 FORMULA_EXPRESSION="MEAN(col[nope])"),
             "ValueError: Column not found: nope"),
            ("RUN_SQL", step("RUN_SQL", TABLE_NAME="t",
                             CODE_BLOCK="c2VsZWN0ICogZnJvbSB0"),
             "The step RUN_SQL needs the whole frame at once"),
        ]
        for kind, bad, words in cases:
            with self.subTest(kind), unittest.mock.patch.dict(
                    os.environ, {sources.MEMORY_LIMIT_VARIABLE: "1000"}):
                with self.assertRaises(de.DaskStepError) as cm:
                    de.run_steps("ws", [step("RENAME_COLUMN", FROM_COLUMN_NAME="id",
                                             TO_COLUMN_NAME="key"), bad])
                self.assertIn(words, str(cm.exception))
                self.assertEqual(de.row_count("ws"), rows)
                pd.testing.assert_frame_equal(de.compute_all("ws"), kept, check_exact=True)

    def test_a_fault_of_the_users_own_step_reads_as_on_pandas(self):
        before = de.compute_all("ws")
        cases = [
            ("unknown name", step("RUN_FORMULA", NEW_COLUMN_NAME="y",
                                  FORMULA_EXPRESSION="y_sum * 2")),
            ("unknown column", step("RUN_FORMULA", NEW_COLUMN_NAME="y",
                                    FORMULA_EXPRESSION="col[nope] + 1")),
            ("unfinished formula", step("RUN_FORMULA", NEW_COLUMN_NAME="y",
                                        FORMULA_EXPRESSION="col[amount] *")),
            ("filter naming no column", step("RUN_FILTER", FILTER_EXPRESSION="col[nope] > 1")),
            # Found only when the formula meets the rows.
            ("text times a number", step("RUN_FORMULA", NEW_COLUMN_NAME="y",
                                         FORMULA_EXPRESSION="col[city] * col[amount]")),
            # Steps the Dask engine runs, on columns the frame lacks.
            ("one-hot of a missing column", step("ONE_HOT", COLUMN_NAME="nope",
                                                 COLUMN_PREFIX="c_")),
            ("group-by on a missing column", step("GROUP_BY", COLUMN_LIST=["nope"],
                                                  GROUP_BY_AGG_DICT=[["amount", ["nunique"]]])),
            ("sort by a missing column", step("SORT", COLUMN_LIST=["nope"],
                                              ASCENDING_LIST=[True])),
            ("join on a key the joined worksheet lacks",
             step("JOIN", CONN_CONF={"conn_type": "IN_MEMORY", "frame": "inmem-small"},
                  JOIN_TECHNIQUE="inner", LEFT_KEY_COLUMN_NAME="code",
                  RIGHT_KEY_COLUMN_NAME="nope")),
        ]
        frames = {"inmem-small": pd.DataFrame({"code": ["c1"], "label": ["one"]})}
        for name, bad in cases:
            with self.subTest(name):
                _out, results = steprun.run_step_list(self.frame.copy(), [bad], frames)
                self.assertFalse(results[-1]["ok"])
                said = "%s: %s" % (results[-1]["error_type"], results[-1]["error"])
                with self.assertRaises(de.DaskStepError) as cm:
                    de.run_steps("ws", [bad], frames=frames)
                self.assertEqual(str(cm.exception), said)
                self.assertNotIn("not available on the Dask engine", str(cm.exception))
                pd.testing.assert_frame_equal(de.compute_all("ws"), before, check_exact=True)

    def test_a_failure_inside_the_tasks_keeps_the_worksheet(self):
        before = de.compute_all("ws")
        # A text cell that cannot become a number, found only when the blocks are read.
        bad = [step("CHANGE_COLUMN_TYPE", COLUMN_NAME="code", COLUMN_TYPE="Integer")]
        with self.assertRaises(de.DaskStepError):
            de.run_steps("ws", bad)
        pd.testing.assert_frame_equal(de.compute_all("ws"), before, check_exact=True)


# Days of the month as text, and one that is not, far down the file.
LATE_FAULT = lines_file(many(1500, lambda i: "%d,%s" % (i, "five" if i == 1400 else i % 28 + 1)),
                        header="id,day")


class LateFaultTest(LoadedFileCase):
    CONTENT, FILE_NAME, WS = LATE_FAULT, "days.csv", "late"

    def test_a_formula_failing_on_a_later_row_reads_as_on_pandas(self):
        before = de.compute_all("late")
        bad = step("RUN_FORMULA", NEW_COLUMN_NAME="d", FORMULA_EXPRESSION="TO_DATE(col[day], '%d')")
        _out, results = steprun.run_step_list(self.frame.copy(), [bad])
        self.assertFalse(results[-1]["ok"])
        said = "%s: %s" % (results[-1]["error_type"], results[-1]["error"])
        with self.assertRaises(de.DaskStepError) as cm:
            de.run_steps("late", [bad])
        self.assertEqual(str(cm.exception), said)
        pd.testing.assert_frame_equal(de.compute_all("late"), before, check_exact=True)


# Readings out of time order, so every partition meets most periods, two at each time; gaps
# in both columns.
READINGS = lines_file(
    many(1400, lambda i: "%s,%s,%s,s%d" % (
        "2024-09-30 23:59:59" if i == 1300 else "" if i % 97 == 5 else (
            pd.Timestamp("2024-03-01 05:17") + pd.Timedelta(
            minutes=(i // 2 * 7919) % 20000)).strftime("%Y-%m-%d %H:%M:%S"),
        "" if i % 11 == 3 else "%d.25" % (i % 50), i % 9, i % 4)),
    header="when,level,count,sensor")


class TimeSampleTest(LoadedFileCase):
    CONTENT, FILE_NAME, WS = READINGS, "readings.csv", "ts"

    def test_periods_equal_the_pandas_engine_result(self):
        self.assertTrue(self.frame["when"].dropna().duplicated().any())
        def sample(col, method, freq):
            return step("TIME_SAMPLE", TIME_SAMPLE_DATE_COL="when", TIME_SAMPLE_SUMMARY_COL=col,
                        TIME_SAMPLE_AGG_METHOD=method, TIME_SAMPLE_FREQUENCY=freq)
        cases = [
            ("sum by hour", [sample("level", "sum", "H")]),
            ("mean by day", [sample("level", "mean", "D")]),
            # Ninety minutes do not divide a day: periods start at the first day's midnight.
            ("count every ninety minutes", [sample("level", "count", "90min")]),
            ("min of integers by quarter hour, empty periods", [sample("count", "min", "15T")]),
            ("max by week", [sample("level", "max", "W")]),
            ("first text by month", [sample("sensor", "first", "MS")]),
            ("first by hour, times repeated", [sample("level", "first", "H")]),
            ("last of integers every two hours", [sample("count", "last", "2H")]),
            ("sum of integers after a filter", [
                step("RUN_FILTER", FILTER_EXPRESSION="col[count] > 4"),
                sample("count", "sum", "4H")]),
            # What needs all of a period's rows at once.
            ("median by day", [sample("level", "median", "D")]),
            ("spread by day", [sample("level", "std", "D")]),
            ("variance of integers by month's end, times repeated", [
                sample("count", "var", "M")]),
            ("median every ninety minutes", [sample("level", "median", "90min")]),
        ]
        for name, steps in cases:
            with self.subTest(name):
                want, results = steprun.run_step_list(self.frame.copy(), steps)
                self.assertTrue(all(r["ok"] for r in results), results)
                got, rows = de.run_steps("ts", steps, reset_steps=True, size=10 ** 6)
                self.assertEqual(rows, len(want))
                pd.testing.assert_frame_equal(got, want, check_exact=True)

    def test_the_period_bound_holds_over_the_whole_span(self):
        # The step's own bound on the number of periods holds over the whole span: one late reading
    # makes seven months of seconds.
        tiny = step("TIME_SAMPLE", TIME_SAMPLE_DATE_COL="when", TIME_SAMPLE_SUMMARY_COL="level",
                    TIME_SAMPLE_AGG_METHOD="sum", TIME_SAMPLE_FREQUENCY="S")
        with self.assertRaises(de.DaskStepError) as cm:
            de.run_steps("ts", [tiny])
        self.assertIn("at most 10,000,000 are allowed", str(cm.exception))


class WritingTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.path = os.path.join(self.tmp.name, "sales.csv")
        with open(self.path, "w") as f:
            f.write(SALES)
        de.load("out", self.path, block=BLOCK)
        self.addCleanup(de.drop, "out")
        self.steps = [step("RUN_FILTER", FILTER_EXPRESSION="col[amount] > 10"),
                      step("RUN_FORMULA", NEW_COLUMN_NAME="half",
                           FORMULA_EXPRESSION="col[amount] / 2")]
        de.run_steps("out", self.steps, size=10)
        frame, _ = sources.read_file(self.path, "ALL", None)
        self.want = steprun.run_step_list(frame, self.steps)[0]

    def test_csv_file_holds_the_partitions_in_order_as_the_pandas_engine_writes_it(self):
        target = os.path.join(self.tmp.name, "export", "all.csv")
        rows = de.export("out", target, "csv")
        self.assertEqual(rows, len(self.want))
        reference = os.path.join(self.tmp.name, "reference.csv")
        sources.write_csv(self.want, reference)
        with open(target, "rb") as a, open(reference, "rb") as b:
            self.assertEqual(a.read(), b.read())
        # Nothing of the parts is left beside it.
        self.assertEqual(os.listdir(os.path.dirname(target)), ["all.csv"])

    def test_a_folder_gets_one_part_file_per_partition(self):
        folder = os.path.join(self.tmp.name, "parts") + os.sep
        de.export("out", folder, "csv")
        names = sorted(os.listdir(folder))
        self.assertEqual(len(names), de.frame("out").npartitions)
        back = pd.concat([pd.read_csv(os.path.join(folder, n)) for n in names],
                         ignore_index=True)
        self.assertEqual(len(back), len(self.want))
        self.assertEqual(list(back["id"]), list(self.want["id"]))

    def test_a_result_the_sample_holds_whole_is_not_read_from_the_file_again(self):
        # The result of a group-by fits the sample: it stays with the worksheet, as the pandas
        # engine's frame does, so the file may be gone by the time it is written or built on.
        # A result larger than the sample is read from the file again.
        group = [step("GROUP_BY", COLUMN_LIST=["code"],
                      GROUP_BY_AGG_DICT=[["amount", ["sum", "count"]], ["id", ["max"]]])]
        more = [step("RUN_FILTER", FILTER_EXPRESSION="col[amount_sum] > 0"),
                step("SORT", COLUMN_LIST=["id_max"], ASCENDING_LIST=[False])]
        frame, _ = sources.read_file(self.path, "ALL", None)
        kept = shutil.copy(self.path, self.path + ".kept")
        for name, steps, size, held in (("a group-by", group, 100, True),
                                        ("a filter larger than the sample", self.steps, 10,
                                         False)):
            with self.subTest(name):
                shutil.copy(kept, self.path)
                de.load("held", self.path, block=BLOCK)
                self.addCleanup(de.drop, "held")
                want = steprun.run_step_list(frame.copy(), steps)[0]
                got, rows = de.run_steps("held", steps, size=size)
                self.assertEqual(rows, len(want))
                parts = de.frame("held").npartitions
                os.remove(self.path)
                target = os.path.join(self.tmp.name, "held.csv")
                if not held:
                    with self.assertRaises(FileNotFoundError):
                        de.export("held", target, "csv")
                    continue
                self.assertEqual(de.export("held", target, "csv"), len(want))
                reference = os.path.join(self.tmp.name, "reference.csv")
                sources.write_csv(want, reference)
                with open(target, "rb") as a, open(reference, "rb") as b:
                    self.assertEqual(a.read(), b.read())
                folder = os.path.join(self.tmp.name, "held-parts") + os.sep
                de.export("held", folder, "csv")
                self.assertEqual(len(os.listdir(folder)), parts)
                self.assertEqual(de.row_count("held"), len(want))
                then = steprun.run_step_list(want.copy(), more)[0]
                got, rows = de.run_steps("held", more, size=size)
                self.assertEqual(rows, len(then))
                pd.testing.assert_frame_equal(got, then, check_exact=True)

    def test_parquet_folder_has_one_row_group_per_partition(self):
        folder = os.path.join(self.tmp.name, "pq") + os.sep
        de.export("out", folder, "parquet")
        names = sorted(os.listdir(folder))
        self.assertEqual(len(names), de.frame("out").npartitions)
        frames = []
        for n in names:
            self.assertEqual(len(parquet.metadata(os.path.join(folder, n))["row_groups"]), 1)
            frames.append(parquet.read_frame(os.path.join(folder, n))[0])
        pd.testing.assert_frame_equal(pd.concat(frames, ignore_index=True),
                                      self.want.reset_index(drop=True), check_exact=True)

    def test_one_parquet_file_has_one_row_group_per_partition(self):
        target = os.path.join(self.tmp.name, "one.parquet")
        rows = de.export("out", target, "parquet")
        self.assertEqual(rows, len(self.want))
        lengths = de.frame("out").map_partitions(len).compute().tolist()
        groups = parquet.metadata(target)["row_groups"]
        self.assertEqual([n for n, _size in groups], [n for n in lengths if n])
        back, _ = parquet.read_frame(target)
        pd.testing.assert_frame_equal(back, self.want.reset_index(drop=True), check_exact=True)
        # Nothing of the parts is left beside it.
        self.assertEqual(sorted(os.listdir(self.tmp.name)), ["one.parquet", "sales.csv"])

    def test_json_and_workbooks_are_written_as_the_pandas_engine_writes_them(self):
        # A text that looks like a formula stays a text in the workbook.
        steps = self.steps + [step("UPDATE_VALUES", COLUMN_NAME="code", OLD_VALUE="c1",
                                   NEW_VALUE="=SUM(1,2)")]
        de.run_steps("out", steps, reset_steps=True, size=10)
        frame, _ = sources.read_file(self.path, "ALL", None)
        want = steprun.run_step_list(frame, steps)[0]
        for kind, write in (("json", sources.write_json), ("xlsx", sources.write_xlsx)):
            with self.subTest(kind):
                target = os.path.join(self.tmp.name, "all." + kind)
                reference = os.path.join(self.tmp.name, "reference." + kind)
                self.assertEqual(de.export("out", target, kind), len(want))
                write(want, reference)
                if kind == "json":
                    with open(target, "rb") as a, open(reference, "rb") as b:
                        self.assertEqual(a.read(), b.read())
                else:
                    pd.testing.assert_frame_equal(pd.read_excel(target),
                                                  pd.read_excel(reference), check_exact=True)
                    import openpyxl
                    sheet = openpyxl.load_workbook(target).active
                    self.assertTrue(sheet.cell(1, 1).font.b)
                    texts = [c.value for c in next(sheet.iter_cols(5, 5)) if c.data_type == "s"]
                    self.assertIn("=SUM(1,2)", texts)
                    self.assertNotIn("f", {c.data_type for row in sheet.iter_rows()
                                           for c in row})

    def test_an_empty_result_writes_its_header_only(self):
        de.run_steps("out", [step("RUN_FILTER", FILTER_EXPRESSION="col[amount] > 1000")],
                     reset_steps=True)
        for kind in ("csv", "json", "parquet", "xlsx"):
            with self.subTest(kind):
                target = os.path.join(self.tmp.name, "none." + kind)
                self.assertEqual(de.export("out", target, kind), 0)
                if kind == "json":
                    with open(target) as f:
                        self.assertEqual(f.read(), "[]")
                elif kind == "parquet":
                    back, _ = parquet.read_frame(target)
                    self.assertEqual((len(back), list(back.columns)),
                                     (0, ["id", "city", "amount", "flag", "code"]))
                else:
                    back = pd.read_csv(target) if kind == "csv" else pd.read_excel(target)
                    self.assertEqual((len(back), list(back.columns)),
                                     (0, ["id", "city", "amount", "flag", "code"]))

    def test_a_workbook_too_long_for_a_sheet_is_refused_and_writes_nothing(self):
        target = os.path.join(self.tmp.name, "big.xlsx")
        with unittest.mock.patch.object(de, "XLSX_MAX_ROWS", 100):
            with self.assertRaises(de.DaskStepError) as cm:
                de.export("out", target, "xlsx")
        self.assertIn("A workbook sheet holds at most 99 rows of data; the result has %s: "
                      "export it as CSV or Parquet" % format(len(self.want), ","),
                      str(cm.exception))
        self.assertEqual(sorted(os.listdir(self.tmp.name)), ["sales.csv"])

    def test_parts_whose_columns_differ_in_type_do_not_share_a_file(self):
        from quorvancore import dask_parquet
        a = os.path.join(self.tmp.name, "a.parquet")
        b = os.path.join(self.tmp.name, "b.parquet")
        dask_parquet.write_part(pd.DataFrame({"x": [1, 2]}), a)
        dask_parquet.write_part(pd.DataFrame({"x": ["one", "two"]}), b)
        with open(os.path.join(self.tmp.name, "ab.parquet"), "wb") as out:
            with self.assertRaises(dask_parquet.FooterError) as cm:
                dask_parquet.join_parts([a, b], out)
        self.assertIn("differ in type", str(cm.exception))


if __name__ == "__main__":
    unittest.main()
