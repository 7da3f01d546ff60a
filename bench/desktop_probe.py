#!/usr/bin/env python3
"""Helpers of bench/desktop.

  desktop_probe.py sample PID SECONDS   CPU and memory of PID and its descendants over SECONDS
  desktop_probe.py pss PID              the tree's PSS now, in MB
  desktop_probe.py tray                 owns the X system-tray selection until killed
  desktop_probe.py window X Y W H       a plain window at X,Y of W x H until killed

CPU is utime + stime from /proc/PID/stat (every thread, living or ended) as a
share of one core; memory is RSS and PSS from /proc/PID/smaps_rollup.
"""
import ctypes
import ctypes.util
import os
import sys
import time

TICKS = os.sysconf("SC_CLK_TCK")


def stat(pid):
    """(name, parent, cpu seconds) of a process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    # fields[0] is the state: utime and stime are the 14th and 15th fields of the line.
    return name, int(fields[1]), (int(fields[11]) + int(fields[12])) / TICKS


def tree(root):
    """The process and every descendant: {pid: (name, cpu seconds)}."""
    parents = {}
    info = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        s = stat(int(entry))
        if s is None:
            continue
        info[int(entry)] = (s[0], s[2])
        parents.setdefault(s[1], []).append(int(entry))
    found = {}
    todo = [root]
    while todo:
        pid = todo.pop()
        if pid in info:
            found[pid] = info[pid]
            todo.extend(parents.get(pid, []))
    return found


def memory(pid):
    """(RSS, PSS) in kB, zeros once the process is gone."""
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def sample(root, seconds):
    before = tree(root)
    start = time.monotonic()
    time.sleep(seconds)
    after = tree(root)
    wall = time.monotonic() - start
    # A process started meanwhile counts whole; one ended meanwhile is lost (rare).
    used = {pid: cpu - before.get(pid, (name, 0.0))[1] for pid, (name, cpu) in after.items()}
    mem = {pid: memory(pid) for pid in after}
    mb = 1024.0
    native_cpu = 100.0 * used.get(root, 0.0) / wall
    tree_cpu = 100.0 * sum(used.values()) / wall
    rss_n, pss_n = mem.get(root, (0, 0))
    rss_t = sum(r for r, _ in mem.values())
    pss_t = sum(p for _, p in mem.values())
    parts = " ".join(f"{after[p][0]}={100.0 * used[p] / wall:.1f}%" for p in sorted(after))
    print(f"{native_cpu:.2f} {tree_cpu:.2f} {rss_n / mb:.0f} {pss_n / mb:.0f} {rss_t / mb:.0f} {pss_t / mb:.0f} {parts}")


def pss(root):
    """The tree's PSS in MB, then each process's."""
    procs = tree(root)
    each = {pid: memory(pid)[1] / 1024.0 for pid in procs}
    parts = " ".join(f"{procs[pid][0]}={each[pid]:.0f}" for pid in sorted(procs))
    print(f"{sum(each.values()):.0f} ({parts})")


def xlib():
    lib = ctypes.CDLL(ctypes.util.find_library("X11"))
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XCreateSimpleWindow.restype = ctypes.c_ulong
    lib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    lib.XGetSelectionOwner.restype = ctypes.c_ulong
    lib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    lib.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    lib.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
    lib.XSetWMNormalHints.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
    lib.XFlush.argtypes = [ctypes.c_void_p]
    lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    return lib


def hold():
    """Keeps the connection (and what it owns) until killed."""
    while True:
        time.sleep(3600)


def tray():
    x = xlib()
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("no display")
    window = x.XCreateSimpleWindow(display, x.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
    selection = x.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0)
    x.XSetSelectionOwner(display, selection, window, 0)
    x.XSync(display, 0)
    if x.XGetSelectionOwner(display, selection) != window:
        sys.exit("tray selection not owned")
    print("owned", flush=True)
    hold()


class SizeHints(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_long), ("x", ctypes.c_int), ("y", ctypes.c_int),
                ("width", ctypes.c_int), ("height", ctypes.c_int)] + \
               [(n, ctypes.c_int) for n in ("min_width", "min_height", "max_width", "max_height",
                                            "width_inc", "height_inc", "min_aspect_x", "min_aspect_y",
                                            "max_aspect_x", "max_aspect_y", "base_width", "base_height",
                                            "win_gravity")]


def window(left, top, width, height):
    x = xlib()
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("no display")
    w = x.XCreateSimpleWindow(display, x.XDefaultRootWindow(display), left, top, width, height, 0, 0, 0x808080)
    hints = SizeHints()
    hints.flags = 1 | 2  # USPosition | USSize: the window manager keeps them
    hints.x, hints.y, hints.width, hints.height = left, top, width, height
    x.XSetWMNormalHints(display, w, ctypes.byref(hints))
    x.XStoreName(display, w, b"bench-other-window")
    x.XMapWindow(display, w)
    x.XSync(display, 0)
    print("mapped", flush=True)
    hold()


def main():
    what = sys.argv[1] if len(sys.argv) > 1 else ""
    if what == "sample":
        sample(int(sys.argv[2]), float(sys.argv[3]))
    elif what == "pss":
        pss(int(sys.argv[2]))
    elif what == "tray":
        tray()
    elif what == "window":
        window(*(int(v) for v in sys.argv[2:6]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
