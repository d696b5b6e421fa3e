#!/usr/bin/env python3
"""Counts the messages and bytes of every mailbox of an account with Python's imaplib
in one command: LIST "" "*" RETURN (STATUS (MESSAGES SIZE)) (LIST-STATUS, RFC 5819,
with STATUS=SIZE, RFC 8438).

The one-round-trip floor of a size check, the second reference of bench_sizecheck.
It times everything from connecting up to the LIST's end (logging out is not timed)
and prints one JSON line on stdout with the same keys as imaplib_sizecheck.py:

    {"bytes": N, "messages": M, "mailboxes": {"name": [messages, bytes], ...},
     "listed": L, "selected": 0, "commands": C, "by_command": {...},
     "seconds": T, "cpu_seconds": U, "python": "3.x.y"}

"mailboxes" holds every mailbox the server gave a STATUS for, by its name as the
server sent it. Errors go to stderr as one line, with exit status 1; a wrong call
exits with status 2.

Usage: imaplib_liststatus.py HOST PORT USER PASSWORD
"""

import imaplib
import re
import sys

from imaplib_common import CountingIMAP4, Stopwatch, run, size_answer, unquote

# name (items): the name quoted or an atom; a name sent as a literal comes as a tuple.
STATUS_LINE = re.compile(rb'^(?P<name>"(?:\\.|[^"\\])*"|[^ ]+) \((?P<items>[^)]*)\)$')
STATUS_AFTER_LITERAL = re.compile(rb"^ ?\((?P<items>[^)]*)\)$")


def items_of(text):
    """The STATUS items as a dict of name to number."""
    words = text.split()
    return {words[i].upper(): int(words[i + 1]) for i in range(0, len(words) - 1, 2)}


def statuses(data):
    """(name, items) of every STATUS reply imaplib collected."""
    found = []
    pending = None
    for element in data:
        if element is None:
            continue
        if isinstance(element, tuple):
            pending = element[1]  # the name as a literal; the items follow in the next element
            continue
        if pending is not None:
            match = STATUS_AFTER_LITERAL.match(element)
            if not match:
                raise imaplib.IMAP4.error("odd STATUS response after a literal: %r" % (element,))
            found.append((pending, items_of(match.group("items"))))
            pending = None
            continue
        match = STATUS_LINE.match(element)
        if not match:
            raise imaplib.IMAP4.error("odd STATUS response: %r" % (element,))
        found.append((unquote(match.group("name")), items_of(match.group("items"))))
    return found


def check_account(host, port, user, password):
    """The answer: one LIST with every mailbox's status, timed from connecting."""
    stopwatch = Stopwatch()
    conn = CountingIMAP4(host, int(port), timeout=120)
    conn.login(user, password)
    typ, data = conn._simple_command("LIST", '""', '"*"', "RETURN", "(STATUS (MESSAGES SIZE))")
    if typ != "OK":
        raise imaplib.IMAP4.error("LIST failed: %r" % (data,))
    listed = len([element for element in conn.untagged_responses.get("LIST", []) if element])
    typ, data = conn._untagged_response(typ, data, "STATUS")
    mailboxes = {}
    for name, items in statuses(data):
        if b"MESSAGES" not in items or b"SIZE" not in items:
            raise imaplib.IMAP4.error("STATUS without MESSAGES or SIZE for %r" % (name,))
        mailboxes[name] = (items[b"MESSAGES"], items[b"SIZE"])
    seconds, cpu_seconds = stopwatch.read()
    conn.logout()
    return size_answer(conn, mailboxes, listed, 0, seconds, cpu_seconds)


if __name__ == "__main__":
    sys.exit(run(sys.argv, "imaplib_liststatus.py HOST PORT USER PASSWORD", check_account))
