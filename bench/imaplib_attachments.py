#!/usr/bin/env python3
"""Saves or strips the attachments of every message of a mailbox with Python's imaplib,
sending the same fetches and APPENDs the program sends, for messages whose part 1 is
their text and part 2 their attachment (base64).

  save:  LOGIN, SELECT, one UID FETCH 1:* (UID BODYSTRUCTURE), then per message
         UID FETCH uid (UID BODY[2]), decoded and written to a new file in FOLDER.
  strip: LOGIN, SELECT, one UID FETCH 1:* (UID BODYSTRUCTURE FLAGS INTERNALDATE
         RFC822.SIZE), then per message UID FETCH uid (UID BODY.PEEK[HEADER]
         BODY.PEEK[1]), an APPEND of the header and text with the flags and date, and
         UID STORE uid +FLAGS.SILENT (\\Deleted).

The reference side of bench_attachments. It times everything from connecting up to the
last command (logging out is not timed) and prints one JSON line on stdout:

    {"messages": M, "commands": C, "by_command": {...}, "seconds": T,
     "cpu_seconds": U, "peak_kib": K, "python": "3.x.y"}

Errors go to stderr as one line, with exit status 1; a wrong call exits with status 2.

Usage: imaplib_attachments.py HOST PORT USER PASSWORD MAILBOX save|strip FOLDER
"""

import base64
import imaplib
import os
import re
import resource
import sys

from imaplib_common import CountingIMAP4, Stopwatch, quoted, run, select

UID = re.compile(rb"UID (\d+)")
FLAGS = re.compile(rb"FLAGS \(([^)]*)\)")
DATE = re.compile(rb'INTERNALDATE "([^"]*)"')


def uids_of(data):
    found = []
    for item in data:
        line = item[0] if isinstance(item, tuple) else item
        if isinstance(line, bytes):
            match = UID.search(line)
            if match:
                found.append((int(match.group(1)), line))
    return found


def literal(data, name):
    for item in data:
        if isinstance(item, tuple) and name in item[0]:
            return item[1]
    raise imaplib.IMAP4.error("no %r in the answer" % (name,))


def attachments(host, port, user, password, mailbox, action, folder):
    clock = Stopwatch()
    conn = CountingIMAP4(host, int(port))
    conn.login(user, password)
    select(conn, mailbox)
    items = "(UID BODYSTRUCTURE)" if action == "save" else "(UID BODYSTRUCTURE FLAGS INTERNALDATE RFC822.SIZE)"
    typ, data = conn.uid("FETCH", "1:*", items)
    if typ != "OK":
        raise imaplib.IMAP4.error("UID FETCH failed: %r" % (data,))
    messages = uids_of(data)
    for uid, line in messages:
        if action == "save":
            typ, data = conn.uid("FETCH", str(uid), "(UID BODY[2])")
            if typ != "OK":
                raise imaplib.IMAP4.error("UID FETCH failed: %r" % (data,))
            decoded = base64.b64decode(literal(data, b"BODY[2]"))
            path = os.path.join(folder, "%d.bin" % uid)
            with open(path, "xb") as out:
                out.write(decoded)
        else:
            flags = FLAGS.search(line).group(1).decode().replace("\\Recent", "").split()
            date = DATE.search(line).group(1).decode()
            typ, data = conn.uid("FETCH", str(uid), "(UID BODY.PEEK[HEADER] BODY.PEEK[1])")
            if typ != "OK":
                raise imaplib.IMAP4.error("UID FETCH failed: %r" % (data,))
            header = literal(data, b"BODY[HEADER]")
            text = literal(data, b"BODY[1]")
            kept = b"".join(l for l in header.splitlines(True) if not l.lower().startswith(b"content-"))
            rebuilt = b"Content-Type: text/plain\r\n" + kept + text
            typ, data = conn.append(quoted(mailbox), "(" + " ".join(flags) + ")", '"' + date + '"', rebuilt)
            if typ != "OK":
                raise imaplib.IMAP4.error("APPEND failed: %r" % (data,))
            typ, data = conn.uid("STORE", str(uid), "+FLAGS.SILENT", "(\\Deleted)")
            if typ != "OK":
                raise imaplib.IMAP4.error("UID STORE failed: %r" % (data,))
    seconds, cpu = clock.read()
    conn.logout()
    return {"messages": len(messages), "commands": conn.commands, "by_command": conn.by_command,
            "seconds": seconds, "cpu_seconds": cpu,
            "peak_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}


if __name__ == "__main__":
    sys.exit(run(sys.argv, "imaplib_attachments.py HOST PORT USER PASSWORD MAILBOX save|strip FOLDER", attachments))
