#!/usr/bin/env python3
"""Drives the real shadowmap program from outside under its own X server and window manager.

Usage: desktop_test.py --program PATH --media DIR CASE

Every case starts a fresh Xvfb and openbox, starts the program from a working folder that holds
the media, acts only through the X server (xdotool, wmctrl) and checks windows and screenshots.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SCREEN_W, SCREEN_H = 1280, 1024
BACKGROUND = (0x40, 0x40, 0x80)


class Failure(Exception):
    pass


class Skipped(Exception):
    """The machine lacks what the case needs; not a fault of the program."""


SKIPPED = 77  # ctest's SKIP_RETURN_CODE for the cases that may raise Skipped


def check(condition, message):
    if not condition:
        raise Failure(message)


class Desktop:
    """An X server with a window manager, and the program on it."""

    def __init__(self, program, media):
        self.program = program
        self.media = media
        self.procs = []
        self.app = None
        self.workdir = tempfile.mkdtemp(prefix="shadowmap-desktop-")
        self.env = dict(os.environ)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env["XDG_RUNTIME_DIR"] = self.workdir
        self.env["SHADOWMAP_REGISTRY_DIR"] = os.path.join(self.workdir, "registry")
        # Under a nested compositor: the X server that shows the compositor's output and takes
        # the user's keys, while self.env names the compositor's own displays. None otherwise.
        self.host_env = None
        # Where the root window shows nothing (rootless XWayland), each window is read itself.
        self.capture_windows = False

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.procs.append(xvfb)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            number = pipe.readline().strip()
        check(number, "Xvfb did not start")
        self.env["DISPLAY"] = ":" + number.decode()
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(wm)
        time.sleep(0.5)
        return self

    def __exit__(self, *exc):
        if self.app and self.app.poll() is None:
            self.app.kill()
            self.app.wait()
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(self.workdir, ignore_errors=True)

    # -- the program ---------------------------------------------------------------------------

    def start(self, with_media=True, prepare=None):
        """Starts the program in an empty working folder, with a copy of the media unless told
        otherwise; `prepare(folder)` may change the folder before the program starts."""
        run_dir = os.path.join(self.workdir, "run")
        shutil.rmtree(run_dir, ignore_errors=True)
        os.makedirs(run_dir)
        if with_media:
            for name in os.listdir(self.media):
                shutil.copy(os.path.join(self.media, name), run_dir)
        if prepare:
            prepare(run_dir)
        self.app = subprocess.Popen([self.program], cwd=run_dir, env=self.env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return self.app

    def wait_exit(self, timeout=30):
        try:
            return self.app.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not exit within {timeout} s")

    def run(self, *args, check_rc=True):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=60)
        if check_rc and result.returncode != 0:
            raise Failure(f"{' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout

    def find_window(self, name, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            out = self.run("xdotool", "search", "--onlyvisible", "--name", f"^{name}$", check_rc=False).split()
            if out:
                return out[0]
            if self.app and self.app.poll() is not None:
                raise Failure(f"the program exited with {self.app.returncode} before showing '{name}'")
            time.sleep(0.2)
        raise Failure(f"no window '{name}' within {timeout} s")

    def windows(self, name):
        return self.run("xdotool", "search", "--onlyvisible", "--name", f"^{name}$", check_rc=False).split()

    def geometry(self, window):
        """(x, y, width, height) of the window's own area, in root coordinates."""
        # xwininfo walks up to the root; while the window manager re-frames the window (around a
        # switch to or from fullscreen) a frame it meets can be gone: ask again.
        for attempt in range(10):
            try:
                out = self.run("xwininfo", "-id", window)
                break
            except Failure:
                if attempt == 9:
                    raise
                time.sleep(0.1)
        values = {}
        for line in out.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    values[key] = int(line.split(":")[1])
        return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"])

    def activate(self, window):
        if self.host_env:
            # Under a nested compositor the focus among its windows is its own affair; the host's
            # window manager is asked to focus the compositor's window, which has the keyboard.
            window = self.host_window
        subprocess.run(["xdotool", "windowactivate", "--sync", window], env=self.host_env or self.env,
                       capture_output=True, timeout=60)
        time.sleep(0.3)

    def run_input(self, *args):
        """An input command on the display the keyboard belongs to."""
        env = self.host_env or self.env
        result = subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise Failure(f"{' '.join(args)} failed: {result.stderr.strip()}")

    def key(self, *keys):
        self.run_input("xdotool", "key", "--delay", "80", *keys)

    def hold(self, key, seconds):
        self.run_input("xdotool", "keydown", key)
        time.sleep(seconds)
        self.run_input("xdotool", "keyup", key)

    def screenshot(self, window):
        """The window's pixels as (width, height, bytes of RGB)."""
        x, y, w, h = self.geometry(window)
        source = ["-window", window] if self.capture_windows else ["-window", "root", "-crop", f"{w}x{h}+{x}+{y}"]
        raw = subprocess.run(["import", *source, "-depth", "8", "rgb:-"],
                             env=self.env, capture_output=True, timeout=60).stdout
        check(len(raw) == w * h * 3, f"screenshot of {w}x{h} has {len(raw)} bytes")
        return Picture(w, h, raw)

    def menu_height(self, window, cached=True):
        """Height of the menu bar at the top of the window: the rows above the scene's first row.
        Measured once, on the first picture, where the top right of the scene is background."""
        if cached and getattr(self, "_menu_height", None) is not None:
            return self._menu_height
        pic = self.screenshot(window)
        for row in range(0, min(80, pic.h)):
            if pic.near(pic.w - 5, row, BACKGROUND, 24) and pic.near(pic.w - 60, row, BACKGROUND, 24):
                self._menu_height = row
                return row
        raise Failure("no scene background below the menu bar")

    def wait_for(self, predicate, timeout, message, poll=0.5):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if predicate():
                return
            time.sleep(poll)
        raise Failure(message() if callable(message) else message)

    def frame_extents(self, window):
        """The window manager's frame around the window: left, right, top, bottom."""
        out = self.run("xprop", "-id", window, "_NET_FRAME_EXTENTS", check_rc=False)
        if "=" not in out:
            return (0, 0, 0, 0)
        return tuple(int(v) for v in out.split("=")[1].split(","))

    def other_window(self):
        """A window of another program, to move the focus to."""
        other = subprocess.Popen(["xmessage", "-geometry", "+760+600", "elsewhere"], env=self.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(other)
        return self.find_window("xmessage", 20)


class Picture:
    def __init__(self, w, h, raw):
        self.w, self.h, self.raw = w, h, raw

    def at(self, x, y):
        i = (y * self.w + x) * 3
        return self.raw[i], self.raw[i + 1], self.raw[i + 2]

    def near(self, x, y, colour, tolerance=12):
        return all(abs(a - b) <= tolerance for a, b in zip(self.at(x, y), colour))

    def count(self, predicate, x0=0, y0=0, x1=None, y1=None, step=1):
        x1 = self.w if x1 is None else x1
        y1 = self.h if y1 is None else y1
        n = 0
        for y in range(y0, y1, step):
            for x in range(x0, x1, step):
                if predicate(*self.at(x, y)):
                    n += 1
        return n

    def centroid(self, predicate, x0=0, y0=0, x1=None, y1=None):
        x1 = self.w if x1 is None else x1
        y1 = self.h if y1 is None else y1
        sx = sy = n = 0
        for y in range(y0, y1):
            for x in range(x0, x1):
                if predicate(*self.at(x, y)):
                    sx, sy, n = sx + x, sy + y, n + 1
        return (sx / n, sy / n, n) if n else None

    def difference(self, other, x0=0, y0=0, x1=None, y1=None):
        x1 = self.w if x1 is None else x1
        y1 = self.h if y1 is None else y1
        changed = 0
        for y in range(y0, y1, 2):
            for x in range(x0, x1, 2):
                a, b = self.at(x, y), other.at(x, y)
                if sum(abs(p - q) for p, q in zip(a, b)) > 60:
                    changed += 1
        return changed


def is_yellow(r, g, b):
    return r > 200 and g > 200 and b < 90


def is_red(r, g, b):
    return r > 120 and g < 70 and b < 70


def is_board(r, g, b):
    # light and dark squares and the frame: warm colours, far from the blue background
    return r > b + 25 and r > 60


# -- the cases ---------------------------------------------------------------------------------

def started(desk):
    desk.start()
    window = desk.find_window("main")
    desk.activate(window)
    # The first frames take a moment (media, effect, shadow map).
    desk.wait_for(lambda: desk.screenshot(window).count(is_yellow, step=2) > 40, 60,
                  "the overlay text never appeared")
    desk.menu_height(window)
    return window


def client_picture(desk, window):
    top = desk.menu_height(window)
    pic = desk.screenshot(window)
    rows = pic.raw[top * pic.w * 3:]
    return Picture(pic.w, pic.h - top, rows)


def case_window_and_picture(desk):
    window = started(desk)
    x, y, w, h = desk.geometry(window)
    top = desk.menu_height(window)
    check(w == 500, f"window width {w}, not 500")
    check(h - top == 375, f"client height {h - top}, not 375 (window {h}, menu {top})")
    check(top >= 15, f"no menu bar ({top} rows)")
    pic = client_picture(desk, window)
    check(pic.near(400, 20, BACKGROUND, 16), f"background at (400, 20) is {pic.at(400, 20)}")
    check(pic.count(is_board, 0, 150, 500, 330, 2) > 3000, "no board in the middle of the picture")
    check(pic.count(is_red, 0, 130, 500, 330) > 15, "no red car on the board")
    # The corner quad shows the shadow map: bright, unlike the background.
    corner = pic.at(64, 64)
    check(sum(corner) > 450, f"corner quad at (64, 64) is {corner}")
    check(not pic.near(140, 64, corner, 30), "the corner quad is wider than 128 pixels")
    yellow_rows = [row for row in range(280, 375) if pic.count(is_yellow, 0, row, 500, row + 1) > 3]
    check(len(yellow_rows) > 40, f"only {len(yellow_rows)} rows of yellow text at the bottom")
    check(pic.count(is_yellow, 0, 0, 500, 270) < 20, "yellow text outside the bottom lines")


def case_scale_factor_two(desk):
    # A HiDPI set-up: the program works in device pixels, as one that declares itself DPI-aware,
    # so the window and its picture are what they are at a factor of one, pixel for pixel.
    desk.env["QT_SCALE_FACTOR"] = "2"
    case_window_and_picture(desk)


def case_car_and_shadow_move(desk):
    window = started(desk)
    first = client_picture(desk, window)
    time.sleep(3)
    second = client_picture(desk, window)
    a = first.centroid(is_red, 0, 130, 500, 330)
    b = second.centroid(is_red, 0, 130, 500, 330)
    check(a and b, "no car in one of the pictures")
    moved = ((a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2) ** 0.5
    check(moved > 5, f"the car moved only {moved:.1f} pixels in 3 s")
    dark = lambda r, g, b: r < 90 and g < 80 and b < 80 and r > 20
    check(first.difference(second, 0, 150, 500, 330) > 20, "the board picture did not change")
    s1 = first.centroid(dark, 0, 150, 500, 330)
    s2 = second.centroid(dark, 0, 150, 500, 330)
    check(s1 and s2, "no shadow on the board")


def turned(desk, key, seconds=1.5):
    window = started(desk)
    before = client_picture(desk, window)
    desk.activate(window)
    desk.hold(key, seconds)
    time.sleep(2)
    after = client_picture(desk, window)
    return window, before, after


def case_arrow_keys_turn_the_scene(desk):
    window = started(desk)
    for key in ("Left", "Right", "Up", "Down"):
        before = client_picture(desk, window)
        board_before = before.count(is_board, 0, 130, 500, 375, 2)
        desk.activate(window)
        desk.hold(key, 1.5)
        time.sleep(2)
        after = client_picture(desk, window)
        board_after = after.count(is_board, 0, 130, 500, 375, 2)
        changed = before.difference(after, 0, 130, 500, 290)
        check(changed > 200 or abs(board_after - board_before) > 200,
              f"holding {key} did not turn the scene ({changed} pixels changed)")


def case_x_and_z_move_the_camera(desk):
    window = started(desk)
    base = client_picture(desk, window).count(is_board, 0, 0, 500, 375, 2)
    desk.activate(window)
    desk.hold("x", 1.5)
    time.sleep(2)
    nearer = client_picture(desk, window).count(is_board, 0, 0, 500, 375, 2)
    check(nearer > base * 1.1, f"X did not bring the camera nearer (board {base} -> {nearer})")
    desk.hold("z", 3.0)
    time.sleep(2)
    farther = client_picture(desk, window).count(is_board, 0, 0, 500, 375, 2)
    check(farther < nearer * 0.9, f"Z did not move the camera farther (board {nearer} -> {farther})")


def exits_with_zero(desk, action):
    window = started(desk)
    desk.activate(window)
    action(window)
    code = desk.wait_exit()
    check(code == 0, f"exit code {code}")


def case_escape_exits(desk):
    exits_with_zero(desk, lambda w: desk.key("Escape"))


def case_alt_x_exits(desk):
    exits_with_zero(desk, lambda w: desk.key("alt+x"))


def case_file_exit_exits(desk):
    def through_menu(window):
        desk.key("alt+f")
        time.sleep(1)
        desk.key("x")
    exits_with_zero(desk, through_menu)


def case_close_box_exits(desk):
    exits_with_zero(desk, lambda w: desk.run("wmctrl", "-i", "-c", w))


def case_alt_enter_toggles_fullscreen(desk):
    window = started(desk)
    before = desk.geometry(window)
    desk.activate(window)
    desk.key("alt+Return")
    desk.wait_for(lambda: desk.geometry(window)[2:] == (SCREEN_W, SCREEN_H), 30,
                  f"the window did not cover the screen: {desk.geometry(window)}")
    desk.wait_for(lambda: desk.screenshot(window).near(SCREEN_W - 10, 10, BACKGROUND, 20), 30,
                  "the scene was not drawn over the whole screen")
    desk.key("alt+Return")
    desk.wait_for(lambda: desk.geometry(window) == before, 30,
                  f"the window came back at {desk.geometry(window)}, not {before}")
    # The window has its old size back before the program has drawn into it again (on a busy
    # machine that can take a moment): the menu is judged once a frame shows below it.
    def menu_back():
        try:
            return desk.menu_height(window, cached=False) >= 15
        except Failure:
            return False
    desk.wait_for(menu_back, 30, "the menu did not come back")


def case_settings_dialog_cancel(desk):
    window = started(desk)
    desk.activate(window)
    desk.key("F2")
    dialog = desk.find_window("Direct3D Settings", 20)
    desk.activate(dialog)
    desk.key("Escape")
    desk.wait_for(lambda: not desk.windows("Direct3D Settings"), 20, "Cancel did not close the dialog")
    first = client_picture(desk, window)
    time.sleep(3)
    second = client_picture(desk, window)
    check(first.difference(second, 0, 130, 500, 290) > 10, "the program does not go on after Cancel")
    check(desk.app.poll() is None, "the program ended")


def case_settings_dialog_fullscreen(desk):
    window = started(desk)
    desk.activate(window)
    desk.key("F2")
    dialog = desk.find_window("Direct3D Settings", 20)
    desk.activate(dialog)
    desk.key("alt+f")  # the Fullscreen radio button
    time.sleep(1)
    desk.key("Return")  # OK, the default button
    desk.wait_for(lambda: desk.geometry(window)[2:] == (SCREEN_W, SCREEN_H), 40,
                  f"OK in fullscreen did not cover the screen: {desk.geometry(window)}")
    desk.wait_for(lambda: desk.screenshot(window).count(is_yellow, step=3) > 30, 60,
                  "no overlay in fullscreen")


def click_in(desk, window, fx, fy):
    """Clicks at a fraction of the window's width and height, as a user's mouse would."""
    x, y, w, h = desk.geometry(window)
    desk.run("xdotool", "mousemove", "--sync", str(int(x + fx * w)), str(int(y + fy * h)))
    time.sleep(0.2)
    desk.run("xdotool", "click", "1")
    time.sleep(0.5)


def case_settings_dialog_clicks(desk):
    window = started(desk)
    # File > Config display... with the mouse: the menu title, then its first item.
    click_in(desk, window, 20 / 500, 8 / 394)
    x, y, w, h = desk.geometry(window)
    desk.run("xdotool", "mousemove", "--sync", str(x + 40), str(y + 32))
    desk.run("xdotool", "click", "1")
    dialog = desk.find_window("Direct3D Settings", 20)
    # The dialog's template is 289 x 302 units: the Fullscreen button sits at (16, 83) and OK at
    # (86, 286), 50 x 14.
    click_in(desk, dialog, 22 / 289, 90 / 302)
    click_in(desk, dialog, 111 / 289, 293 / 302)
    desk.wait_for(lambda: not desk.windows("Direct3D Settings"), 20, "OK did not close the dialog")
    desk.wait_for(lambda: desk.geometry(window)[2:] == (SCREEN_W, SCREEN_H), 40,
                  f"Fullscreen and OK did not cover the screen: {desk.geometry(window)}")


def case_settings_dialog_windowed_ok(desk):
    window = started(desk)
    desk.activate(window)
    desk.key("F2")
    dialog = desk.find_window("Direct3D Settings", 20)
    desk.activate(dialog)
    desk.key("Return")
    desk.wait_for(lambda: not desk.windows("Direct3D Settings"), 20, "OK did not close the dialog")
    time.sleep(2)
    check(desk.app.poll() is None, "the program ended after OK")
    desk.wait_for(lambda: client_picture(desk, window).count(is_yellow, 0, 280, 500, 375, 2) > 40, 60,
                  "the overlay did not come back after the device was re-created")


def case_resize_changes_back_buffer(desk):
    window = started(desk)
    top = desk.menu_height(window)
    desk.run("xdotool", "windowsize", window, "640", str(480 + top))
    desk.wait_for(lambda: desk.geometry(window)[2] == 640, 20, "the window was not resized")
    # The overlay stands at the bottom of the back buffer: with the new size it moves down.
    def text_at_new_bottom():
        pic = client_picture(desk, window)
        return pic.h >= 470 and pic.count(is_yellow, 0, 460, 640, min(pic.h, 480)) > 10
    desk.wait_for(text_at_new_bottom, 60, "the overlay did not move to the new bottom edge")


def case_minimise_pauses(desk):
    # From outside, a minimised program shows no frames; what can be seen is that the car comes
    # back near where it was (not carried on by the minimised time) and then goes on. That the
    # clock itself stops is the shell's unit tests' business.
    window = started(desk)
    before = client_picture(desk, window).centroid(is_red, 0, 130, 500, 330)
    desk.run("xdotool", "windowminimize", window)
    time.sleep(3.1)  # about half a turn of the car at one radian a second
    state = desk.run("xprop", "-id", window, "WM_STATE", check_rc=False)
    check("Iconic" in state, f"the window was not minimised: {state.strip()}")
    desk.run("wmctrl", "-i", "-a", window)
    time.sleep(0.3)
    after = client_picture(desk, window).centroid(is_red, 0, 130, 500, 330)
    check(before and after, "no car before or after minimising")
    jump = ((before[0] - after[0]) ** 2 + (before[1] - after[1]) ** 2) ** 0.5
    check(jump < 110, f"the car jumped {jump:.0f} pixels across the minimised time")
    # And it goes on from there: the program runs again after the restore.
    time.sleep(1.5)
    later = client_picture(desk, window).centroid(is_red, 0, 130, 500, 330)
    check(later, "no car after restoring")
    moved = ((later[0] - after[0]) ** 2 + (later[1] - after[1]) ** 2) ** 0.5
    check(moved > 5, f"the car stood still after the restore (moved {moved:.1f} pixels in 1.5 s)")


def case_installed_launcher(desk):
    # --program is the installed launcher: started from an empty folder, it must find its media.
    desk.start(with_media=False)
    window = desk.find_window("main")
    desk.activate(window)
    desk.wait_for(lambda: desk.screenshot(window).count(is_yellow, step=2) > 40, 60,
                  "the overlay text never appeared")
    pic = client_picture(desk, window)
    check(pic.count(is_board, 0, 150, 500, 330, 2) > 3000, "no board: the launcher did not find the media")
    desk.key("Escape")
    code = desk.wait_exit()
    check(code == 0, f"exit code {code} came back through the launcher")


def case_missing_media_box(desk):
    desk.start(with_media=False)
    box = None
    deadline = time.time() + 30
    while time.time() < deadline and box is None:
        for w in desk.windows("main"):
            x, y, width, height = desk.geometry(w)
            if width < 480:  # the message box, not the 500-pixel main window
                box = w
        if desk.app.poll() is not None:
            raise Failure(f"the program exited ({desk.app.returncode}) without a message box")
        time.sleep(0.3)
    check(box is not None, "no error box")
    desk.activate(box)
    desk.key("Return")
    code = desk.wait_exit()
    check(code == 0, f"exit code {code}")


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
    return 0


def with_effect(make):
    """A `prepare` for Desktop.start: shadowmap.fx replaced by what make(folder, path, text) leaves."""
    def prepare(folder):
        path = os.path.join(folder, "shadowmap.fx")
        with open(path) as f:
            text = f.read()
        os.remove(path)
        make(folder, path, text)
    return prepare


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def case_effect_not_a_file(desk):
    """An effect (or an effect's #include) that is a pipe, an endless device or a folder fails
    at once with the program's memory at its usual size: a box that the reference device is
    tried (where the first device was the GL one), then the one that the program exits, each
    closed by Return, and exit code 0."""
    variants = [
        ("a pipe", lambda d, p, t: os.mkfifo(p)),
        ("/dev/zero", lambda d, p, t: os.symlink("/dev/zero", p)),
        ("a folder", lambda d, p, t: os.mkdir(p)),
        ("including a pipe", lambda d, p, t: (os.mkfifo(os.path.join(d, "pipe")), write(p, '#include "pipe"\n' + t))),
        ("including /dev/zero", lambda d, p, t: write(p, '#include "/dev/zero"\n' + t)),
    ]
    for what, make in variants:
        desk.start(prepare=with_effect(make))
        boxes, peak = 0, 0
        while desk.app.poll() is None:
            check(boxes < 3, f"effect {what}: a third box")
            box = None
            deadline = time.time() + 30
            while time.time() < deadline and box is None and desk.app.poll() is None:
                peak = max(peak, resident_mb(desk.app.pid))
                for w in desk.windows("main"):
                    if desk.geometry(w)[2] < 480:  # a message box, not the 500-pixel main window
                        box = w
                time.sleep(0.3)
            if desk.app.poll() is not None:
                break
            check(box is not None, f"effect {what}: no box and no exit within 30 s")
            boxes += 1
            desk.activate(box)
            desk.key("Return")
            desk.wait_for(lambda: box not in desk.windows("main") or desk.app.poll() is not None, 10,
                          f"effect {what}: Return did not close box {boxes}")
        check(boxes >= 1, f"effect {what}: the program exited without a box")
        check(desk.app.returncode == 0, f"effect {what}: exit code {desk.app.returncode}")
        check(peak < 1024, f"effect {what}: {peak} MB resident")


def case_effect_without_technique(desk):
    """An effect that compiles without technique TShader runs, and the debug output says once
    that the models are not drawn."""
    variants = [
        ("empty", lambda d, p, t: write(p, "")),
        ("with the technique renamed",
         lambda d, p, t: write(p, t.replace("technique TShader", "technique TRenamed"))),
    ]
    message = 'shadowmap.fx: no technique "TShader"; the models are not drawn'
    for what, make in variants:
        desk.start(prepare=with_effect(make))
        window = desk.find_window("main")
        desk.activate(window)
        desk.wait_for(lambda: desk.screenshot(window).count(is_yellow, step=2) > 40, 60,
                      f"effect {what}: the overlay text never appeared")
        time.sleep(1)
        desk.key("Escape")
        code = desk.wait_exit()
        out = desk.app.stdout.read().decode(errors="replace")
        check(code == 0, f"effect {what}: exit code {code}")
        check(out.count(message) == 1,
              f"effect {what}: the message {out.count(message)} times in: {out.strip()[-400:]}")


def keeps_drawing(desk, window, what, seconds=1.2):
    """Two pictures some time apart differ where the car drives: the program is drawing."""
    first = client_picture(desk, window)
    time.sleep(seconds)
    second = client_picture(desk, window)
    w, h = min(first.w, second.w), min(first.h, second.h)
    changed = first.difference(second, 0, int(h * 0.3), w, int(h * 0.85))
    check(changed > 20, f"the program stopped drawing {what} ({changed} pixels changed in {seconds} s)")


def case_resize_and_move_keep_drawing(desk):
    # Every size or move session ends without any input reaching the program: the pointer is
    # left still, as a user leaves it, and the picture must go on.
    window = started(desk)
    top = desk.menu_height(window)
    desk.run("xdotool", "windowsize", window, "640", str(480 + top))
    desk.wait_for(lambda: desk.geometry(window)[2] == 640, 20, "the window was not resized")
    time.sleep(1.0)
    keeps_drawing(desk, window, "after windowsize")
    pic = client_picture(desk, window)
    check(pic.h >= 470 and pic.count(is_yellow, 0, 460, 640, min(pic.h, 480)) > 10,
          "the back buffer did not take the new size (no overlay at the new bottom edge)")
    x0, y0 = desk.geometry(window)[:2]
    desk.run("xdotool", "windowmove", window, "220", "160")
    desk.wait_for(lambda: desk.geometry(window)[:2] != (x0, y0), 20, "the window was not moved")
    time.sleep(1.0)
    keeps_drawing(desk, window, "after windowmove")
    # The frame's bottom-right corner, dragged with the pointer and then held still.
    x, y, w, h = desk.geometry(window)
    left, right, upper, bottom = desk.frame_extents(window)
    cx, cy = x + w + right - 2, y + h + bottom - 2
    desk.run("xdotool", "mousemove", "--sync", str(cx), str(cy))
    time.sleep(0.3)
    desk.run("xdotool", "mousedown", "1")
    for step in range(1, 11):
        desk.run("xdotool", "mousemove", "--sync", str(cx + 6 * step), str(cy + 4 * step))
        time.sleep(0.05)
    desk.wait_for(lambda: desk.geometry(window)[2] > w + 30, 20,
                  lambda: f"dragging the corner did not resize the window: {desk.geometry(window)}")
    time.sleep(1.0)
    try:
        keeps_drawing(desk, window, "while the pointer holds the frame still")
    finally:
        desk.run("xdotool", "mouseup", "1")
    time.sleep(1.0)
    keeps_drawing(desk, window, "after the drag")


def case_keys_after_menu(desk):
    window = started(desk)
    def dialog_opens_and_cancels(how):
        desk.activate(window)
        desk.key("F2")
        try:
            dialog = desk.find_window("Direct3D Settings", 10)
        except Failure:
            raise Failure(f"F2 did not open the dialog after the menu was closed {how}")
        desk.activate(dialog)
        desk.key("Escape")
        desk.wait_for(lambda: not desk.windows("Direct3D Settings"), 20, "Esc did not close the dialog")
        time.sleep(0.5)
    desk.activate(window)
    desk.key("alt+f")
    time.sleep(1)
    desk.key("Escape")
    time.sleep(1)
    dialog_opens_and_cancels("by Esc after Alt+F")
    click_in(desk, window, 20 / 500, 8 / 394)  # File, with the mouse
    time.sleep(0.5)
    desk.key("Escape")
    time.sleep(1)
    dialog_opens_and_cancels("by Esc after a click")
    click_in(desk, window, 20 / 500, 8 / 394)
    time.sleep(0.5)
    click_in(desk, window, 0.5, 0.5)  # closed by a click in the picture
    time.sleep(1)
    dialog_opens_and_cancels("by a click in the window")
    desk.activate(window)
    desk.key("Escape")
    code = desk.wait_exit(20)
    check(code == 0, f"exit code {code}")


def camera_keys_work(desk, window, when, hold=None):
    hold = hold or desk.hold
    desk.activate(window)
    base = client_picture(desk, window).count(is_board, 0, 0, 500, 375, 2)
    hold("x", 1.5)
    time.sleep(1.5)
    check(desk.app.poll() is None, f"x ended the program {when} (exit code {desk.app.returncode})")
    nearer = client_picture(desk, window).count(is_board, 0, 0, 500, 375, 2)
    check(nearer > base * 1.1, f"X did not bring the camera nearer {when} (board {base} -> {nearer})")
    hold("z", 3.0)
    time.sleep(1.5)
    farther = client_picture(desk, window).count(is_board, 0, 0, 500, 375, 2)
    check(farther < nearer * 0.9, f"Z did not move the camera farther {when} (board {nearer} -> {farther})")


def case_keyboard_layout_change(desk):
    window = started(desk)
    # Dvorak puts x and z on other keys than the layout the program started with.
    desk.run("setxkbmap", "-layout", "us", "-variant", "dvorak")
    time.sleep(1)
    camera_keys_work(desk, window, "after the layout changed")
    desk.run("setxkbmap", "-layout", "us")
    time.sleep(1)
    camera_keys_work(desk, window, "after the layout changed back")
    # Two layouts in one keymap, switched by locking the second group, as a layout switcher does.
    desk.run("setxkbmap", "-layout", "us,us", "-variant", ",dvorak")
    time.sleep(0.5)
    with GroupKeyboard(desk) as keyboard:
        keyboard.lock_group(1)
        time.sleep(1)
        # xdotool would switch back to the first group to find x; the keys of the second group
        # are pressed as a user of that layout presses them.
        camera_keys_work(desk, window, "after switching to the second layout",
                         hold=lambda name, seconds: keyboard.hold(name, 1, seconds))


class GroupKeyboard:
    """XTEST key presses by key code, and the keyboard group, through libX11 and libXtst."""

    def __init__(self, desk):
        import ctypes
        self.c = ctypes
        self.xlib = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for name in ("XFlush", "XCloseDisplay"):
            getattr(self.xlib, name).argtypes = [ctypes.c_void_p]
        self.xlib.XkbLockGroup.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint]
        self.xlib.XkbKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.c_int]
        self.xlib.XkbKeycodeToKeysym.restype = ctypes.c_ulong
        self.xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.xlib.XStringToKeysym.restype = ctypes.c_ulong
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.xlib.XOpenDisplay(desk.env["DISPLAY"].encode())
        check(self.display, "cannot open the test's display")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.lock_group(0)
        self.xlib.XCloseDisplay(self.display)

    def lock_group(self, group):
        self.xlib.XkbLockGroup(self.display, 0x100, group)  # XkbUseCoreKbd
        self.xlib.XFlush(self.display)

    def code_of(self, name, group):
        symbol = self.xlib.XStringToKeysym(name.encode())
        for code in range(8, 256):
            if self.xlib.XkbKeycodeToKeysym(self.display, code, group, 0) == symbol:
                return code
        raise Failure(f"no key for {name} in group {group}")

    def hold(self, name, group, seconds):
        code = self.code_of(name, group)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xlib.XFlush(self.display)
        time.sleep(seconds)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.xlib.XFlush(self.display)


def case_alt_released_elsewhere(desk):
    window = started(desk)
    other = desk.other_window()
    desk.activate(window)
    desk.run("xdotool", "keydown", "alt")
    time.sleep(0.3)
    desk.activate(other)
    desk.run("xdotool", "keyup", "alt")  # the release goes to the other window
    time.sleep(0.3)
    desk.activate(window)
    camera_keys_work(desk, window, "after Alt was released in another window")
    # And across the mode switches, where a release may fall between two windows.
    for _ in range(3):
        desk.key("alt+Return")
        desk.wait_for(lambda: desk.geometry(window)[2:] == (SCREEN_W, SCREEN_H), 30, "no fullscreen")
        desk.key("alt+Return")
        desk.wait_for(lambda: desk.geometry(window)[2] == 500, 30, "no window after fullscreen")
        desk.key("x")
        time.sleep(0.5)
        check(desk.app.poll() is None, f"x after Alt+Enter ended the program (exit code {desk.app.returncode})")


def case_signals_close_the_program(desk):
    def with_dialog():
        window = started(desk)
        desk.activate(window)
        desk.key("F2")
        desk.find_window("Direct3D Settings", 20)
    def with_error_box():
        desk.start(with_media=False)
        desk.wait_for(lambda: any(desk.geometry(w)[2] < 480 for w in desk.windows("main")), 30, "no error box")
    runs = [(signal.SIGTERM, started, "running"), (signal.SIGINT, started, "running"),
            (signal.SIGHUP, started, "running"), (signal.SIGTERM, lambda d: with_dialog(), "with the dialog open"),
            (signal.SIGTERM, lambda d: with_error_box(), "with an error box up")]
    for sig, start, what in runs:
        start(desk)
        time.sleep(0.5)
        desk.app.send_signal(sig)
        try:
            code = desk.app.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not leave on {sig.name} {what}")
        out = desk.app.stdout.read().decode(errors="replace")
        check(code == 0, f"{sig.name} {what}: exit code {code} (want the close sequence and 0); output: {out.strip()[-300:]}")
        check(not desk.windows("main") and not desk.windows("Direct3D Settings"), f"{sig.name} {what}: a window is left")


def case_no_display(desk):
    run_dir = os.path.join(desk.workdir, "run")
    os.makedirs(run_dir, exist_ok=True)
    env = dict(desk.env)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    number = next(n for n in range(4242, 4300) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
    for display, wayland, named in ((None, None, "DISPLAY"), (f":{number}", None, f":{number}"),
                                    (None, "wayland-shadowmap-none", "wayland-shadowmap-none")):
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        if wayland:
            env["WAYLAND_DISPLAY"] = wayland
        start = time.time()
        try:
            result = subprocess.run([desk.program], cwd=run_dir, env=env, capture_output=True, text=True, timeout=20)
        except subprocess.TimeoutExpired:
            raise Failure(f"with DISPLAY={display} the program ran on without a display")
        lines = result.stderr.strip().splitlines()
        check(result.returncode != 0, f"with DISPLAY={display} the exit code is {result.returncode}")
        check(result.returncode > 0, f"with DISPLAY={display} the program died of signal {-result.returncode}")
        check(len(lines) == 1 and lines[0].startswith("shadowmap: cannot open display") and named in lines[0],
              f"with DISPLAY={display} stderr is {result.stderr.strip()!r}")
        check(time.time() - start < 10, "the program took its time to give up")


def case_wayland_session(desk):
    # A Wayland desktop with XWayland, even with Wayland asked for: the program runs on X, where
    # positions, fullscreen and the key map work, and takes its keys.
    desk.env.update(WAYLAND_DISPLAY="wayland-shadowmap-none", XDG_SESSION_TYPE="wayland", QT_QPA_PLATFORM="wayland")
    window = started(desk)
    camera_keys_work(desk, window, "in a Wayland session")
    desk.activate(window)
    desk.key("Escape")
    code = desk.wait_exit()
    check(code == 0, f"exit code {code}")


def log_tail(path, lines=3):
    try:
        with open(path, errors="replace") as f:
            return " | ".join(line.strip() for line in f.read().splitlines()[-lines:])
    except OSError:
        return "(no log)"


def start_weston(desk, timeout=60):
    """Makes weston with XWayland the desktop: its output a window on the case's X server, whose
    keys reach weston's seat; desk.env names weston's Wayland socket and XWayland's display.
    Raises Skipped where weston or XWayland cannot run on this machine."""
    # Not weston's headless backend: it has no seat, so no X window ever gets the keyboard focus,
    # and XWayland (22.1) crashes on XTEST pointer motion without one.
    for tool in ("weston", "Xwayland"):
        if not shutil.which(tool):
            raise Skipped(f"{tool} is not installed (scripts/setup test installs it)")
    runtime = os.path.join(desk.workdir, "wayland-runtime")
    os.mkdir(runtime, 0o700)
    log = os.path.join(desk.workdir, "weston.log")
    errors = os.path.join(desk.workdir, "weston.err")
    socket = f"wayland-shadowmap-{os.getpid()}"
    host = dict(desk.env)
    for name in ("WAYLAND_DISPLAY", "WAYLAND_SOCKET"):
        host.pop(name, None)
    host["XDG_RUNTIME_DIR"] = runtime
    with open(errors, "wb") as err:
        weston = subprocess.Popen(["weston", "--backend=x11-backend.so", "--use-pixman", "--xwayland", "--no-config",
                                   f"--socket={socket}", f"--width={SCREEN_W}", f"--height={SCREEN_H}", f"--log={log}"],
                                  env=host, stdin=subprocess.DEVNULL, stdout=err, stderr=err)
    desk.procs.append(weston)

    def gone():
        return Skipped(f"weston with XWayland cannot run here (exit {weston.returncode}): {log_tail(log)} {log_tail(errors)}")
    deadline = time.time() + timeout
    display = None
    while display is None:
        try:
            with open(log, errors="replace") as f:
                found = re.search(r"xserver listening on display (:\d+)", f.read())
            display = found and found.group(1)
        except FileNotFoundError:
            pass
        if display is None:
            if weston.poll() is not None:
                raise gone()
            if time.time() > deadline:
                raise Skipped(f"weston opened no X display for XWayland within {timeout} s: {log_tail(log)}")
            time.sleep(0.1)
    desk.env.update(DISPLAY=display, WAYLAND_DISPLAY=socket, XDG_RUNTIME_DIR=runtime, XDG_SESSION_TYPE="wayland")
    # weston starts XWayland when the first X client connects.
    while desk.run("xdpyinfo", check_rc=False) == "":
        if weston.poll() is not None:
            raise gone()
        if time.time() > deadline:
            raise Skipped(f"XWayland did not answer on {display} within {timeout} s: {log_tail(log)} {log_tail(errors)}")
        time.sleep(0.2)
    while True:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "^Weston Compositor$"], env=host,
                               capture_output=True, text=True, timeout=60).stdout.split()
        if found:
            break
        if weston.poll() is not None:
            raise gone()
        check(time.time() < deadline, f"weston's output window did not appear within {timeout} s")
        time.sleep(0.2)
    desk.host_env, desk.host_window, desk.capture_windows = host, found[0], True


def case_weston_xwayland_session(desk):
    # A real Wayland desktop: weston with XWayland, both WAYLAND_DISPLAY and DISPLAY set. The
    # program takes X, its picture is composed on weston's output, and keys pressed on that output
    # reach it through weston's seat.
    start_weston(desk)
    desk.start()
    window = desk.find_window("main", 60)
    desk.activate(window)
    desk.wait_for(lambda: desk.screenshot(window).count(is_yellow, step=2) > 40, 60,
                  "the overlay text never appeared")
    desk.menu_height(window)
    keeps_drawing(desk, window, "under weston")

    def on_output():
        raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=desk.host_env,
                             capture_output=True, timeout=60).stdout
        return len(raw) == SCREEN_W * SCREEN_H * 3 and Picture(SCREEN_W, SCREEN_H, raw).count(is_yellow, step=2) > 40
    desk.wait_for(on_output, 30, "the window's picture is not on weston's output")

    # weston gives the keyboard to a window a moment after it is mapped or the one above it goes.
    def has_keyboard(which, what):
        desk.wait_for(lambda: desk.run("xdotool", "getwindowfocus", check_rc=False).strip() == which, 30,
                      f"weston did not give the keyboard to {what}")
    has_keyboard(window, "the program's window")
    camera_keys_work(desk, window, "under weston")
    desk.key("F2")
    try:
        dialog = desk.find_window("Direct3D Settings", 20)
    except Failure:
        raise Failure("F2 did not open the settings dialog under weston")
    has_keyboard(dialog, "the settings dialog")
    desk.key("Escape")
    desk.wait_for(lambda: not desk.windows("Direct3D Settings"), 20, "Esc did not close the dialog under weston")
    keeps_drawing(desk, window, "after the dialog under weston")
    has_keyboard(window, "the program's window after the dialog")
    desk.key("Escape")
    code = desk.wait_exit()
    check(code == 0, f"exit code {code}")


def case_fullscreen_hundred_times(desk):
    window = started(desk)
    before = desk.geometry(window)
    desk.activate(window)
    for i in range(100):
        desk.key("alt+Return")
        desk.wait_for(lambda: desk.geometry(window)[2:] == (SCREEN_W, SCREEN_H), 30,
                      lambda: f"toggle {i}: the window did not cover the screen: {desk.geometry(window)}", 0.05)
        desk.key("alt+Return")
        desk.wait_for(lambda: desk.geometry(window) == before, 30,
                      lambda: f"toggle {i}: the window came back at {desk.geometry(window)}, not {before} "
                              f"({desk.run('xprop', '-id', window, '_NET_WM_STATE', check_rc=False).strip()})", 0.05)
    time.sleep(1)
    check(desk.geometry(window) == before, f"after the last toggle the window moved to {desk.geometry(window)}")
    keeps_drawing(desk, window, "after a hundred toggles")


def case_fullscreen_in_a_smaller_mode(desk):
    # A fullscreen resolution below the screen's, chosen in the dialog, then Alt+Enter: the
    # window comes back with its frame where it was, and Alt+Enter goes to that mode again.
    window = started(desk)
    before = desk.geometry(window)
    for _ in range(2):
        desk.activate(window)
        desk.key("F2")
        dialog = desk.find_window("Direct3D Settings", 20)
        desk.activate(dialog)
        desk.key("alt+f")
        time.sleep(0.3)
        desk.key("alt+r", "Up")
        time.sleep(0.3)
        desk.key("Return")
        desk.wait_for(lambda: is_fullscreen_mode(desk.geometry(window), before), 40,
                      lambda: f"no fullscreen in the mode: {desk.geometry(window)}")
        mode = desk.geometry(window)
        check(mode[2:] != (SCREEN_W, SCREEN_H), f"the mode taken is the screen's own: {mode}")
        keeps_drawing(desk, window, f"in fullscreen at {mode[2]}x{mode[3]}")
        desk.key("alt+Return")
        desk.wait_for(lambda: desk.geometry(window) == before, 30,
                      lambda: f"Alt+Enter came back at {desk.geometry(window)}, not {before}")
        keeps_drawing(desk, window, "after fullscreen in a smaller mode")
        desk.key("alt+Return")
        desk.wait_for(lambda: desk.geometry(window) == mode, 30,
                      lambda: f"Alt+Enter went to {desk.geometry(window)}, not the mode {mode}")
        desk.key("alt+Return")
        desk.wait_for(lambda: desk.geometry(window) == before, 30,
                      lambda: f"the second Alt+Enter came back at {desk.geometry(window)}, not {before}")


def watch_drawing(desk, window, seconds, what, settle=0.5):
    """Watches the picture for `seconds`: it must never stand still for more than a second."""
    time.sleep(settle)
    last = client_picture(desk, window)
    last_change = start = time.time()
    while time.time() - start < seconds:
        time.sleep(0.2)
        pic = client_picture(desk, window)
        now = time.time()
        w, h = min(pic.w, last.w), min(pic.h, last.h)
        if pic.w != last.w or pic.h != last.h or pic.difference(last, 0, int(h * 0.3), w, int(h * 0.85)) > 10:
            last_change = now
        last = pic
        check(now - last_change <= 1.0, f"no new frame for {now - last_change:.1f} s {what}")


def session_step_resize_by_corner(desk, window, grow):
    x, y, w, h = desk.geometry(window)
    left, right, upper, bottom = desk.frame_extents(window)
    cx, cy = x + w + right - 2, y + h + bottom - 2
    sign = 1 if grow else -1
    desk.run("xdotool", "mousemove", "--sync", str(cx), str(cy))
    time.sleep(0.2)
    desk.run("xdotool", "mousedown", "1")
    for step in range(1, 9):
        desk.run("xdotool", "mousemove", "--sync", str(cx + sign * 8 * step), str(cy + sign * 5 * step))
        time.sleep(0.05)
    time.sleep(1.0)  # held still on the frame
    try:
        watch_drawing(desk, window, 1.5, "while the pointer holds the frame", settle=0)
    finally:
        desk.run("xdotool", "mouseup", "1")
    watch_drawing(desk, window, 1.5, "after a drag of the frame's corner")


def session_step_windowsize_and_move(desk, window, i):
    top = desk.menu_height(window)
    desk.run("xdotool", "windowsize", window, "500", str(375 + top))
    desk.wait_for(lambda: desk.geometry(window)[2] == 500, 20, "windowsize had no effect")
    watch_drawing(desk, window, 1.5, "after windowsize")
    desk.run("xdotool", "windowmove", window, str(60 + 40 * (i % 5)), str(60 + 30 * (i % 4)))
    watch_drawing(desk, window, 1.5, "after windowmove")


def session_step_minimise(desk, window):
    desk.run("xdotool", "windowminimize", window)
    desk.wait_for(lambda: "Iconic" in desk.run("xprop", "-id", window, "WM_STATE", check_rc=False), 20,
                  "the window was not minimised")
    time.sleep(1)
    desk.run("wmctrl", "-i", "-a", window)
    watch_drawing(desk, window, 1.5, "after the restore from minimised")


def session_step_menu_then_dialog(desk, window, by_mouse, ok):
    desk.activate(window)
    if by_mouse:
        click_in(desk, window, 20 / 500, 8 / 394)
    else:
        desk.key("alt+f")
    time.sleep(0.7)
    desk.key("Escape")
    watch_drawing(desk, window, 1.5, "after the menu was closed")
    desk.activate(window)
    desk.key("F2")
    dialog = desk.find_window("Direct3D Settings", 20)
    desk.activate(dialog)
    desk.key("Return" if ok else "Escape")
    desk.wait_for(lambda: not desk.windows("Direct3D Settings"), 20, "the dialog did not close")
    watch_drawing(desk, window, 1.5, "after the dialog's " + ("OK" if ok else "Cancel"), settle=1.5)


# The dialog's lists by their labels' access keys, and whether a list is open only for fullscreen
# (the adapter format, resolution and refresh rate are the desktop's in a window).
SETTINGS_BOXES = (("alt+a", "Display Adapter", False), ("alt+d", "Render Device", False),
                  ("alt+o", "Adapter Format", True), ("alt+r", "Resolution", True),
                  ("alt+e", "Refresh Rate", True), ("alt+b", "Back Buffer Format", False),
                  ("alt+p", "Depth/Stencil Buffer Format", False), ("alt+m", "Multisample Type", False),
                  ("alt+q", "Multisample Quality", False), ("alt+v", "Vertex Processing", False),
                  ("alt+i", "Present Interval", False))


def is_fullscreen_mode(geometry, windowed):
    x, y, w, h = geometry
    return (x, y) == (0, 0) and w <= SCREEN_W and h <= SCREEN_H and (w, h) != windowed[2:]


def session_step_every_settings_box(desk, window, i):
    # Every list of the dialog in turn, from the keyboard, changed by one entry and then OK or
    # Cancel: a list takes OK in one round and Cancel in the next, and its OKs go down and up by
    # turns, so the settings wander back instead of running to the end of the lists.
    for j, (access, name, fullscreen) in enumerate(SETTINGS_BOXES):
        ok = (i + j) % 2 == 0
        move = "Down" if ((i - j % 2) // 2) % 2 == 0 else "Up"
        desk.activate(window)
        before = desk.geometry(window)
        desk.key("F2")
        dialog = desk.find_window("Direct3D Settings", 20)
        desk.activate(dialog)
        if fullscreen:
            desk.key("alt+f")
            time.sleep(0.3)
        desk.key(access, move)
        time.sleep(0.3)
        desk.key("Return" if ok else "Escape")
        what = f"{name} {move} and {'OK' if ok else 'Cancel'}"
        desk.wait_for(lambda: not desk.windows("Direct3D Settings"), 20, f"the dialog did not close after {what}")
        check(desk.app.poll() is None, f"the program ended after {what} (exit code {desk.app.returncode})")
        if fullscreen and ok:
            # The screen in the chosen mode: the window at its top left, as large as the mode
            # (on this X server, which cannot change modes, the rest of the screen stays black).
            desk.wait_for(lambda: is_fullscreen_mode(desk.geometry(window), before), 40,
                          lambda: f"{what} in fullscreen did not cover the mode: {desk.geometry(window)}")
            watch_drawing(desk, window, 1.5, f"in fullscreen after {what}", settle=1.0)
            desk.key("alt+Return")
            desk.wait_for(lambda: desk.geometry(window) == before, 30,
                          lambda: f"Alt+Enter after {what} came back at {desk.geometry(window)}, not {before}")
        watch_drawing(desk, window, 1.5, f"after {what}", settle=1.0)


def session_step_fullscreen(desk, window):
    desk.activate(window)
    before = desk.geometry(window)
    desk.key("alt+Return")
    # In the fullscreen mode the dialog last took, which need not be the screen's own.
    desk.wait_for(lambda: is_fullscreen_mode(desk.geometry(window), before), 30,
                  lambda: f"Alt+Enter gave no fullscreen: {desk.geometry(window)}")
    watch_drawing(desk, window, 1.5, "in fullscreen", settle=1.0)
    desk.key("alt+Return")
    desk.wait_for(lambda: desk.geometry(window) == before, 30,
                  lambda: f"Alt+Enter came back at {desk.geometry(window)}, not {before}")
    watch_drawing(desk, window, 1.5, "after fullscreen", settle=1.0)


def session_step_layout(desk, window, i):
    desk.run("setxkbmap", "-layout", "us", "-variant", "dvorak" if i % 2 == 0 else "")
    desk.activate(window)
    desk.hold("x" if i % 2 == 0 else "z", 0.6)
    watch_drawing(desk, window, 1.5, "after a layout change")
    check(desk.app.poll() is None, "the program ended after a layout change")


def case_session(desk, seconds=180):
    # An ordinary session, step after step, for the given time: the program must draw all along
    # whenever its window is in view and nothing holds it, and leave cleanly at the end.
    window = started(desk)
    start = time.time()
    i = 0
    steps = 0
    while time.time() - start < seconds:
        for step in (lambda: session_step_resize_by_corner(desk, window, grow=i % 2 == 0),
                     lambda: session_step_windowsize_and_move(desk, window, i),
                     lambda: session_step_minimise(desk, window),
                     lambda: session_step_menu_then_dialog(desk, window, by_mouse=False, ok=i % 2 == 1),
                     lambda: session_step_menu_then_dialog(desk, window, by_mouse=True, ok=i % 2 == 0),
                     lambda: session_step_every_settings_box(desk, window, i),
                     lambda: session_step_fullscreen(desk, window),
                     lambda: session_step_layout(desk, window, i)):
            check(desk.app.poll() is None, f"the program ended (exit code {desk.app.returncode})")
            step()
            steps += 1
            if time.time() - start >= seconds:
                break
        i += 1
    desk.run("setxkbmap", "-layout", "us")
    desk.activate(window)
    desk.key("Escape")
    code = desk.wait_exit(30)
    check(code == 0, f"exit code {code} after {steps} steps")
    print(f"session: {steps} steps in {time.time() - start:.0f} s")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def run_case(args, case, kind):
    """Runs one case on a fresh desktop; on failure, says why and keeps a picture of the whole
    screen at that moment for the report. Returns the exit status."""
    with Desktop(os.path.abspath(args.program), os.path.abspath(args.media)) as desk:
        try:
            case(desk)
        except Skipped as skipped:
            print(f"skipped {args.case}: {skipped}")
            return SKIPPED
        except Failure as failure:
            print(f"FAILED {args.case}: {failure}")
            shot = os.path.join(os.environ.get("DESKTOP_TEST_ARTIFACTS", tempfile.gettempdir()),
                                f"shadowmap-{kind}-{args.case}.png")
            subprocess.run(["import", "-window", "root", shot], env=desk.host_env or desk.env,
                           capture_output=True, timeout=60)
            print(f"screenshot: {shot}")
            return 1
    print(f"passed {args.case}")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--media", required=True)
    parser.add_argument("--seconds", type=int, help="how long the session case runs")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    extra = () if args.seconds is None else (args.seconds,)
    return run_case(args, lambda desk: CASES[args.case](desk, *extra), "desktop")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(1))
    sys.exit(main())
