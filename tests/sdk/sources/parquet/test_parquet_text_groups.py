# SPDX-License-Identifier: GPL-3.0-or-later
"""Text columns over many row groups read back exactly: each row group's text lands at its own
rows whichever order the groups are read in, with gaps None, whether a group's chunk keeps its
texts in a dictionary or plainly, and with None's count left as it was."""
import collections
import gc
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import pandas as pd

from quorvancore import parquet

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pqbuild as b  # noqa: E402
from qvn_refs import none_drift  # noqa: E402

ROWS_PER_GROUP = 40
GROUPS = 5
N = ROWS_PER_GROUP * GROUPS


def distinct(i):
    return "row %d says %s" % (i, "x" * (i % 7))


def column(kind):
    """One text column of N cells, as the case names it."""
    if kind == "distinct":  # every cell its own text: no dictionary
        return [distinct(i) for i in range(N)]
    if kind == "gaps":  # distinct, None in every third cell and in all of the fourth group
        return [None if i % 3 == 1 or 3 * ROWS_PER_GROUP <= i < 4 * ROWS_PER_GROUP
                else distinct(i) for i in range(N)]
    if kind == "dict then plain":  # groups 0, 2, 4 of two texts; 1 and 3 all distinct
        return [("red", "blue")[i % 2] if (i // ROWS_PER_GROUP) % 2 == 0 else distinct(i)
                for i in range(N)]
    if kind == "repeats far apart":  # each text again 17 rows on, within and across groups
        return [distinct(i % 17 + 100 * (i // 60)) for i in range(N)]
    if kind == "not ascii":  # plain ASCII and other text side by side, repeated
        return [("caf\u00e9 %d" % (i % 9)) if i % 2 else ("cafe %d" % i) for i in range(N)]
    if kind == "empty texts":
        return ["" if i % 4 == 0 else distinct(i) for i in range(N)]
    raise AssertionError(kind)


CASES = ["distinct", "gaps", "dict then plain", "repeats far apart", "not ascii", "empty texts"]


def frame(kind):
    return pd.DataFrame({
        "id": np.arange(N, dtype=np.int64),
        "text": pd.Series(column(kind), dtype=object),
        "other": pd.Series(column("distinct")[::-1], dtype=object),
    })


class TextOverRowGroups(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def written(self, kind):
        path = os.path.join(self.tmp.name, "t.parquet")
        df = frame(kind)
        parquet.write_frame(df, path, row_group_rows=ROWS_PER_GROUP)
        self.assertEqual(len(parquet.metadata(path)["row_groups"]), GROUPS)
        return path, df

    def test_whole_file(self):
        for kind in CASES:
            with self.subTest(kind=kind):
                path, df = self.written(kind)
                back, _ = parquet.read_frame(path)
                pd.testing.assert_frame_equal(back, df, check_exact=True)

    def test_first_rows(self):
        for kind in CASES:
            path, df = self.written(kind)
            for rows in (0, 1, ROWS_PER_GROUP - 1, ROWS_PER_GROUP, ROWS_PER_GROUP + 3, N - 1):
                with self.subTest(kind=kind, rows=rows):
                    back, _ = parquet.read_frame(path, max_rows=rows)
                    pd.testing.assert_frame_equal(back, df.iloc[:rows], check_exact=True)

    def test_groups_out_of_order(self):
        for kind in CASES:
            path, df = self.written(kind)
            for groups in ([3], [4, 1], [2, 0, 3], [1, 1]):
                with self.subTest(kind=kind, groups=groups):
                    back, _ = parquet.read_frame(path, row_groups=groups)
                    want = pd.concat([df.iloc[g * ROWS_PER_GROUP:(g + 1) * ROWS_PER_GROUP]
                                      for g in groups], ignore_index=True)
                    pd.testing.assert_frame_equal(back, want, check_exact=True)

    def test_any_thread_count(self):
        # The reading threads keep only a few text chunks ahead of their taking and read the
        # other columns meanwhile, or wait: with few threads, and with more text chunks than
        # threads, every chunk still comes, at its own rows.
        groups = 12
        n = ROWS_PER_GROUP * groups
        path = os.path.join(self.tmp.name, "many.parquet")
        df = pd.DataFrame({
            "a": pd.Series([None if i % 5 == 2 else distinct(i) for i in range(n)], dtype=object),
            "id": np.arange(n, dtype=np.int64),
            "b": pd.Series([distinct(n - i) for i in range(n)], dtype=object),
            "x": np.linspace(0, 1, n),
            "c": pd.Series([("caf\u00e9 %d" % (i // 3)) for i in range(n)], dtype=object),
        })
        parquet.write_frame(df, path, row_group_rows=ROWS_PER_GROUP, dictionary=False)
        for threads in (1, 2, 3, 5, 0):
            with self.subTest(threads=threads):
                back, _ = parquet.read_frame(path, threads=threads)
                pd.testing.assert_frame_equal(back, df, check_exact=True)

    def test_long_chunks(self):
        # Past a few thousand values a chunk stops looking for repeats when it has seen few:
        # the texts after that point stay equal, repeats or not.
        n = 12_000
        cases = {
            "distinct, then repeats": [distinct(i) if i < 6000 else distinct(i - 6000)
                                       for i in range(n)],
            "three texts": [("a", "b", "c\u00e9")[i % 3] for i in range(n)],
            "pairs, gaps": [None if i % 5 == 0 else distinct(i // 2) for i in range(n)],
        }
        for name, texts in cases.items():
            with self.subTest(case=name):
                path = os.path.join(self.tmp.name, "long.parquet")
                df = pd.DataFrame({"text": pd.Series(texts, dtype=object)})
                parquet.write_frame(df, path, row_group_rows=n // 2, dictionary=False)
                back, _ = parquet.read_frame(path)
                pd.testing.assert_frame_equal(back, df, check_exact=True)

    def test_texts_are_the_interpreters_own(self):
        # Plain ASCII texts are laid out off the interpreter's calls: each is a str as the
        # interpreter makes one, and each object is counted once per cell that holds it.
        def check(back, want):
            for name in ("text", "other"):
                cells = back[name].to_numpy()
                held = {}
                for v, w in zip(cells, want[name]):
                    if v is None:
                        self.assertIsNone(w)
                        continue
                    self.assertIs(type(v), str)
                    self.assertEqual((v, len(v), hash(v), v.isascii()),
                                     (w, len(w), hash(w), w.isascii()))
                    if w.isascii():  # another text's size counts its UTF-8 copy once asked
                        self.assertEqual(sys.getsizeof(v), sys.getsizeof(w))
                    self.assertEqual({w: 1}[v], 1)
                    self.assertEqual(v + "!", w + "!")
                    if v:  # the empty text is the interpreter's one, held everywhere
                        held[id(v)] = (v, held.get(id(v), (v, 0))[1] + 1)
                del v, w
                # as many references beyond the cells as a str of the interpreter's own in
                # two cells has here
                made = "probe %d" % N
                two = np.empty(2, dtype=object)
                two[0] = two[1] = made
                probe = {id(made): (made, 2)}
                del made
                self.assertEqual({sys.getrefcount(v) - n for v, n in held.values()},
                                 {sys.getrefcount(v) - n for v, n in probe.values()})

        for kind in CASES:
            with self.subTest(kind=kind):
                path, df = self.written(kind)
                check(parquet.read_frame(path)[0], df)
        import tracemalloc
        tracemalloc.start()
        try:
            path, df = self.written("repeats far apart")
            check(parquet.read_frame(path)[0], df)
        finally:
            tracemalloc.stop()

    def test_none_count_kept(self):
        # Each None cell holds a reference and gives it back with the frame: a count off by a
        # cell here fails the interpreter later, far from the read.
        def read_and_drop(path, kind):
            back = parquet.read_frame(path)[0]
            self.assertEqual(back["text"].isna().sum(), column(kind).count(None))
            del back
            gc.collect()

        for kind in ("gaps", "distinct", "dict then plain"):
            with self.subTest(kind=kind):
                path, _ = self.written(kind)
                read_and_drop(path, kind)  # whatever is made once, made
                self.assertEqual(none_drift(lambda: read_and_drop(path, kind)), 0)

    def test_arenas_are_the_interpreters_again(self):
        # While a read makes its strings their arenas come from regions of the reader's own:
        # after each read the interpreter's arena allocator is its own again, the strings stay
        # whole while the memory around them is used again, and they go once the frame goes.
        path = os.path.join(self.tmp.name, "arenas.parquet")
        n = 400_000
        df = pd.DataFrame({"a": pd.Series([distinct(i) for i in range(n)], dtype=object),
                           "b": pd.Series([distinct(n - i) + " again" for i in range(n)],
                                          dtype=object)})
        parquet.write_frame(df, path, row_group_rows=50_000, dictionary=False)
        script = r"""
import gc, sys
from qvn_native import arena_allocator
import pandas as pd
from quorvancore import parquet
path = sys.argv[1]
first = parquet.read_frame(path)[0]
want = first.copy(deep=True)
del first
before = arena_allocator()
gc.collect()
blocks = sys.getallocatedblocks()
for threads in (1, 0):
    df = parquet.read_frame(path, threads=threads)[0]
    same = arena_allocator() == before
    churn = [str(i) * 3 for i in range(300000)]
    pd.testing.assert_frame_equal(df, want, check_exact=True)
    del df, churn
    gc.collect()
    print(threads, int(same), sys.getallocatedblocks() - blocks, flush=True)
"""
        out = subprocess.run([sys.executable, "-c", script, path], capture_output=True, text=True,
                             timeout=300, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
        self.assertEqual(out.returncode, 0, out.stderr)
        for line in out.stdout.split("\n")[:-1]:
            threads, same, left = map(int, line.split())
            with self.subTest(threads=threads):
                self.assertEqual(same, 1)
                self.assertLess(left, 1000)


def shared_dictionaries(ptype, groups, leaf_extra):
    """A file of one required column "a" whose row groups each keep their values in a
    dictionary of their own: `groups` lists each group's (entries, indices)."""
    chunks = []
    for entries, indices in groups:
        bw = max(1, (len(entries) - 1).bit_length())
        raw = [e.encode() if isinstance(e, str) else e for e in entries]
        pages = [b.dictionary_page(b.plain(ptype, raw), len(entries)),
                 b.data_page(bytes([bw]) + b.hybrid_packed(list(indices), bw), len(indices),
                             "RLE_DICTIONARY")]
        chunks.append((len(indices), [b.Column("a", ptype, pages, len(indices),
                                               dict_first=True)]))
    return b.build(b.top(b.leaf("a", ptype, "REQUIRED", **leaf_extra)), chunks)


class DictionariesOverGroups(unittest.TestCase):
    # Row groups whose dictionaries hold some of the same entries, in other orders and with
    # entries no row uses: each row is its own group's entry, and an entry in several groups
    # is one object in every row that holds it.
    GROUPS = [(["red", "blue", "green"], [0, 1, 2, 1, 0, 0, 2, 1]),
              (["green", "grey", "red", "unused"], [2, 0, 1, 1, 2, 0, 0, 2]),
              (["blue"], [0, 0, 0, 0, 0, 0, 0, 0])]

    def check(self, ptype, leaf_extra, as_value):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "dicts.parquet")
            with open(path, "wb") as f:
                f.write(shared_dictionaries(
                    ptype, [([as_value(e) for e in entries], indices)
                            for entries, indices in self.GROUPS], leaf_extra))
            want = [as_value(entries[i]) for entries, indices in self.GROUPS for i in indices]
            for groups in (None, [1, 0], [2, 1, 0]):
                with self.subTest(ptype=ptype, groups=groups):
                    back, _ = parquet.read_frame(path, row_groups=groups)
                    got = back["a"].tolist()
                    rows = [r for g in (groups or range(len(self.GROUPS)))
                            for r in range(8 * g, 8 * g + 8)]
                    self.assertEqual(got, [want[r] for r in rows])
                    first = {}
                    for v in back["a"]:
                        self.assertIs(first.setdefault(v, v), v)

    def test_texts(self):
        self.check("BYTE_ARRAY", {"converted": "UTF8"}, lambda e: e)

    def test_many_entries(self):
        # Past sixty-thousand entries: the third group's dictionary is the first's again, after
        # a second of other entries, and its rows still hold the first group's objects. Each
        # text in four rows, as the writer keeps a dictionary for a quarter of the values
        # distinct at most.
        k = 1 << 16
        first = np.array(["first %d" % i for i in range(k)], dtype=object)
        other = np.array(["other %d" % i for i in range(k)], dtype=object)
        texts = np.concatenate([np.repeat(first, 4), np.repeat(other, 4), np.repeat(first, 4)])
        df = pd.DataFrame({"a": texts})
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "many.parquet")
            parquet.write_frame(df, path, row_group_rows=4 * k)
            back, _ = parquet.read_frame(path)
        pd.testing.assert_frame_equal(back, df, check_exact=True)
        cells = back["a"].to_numpy()
        self.assertTrue(all(cells[i] is cells[8 * k + i] for i in range(0, 4 * k, 997)))

    def test_columns_in_parts_over_groups(self):
        # Coded columns long enough to be filled in parts, a part starting inside a group and
        # running on into the next ones: each row holds its own text, each text one object
        # whose references are its cells, None's count as it was. Beside a float column the
        # texts are made in the frame's object block, whose cells start empty; there a first
        # cell missing once read as if the block had held Nones.
        for beside, first_missing in ((False, False), (True, True)):
            with self.subTest(beside_floats=beside, first_missing=first_missing):
                self.check_parts(beside, first_missing)

    def check_parts(self, beside, first_missing):
        rng = np.random.default_rng(2)
        codes = np.array(["code %d" % i for i in range(3000)], dtype=object)
        n = 200_000
        cols = {}
        if beside:
            cols["f"] = rng.normal(0, 1, n)
        for j in range(3):
            x = codes[rng.integers(0, len(codes) // (j + 1), n)]
            x[rng.random(n) < 0.05 * j] = None
            if first_missing:
                x[0] = None
            cols["k%d" % j] = x
        df = pd.DataFrame(cols)
        coded = [c for c in df.columns if c.startswith("k")]
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "parts.parquet")
            parquet.write_frame(df, path, row_group_rows=70_000)
            back, _ = parquet.read_frame(path)
            pd.testing.assert_frame_equal(back, df, check_exact=True)
            for name in coded:
                cells = back[name].to_numpy()
                values, counts = np.unique(cells[cells != None].astype(str),  # noqa: E711
                                           return_counts=True)
                objects = {}
                for v in cells:
                    if v is not None:
                        self.assertIs(objects.setdefault(v, v), v)
                for v, k in zip(values[::97], counts[::97]):
                    # its cells, the dict's key and value, the call's argument
                    self.assertEqual(sys.getrefcount(objects[v]) - 3, k, (name, v))
            missing = sum(int(back[c].isna().sum()) for c in coded)
            del back, cells, objects, v
            held = []

            def read_and_drop():
                before = sys.getrefcount(None)
                back, _ = parquet.read_frame(path)
                held.append(sys.getrefcount(None) - before)
                del back

            # One reference to None for each missing text read (and a few of the file's notes
            # beside the frame): a count off by a column's rows fails the interpreter later,
            # far from the read.
            self.assertEqual(none_drift(read_and_drop), 0)
            self.assertLess(abs(held[-1] - missing), 100, (held, missing))

    def test_fixed_width_bytes(self):
        self.check("FIXED_LEN_BYTE_ARRAY", {"length": 6}, lambda e: e.ljust(6, ".").encode())


class PlainCodesOverGroups(unittest.TestCase):
    """Codes kept in plain pages, as other writers keep a column of many distinct codes: each
    code is one object over all row groups, holding one reference per cell, the gaps None, in
    groups of repeats and beside groups of distinct texts alike, whatever the threads."""

    def frame(self, n=48_000):
        rng = np.random.default_rng(8)
        codes = np.array(["K%04d" % i for i in range(598)] + ["", "\u00e9t\u00e9 %d" % 7],
                         dtype=object)
        k0 = codes[rng.integers(0, len(codes), n)]
        k0[rng.random(n) < 0.05] = None
        # Repeats in the first half, all distinct in the second: a group of each kind.
        k1 = np.concatenate([codes[rng.integers(0, 40, n // 2)],
                             np.array(["distinct %d" % i for i in range(n // 2)], dtype=object)])
        return pd.DataFrame({"k0": k0, "k1": k1})

    def test_one_object_per_code(self):
        df = self.frame()
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "plain.parquet")
            parquet.write_frame(df, path, row_group_rows=8000, dictionary=False)
            for threads in (0, 1, 2):
                with self.subTest(threads=threads):
                    back, _ = parquet.read_frame(path, threads=threads)
                    pd.testing.assert_frame_equal(back, df, check_exact=True)
                    for name in ("k0", "k1"):
                        cells = back[name].to_numpy()
                        seen = {}
                        for v in cells[:len(cells) // 2] if name == "k1" else cells:
                            if v is not None:
                                self.assertIs(seen.setdefault(v, v), v, (name, v))
                        counts = collections.Counter(id(v) for v in cells if v is not None)
                        for v in list(seen)[::37]:
                            # its cells, seen's key and value, the list, the loop's name and
                            # the call's argument
                            self.assertEqual(sys.getrefcount(v) - 5, counts[id(v)], v)
                        del cells, seen, v

    def test_none_count_kept(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "plain.parquet")
            parquet.write_frame(self.frame(), path, row_group_rows=8000, dictionary=False)
            for threads in (0, 1):
                with self.subTest(threads=threads):
                    def read_and_drop():
                        back, _ = parquet.read_frame(path, threads=threads)
                        del back

                    read_and_drop()  # whatever is made once, made
                    self.assertEqual(none_drift(read_and_drop), 0)


if __name__ == "__main__":
    unittest.main()
