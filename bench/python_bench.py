"""The Python module against matplotlib's imsave, the program on a file, and
a DataFrame written with to_csv for the program; peak memory; call overhead.

  PYTHONPATH=python HEATLOOM_LIBRARY=build/src/library/libheatloom.so.1 \
    /usr/bin/python3 bench/python_bench.py --program build/heatloom --out bench/python.md

Every measurement of a round runs one after the other, rounds repeat, and the
report gives medians and the ratios of medians of the same run (the machine is
shared: read the ratios). The table is 100,000 x 200 normal values with 4
significant digits and 1 % missing; every picture is one pixel per value
(-size 1:1, the picture imsave makes).
"""
import argparse
import ctypes
import datetime
import io
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy as np
import pandas as pd

import heatloom
from heatloom import _data
from heatloom._library import Options, Result, Table, lib

MIB = 1 << 20
NOTES = "## Where the time goes"


def make_frame(rows, columns):
    rng = np.random.default_rng(87)
    values = rng.normal(size=(rows, columns))
    values[rng.random(size=values.shape) < 0.01] = np.nan
    frame = pd.DataFrame(
        values,
        index=pd.Index(["GENE%06d" % (i + 1) for i in range(rows)], name="corner"),
        columns=["S%04d" % (j + 1) for j in range(columns)],
    )
    return frame


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def program_run(program, path, threads=None):
    env = dict(os.environ)
    env.pop("HEATLOOM_THREADS", None)
    if threads:
        env["HEATLOOM_THREADS"] = str(threads)
    with open(os.devnull, "wb") as sink:
        subprocess.run([program, "-data", path, "-size", "1:1"], stdout=sink, env=env, check=True)


def imsave(values):
    from matplotlib import pyplot

    buffer = io.BytesIO()
    pyplot.imsave(buffer, values, format="png")
    return buffer


def peak_beyond(script, setup):
    """The peak resident memory a call adds to what the process holds before
    it (VmHWM reset through /proc/self/clear_refs), in a fresh interpreter."""
    code = textwrap.dedent(
        """
        import numpy as np, pandas as pd, heatloom, sys
        sys.path.insert(0, %r)
        from python_bench import make_frame
        def status(key):
            with open("/proc/self/status") as f:
                return next(int(l.split()[1]) for l in f if l.startswith(key + ":")) * 1024
        %s
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        before = status("VmRSS")
        picture = %s
        print(status("VmHWM") - before, len(picture.png))
        """
    ) % (os.path.dirname(os.path.abspath(__file__)), setup, script)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    peak, png = done.stdout.split()
    return int(peak), int(png)


def call_overhead(repeat):
    """Per-call times on a 2 x 2 table: the whole draw(), and heatloom_draw
    alone through ctypes with every argument built beforehand."""
    values = np.array([[1.0, 2.0], [3.0, np.nan]])
    words = [b"-size", b"1:1"]
    argv = (ctypes.c_char_p * 3)(*words)
    table = Table(rows=2, columns=2, values=values.ctypes.data)
    options = Options()
    lib.heatloom_options_init(ctypes.byref(options))
    options.threads = 1

    def bare():
        result = Result()
        lib.heatloom_draw(ctypes.byref(table), 2, argv, ctypes.byref(options), ctypes.byref(result))
        lib.heatloom_result_free(ctypes.byref(result))

    def whole():
        heatloom.draw(values, "-size", "1:1", threads=1)

    def version():
        lib.heatloom_version()

    figures = {}
    for name, call in (("draw", whole), ("bare", bare), ("version", version)):
        for _ in range(repeat // 10):
            call()
        start = time.perf_counter()
        for _ in range(repeat):
            call()
        figures[name] = (time.perf_counter() - start) / repeat
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--columns", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--csv-rounds", type=int, default=3)
    parser.add_argument("--work", default=None)
    args = parser.parse_args()

    frame = make_frame(args.rows, args.columns)
    work = args.work or tempfile.mkdtemp(prefix="heatloom-bench-")
    path = os.path.join(work, "table.tsv")
    frame.to_csv(path, sep="\t", float_format="%.4g", na_rep="")
    # The values the program reads from that file, so that both draw the same.
    frame = pd.read_csv(path, sep="\t", index_col=0, float_precision="round_trip")
    values = np.ascontiguousarray(frame.to_numpy(dtype=np.float64))
    assert heatloom.draw(values, "-size", "1:1").png == heatloom.draw(path, "-size", "1:1").png
    cores = len(os.sched_getaffinity(0))

    names = [
        "draw(array), every core",
        "draw(array), threads=1",
        "imsave(array)",
        "program on the file, every core",
        "program on the file, 1 thread",
        "draw(DataFrame), every core",
        "draw(array) prepare: from_array",
        "draw(DataFrame) prepare: values",
        "draw(DataFrame) prepare: names",
    ]
    times = {name: [] for name in names}
    csv_times = []
    for _ in range(args.rounds):
        times["draw(array), every core"].append(timed(lambda: heatloom.draw(values, "-size", "1:1")))
        times["draw(array), threads=1"].append(timed(lambda: heatloom.draw(values, "-size", "1:1", threads=1)))
        times["imsave(array)"].append(timed(lambda: imsave(values)))
        times["program on the file, every core"].append(timed(lambda: program_run(args.program, path)))
        times["program on the file, 1 thread"].append(timed(lambda: program_run(args.program, path, 1)))
        times["draw(DataFrame), every core"].append(timed(lambda: heatloom.draw(frame, "-size", "1:1")))
        times["draw(array) prepare: from_array"].append(timed(lambda: _data.prepare(values)))
        times["draw(DataFrame) prepare: values"].append(
            timed(lambda: np.ascontiguousarray(frame.to_numpy(dtype=np.float64)))
        )
        times["draw(DataFrame) prepare: names"].append(
            timed(lambda: heatloom._string_array(frame.index, "row names", len(frame.index)))
        )
    csv_path = os.path.join(work, "written.tsv")
    for _ in range(args.csv_rounds):
        csv_times.append(
            timed(lambda: (frame.to_csv(csv_path, sep="\t"), program_run(args.program, csv_path)))
        )
    median = {name: statistics.median(figures) for name, figures in times.items()}
    csv_median = statistics.median(csv_times)

    png_size = len(heatloom.draw(values, "-size", "1:1").png)
    pixels = args.rows * args.columns
    setup_array = "values = np.ascontiguousarray(make_frame(%d, %d).to_numpy())" % (args.rows, args.columns)
    setup_frame = "frame = make_frame(%d, %d)" % (args.rows, args.columns)
    peaks = {
        "draw(array), every core": peak_beyond('heatloom.draw(values, "-size", "1:1")', setup_array),
        "draw(array), threads=1": peak_beyond('heatloom.draw(values, "-size", "1:1", threads=1)', setup_array),
        "draw(DataFrame), every core": peak_beyond('heatloom.draw(frame, "-size", "1:1")', setup_frame),
    }
    overhead = call_overhead(2000)

    def ms(seconds):
        return "%.1f ms" % (seconds * 1e3) if seconds < 10 else "%.2f s" % seconds

    lines = [
        "# The Python module: speed and memory",
        "",
        "Written by `bench/python_bench.py` on %s UTC; %d x %d values (%s%% missing), `-size 1:1`;"
        % (datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"), args.rows, args.columns, "1"),
        "%d rounds, every command of a round one after the other; medians. %d cores in the affinity mask, "
        "load average %s at the end (a shared machine: read the ratios)."
        % (args.rounds, cores, "%.1f %.1f %.1f" % os.getloadavg()),
        "Python %s, numpy %s, pandas %s, matplotlib %s, heatloom %s."
        % (platform.python_version(), np.__version__, pd.__version__, __import__("matplotlib").__version__,
           heatloom.version()),
        "",
        "| what | median |",
        "|---|---|",
    ]
    lines += ["| %s | %s |" % (name, ms(median[name])) for name in names]
    lines.append("| to_csv + program on the written file, every core (%d rounds) | %s |" % (args.csv_rounds, ms(csv_median)))
    lines += [
        "",
        "## Targets (ratios of medians of this run)",
        "",
        "| target | measured | |",
        "|---|---|---|",
    ]

    def target(text, ratio, goal):
        lines.append("| %s | %.1f x | %s |" % (text, ratio, "met" if ratio >= goal else "**missed**"))

    target("draw(array) >= 10 x faster than imsave, every core", median["imsave(array)"] / median["draw(array), every core"], 10)
    target("draw(array, threads=1) no slower than imsave", median["imsave(array)"] / median["draw(array), threads=1"], 1)
    target(
        "draw(array) >= 1.8 x faster than the program on the file",
        median["program on the file, every core"] / median["draw(array), every core"],
        1.8,
    )
    target(
        "draw(DataFrame) >= 40 x faster than to_csv + the program",
        csv_median / median["draw(DataFrame), every core"],
        40,
    )
    lines += [
        "",
        "## Peak memory beyond the caller's data",
        "",
        "The peak resident memory a call adds to what the process held before it. The allowance is the",
        "pixels (%.1f MiB at one byte each) and the PNG (%.1f MiB) plus 64 MiB: %.1f MiB."
        % (pixels / MIB, png_size / MIB, (pixels + png_size) / MIB + 64),
        "",
        "| call | peak added | within the allowance |",
        "|---|---|---|",
    ]
    allowance = pixels + png_size + 64 * MIB
    for name, (peak, _) in peaks.items():
        lines.append("| %s | %.1f MiB | %s |" % (name, peak / MIB, "yes" if peak <= allowance else "**no**"))
    lines += [
        "",
        "## Call overhead (2 x 2 table, one thread)",
        "",
        "| call | per call |",
        "|---|---|",
        "| heatloom.draw(array) | %.1f us |" % (overhead["draw"] * 1e6),
        "| heatloom_draw through ctypes, arguments built beforehand | %.1f us |" % (overhead["bare"] * 1e6),
        "| heatloom_version through ctypes (the bare cost of a ctypes call) | %.2f us |" % (overhead["version"] * 1e6),
        "",
    ]
    # What follows the notes' heading in the old report (where the time goes,
    # read off a profile) is kept.
    notes = ""
    if os.path.exists(args.out):
        with open(args.out) as old:
            text = old.read()
        if NOTES in text:
            notes = text[text.index(NOTES) :]
    with open(args.out, "w") as out:
        out.write("\n".join(lines) + ("\n" + notes if notes else ""))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
