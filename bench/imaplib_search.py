#!/usr/bin/env python3
"""Searches a list of mailboxes for large old mail with Python's imaplib.

The reference side of bench_search, doing the work the way a simple client would: LOGIN,
then for each mailbox named in the file MAILBOXES (one full wire name a line) SELECT and
UID SEARCH LARGER SIZE SENTBEFORE DATE, each command awaiting its answer before the next
goes out. Nothing is fetched. It times everything from connecting up to the last SEARCH
(logging out is not timed) and prints one JSON line on stdout:

    {"hits": N, "mailboxes": {"name": hits, ...}, "selected": S, "commands": C,
     "by_command": {"SELECT": n, "UID": n, ...}, "seconds": T, "cpu_seconds": U,
     "python": "3.x.y"}

"mailboxes" holds every mailbox of the file with the number of UIDs found there;
"commands" counts every command the session sent, the CAPABILITY imaplib sends by itself
on connecting and the LOGOUT included, and "by_command" splits them by name; "cpu_seconds"
is the process's user and system time over the timed part. Errors go to stderr as one
line, with exit status 1; a wrong call exits with status 2.

Usage: imaplib_search.py HOST PORT USER PASSWORD SIZE DATE MAILBOXES
(DATE as IMAP writes it: 16-Dec-2024)
"""

import imaplib
import sys

from imaplib_common import CountingIMAP4, Stopwatch, run, select


def search_mailbox(conn, name, size, date):
    """The UIDs of one mailbox's messages larger than `size` sent before `date`."""
    select(conn, name)
    typ, data = conn.uid("SEARCH", "LARGER", size, "SENTBEFORE", date)
    if typ != "OK":
        raise imaplib.IMAP4.error("UID SEARCH in %r failed: %r" % (name, data))
    uids = set()
    for element in data:
        if isinstance(element, tuple):
            element = element[0]
        if element:
            uids.update(element.split())
    return len(uids)


def search_account(host, port, user, password, size, date, mailbox_file):
    """The answer: every mailbox of the file searched, timed from connecting."""
    if not size.isdigit():
        raise ValueError("SIZE must be digits: %r" % size)
    with open(mailbox_file, "rb") as names_file:
        names = [line.rstrip(b"\r\n") for line in names_file if line.strip()]
    stopwatch = Stopwatch()
    conn = CountingIMAP4(host, int(port), timeout=300)
    conn.login(user, password)
    mailboxes = {}
    for name in names:
        mailboxes[name] = search_mailbox(conn, name, size, date)
    seconds, cpu_seconds = stopwatch.read()
    conn.logout()
    return {
        "hits": sum(mailboxes.values()),
        "mailboxes": {name.decode("ascii", "backslashreplace"): hits for name, hits in mailboxes.items()},
        "selected": len(mailboxes),
        "commands": conn.commands,
        "by_command": conn.by_command,
        "seconds": seconds,
        "cpu_seconds": cpu_seconds,
    }


if __name__ == "__main__":
    sys.exit(run(sys.argv, "imaplib_search.py HOST PORT USER PASSWORD SIZE DATE MAILBOXES", search_account))
