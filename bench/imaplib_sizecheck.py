#!/usr/bin/env python3
"""Counts the messages and bytes of every mailbox of an account with Python's imaplib.

The reference side of bench_sizecheck, doing the work the way a simple client would:
LIST "" "*", then for each selectable mailbox EXAMINE and, when it holds messages,
FETCH 1:* (UID RFC822.SIZE), summing the sizes. It times everything from connecting
up to the last FETCH (logging out is not timed) and prints one JSON line on stdout:

    {"bytes": N, "messages": M, "mailboxes": {"name": [messages, bytes], ...},
     "listed": L, "selected": S, "commands": C, "by_command": {"EXAMINE": n, ...},
     "seconds": T, "cpu_seconds": U, "python": "3.x.y"}

"mailboxes" holds every selected mailbox by its name as the server sent it;
"commands" counts every command the session sent, the CAPABILITY imaplib sends by
itself on connecting and the LOGOUT included, and "by_command" splits them by name;
"cpu_seconds" is the process's user and system time over the timed part. Errors go
to stderr as one line, with exit status 1; a wrong call exits with status 2.

Usage: imaplib_sizecheck.py HOST PORT USER PASSWORD
"""

import imaplib
import re
import sys

from imaplib_common import CountingIMAP4, Stopwatch, run, size_answer, unquote, select

SIZE = re.compile(rb"RFC822\.SIZE (\d+)")
UID = re.compile(rb"UID (\d+)")
# (flags) delimiter rest: the delimiter is a quoted character or NIL.
LIST_LINE = re.compile(rb'^\((?P<flags>[^)]*)\) (?:"(?:\\.|[^"\\])*"|NIL) (?P<name>.*)$', re.IGNORECASE)
LITERAL = re.compile(rb"\{(\d+)\+?\}$")


def selectable_mailboxes(data):
    """The names of a LIST reply that can be selected; imaplib hands a name sent as a
    literal in a tuple with the line that announced it."""
    names = []
    for element in data:
        if not element:
            continue  # None for an empty reply, b"" after a name sent as a literal
        if isinstance(element, tuple):
            line, literal = element[0], element[1]
            match = LIST_LINE.match(line)
            if not match or not LITERAL.search(line):
                raise imaplib.IMAP4.error("odd LIST response: %r" % (element,))
            flags, name = match.group("flags"), literal
        else:
            match = LIST_LINE.match(element)
            if not match:
                raise imaplib.IMAP4.error("odd LIST response: %r" % (element,))
            flags, name = match.group("flags"), unquote(match.group("name"))
        flags = flags.lower().split()
        if b"\\noselect" in flags or b"\\nonexistent" in flags:
            continue
        names.append(name)
    return names


def size_mailbox(conn, name):
    """(messages, bytes) of one mailbox: EXAMINE, then FETCH when it holds messages."""
    if select(conn, name, readonly=True) == 0:
        return 0, 0
    typ, data = conn.fetch("1:*", "(UID RFC822.SIZE)")
    if typ != "OK":
        raise imaplib.IMAP4.error("FETCH in %r failed: %r" % (name, data[-1:]))
    uids = set()
    total = 0
    for element in data:
        if isinstance(element, tuple):
            element = element[0]
        if element is None:
            continue
        size = SIZE.search(element)
        uid = UID.search(element)
        if size and uid and uid.group(1) not in uids:
            uids.add(uid.group(1))
            total += int(size.group(1))
    return len(uids), total


def check_account(host, port, user, password):
    """The answer: LIST, then every selectable mailbox sized, timed from connecting."""
    stopwatch = Stopwatch()
    conn = CountingIMAP4(host, int(port), timeout=120)
    conn.login(user, password)
    typ, data = conn.list('""', '"*"')
    if typ != "OK":
        raise imaplib.IMAP4.error("LIST failed: %r" % (data,))
    names = selectable_mailboxes(data)
    listed = sum(1 for element in data if element)
    mailboxes = {}
    for name in names:
        mailboxes[name] = size_mailbox(conn, name)
    seconds, cpu_seconds = stopwatch.read()
    conn.logout()
    return size_answer(conn, mailboxes, listed, len(mailboxes), seconds, cpu_seconds)


if __name__ == "__main__":
    sys.exit(run(sys.argv, "imaplib_sizecheck.py HOST PORT USER PASSWORD", check_account))
