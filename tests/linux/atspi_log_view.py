"""The log view as a screen reader meets it, through AT-SPI: the running
program's text element named 日志, the entry of a file made in the program's
home folder heard as it arrives and read back by lines, the caret at its end,
a selection and a caret move made through the bus, a character's place on the
screen.

    usage: atspi_log_view.py PID HOME
Run inside the program's D-Bus session (see atspi_log_view.sh). Exits 0 when
every check held, 1 with the failures printed.
"""
import os
import re
import sys
import time

import pyatspi
from gi.repository import GLib

pid = int(sys.argv[1])
home = sys.argv[2]
name = "季度报告.txt"
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def application():
    for _ in range(200):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                pass
        time.sleep(0.1)
    return None


def find(node, role, label):
    if node.getRole() == role and node.name == label:
        return node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            found = find(child, role, label)
            if found is not None:
                return found
    return None


app = application()
if app is None:
    print("FAIL the program never showed up on the accessibility bus")
    sys.exit(1)
view = None
for _ in range(100):
    view = find(app, pyatspi.ROLE_TEXT, "日志")
    if view is not None:
        break
    time.sleep(0.1)
check(view is not None, "a text element named 日志")
if view is None:
    sys.exit(1)
states = view.getState()
check(states.contains(pyatspi.STATE_READ_ONLY), "read-only")
check(states.contains(pyatspi.STATE_MULTI_LINE), "multi-line")
check(states.contains(pyatspi.STATE_FOCUSABLE), "focusable")
check(not states.contains(pyatspi.STATE_EDITABLE), "not editable")

text = view.queryText()
banner = text.getText(0, text.characterCount)
check(banner.split("\n")[1:4] == ["                 Varnolt", "                    Kestrune专版",
                                    "                       Pellonar"],
      "the banner reads before any change, a line a line: %r" % banner)

# Listen, then make the file: the entry is heard as it arrives.
heard = []
loop = GLib.MainLoop()


def on_insert(event):
    if event.source == view:
        heard.append((event.detail1, event.detail2, event.any_data))
        if name in "".join(h[2] for h in heard) and "操作时间:" in heard[-1][2]:
            loop.quit()


pyatspi.Registry.registerEventListener(on_insert, "object:text-changed:insert")


def make_file():
    open(os.path.join(home, name), "w").close()
    return False


GLib.timeout_add(500, make_file)
GLib.timeout_add_seconds(20, loop.quit)
loop.run()
pyatspi.Registry.deregisterEventListener(on_insert, "object:text-changed:insert")

check(len(heard) > 0, "an insertion was heard")
if not heard:
    sys.exit(1)
start = heard[0][0]
inserted = "".join(h[2] for h in heard)
count = text.characterCount
check(start + len(inserted) == count,
      "the insertions end where the text ends (%d + %d = %d)" % (start, len(inserted), count))
check(text.getText(start, count) == inserted, "the text read back is the text heard")
check(text.getText(start, -1) == inserted, "the text to the end (-1) is the text heard")

# The last entry, line by line from where it was inserted, as a reader reads lines.
lines = []
offset = start
while offset < count:
    line, a, b = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
    if b <= offset and not line:
        break
    lines.append(line.rstrip("\n"))
    offset = max(b, offset + 1)
    if offset < count and text.getText(offset, offset + 1) == "\n":
        offset += 1
print("lines read:", lines)
path = os.path.join(home, name)
check(len(lines) == 5, "five lines in the entry")
if len(lines) == 5:
    check(re.fullmatch(r"=+创建=+", lines[0]) is not None, "the title line: " + lines[0])
    check(lines[1] == "执行操作: 01", "the operation line")
    check(lines[2] == "文件名称: " + name, "the name line, Chinese and all")
    check(lines[3] == "文件路径: " + path, "the path line")
    check(lines[4].startswith("操作时间: ") and len(lines[4]) > len("操作时间: "), "the time line")

# The caret stands at the end of the text, as the program puts it.
check(text.caretOffset == count, "the caret at the end (%d of %d)" % (text.caretOffset, count))

# Set through the bus: a selection of the name, read back.
name_at = inserted.find(name)
if name_at >= 0:
    text.setSelection(0, start + name_at, start + name_at + len(name))
    # Set in the program's process: there once it has handled the call (at most 5 s).
    end = time.monotonic() + 5
    while text.getNSelections() != 1 and time.monotonic() < end:
        time.sleep(0.02)
    check(text.getNSelections() == 1, "one selection after setting it")
    a, b = text.getSelection(0)
    check(text.getText(a, b) == name, "the selection is the name: " + text.getText(a, b))

# The caret set through the bus moves, and the move is heard, as a reader
# moving by lines hears it.
moves = []
moved = GLib.MainLoop()


def on_caret(event):
    if event.source == view:
        moves.append(event.detail1)
        if event.detail1 == start:
            moved.quit()


pyatspi.Registry.registerEventListener(on_caret, "object:text-caret-moved")
GLib.timeout_add(200, lambda: text.setCaretOffset(start) and False)
GLib.timeout_add_seconds(10, moved.quit)
moved.run()
pyatspi.Registry.deregisterEventListener(on_caret, "object:text-caret-moved")
check(start in moves, "the caret's move to the entry's start was heard: %s" % moves)
check(text.caretOffset == start, "the caret at the entry's start")
check(text.getNSelections() == 0, "no selection after the caret moved")

# The name's first character on the screen, and back from its middle, as a
# reader reviewing by the pointer finds it.
if name_at >= 0:
    at = start + name_at
    x, y, w, h = text.getCharacterExtents(at, pyatspi.DESKTOP_COORDS)
    check(w > 0 and h > 0, "the character has a box on the screen: %r" % ((x, y, w, h),))
    found = text.getOffsetAtPoint(x + w // 2, y + h // 2, pyatspi.DESKTOP_COORDS)
    check(found == at, "the offset at its middle is its own (%d, %d)" % (found, at))

sys.exit(1 if failures else 0)
