#!/usr/bin/env python3
"""Moves every message of one mailbox to another with Python's imaplib, in the fewest
commands: LOGIN, SELECT the source, one UID MOVE 1:* to the destination.

The reference side of bench_transfer. It times everything from connecting up to the
end of the MOVE (logging out is not timed) and prints one JSON line on stdout:

    {"messages": M, "commands": C, "by_command": {...}, "seconds": T,
     "cpu_seconds": U, "python": "3.x.y"}

"messages" is the count SELECT announced in the source. Errors go to stderr as one
line, with exit status 1; a wrong call exits with status 2.

Usage: imaplib_move.py HOST PORT USER PASSWORD SOURCE DESTINATION
"""

import imaplib
import sys

from imaplib_common import CountingIMAP4, Stopwatch, quoted, run, select


def move_all(host, port, user, password, source, destination):
    clock = Stopwatch()
    conn = CountingIMAP4(host, int(port))
    conn.login(user, password)
    messages = select(conn, source)
    typ, data = conn.uid("MOVE", "1:*", quoted(destination))
    if typ != "OK":
        raise imaplib.IMAP4.error("UID MOVE failed: %r" % (data,))
    seconds, cpu = clock.read()
    conn.logout()
    return {"messages": messages, "commands": conn.commands, "by_command": conn.by_command,
            "seconds": seconds, "cpu_seconds": cpu}


if __name__ == "__main__":
    sys.exit(run(sys.argv, "imaplib_move.py HOST PORT USER PASSWORD SOURCE DESTINATION", move_all))
