#!/usr/bin/env python3
"""Copies every message of one user's mailbox to another user's mailbox with Python's
imaplib, in the fewest commands: on the source LOGIN, SELECT and one UID FETCH 1:*
(BODY.PEEK[]); on the destination LOGIN and one APPEND per message.

The reference side of bench_transfer's copy to another account. It times everything
from connecting up to the last APPEND (logging out is not timed) and prints one JSON
line on stdout:

    {"messages": M, "commands": C, "by_command": {...}, "seconds": T,
     "cpu_seconds": U, "peak_kib": K, "python": "3.x.y"}

"messages" is the number of messages appended; "peak_kib" the script's peak resident
memory. Errors go to stderr as one line, with exit status 1; a wrong call exits with
status 2.

Usage: imaplib_copy.py HOST PORT USER PASSWORD SOURCE TO_USER TO_PASSWORD DESTINATION
"""

import imaplib
import resource
import sys

from imaplib_common import CountingIMAP4, Stopwatch, quoted, run, select


def copy_all(host, port, user, password, source, to_user, to_password, destination):
    clock = Stopwatch()
    origin = CountingIMAP4(host, int(port))
    origin.login(user, password)
    select(origin, source)
    typ, data = origin.uid("FETCH", "1:*", "(BODY.PEEK[])")
    if typ != "OK":
        raise imaplib.IMAP4.error("UID FETCH failed: %r" % (data,))
    bodies = [item[1] for item in data if isinstance(item, tuple)]
    target = CountingIMAP4(host, int(port))
    target.login(to_user, to_password)
    for body in bodies:
        typ, data = target.append(quoted(destination), None, None, body)
        if typ != "OK":
            raise imaplib.IMAP4.error("APPEND failed: %r" % (data,))
    seconds, cpu = clock.read()
    origin.logout()
    target.logout()
    by_command = dict(origin.by_command)
    for name, count in target.by_command.items():
        by_command[name] = by_command.get(name, 0) + count
    return {"messages": len(bodies), "commands": origin.commands + target.commands, "by_command": by_command,
            "seconds": seconds, "cpu_seconds": cpu,
            "peak_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}


if __name__ == "__main__":
    sys.exit(run(sys.argv, "imaplib_copy.py HOST PORT USER PASSWORD SOURCE TO_USER TO_PASSWORD DESTINATION",
                 copy_all))
