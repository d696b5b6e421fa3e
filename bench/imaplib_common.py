"""What the imaplib reference scripts of the benchmarks share.

Each script is run as `python3 bench/imaplib_x.py ARGS...`, so this module is found
beside it. run() gives them the same calling convention: the arguments as the usage
line names them, one JSON line on stdout with the Python version added, errors on
stderr as one line with exit status 1, and exit status 2 for a wrong call.
"""

import imaplib
import json
import platform
import re
import sys
import time


class CountingIMAP4(imaplib.IMAP4):
    """imaplib's client, counting the commands it sends."""

    def __init__(self, *args, **kwargs):
        self.commands = 0  # before connecting: imaplib sends CAPABILITY by itself
        self.by_command = {}
        super().__init__(*args, **kwargs)

    def _command(self, name, *args):
        self.commands += 1
        self.by_command[name] = self.by_command.get(name, 0) + 1
        return super()._command(name, *args)


class Stopwatch:
    """Wall and CPU time of this process from its making; read() gives both in seconds."""

    def __init__(self):
        self.start = time.perf_counter()
        self.cpu_start = time.process_time()

    def read(self):
        return time.perf_counter() - self.start, time.process_time() - self.cpu_start


def quoted(name):
    """The mailbox name (str or bytes) as an IMAP quoted string (imaplib sends
    arguments as given)."""
    if isinstance(name, bytes):
        return b'"' + name.replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'
    return '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'


def unquote(text):
    """The text of an IMAP quoted string or atom."""
    if text.startswith(b'"') and text.endswith(b'"') and len(text) >= 2:
        return re.sub(rb"\\(.)", rb"\1", text[1:-1])
    return text


def size_answer(conn, mailboxes, listed, selected, seconds, cpu_seconds):
    """The answer of a size check: `mailboxes` maps each name (bytes, as the server sent
    it) to (messages, bytes); the session's commands come from `conn`."""
    return {
        "bytes": sum(size for _, size in mailboxes.values()),
        "messages": sum(count for count, _ in mailboxes.values()),
        "mailboxes": {name.decode("ascii", "backslashreplace"): list(counted)
                      for name, counted in mailboxes.items()},
        "listed": listed,
        "selected": selected,
        "commands": conn.commands,
        "by_command": conn.by_command,
        "seconds": seconds,
        "cpu_seconds": cpu_seconds,
    }


def select(conn, name, readonly=False):
    """SELECTs (EXAMINEs, when `readonly`) the mailbox and returns how many messages it holds."""
    typ, data = conn.select(quoted(name), readonly=readonly)
    if typ != "OK":
        raise imaplib.IMAP4.error("%s %r failed: %r" % ("EXAMINE" if readonly else "SELECT", name, data))
    return int(data[0])


def run(argv, usage, measure):
    """The script's main: measure(*arguments) with the arguments `usage` names after
    the script's file name, which also names it in errors. Prints measure's answer (a
    dict) as one JSON line, the Python version last, and returns the exit status."""
    if len(argv) != len(usage.split()):
        print("usage: %s" % usage, file=sys.stderr)
        return 2
    try:
        answer = measure(*argv[1:])
    except (OSError, ValueError, imaplib.IMAP4.error) as error:
        print("%s: %s" % (usage.split()[0][:-len(".py")], error), file=sys.stderr)
        return 1
    answer["python"] = platform.python_version()
    print(json.dumps(answer))
    return 0
