"""The program as a Wayland client of a headless weston, driven through AT-SPI as
a person with a screen reader would: its window is mapped on weston's output,
a file made in its home folder becomes an entry, the menu 保存输出 > 保存 writes
that entry to the day's log file beside the program, and SIGTERM closes it with
status 0 and nothing said on stderr.

Run by wayland_test.sh inside a D-Bus session of its own:
  wayland_session.py <work folder> <program> [screenshot.png]
"""

import glob
import os
import re
import signal
import subprocess
import sys
import time

import pyatspi

TITLE = "Varnolt-Kestrune专版-Pellonar"
SOCKET = "shellwatch-wayland-0"
OUTPUT = (1024, 768)
DEADLINE = 30.0


class Failure(Exception):
    pass


def wait_until(what, done, deadline=DEADLINE):
    """Polls done() until it gives something true; fails with what when the
    deadline passes first."""
    end = time.monotonic() + deadline
    while True:
        value = done()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("waited %.0f s for %s" % (deadline, what))
        time.sleep(0.1)


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace", newline="") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def mapped_window(log):
    """The program's toplevel as weston saw it: the client that titled an
    xdg_toplevel with the program's caption and whose surface weston then put
    on an output. None until both happened."""
    proto = re.compile(r"\[proto\] client (\S+) (rq|ev) (\S+?)@(\d+)\.(\w+)\((.*)\)$")
    surfaces = {}  # (client, xdg_surface id) -> wl_surface id
    toplevels = {}  # (client, xdg_toplevel id) -> wl_surface id
    titled = set()  # (client, wl_surface id)
    geometry = {}  # (client, wl_surface id) -> window geometry text
    for line in log.splitlines():
        m = proto.search(line)
        if not m:
            continue
        client, _, interface, number, request, args = m.groups()
        if interface == "xdg_wm_base" and request == "get_xdg_surface":
            ids = re.findall(r"@(\d+)", args)
            surfaces[(client, ids[0])] = ids[1]
        elif interface == "xdg_surface" and request == "get_toplevel":
            toplevel = re.search(r"@(\d+)", args).group(1)
            toplevels[(client, toplevel)] = surfaces.get((client, number))
        elif interface == "xdg_surface" and request == "set_window_geometry":
            geometry[(client, surfaces.get((client, number)))] = args
        elif interface == "xdg_toplevel" and request == "set_title" and args == '"%s"' % TITLE:
            titled.add((client, toplevels.get((client, number))))
        elif interface == "wl_surface" and request == "enter" and (client, number) in titled:
            return {"client": client, "surface": number, "geometry": geometry.get((client, number))}
    return None


def find(node, role, name=None):
    """The first accessible below node (depth first) with the role and name."""
    if node is None:
        return None
    if node.getRole() == role and (name is None or node.name == name):
        return node
    for i in range(node.childCount):
        found = find(node.getChildAtIndex(i), role, name)
        if found is not None:
            return found
    return None


def program_frame():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "shellwatch":
            return find(app, pyatspi.ROLE_FRAME, TITLE)
    return None


def do_action(accessible, name):
    action = accessible.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if name not in names:
        raise Failure("%s %r has no action %s, only %s" % (accessible.getRoleName(),
                                                           accessible.name, name, names))
    if not action.doAction(names.index(name)):
        raise Failure("%s on %r was refused" % (name, accessible.name))


def save_through_menu(frame):
    """Opens the menu 保存输出 and presses its item 保存."""
    menu = find(frame, pyatspi.ROLE_MENU_ITEM, "保存输出")
    if menu is None:
        raise Failure("no menu 保存输出 in the window")
    do_action(menu, "ShowMenu")
    item = wait_until("the item 保存 in the open menu",
                      lambda: find(menu, pyatspi.ROLE_MENU_ITEM, "保存"))
    do_action(item, "Press")


def main():
    work, program = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    runtime = os.path.join(work, "runtime")
    home = os.path.join(work, "home")
    weston_log = os.path.join(work, "weston.log")
    program_err = os.path.join(work, "program.stderr")

    weston_args = ["weston", "--backend=headless-backend.so", "--width=%d" % OUTPUT[0],
                   "--height=%d" % OUTPUT[1], "--use-pixman", "--socket=" + SOCKET,
                   "--idle-time=0", "--log=" + weston_log, "--logger-scopes=log,proto"]
    if screenshot:
        # The screenshooter is offered to clients only with the debug protocol.
        weston_args.append("--debug")
    weston = subprocess.Popen(weston_args, stdout=subprocess.DEVNULL,
                              stderr=open(os.path.join(work, "weston.stderr"), "w"))
    app = None
    try:
        wait_until("weston's socket",
                   lambda: os.path.exists(os.path.join(runtime, SOCKET)) or weston.poll() is not None)
        if weston.poll() is not None:
            raise Failure("weston ended with status %d:\n%s" % (weston.returncode, read_text(weston_log)))

        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "QT_QPA_PLATFORM")}
        env.update({"HOME": home, "WAYLAND_DISPLAY": SOCKET, "QT_QPA_PLATFORM": "wayland",
                    "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "LC_ALL": "C"})
        app = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                               stderr=open(program_err, "w"))

        window = wait_until("the window mapped on weston's output (its protocol log)",
                            lambda: mapped_window(read_text(weston_log)) or app.poll() is not None)
        if app.poll() is not None:
            raise Failure("the program ended with status %d" % app.returncode)
        print("mapped: client %s, wl_surface@%s, window geometry (%s), output %dx%d"
              % (window["client"], window["surface"], window["geometry"], *OUTPUT))
        # The designed window is taller than this output: it must be cut to fit it.
        # (Where the compositor puts it, under its own panel, is the compositor's.)
        if not window["geometry"]:
            raise Failure("the window was mapped without a window geometry")
        width, height = [int(v) for v in window["geometry"].split(",")[2:4]]
        if width > OUTPUT[0] or height > OUTPUT[1]:
            raise Failure("the window (%dx%d) does not fit the %dx%d output"
                          % (width, height, *OUTPUT))

        frame = wait_until("the window in the AT-SPI tree", program_frame)
        states = frame.getState()
        if not states.contains(pyatspi.STATE_SHOWING):
            raise Failure("the window is in the AT-SPI tree but not showing")

        # The program watches from its start; the window is up, so it is watching.
        name = "季度报告.txt"
        with open(os.path.join(home, name), "w"):
            pass
        entry = re.compile(r"=+创建=+\r\n执行操作: 01\r\n文件名称: %s\r\n文件路径: %s\r\n"
                           r"操作时间: [^\r\n]+\r\n" % (re.escape(name),
                                                      re.escape(os.path.join(home, name))))
        daily = os.path.join(os.path.dirname(program), time.strftime("%Y%m%d") + ".log")

        # The view is read through its export: each save appends a copy of the
        # whole view, so save until a copy holds the entry.
        def saved_with_entry():
            before = read_text(daily)
            save_through_menu(frame)
            wait_until("the day's log file to grow after 保存", lambda: len(read_text(daily)) > len(before))
            return entry.search(read_text(daily)[len(before):])
        wait_until("an export holding the entry for " + name, saved_with_entry)
        logs = glob.glob(os.path.join(os.path.dirname(program), "*.log"))
        if logs != [daily]:
            raise Failure("the program's folder holds the logs %s, not only %s" % (logs, daily))
        print("saved: %s holds the entry" % os.path.basename(daily))

        if screenshot:
            shots = os.path.join(work, "shots")
            os.mkdir(shots)
            subprocess.run(["weston-screenshooter"], cwd=shots, check=True,
                           env=dict(env, WAYLAND_DISPLAY=SOCKET))
            taken = os.listdir(shots)
            os.replace(os.path.join(shots, taken[0]), screenshot)
            print("screenshot: " + screenshot)

        app.send_signal(signal.SIGTERM)
        try:
            status = app.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within %.0f s of SIGTERM" % DEADLINE)
        app = None
        if status != 0:
            raise Failure("the program ended with status %d on SIGTERM" % status)
        err = read_text(program_err)
        if err:
            raise Failure("the program wrote on stderr:\n" + err)
        print("closed: status 0, nothing on stderr")
    finally:
        if app is not None:
            app.kill()
            app.wait()
            sys.stderr.write("program stderr:\n" + read_text(program_err))
        weston.terminate()
        weston.wait()


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        sys.exit(1)
