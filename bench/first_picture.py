#!/usr/bin/env python3
"""The real program's start-up from outside: exec to the first scene picture in its window.

Starts its own Xvfb (with -noreset, so the server never resets between runs), with no window
manager, with openbox, or one after the other, and runs build/release/bench/first_picture in it
(which starts the program, reads the window back from the screen and prints the medians). Any
argument it does not know goes to first_picture, e.g.

    bench/first_picture.py                                # both devices, 7 runs each, no WM then openbox
    bench/first_picture.py --wm openbox --runs 11 --device hal
    bench/first_picture.py --program /path/to/other/shadowmap   # another build, for A/B
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def start_x(env):
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-noreset", "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd, "rb") as pipe:
        number = pipe.readline().strip()
    if not number:
        xvfb.kill()
        sys.exit("first_picture.py: Xvfb did not start")
    env["DISPLAY"] = ":" + number.decode()
    return xvfb


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--wm", choices=["none", "openbox", "both"], default="both")
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "release", "bench", "first_picture"))
    parser.add_argument("--runs", default="7")
    args, rest = parser.parse_known_args()
    if not os.access(args.tool, os.X_OK):
        sys.exit(f"first_picture.py: {args.tool} is missing (build the release preset with -DSHADOWMAP_BENCH=ON)")

    # The program runs in its media folder: its path must not depend on the working folder.
    for i, a in enumerate(rest[:-1]):
        if a in ("--program", "--media"):
            rest[i + 1] = os.path.abspath(rest[i + 1])
    status = 0
    for wm in (["none", "openbox"] if args.wm == "both" else [args.wm]):
        workdir = tempfile.mkdtemp(prefix="shadowmap-first-picture-")
        env = dict(os.environ)
        env.pop("QT_QPA_PLATFORM", None)
        env["XDG_RUNTIME_DIR"] = workdir
        env["SHADOWMAP_REGISTRY_DIR"] = os.path.join(workdir, "registry")
        procs = [start_x(env)]
        try:
            if wm == "openbox":
                procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL))
            time.sleep(0.5)
            print(f"== window manager: {wm} (DISPLAY {env['DISPLAY']})", flush=True)
            status |= subprocess.call([args.tool, "--runs", args.runs, *rest], env=env)
        finally:
            for p in reversed(procs):
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
            shutil.rmtree(workdir, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
