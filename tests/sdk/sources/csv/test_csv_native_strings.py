# SPDX-License-Identifier: GPL-3.0-or-later
"""Text columns' strings made a group of blocks at a time, each group's while the cells of the
group before are written and the next group's texts are found: the frame is pandas' own whatever
the group and the threads, and a read that fails midway leaves no string behind."""

import gc
import os
import random
import subprocess
import sys
import tracemalloc
import unittest
from unittest import mock

import numpy as np
import pandas as pd

from quorvancore import csv_native

from test_csv_native import Files, options

WIDTH = 8  # columns: a block of this table is block_rows(WIDTH) rows


def text_table(rows):
    """Near-unique notes (some quoted with a comma, some not ASCII, some missing), a few codes,
    a sparse tag and a unique reference: four text columns of eight."""
    rng = random.Random(3)
    words = ["w%d" % k for k in range(300)] + ["Zo\u00eb", "\u6771\u4eac", "a, b"]
    lines = ["id,note,code,half,tag,ref,five,ex"]
    for i in range(rows):
        note = " ".join(rng.choice(words) for _ in range(rng.randrange(8, 24))) + " %d" % i
        if "," in note:
            note = '"%s"' % note
        lines.append("%d,%s,c%d,%s,%s,r%d,%d,x%d" % (
            i, "" if i % 13 == 0 else note, i % 7, i * 0.5, "a" if i % 3 else "", i, i % 5, i))
    return "\n".join(lines) + "\n"


def reading_with(at_hand):
    real = csv_native._ext.read
    return mock.patch.object(csv_native._ext, "read",
                             lambda *a, **k: real(*a, texts_at_hand=at_hand, **k))


class GroupTest(Files):
    def test_groups_of_blocks(self):
        block = csv_native._ext.block_rows(WIDTH)
        rows = 3 * block + block // 2  # the last block short
        path = self.write(text_table(rows))
        theirs = pd.read_csv(path, **options())
        cells = 4 * block  # text cells of a block
        cases = [
            (1, 1, "a block a group, one thread"),
            (2, 1, "a block a group, two threads"),
            (3, 2 * cells, "two blocks a group"),
            (8, 3 * cells, "three blocks a group, then the short block"),
            (4, 1 << 40, "every block at once"),
            (0, None, "as loads are read"),
        ]
        for threads, at_hand, what in cases:
            with self.subTest(what):
                if at_hand is None:
                    ours = csv_native.read_csv(path, options(), threads=threads)
                else:
                    with reading_with(at_hand):
                        ours = csv_native.read_csv(path, options(), threads=threads)
                self.assertIsNotNone(ours)
                pd.testing.assert_frame_equal(ours, theirs, check_exact=True)
                self.assertEqual(ours["note"].nunique(), rows - len(range(0, rows, 13)))
                del ours
                gc.collect()


class RepeatsTest(Files):
    def test_repeats_far_into_a_block_share_one_object(self):
        # Texts met again after the first few hundred kilobytes of a block's distinct texts are
        # found in the file, no longer among the copies kept side by side: still one object each
        # in its block, as pandas makes them, whether the text repeated came early or late.
        rng = random.Random(7)
        notes = ["%s %d" % (" ".join("w%d" % rng.randrange(900) for _ in range(5)), i)
                 for i in range(20000)]  # about 600 kB of distinct text
        later = [notes[rng.randrange(15000, 20000)] if i % 3 else notes[rng.randrange(100)]
                 for i in range(10000)]
        lines = ["id,note,code"] + ["%d,%s,c%d" % (i, note, i % 11)
                                    for i, note in enumerate(notes + later)]
        path = self.write("\n".join(lines) + "\n")
        self.assertLess(len(lines), csv_native._ext.block_rows(3))  # one block
        theirs = pd.read_csv(path, **options())
        for threads in (1, 4):
            with self.subTest(threads=threads):
                ours = csv_native.read_csv(path, options(), threads=threads)
                pd.testing.assert_frame_equal(ours, theirs, check_exact=True)
                for column in ("note", "code"):
                    self.assertEqual(len({id(v) for v in ours[column]}),
                                     len({id(v) for v in theirs[column]}), column)
                self.assertEqual(len({id(v) for v in ours["note"]}), 20000)

    def test_short_texts_alike_in_their_keys_kept_apart(self):
        # Pairs of short texts of one length whose 32-bit keys in the table of a block's
        # distinct texts are the same, so that only comparing their bytes tells them apart:
        # each text its own object, never the other's, as pandas reads them.
        pairs = [("tMtF", "HT4o"), ("Hv3u", "tosL"), ("T11I9", "QRd5b"), ("Uej9W", "p69Bs"),
                 ("gmg21j", "bMIJks"), ("rdMKIG", "6o6RSz"), ("DiBlzWe", "vAy8stb"),
                 ("SYoi41U", "mnjnS3S")]
        texts = [t for pair in pairs for t in pair]
        rng = random.Random(13)
        cells = texts + [rng.choice(texts) for _ in range(400)]
        lines = ["id,code"] + ["%d,%s" % (i, text) for i, text in enumerate(cells)]
        path = self.write("\n".join(lines) + "\n")
        theirs = pd.read_csv(path, **options())
        for threads in (1, 4):
            with self.subTest(threads=threads):
                ours = csv_native.read_csv(path, options(), threads=threads)
                pd.testing.assert_frame_equal(ours, theirs, check_exact=True)
                self.assertEqual(list(ours["code"]), cells)
                self.assertEqual(len({id(v) for v in ours["code"]}), len(texts))


class CopiedBytesTest(Files):
    def test_texts_copied_after_their_strings_are_made(self):
        # A text's bytes reach its string after the string is made, a batch of texts at a
        # time, the file's text given back a stripe at a time once they have: doubled quotes
        # anywhere in a text, texts across batches, stripes and groups of blocks, each as
        # pandas reads it, repeats of a block one object as in pandas' frame.
        rng = random.Random(11)
        forms = ['"""%s"" b"', '"a ""%s"""', '"""""%s"', '"%s"""""""', '"x, ""%s"", y"',
                 '"Zo\u00eb ""%s"""', '"%s, plain"', "%s", "caf\u00e9 %s", ""]
        lines = ["id,note,code,half,tag,ref,five,ex"]
        block = csv_native._ext.block_rows(WIDTH)
        rows = 2 * block + block // 3
        for i in range(rows):
            form = forms[rng.randrange(len(forms))]
            note = form % ("w%d" % rng.randrange(rows // 4)) if "%s" in form else form
            lines.append('%d,%s,%s,%d,"q""%d",r%d,%d,x' % (
                i, note, forms[i % 6] % "c", i % 3, i % 5, i, i % 7))
        path = self.write("\n".join(lines) + "\n")
        theirs = pd.read_csv(path, **options())
        self.assertGreater(theirs["note"].str.contains('"', regex=False).sum(), rows // 3)
        for threads, at_hand in ((1, 1), (4, 1), (0, None)):
            with self.subTest(threads=threads, at_hand=at_hand):
                if at_hand is None:
                    ours = csv_native.read_csv(path, options(), threads=threads)
                else:
                    with reading_with(at_hand):
                        ours = csv_native.read_csv(path, options(), threads=threads)
                self.assertIsNotNone(ours)
                pd.testing.assert_frame_equal(ours, theirs, check_exact=True)
                for column in ("note", "code", "tag"):
                    self.assertEqual(len({id(v) for v in ours[column]}),
                                     len({id(v) for v in theirs[column]}), column)
                del ours
                gc.collect()


class LayoutTest(Files):
    def test_strings_are_the_interpreters_own(self):
        # ASCII strings are laid out by a thread of the reader's own where no allocation tracer
        # watches, and made by the interpreter where one does: either way each is a str as the
        # interpreter makes it (length, hash, size, equality), holding one reference per cell
        # and no other, and gone with the frame.
        path = self.write(text_table(2 * csv_native._ext.block_rows(WIDTH)))
        theirs = pd.read_csv(path, **options())

        def check(ours):
            pd.testing.assert_frame_equal(ours, theirs, check_exact=True)
            cells = {}
            for column in ("note", "code", "tag", "ref", "ex"):
                for v, w in zip(ours[column], theirs[column]):
                    if not isinstance(w, str):
                        continue
                    self.assertIs(type(v), str)
                    fresh = "".join(list(w))  # a str of the interpreter's own, made anew
                    self.assertEqual((len(v), hash(v), v.isascii(), sys.getsizeof(v)),
                                     (len(fresh), hash(fresh), fresh.isascii(),
                                      sys.getsizeof(fresh)))
                    self.assertEqual({fresh: 1}[v], 1)
                    self.assertEqual(v + "!", fresh + "!")
                    if v:  # the empty text is the interpreter's one, held everywhere
                        cells[id(v)] = (v, cells.get(id(v), (v, 0))[1] + 1)
            del v, w, fresh
            made = "probe %d" % len(cells)  # made here, not a constant the code holds
            held = np.empty(3, dtype=object)
            held[:] = made
            probe = {id(made): (made, 3)}
            del made
            self.assertEqual({sys.getrefcount(v) - n for v, n in cells.values()},
                             {sys.getrefcount(v) - n for v, n in probe.values()})

        for tracing in (False, True):
            for threads in (1, 0):
                with self.subTest(tracing=tracing, threads=threads):
                    gc.collect()
                    blocks = sys.getallocatedblocks()
                    if tracing:
                        tracemalloc.start()
                    try:
                        check(csv_native.read_csv(path, options(), threads=threads))
                    finally:
                        if tracing:
                            tracemalloc.stop()
                    gc.collect()
                    # the table's strings, tens of thousands, would stay were a count high
                    self.assertLess(sys.getallocatedblocks() - blocks, 2000)


class FailureTest(Files):
    def test_out_of_memory(self):
        # Under a bound on the process's memory raised a step at a time until the read gets
        # through: where it fails (while parsing, or while its strings are made, which drops
        # them), it fails as a MemoryError and no string is left behind. With threads, the
        # memory or a thread refused to one of them fails the read the same way (it once ended
        # the process).
        path = self.write(text_table(200000))
        for threads in (1, 4):
            with self.subTest(threads=threads):
                self.out_of_memory_ladder(path, threads)

    def out_of_memory_ladder(self, path, threads):
        script = r"""
import gc, resource, sys
import pandas as pd
from quorvancore import csv_native
def vm():
    for line in open("/proc/self/status"):
        if line.startswith("VmSize:"):
            return int(line.split()[1]) * 1024
path, kw, threads = sys.argv[1], eval(sys.argv[2]), int(sys.argv[3])
theirs = pd.read_csv(path, **kw)
df = csv_native.read_csv(path, kw, threads=threads)
del df
gc.collect()
blocks = sys.getallocatedblocks()
base = vm()
for mb in range(0, 1024, 2):
    resource.setrlimit(resource.RLIMIT_AS, (base + (mb << 20), resource.RLIM_INFINITY))
    try:
        df = csv_native.read_csv(path, kw, threads=threads)
        got = "frame"
    except MemoryError:
        df, got = None, "MemoryError"
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    if got == "frame":
        pd.testing.assert_frame_equal(df, theirs, check_exact=True)
    del df
    gc.collect()
    left = sys.getallocatedblocks() - blocks
    print(mb, got, left, flush=True)
    if got == "frame":
        break
"""
        out = subprocess.run([sys.executable, "-c", script, path, repr(options()), str(threads)],
                             capture_output=True, text=True, timeout=600,
                             env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        self.assertEqual(out.returncode, 0, out.stderr[-3000:])
        steps = [line.split() for line in out.stdout.splitlines()]
        self.assertEqual(steps[-1][1], "frame", out.stdout[-2000:])
        self.assertIn("MemoryError", [s[1] for s in steps])
        for mb, got, left in steps:
            with self.subTest(bound_mb=mb, outcome=got):
                # 200,000 notes would be left behind were the strings kept: a few objects of
                # the failure itself are all that may stay.
                self.assertLess(int(left), 2000)


class ArenaTest(Files):
    def test_allocator_restored(self):
        # The strings' arenas come from regions of the reader's own while they are made: the
        # interpreter's arena allocator is its own again after each read, the frame's strings
        # stay whole while the memory around them is used again, and they go once it goes.
        path = self.write(text_table(150000))
        script = r"""
import gc, sys
from qvn_native import arena_allocator
import pandas as pd
from quorvancore import csv_native
path, kw = sys.argv[1], eval(sys.argv[2])
theirs = pd.read_csv(path, **kw)
before = arena_allocator()
gc.collect()
blocks = sys.getallocatedblocks()
for threads in (1, 2, 0):
    df = csv_native.read_csv(path, kw, threads=threads)
    same = arena_allocator() == before
    churn = [str(i) * 3 for i in range(300000)]
    pd.testing.assert_frame_equal(df, theirs, check_exact=True)
    del df, churn
    gc.collect()
    print(threads, int(same), sys.getallocatedblocks() - blocks, flush=True)
"""
        out = subprocess.run([sys.executable, "-c", script, path, repr(options())],
                             capture_output=True, text=True, timeout=300,
                             env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        self.assertEqual(out.returncode, 0, out.stderr[-3000:])
        rows = [[int(v) for v in line.split()] for line in out.stdout.splitlines()]
        self.assertEqual([r[0] for r in rows], [1, 2, 0])
        for threads, same, left in rows:
            with self.subTest(threads=threads):
                self.assertEqual(same, 1)
                # 150,000 notes would be left were the strings kept: a few objects of the
                # reads themselves are all that may stay.
                self.assertLess(left, 2000)

if __name__ == "__main__":
    unittest.main()
