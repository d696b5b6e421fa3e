#!/usr/bin/env python3
"""Joins the .eml files of a directory, by name, into one new mbox file with Python's
mailbox module: mailbox.mbox on the target, locked, one add() per file, then flush.

The reference side of bench_mbox's join. It times everything from listing the directory
up to the flush (the bench also times the whole process from outside) and prints one
JSON line on stdout:

    {"messages": M, "seconds": T, "cpu_seconds": U, "peak_kib": K, "python": "3.x.y"}

"messages" is the number of files added; "peak_kib" the script's peak resident memory.
Errors go to stderr as one line, with exit status 1; a wrong call exits with status 2.

Usage: python_mbox_join.py DIR TARGET
"""

import mailbox
import os
import resource
import sys

from imaplib_common import Stopwatch, run


def join(directory, target):
    clock = Stopwatch()
    if os.path.exists(target):
        raise ValueError("%s exists already" % target)
    names = sorted(name for name in os.listdir(directory) if name.endswith(".eml"))
    box = mailbox.mbox(target, create=True)
    box.lock()
    try:
        for name in names:
            with open(os.path.join(directory, name), "rb") as eml:
                box.add(eml.read())
        box.flush()
    finally:
        box.unlock()
        box.close()
    seconds, cpu_seconds = clock.read()
    return {
        "messages": len(names),
        "seconds": seconds,
        "cpu_seconds": cpu_seconds,
        "peak_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
    }


if __name__ == "__main__":
    sys.exit(run(sys.argv, "python_mbox_join.py DIR TARGET", join))
