#!/usr/bin/env python3
"""Turns shellwatch's journal records back into its entries, one per line.

    journalctl -o json SYSLOG_IDENTIFIER=shellwatch | python3 journal_entries.py

Reads records as `journalctl -o json` writes them (from one machine, or from a
collector's files with -D) and prints, in each run's order, one JSON object per
entry: {"run", "seq", "time", "event", "title", "items": [{"name", "path"}],
"value"}, and "process": {"known", "pid", "uid", "comm", "exe"} when the entry
names the program that made the change; a text that is not UTF-8 is an array of its bytes, as journalctl
gives it. What the program could not send is a {"run", "seq", "missing",
"from", "until"} line in its place, and numbers found in no record (what
journald dropped) a {"run", "seq", "jumped"} line.
"""
import json
import sys


def raw(value):
    """A field's bytes: journalctl gives a string, or an array of byte values."""
    return bytes(value) if isinstance(value, list) else value.encode()


def values(record, name):
    """Every value of a field (journald keeps a field given more than once as a list)."""
    value = record.get(name)
    if value is None:
        return []
    if isinstance(value, list) and value and not isinstance(value[0], int):
        return [raw(each) for each in value]
    return [raw(value)]


def counted(rest, count, value):
    """count texts, each " length:bytes", from the start of rest; and what follows."""
    texts = []
    for _ in range(count):
        if not rest.startswith(b" "):
            raise ValueError("malformed entry: %r" % value)
        length, rest = rest[1:].split(b":", 1)
        if len(rest) < int(length):
            raise ValueError("malformed entry: %r" % value)
        texts.append(rest[: int(length)])
        rest = rest[int(length):]
    return texts, rest


def parse_entry(value):
    """One SHELLWATCH_ENTRY value: "seq time event items", then the counted texts
    (title, each item's name and path, value), each "length:bytes"; then, when
    the program that made the change is known, "process known pid uid" and its
    counted comm and exe."""
    seq, time, event, items, rest = value.split(b" ", 4)
    texts, rest = counted(b" " + rest, 1 + 2 * int(items) + 1, value)
    pairs = texts[1:-1]
    entry = {
        "seq": int(seq),
        "time": int(time),
        "event": event.decode(),
        "title": texts[0],
        "items": [{"name": pairs[i], "path": pairs[i + 1]} for i in range(0, len(pairs), 2)],
        "value": texts[-1],
    }
    if rest.startswith(b" process "):
        known, pid, uid, rest = rest[len(b" process "):].split(b" ", 3)
        (comm, exe), rest = counted(b" " + rest, 2, value)
        entry["process"] = {"known": known.decode(), "pid": int(pid), "uid": int(uid),
                            "comm": comm, "exe": exe}
    if rest:
        raise ValueError("malformed entry: %r" % value)
    return entry


def text(data):
    try:
        return data.decode()
    except UnicodeDecodeError:
        return list(data)


def main():
    runs = {}
    for line in sys.stdin:
        record = json.loads(line)
        run = values(record, "SHELLWATCH_RUN")
        if not run:
            continue
        found = runs.setdefault(run[0].decode(), {})
        if values(record, "SHELLWATCH_EVENT") == [b"FORWARD_GAP"]:
            seq = int(values(record, "SHELLWATCH_SEQ")[0])
            found[seq] = {
                "missing": int(values(record, "SHELLWATCH_MISSING")[0]),
                "from": int(values(record, "SHELLWATCH_MISSING_FROM")[0]),
                "until": int(values(record, "SHELLWATCH_MISSING_UNTIL")[0]),
            }
            continue
        for value in values(record, "SHELLWATCH_ENTRY"):
            entry = parse_entry(value)
            found[entry["seq"]] = entry
    for run, found in runs.items():
        expected = 1
        for seq in sorted(found):
            if seq > expected:
                print(json.dumps({"run": run, "seq": expected, "jumped": seq - expected}))
            entry = found[seq]
            if "missing" in entry:
                print(json.dumps({"run": run, "seq": seq, **entry}))
                expected = seq + entry["missing"]
                continue
            entry["title"] = text(entry["title"])
            entry["value"] = text(entry["value"])
            for item in entry["items"]:
                item["name"], item["path"] = text(item["name"]), text(item["path"])
            if "process" in entry:
                process = entry["process"]
                process["comm"], process["exe"] = text(process["comm"]), text(process["exe"])
            print(json.dumps({"run": run, **entry}, ensure_ascii=False))
            expected = seq + 1


if __name__ == "__main__":
    main()
