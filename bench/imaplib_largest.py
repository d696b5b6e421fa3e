#!/usr/bin/env python3
"""Finds the N largest messages of a list of mailboxes with Python's imaplib.

The reference side of bench_search's largest messages, done the way a simple client
would: LOGIN, then for each mailbox named in the file MAILBOXES (one full wire name a
line) SELECT and, when it holds messages, FETCH 1:* (UID RFC822.SIZE), keeping the N
largest. It times everything from connecting up to the last FETCH (logging out is not
timed) and prints one JSON line on stdout:

    {"sizes": [largest first], "mailboxes": {"name": count among the largest, ...},
     "selected": S, "commands": C, "by_command": {...}, "seconds": T,
     "cpu_seconds": U, "python": "3.x.y"}

Errors go to stderr as one line, with exit status 1; a wrong call exits with status 2.

Usage: imaplib_largest.py HOST PORT USER PASSWORD COUNT MAILBOXES
"""

import heapq
import imaplib
import re
import sys

from imaplib_common import CountingIMAP4, Stopwatch, run, select

SIZE = re.compile(rb"RFC822\.SIZE (\d+)")
UID = re.compile(rb"UID (\d+)")


def largest(host, port, user, password, count, mailbox_file):
    """The answer: every mailbox's sizes read, the largest `count` kept."""
    count = int(count)
    with open(mailbox_file, "rb") as f:
        names = [line.rstrip(b"\n") for line in f if line.strip()]
    stopwatch = Stopwatch()
    conn = CountingIMAP4(host, int(port), timeout=300)
    conn.login(user, password)
    heap = []  # (size, mailbox, uid), the smallest on top
    for name in names:
        if select(conn, name) == 0:
            continue
        typ, data = conn.fetch("1:*", "(UID RFC822.SIZE)")
        if typ != "OK":
            raise imaplib.IMAP4.error("FETCH in %r failed: %r" % (name, data[-1:]))
        for element in data:
            if isinstance(element, tuple):
                element = element[0]
            if element is None:
                continue
            size, uid = SIZE.search(element), UID.search(element)
            if not size or not uid:
                continue
            entry = (int(size.group(1)), name, int(uid.group(1)))
            if len(heap) < count:
                heapq.heappush(heap, entry)
            elif entry[0] > heap[0][0]:
                heapq.heapreplace(heap, entry)
    seconds, cpu_seconds = stopwatch.read()
    conn.logout()
    kept = sorted(heap, reverse=True)
    mailboxes = {}
    for _, name, _ in kept:
        key = name.decode("ascii", "backslashreplace")
        mailboxes[key] = mailboxes.get(key, 0) + 1
    return {
        "sizes": [size for size, _, _ in kept],
        "mailboxes": mailboxes,
        "selected": len(names),
        "commands": conn.commands,
        "by_command": conn.by_command,
        "seconds": seconds,
        "cpu_seconds": cpu_seconds,
    }


if __name__ == "__main__":
    sys.exit(run(sys.argv, "imaplib_largest.py HOST PORT USER PASSWORD COUNT MAILBOXES", largest))
