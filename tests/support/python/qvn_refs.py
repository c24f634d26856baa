# SPDX-License-Identifier: GPL-3.0-or-later
"""Reference counts compared around a read. Under unittest the interpreter now and then lets go
of something of its own that held None while a frame is made and let go: a frame pandas makes
alone, no reader of ours involved, leaves None's count one lower in about three runs of a
hundred. A reader's miscount is there on every read, so a count is taken again before it fails."""
import gc
import sys


def settled(measure, tries=3):
    """What `measure()` finds off (falsy where nothing is), the collector off, measured again
    until a round finds nothing or `tries` rounds are done: the last round's finding."""
    gc.collect()
    gc.disable()
    try:
        for _ in range(tries):
            found = measure()
            if not found:
                break
    finally:
        gc.enable()
    return found


def none_drift(read_and_drop, tries=3):
    """None's count after `read_and_drop()` less before, as settled()."""
    def measure():
        before = sys.getrefcount(None)
        read_and_drop()
        return sys.getrefcount(None) - before
    return settled(measure, tries)
