#!/usr/bin/env python3
"""Lists one mailbox's messages with Python's imaplib, asking what our list asks for.

The reference side of bench_list, doing the work the way a simple client would:
LOGIN, SELECT the mailbox, then one
FETCH 1:* (FLAGS UID RFC822.SIZE ENVELOPE BODY.PEEK[HEADER.FIELDS (CONTENT-TYPE)]),
counting the messages and summing their sizes from the responses. It times everything
from connecting up to the end of the FETCH (logging out is not timed) and prints one
JSON line on stdout:

    {"messages": M, "bytes": N, "exists": E, "commands": C, "by_command": {...},
     "seconds": T, "cpu_seconds": U, "python": "3.x.y"}

"exists" is the message count SELECT announced; "commands" counts every command the
session sent, the CAPABILITY imaplib sends by itself on connecting and the LOGOUT
included, and "by_command" splits them by name; "cpu_seconds" is the process's user
and system time over the timed part. Errors go to stderr as one line, with exit
status 1; a wrong call exits with status 2.

Usage: imaplib_list.py HOST PORT USER PASSWORD MAILBOX
"""

import imaplib
import re
import sys

from imaplib_common import CountingIMAP4, Stopwatch, run, select

ITEMS = "(FLAGS UID RFC822.SIZE ENVELOPE BODY.PEEK[HEADER.FIELDS (CONTENT-TYPE)])"
# The head of a FETCH response, up to its first literal ("12 (UID 12 RFC822.SIZE ..."):
# the server sends the short items (UID, RFC822.SIZE, FLAGS) before the envelope and
# the header section, so they are in the head.
HEAD = re.compile(rb"^\d+ \(")
UID = re.compile(rb"\bUID (\d+)")
SIZE = re.compile(rb"\bRFC822\.SIZE (\d+)")


def count_responses(data):
    """(messages, bytes) of a FETCH reply as imaplib hands it back: a response that
    carries a literal comes as a tuple (its head up to the literal, the literal), the
    rest of it as a separate element; a response without one as bytes. Only heads are
    read, so a literal's contents are never taken for a response."""
    uids = set()
    total = 0
    for element in data:
        if isinstance(element, tuple):
            element = element[0]
        elif not element or element.startswith(b")"):
            continue  # None, or the end of a response after its literal
        if not HEAD.match(element):
            continue
        uid, size = UID.search(element), SIZE.search(element)
        if uid and size and uid.group(1) not in uids:
            uids.add(uid.group(1))
            total += int(size.group(1))
    return len(uids), total


def list_mailbox(host, port, user, password, mailbox):
    """The answer: SELECT and one FETCH of the list's items, timed from connecting."""
    stopwatch = Stopwatch()
    conn = CountingIMAP4(host, int(port), timeout=300)
    conn.login(user, password)
    exists = select(conn, mailbox)
    messages, total = 0, 0
    if exists:
        typ, data = conn.fetch("1:*", ITEMS)
        if typ != "OK":
            raise imaplib.IMAP4.error("FETCH failed: %r" % (data[-1:],))
        messages, total = count_responses(data)
    seconds, cpu_seconds = stopwatch.read()
    conn.logout()
    return {
        "messages": messages,
        "bytes": total,
        "exists": exists,
        "commands": conn.commands,
        "by_command": conn.by_command,
        "seconds": seconds,
        "cpu_seconds": cpu_seconds,
    }


if __name__ == "__main__":
    sys.exit(run(sys.argv, "imaplib_list.py HOST PORT USER PASSWORD MAILBOX", list_mailbox))
