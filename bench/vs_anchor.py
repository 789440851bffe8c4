#!/usr/bin/env python3
"""REF and HAL against the outside yardstick, interleaved.

The yardstick is an independent OpenGL program that draws the same frame on Mesa's llvmpipe
(llvmpipe-shadow under ../shared/anchors next to the repository, when present). Each round runs,
one process after the other and in an order that alternates from round to round, the yardstick,
frame_bench --device ref and frame_bench --device hal, at every size and thread count, and
prints per configuration the median frame time of each program over the rounds, the ratios the
targets are stated in, CPU time per frame and the load average.

    bench/vs_anchor.py [--rounds 5] [--sizes 500x375,1920x1080] [--threads 1,all]
                       [--frames 100] [--warmup 20] [--build build/release] [--log DIR] [--window]

--window runs frame_bench in a real window on the X server of $DISPLAY (Qt on xcb) instead of
Qt's offscreen platform, so that present shows the frame in a window (on HAL without the
read-back into the runtime); the yardstick still reads its frame back. Run it under xvfb-run
with a screen larger than the largest size and -noreset (a server that resets when its last
client leaves refuses the next program now and then).
"""
import argparse
import os
import re
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def find_anchor():
    """The yardstick's folder, or None; the places looked at."""
    places = []
    if os.environ.get("ANCHOR_DIR"):
        places.append(os.environ["ANCHOR_DIR"])
    for up in ("..", os.path.join("..", "..")):
        places.append(os.path.normpath(os.path.join(ROOT, up, "shared", "anchors", "llvmpipe-shadow")))
    for p in places:
        if os.path.isfile(os.path.join(p, "build.sh")):
            return p, places
    return None, places


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def run(cmd, env, log):
    before = load()
    out = subprocess.run(cmd, env=env, cwd=os.path.join(ROOT, "media"), stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True).stdout
    if log:
        with open(log, "w") as f:
            f.write(" ".join(cmd) + "\n" + out + f"load {before:.1f} -> {load():.1f}\n")
    return out, before


def anchor_ms(text):
    m = re.search(r"median_ms=([\d.]+)", text)
    return float(m.group(1)) if m else None


def bench_ms(text):
    m = re.search(r"^frame\s+\|\s+([\d.]+)", text, re.M)
    return float(m.group(1)) if m else None


def bench_cpu(text):
    m = re.search(r"^cpu per frame\s+\w+ ([\d.]+) ms", text, re.M)
    return float(m.group(1)) if m else None


def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(v, digits=2):
    return "-" if v is None else f"{v:.{digits}f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--sizes", default="500x375,1920x1080")
    ap.add_argument("--threads", default="1,all")
    ap.add_argument("--frames", type=int, default=100)
    ap.add_argument("--warmup", type=int, default=20)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--log", default="", help="folder for each run's output")
    ap.add_argument("--window", action="store_true", help="frame_bench in a window on $DISPLAY")
    a = ap.parse_args()

    frame_bench = os.path.join(a.build, "bench", "frame_bench")
    if not os.access(frame_bench, os.X_OK):
        sys.exit(f"vs_anchor: {frame_bench} not found; build the release preset first")
    anchor_dir, places = find_anchor()
    anchor = None
    if anchor_dir:
        out_dir = os.path.join(ROOT, "build", "llvmpipe-shadow")
        anchor = os.path.join(out_dir, "shadowbench")
        if not os.access(anchor, os.X_OK):
            subprocess.run(["sh", os.path.join(anchor_dir, "build.sh")], check=True,
                           env=dict(os.environ, OUT=out_dir))
        print(f"anchor: {anchor_dir}")
    else:
        print("anchor: not present (looked in " + ", ".join(places) + "); REF and HAL only")
    if a.log:
        os.makedirs(a.log, exist_ok=True)
    if a.window and not os.environ.get("DISPLAY"):
        sys.exit("vs_anchor: --window needs an X server ($DISPLAY); run it under xvfb-run")
    print("frame_bench " + ("in a window on " + os.environ["DISPLAY"] if a.window else "on Qt's offscreen platform"))

    cores = os.cpu_count() or 1
    sizes = a.sizes.split(",")
    threads = a.threads.split(",")
    results = {}  # (size, thr, program) -> list of (ms, cpu)
    loads = []
    for rnd in range(a.rounds):
        for size in sizes:
            for thr in threads:
                lp = "1" if thr == "1" else str(cores if thr == "all" else int(thr))
                env = dict(os.environ, LP_NUM_THREADS=lp, EGL_PLATFORM=os.environ.get("EGL_PLATFORM", "surfaceless"))
                programs = []
                if anchor:
                    programs.append(("anchor", [anchor, "--size", size, "--warmup", str(a.warmup), "--frames", str(a.frames)]))
                for dev in ("ref", "hal"):
                    programs.append((dev, [frame_bench, "--device", dev, "--threads", thr, "--size", size,
                                           "--warmup", str(a.warmup), "--frames", str(a.frames)]))
                if rnd % 2:
                    programs.reverse()
                for name, cmd in programs:
                    log = os.path.join(a.log, f"{name}_{size}_t{thr}_r{rnd + 1}.txt") if a.log else ""
                    run_env = dict(env, QT_QPA_PLATFORM="xcb") if a.window and name != "anchor" else env
                    text, before = run(cmd, run_env, log)
                    loads.append(before)
                    ms = anchor_ms(text) if name == "anchor" else bench_ms(text)
                    cpu = None if name == "anchor" else bench_cpu(text)
                    results.setdefault((size, thr, name), []).append((ms, cpu))
                    print(f"round {rnd + 1} {size} threads {thr} {name}: {fmt(ms)} ms"
                          + (f", cpu {fmt(cpu)} ms" if cpu is not None else "") + f"  (load {before:.1f})", flush=True)

    print(f"\nmedians of {a.rounds} interleaved rounds, {a.frames} frames after {a.warmup} of warm-up; "
          f"load average {min(loads):.1f} to {max(loads):.1f} (median {statistics.median(loads):.1f})")
    print("| size | threads | anchor ms | REF ms | HAL ms | REF fps / anchor fps | HAL ms / anchor ms | REF cpu ms | HAL cpu ms |")
    print("|---|---|---|---|---|---|---|---|---|")
    for size in sizes:
        for thr in threads:
            get = lambda n, i: [r[i] for r in results.get((size, thr, n), [])]
            am, rm, hm = med(get("anchor", 0)), med(get("ref", 0)), med(get("hal", 0))
            # Ratios per round, then their median: both programs of a round saw the same machine.
            pr = [x / y for x, y in zip(get("anchor", 0), get("ref", 0)) if x and y]
            ph = [y / x for x, y in zip(get("anchor", 0), get("hal", 0)) if x and y]
            print(f"| {size} | {thr} | {fmt(am)} | {fmt(rm)} | {fmt(hm)} | {fmt(med(pr))} | {fmt(med(ph))} | "
                  f"{fmt(med(get('ref', 1)))} | {fmt(med(get('hal', 1)))} |")
        if "1" in threads:
            one = med([r[0] for r in results.get((size, "1", "ref"), [])])
            for thr in threads:
                if thr == "1":
                    continue
                cpu = med([r[1] for r in results.get((size, thr, "ref"), [])])
                if one and cpu:
                    print(f"{size}: REF cpu per frame on {thr} threads / REF frame on one thread = {cpu / one:.2f}")


if __name__ == "__main__":
    main()
