#!/usr/bin/env python3
"""The settings dialog of the real shadowmap program, driven from outside under Xvfb and openbox.

Usage: dialog_test.py --program PATH --media DIR CASE

Like desktop_test.py (whose Desktop class and helpers it uses): every case starts its own X
server and window manager, acts only through real key and pointer events (xdotool) and judges
what the program shows: window properties, pictures of the screen.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_test import (SCREEN_H, SCREEN_W, Desktop, Failure, Picture, check,  # noqa: E402
                          client_picture, is_yellow, run_case, started)

DIALOG = "Direct3D Settings"


def open_dialog(desk, window):
    desk.activate(window)
    desk.key("F2")
    dialog = desk.find_window(DIALOG, 20)
    desk.activate(dialog)
    time.sleep(0.5)
    return dialog


def error_boxes(desk, main):
    """Windows titled like the program other than its main window: its message boxes."""
    return [w for w in desk.windows("main") if w != main]


def overlay_drawn(desk, window):
    pic = client_picture(desk, window)
    return pic.count(is_yellow, 0, max(0, pic.h - 100), pic.w, pic.h, 2) > 40


def keeps_drawing(desk, window, seconds=2.0):
    first = client_picture(desk, window)
    time.sleep(seconds)
    second = client_picture(desk, window)
    return first.difference(second, 0, 0, first.w, first.h) > 10


def map_state(desk, window):
    out = desk.run("xwininfo", "-id", window, check_rc=False)
    for line in out.splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return "gone"


def wm_state(desk, window):
    out = desk.run("xprop", "-id", window, "WM_STATE", check_rc=False)
    return "Iconic" if "Iconic" in out else "Normal" if "Normal" in out else out.strip()


def prop(desk, window, name):
    """The value xprop prints for the property: after "NAME(TYPE) = " or "NAME(TYPE): "."""
    out = desk.run("xprop", "-id", window, name, check_rc=False).strip()
    if not out.startswith(name + "("):
        return ""
    rest = out[out.index(")") + 1:]
    return rest.lstrip(" =:").strip()


# -- the cases ---------------------------------------------------------------------------------

def case_reference_device_after_multisampling(desk):
    # Windowed hardware device with the most samples it offers, then F2, Render Device REF
    # (which offers no multisampling) and OK: the device must be made with what the dialog
    # showed, and the program go on.
    window = started(desk)
    open_dialog(desk, window)
    desk.key("alt+m")    # "&Multisample Type:" hands the focus to its list
    desk.key("End")      # the last (most samples) type
    time.sleep(0.5)
    desk.key("Return")   # OK
    desk.wait_for(lambda: not desk.windows(DIALOG), 20, "OK did not close the dialog")
    desk.wait_for(lambda: overlay_drawn(desk, window), 60, "no overlay after the multisampled device")
    check(not error_boxes(desk, window), "an error box after choosing multisampling")

    open_dialog(desk, window)
    desk.key("alt+d")    # "Render &Device:"
    desk.key("End")      # D3DDEVTYPE_REF, the last device type
    time.sleep(1)
    desk.key("Return")
    desk.wait_for(lambda: not desk.windows(DIALOG), 20, "OK did not close the dialog")
    deadline = time.time() + 15
    while time.time() < deadline:
        check(desk.app.poll() is None, f"the program ended (exit code {desk.app.returncode})")
        check(not error_boxes(desk, window), "an error box after OK on the reference device")
        time.sleep(0.5)
    desk.wait_for(lambda: overlay_drawn(desk, window), 60, "no overlay on the reference device")
    check(keeps_drawing(desk, window, 3), "the reference device does not draw")


def case_sixteen_bit_adapter_format(desk):
    # Fullscreen with adapter format R5G6B5 and OK: the back buffer must be the R5G6B5 one the
    # dialog then lists. A 16-bit picture has at most 32 levels of red and blue, 64 of green.
    window = started(desk)
    open_dialog(desk, window)
    desk.key("alt+f")    # Fullscreen
    time.sleep(0.5)
    desk.key("alt+o")    # "Adapter F&ormat:"
    desk.key("End")      # D3DFMT_R5G6B5, after X8R8G8B8
    time.sleep(1)
    desk.key("Return")
    desk.wait_for(lambda: desk.geometry(window)[2:] == (SCREEN_W, SCREEN_H), 40,
                  f"OK in fullscreen did not cover the screen: {desk.geometry(window)}")
    desk.wait_for(lambda: desk.screenshot(window).count(is_yellow, step=3) > 30, 60, "no overlay in fullscreen")
    time.sleep(1)
    pic = desk.screenshot(window)
    reds, greens = set(), set()
    for y in range(0, pic.h, 3):
        for x in range(0, pic.w, 3):
            r, g, _ = pic.at(x, y)
            reds.add(r)
            greens.add(g)
    check(len(reds) <= 32 and len(greens) <= 64,
          f"{len(reds)} levels of red and {len(greens)} of green: the back buffer is not 16-bit")
    check(len(reds) >= 8, f"only {len(reds)} levels of red: no scene")
    check(not error_boxes(desk, window), "an error box")


def case_dialog_title_bar(desk):
    # The template has neither a minimise nor a maximise box: the window manager is asked for
    # none, the dialog is a dialog transient for the main window, and if the window manager
    # minimises it all the same, the dialog and the main window come back.
    window = started(desk)
    dialog = open_dialog(desk, window)
    types = prop(desk, dialog, "_NET_WM_WINDOW_TYPE")
    check(types.startswith("_NET_WM_WINDOW_TYPE_DIALOG"), f"window type {types}")
    transient = prop(desk, dialog, "WM_TRANSIENT_FOR")
    check(transient and int(transient.split("#")[-1].strip(), 16) == int(window),
          f"transient for {transient}, not the main window {int(window):#x}")
    motif = [int(v, 16) for v in prop(desk, dialog, "_MOTIF_WM_HINTS").split(",")]
    flags, functions, decorations = motif[0], motif[1], motif[2]
    if flags & 1:
        check(not functions & 1 and not functions & (0x08 | 0x10), f"Motif functions {functions:#x} allow min/max")
    if flags & 2:
        check(not decorations & 1 and not decorations & (0x20 | 0x40),
              f"Motif decorations {decorations:#x} ask for min/max boxes")
    allowed = prop(desk, dialog, "_NET_WM_ALLOWED_ACTIONS")
    check("MAXIMIZE" not in allowed, f"the window manager allows maximising: {allowed}")

    desk.run("xdotool", "windowminimize", dialog)
    time.sleep(1)
    desk.wait_for(lambda: map_state(desk, dialog) == "IsViewable" and map_state(desk, window) == "IsViewable", 10,
                  f"after minimising the dialog: dialog {map_state(desk, dialog)} ({wm_state(desk, dialog)}), "
                  f"main window {map_state(desk, window)} ({wm_state(desk, window)})")
    check(wm_state(desk, dialog) == "Normal" and wm_state(desk, window) == "Normal",
          f"dialog {wm_state(desk, dialog)}, main window {wm_state(desk, window)}")
    # The dialog still answers the keyboard, and the program goes on after it.
    desk.activate(dialog)
    desk.key("Escape")
    desk.wait_for(lambda: not desk.windows(DIALOG), 20, "Esc did not close the dialog after the minimise")
    check(keeps_drawing(desk, window), "the program does not draw after the dialog")


def case_message_box_minimised_comes_back(desk):
    # The same for a message box: the error box of a start without media, minimised by the
    # window manager, comes back with the main window, and Enter still answers it.
    desk.start(with_media=False)
    box = main = None
    deadline = time.time() + 30
    while time.time() < deadline and box is None:
        for w in desk.windows("main"):
            if desk.geometry(w)[2] < 480:  # the box, not the 500-pixel main window
                box = w
            else:
                main = w
        check(desk.app.poll() is None, f"the program exited ({desk.app.returncode}) without a message box")
        time.sleep(0.3)
    check(box is not None and main is not None, "no error box over the main window")
    desk.run("xdotool", "windowminimize", box)
    time.sleep(1)
    desk.wait_for(lambda: map_state(desk, box) == "IsViewable" and map_state(desk, main) == "IsViewable", 10,
                  f"after minimising the box: box {map_state(desk, box)} ({wm_state(desk, box)}), "
                  f"main window {map_state(desk, main)} ({wm_state(desk, main)})")
    desk.activate(box)
    desk.key("Return")
    code = desk.wait_exit()
    check(code == 0, f"exit code {code}")


def case_alt_enter_in_dialog(desk):
    # Alt+Enter in the dialog is not Enter: the dialog stays, nothing goes fullscreen.
    window = started(desk)
    before = desk.geometry(window)
    dialog = open_dialog(desk, window)
    desk.key("alt+Return")
    time.sleep(3)
    check(desk.windows(DIALOG), "Alt+Enter closed the dialog")
    check(desk.geometry(window) == before, f"the main window changed to {desk.geometry(window)}")
    # With the focus on OK (Tab from the last list), Alt+Enter still does not press it.
    desk.key("alt+i")   # "Present &Interval:", the last list
    desk.key("Tab")     # OK
    desk.key("alt+Return")
    time.sleep(2)
    check(desk.windows(DIALOG), "Alt+Enter on the focused OK button closed the dialog")
    desk.key("Escape")
    desk.wait_for(lambda: not desk.windows(DIALOG), 20, "Esc did not close the dialog")
    check(desk.geometry(window) == before, f"the main window changed to {desk.geometry(window)}")
    check(desk.app.poll() is None, "the program ended")


def case_dialog_centred_on_work_area(desk):
    window = started(desk)
    # The main window away from the middle, so that centring on it would show.
    desk.run("xdotool", "windowmove", "--sync", window, "20", "20")
    time.sleep(0.5)
    dialog = open_dialog(desk, window)
    area = [int(v) for v in desk.run("xprop", "-root", "_NET_WORKAREA").split("=")[1].split(",")[:4]]
    ax, ay, aw, ah = area
    x, y, w, h = desk.geometry(dialog)
    cx, cy = x + w / 2, y + h / 2
    # The window manager's title bar (some 20 pixels) moves the client area down a little.
    check(abs(cx - (ax + aw / 2)) <= 10 and abs(cy - (ay + ah / 2)) <= 30,
          f"dialog centre ({cx:.0f}, {cy:.0f}), work area centre ({ax + aw / 2:.0f}, {ay + ah / 2:.0f})")


def text_extent(pic, x0, x1, y0, y1, gap):
    """Left and right column of the first text in a box's rows: columns that differ from each
    row's most common colour (its background, plain or highlighted), up to `gap` plain columns
    in a row."""
    backgrounds = {}
    for y in range(y0, y1):
        counts = {}
        for x in range(x0, x1):
            counts[pic.at(x, y)] = counts.get(pic.at(x, y), 0) + 1
        backgrounds[y] = max(counts, key=counts.get)

    def ink(x, y):
        return sum(abs(a - b) for a, b in zip(pic.at(x, y), backgrounds[y])) > 150
    left = right = None
    blank = 0
    for x in range(x0, x1):
        if any(ink(x, y) for y in range(y0, y1)):
            if left is None:
                left = x
            right = x
            blank = 0
        elif left is not None:
            blank += 1
            if blank >= gap:
                break
    return left, right


def case_present_interval_not_clipped(desk):
    # The closed Present Interval box shows "D3DPRESENT_INTERVAL_IMMEDIATE" whole: as wide as the
    # same item in the box's open list, where no arrow is in the way.
    window = started(desk)
    dialog = open_dialog(desk, window)
    dx, dy, dw, dh = desk.geometry(dialog)
    # Template: the box at (124, 255) dialog units in a 289 x 302 dialog.
    bx, by = dx + round(124 * dw / 289), dy + round(255 * dh / 302)
    # A picture of the dialog for a person to look at.
    shot = os.path.join(os.environ.get("DESKTOP_TEST_ARTIFACTS", tempfile.gettempdir()),
                        "shadowmap-dialog-present-interval.png")
    subprocess.run(["import", "-window", "root", "-crop", f"{dw}x{dh}+{dx}+{dy}", shot], env=desk.env,
                   capture_output=True, timeout=60)
    print(f"dialog picture: {shot}")
    pic = root_picture(desk)
    closed = text_extent(pic, bx + 2, dx + dw - 2, by + 3, by + 18, 6)
    check(closed[0] is not None, "no text in the closed Present Interval box")
    desk.key("alt+i")        # focus the box
    desk.key("alt+Down")     # open its list
    time.sleep(1)
    pic = root_picture(desk)
    # The open list lies over the box and below it (three items): its widest item text.
    widest = 0
    for row in range(by, min(pic.h - 14, by + 70), 2):
        left, right = text_extent(pic, bx + 2, dx + dw - 2, row, row + 14, 6)
        if left is not None:
            widest = max(widest, right - left)
    desk.key("Escape")  # closes the list
    check(widest > 100, f"no open list found (widest text {widest})")
    print(f"closed box text {closed[1] - closed[0]} pixels, open list {widest}")
    check(closed[1] - closed[0] >= widest - 1,
          f"the closed box shows {closed[1] - closed[0]} pixels of text, its list {widest}: clipped")


def root_picture(desk):
    raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=desk.env,
                         capture_output=True, timeout=60).stdout
    check(len(raw) == SCREEN_W * SCREEN_H * 3, "screenshot of the root window failed")
    return Picture(SCREEN_W, SCREEN_H, raw)


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--media", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    return run_case(args, CASES[args.case], "dialog")


if __name__ == "__main__":
    sys.exit(main())
