#!/usr/bin/env python3
"""Times one FETCH of every message's full text with Python's imaplib.

The reference side of bench_imap_fetch: it logs in and selects outside the timing,
then times only the FETCH call and prints one JSON line on stdout:

    {"bytes": N, "messages": M, "seconds": S, "cpu_seconds": C, "peak_added_bytes": P,
     "python": "3.x.y"}

"bytes" is the sum of the lengths of every element imaplib hands back (the lines
without their CRLF, and each literal's data), "messages" the number of literals,
"cpu_seconds" the process's user and system time during the FETCH,
"peak_added_bytes" how far the resident set grew above its size before the FETCH
(-1 when the kernel does not let us reset the high-water mark). Errors go to stderr
as one line, with exit status 1; a wrong call exits with status 2.

Usage: imaplib_fetch.py HOST PORT USER PASSWORD MAILBOX
"""

import imaplib
import sys

from imaplib_common import Stopwatch, run, select


def status_kib(field):
    """A "kB" field of /proc/self/status (VmRSS, VmHWM), or -1."""
    try:
        with open("/proc/self/status", "rb") as status:
            for line in status:
                if line.startswith(field.encode() + b":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def reset_peak():
    """Sets VmHWM to the current VmRSS; False when the kernel refuses."""
    try:
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")
        return True
    except OSError:
        return False


def fetch_all(host, port, user, password, mailbox):
    """The answer: the FETCH alone timed, after LOGIN and SELECT."""
    conn = imaplib.IMAP4(host, int(port), timeout=120)
    conn.login(user, password)
    select(conn, mailbox)

    can_reset = reset_peak()
    rss_before = status_kib("VmRSS")
    stopwatch = Stopwatch()
    typ, data = conn.fetch("1:*", "(BODY.PEEK[])")
    seconds, cpu_seconds = stopwatch.read()
    peak = status_kib("VmHWM") if can_reset else -1
    if typ != "OK":
        raise imaplib.IMAP4.error("FETCH failed: %r" % (data[-1:],))

    size = 0
    messages = 0
    for element in data:
        if isinstance(element, tuple):
            messages += 1
            size += sum(len(part) for part in element)
        elif element is not None:
            size += len(element)
    del data
    conn.logout()

    added = (peak - rss_before) * 1024 if peak >= 0 and rss_before >= 0 else -1
    return {
        "bytes": size,
        "messages": messages,
        "seconds": seconds,
        "cpu_seconds": cpu_seconds,
        "peak_added_bytes": added,
    }


if __name__ == "__main__":
    sys.exit(run(sys.argv, "imaplib_fetch.py HOST PORT USER PASSWORD MAILBOX", fetch_all))
