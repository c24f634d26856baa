# SPDX-License-Identifier: GPL-3.0-or-later
"""Crafted frame entries are refused with a sentence: no read past the bytes, no huge
allocation, no raw RecursionError or ValueError."""
import json
import struct
import unittest

import pandas as pd

from quorvancore import frame_codec


def good():
    df = pd.DataFrame({"t": ["ab", "c"], "n": [1, 2]})
    return frame_codec.encode_frame(df)


def offsets(*values):
    return struct.pack("<%dq" % len(values), *values)


def with_meta(entries, **changes):
    meta = json.loads(entries["frame.json"])
    meta.update(changes)
    return json.dumps(meta).encode()


def mixed_first_column(entries):
    meta = json.loads(entries["frame.json"])
    meta["columns"][0]["storage"] = "obj"
    return json.dumps(meta).encode()


class TestCraftedFrames(unittest.TestCase):
    def test_good_entries_decode(self):
        df = frame_codec.decode_frame(frame_codec.entries_getter(good()))
        self.assertEqual(list(df["t"]), ["ab", "c"])

    def test_crafted_entries_are_refused(self):
        e = good()
        cases = [
            ("text offset 2 GiB past the end", {"0.offsets": offsets(0, (1 << 31) + 5, 3)}, "bad text offsets"),
            ("text offset past the end, then back", {"0.offsets": offsets(0, 1000, 3)}, "bad text offsets"),
            ("negative text offset", {"0.offsets": offsets(0, -8, 3)}, "bad text offsets"),
            ("offsets fewer than the rows", {"0.offsets": offsets(0, 3)}, "wrong size"),
            ("values shorter than the rows", {"1.values": offsets(1)}, "wrong size"),
            ("mask longer than the rows", {"1.mask": b"\x01" * 5}, "wrong size"),
            ("row count of 2^40", {"frame.json": with_meta(e, row_count=1 << 40)}, "bad row count"),
            ("row count above the bytes", {"frame.json": with_meta(e, row_count=1 << 31)}, "wrong size"),
            ("row count not a number", {"frame.json": with_meta(e, row_count="many")}, "damaged"),
            ("description not JSON", {"frame.json": b'{"row_count": '}, "damaged"),
            ("mixed values nested 100,000 deep",
             {"frame.json": mixed_first_column(e), "0.json": b"[" * 100000 + b"]" * 100000}, "nested too deeply"),
            ("unreadable date-time in mixed values",
             {"frame.json": mixed_first_column(e), "0.json": b'[{"$dt": "not a date"}, 1]'}, "damaged"),
        ]
        for label, changes, reason in cases:
            with self.subTest(label):
                entries = dict(e)
                entries.update(changes)
                with self.assertRaises(frame_codec.CodecError) as ctx:
                    frame_codec.decode_frame(frame_codec.entries_getter(entries))
                self.assertTrue(str(ctx.exception).startswith("Frame data is damaged"), str(ctx.exception))
                self.assertIn(reason, str(ctx.exception))


if __name__ == "__main__":
    unittest.main()
