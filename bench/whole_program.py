"""Measures heatloom against the floor and the peers and writes the report.

Called by scripts/bench, which installs, builds and generates the tables:
  whole_program.py --heatloom BIN --floor BIN --source TEXT --work DIR --out FILE
                   [--quick] [--runs N] -- ROWS COLS PATH [ROWS COLS PATH ...]
Per table, every command runs side by side in one hyperfine call, so that the
ratios of medians hold even on a busy machine; peak memory comes from
/usr/bin/time -v, one run per heatloom configuration.
"""
import argparse
import datetime
import json
import os
import platform
import re
import shlex
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEER_SKIP_SECONDS = 30  # a peer slower than this on a large table is skipped
LARGE_VALUES = 10_000_000  # tables where that skip is allowed
LABEL_VALUES_MAX = 2_000_000  # labels need 8:8 cells: 16 x the pixels; only up to here
MIB = 1024 * 1024
SWEEP_TABLE = (100000, 200)  # the table of the threads sweep and the two-core run
SWEEP_THREADS = (2, 4, 8, 15)  # with "heatloom 1 thread" beside them
TWO_CORES = "heatloom 2 cores (taskset -c 0,1)"


class Command:
    """One measured command: argv with extra environment, writing out_path."""

    def __init__(self, name, argv, out_path, env=None, stdout_png=True, peer=False):
        self.name = name
        self.argv = argv
        self.out_path = out_path
        self.env = env or {}
        self.stdout_png = stdout_png  # the PNG goes to standard output
        self.peer = peer

    def shell(self):
        words = [f"{k}={shlex.quote(v)}" for k, v in self.env.items()]
        words += [shlex.quote(a) for a in self.argv]
        if self.stdout_png:
            words += [">", shlex.quote(self.out_path)]
        return " ".join(words)


def fail(message):
    sys.stderr.write(f"bench: {message}\n")
    sys.exit(1)


def run_text(argv):
    try:
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False)
    except OSError:
        return ""
    return (done.stdout + done.stderr).strip()


def png_size(path):
    """Width and height from the PNG's header, or None when it is no PNG."""
    try:
        with open(path, "rb") as f:
            head = f.read(24)
    except OSError:
        return None
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def table_name(rows, cols):
    return f"{rows:,} x {cols:,}"


def commands_for(table, tools, outdir):
    rows, cols, path = table["rows"], table["cols"], table["path"]
    values = rows * cols
    hl = tools["heatloom"]

    def heatloom(name, args, env=None):
        slug = re.sub(r"[^A-Za-z0-9]+", "-", name).strip("-")
        return Command(name, [hl, "-data", path] + args, os.path.join(outdir, slug + ".png"), env)

    cmds = [
        heatloom("heatloom", []),
        heatloom("heatloom 1 thread", [], {"HEATLOOM_THREADS": "1"}),
        Command("floor", [tools["floor"], path], os.path.join(outdir, "floor.png")),
    ]
    gp_out = os.path.join(outdir, "gnuplot.png")
    gp_vars = f"table='{path}'; out='{gp_out}'; width={2 * cols}; height={2 * rows}"
    cmds.append(
        Command("gnuplot", ["gnuplot", "-e", gp_vars, os.path.join(HERE, "peers", "heatmap.gp")], gp_out,
                stdout_png=False, peer=True))
    mpl_out = os.path.join(outdir, "matplotlib.png")
    # Older OpenBLAS builds need these on some processors; they only slow a
    # current numpy, so the peer runs without them.
    cmds.append(
        Command("matplotlib", ["env", "-u", "OPENBLAS_CORETYPE", "-u", "OPENBLAS_L2_SIZE", sys.executable,
                               os.path.join(HERE, "peers", "imsave.py"), path, mpl_out], mpl_out, stdout_png=False,
                peer=True))
    cmds.append(heatloom("heatloom -trim 5", ["-trim", "5"]))
    if (rows, cols) == SWEEP_TABLE:
        # The threads sweep, side by side with the floor; the process may use
        # every core, and heatloom caps its threads at the affinity mask.
        for n in SWEEP_THREADS:
            cmds.append(heatloom(f"heatloom {n} threads", [], {"HEATLOOM_THREADS": str(n)}))
        # A two-core machine: the process confined to two cores.
        cmds.append(Command(TWO_CORES, ["taskset", "-c", "0,1", hl, "-data", path],
                            os.path.join(outdir, "two-cores.png"), {"HEATLOOM_THREADS": "2"}))
    if values <= LABEL_VALUES_MAX:
        cmds.append(heatloom("heatloom -size 8:8", ["-size", "8:8"]))
        cmds.append(heatloom("heatloom -r -c -s -size 8:8", ["-r", "-c", "-s", "-size", "8:8"]))
    if (rows, cols) == (2000, 50):
        cmds.append(heatloom("heatloom -size 4:4", ["-size", "4:4"]))
        cmds.append(heatloom("heatloom -e -size 4:4", ["-e", "-size", "4:4"]))
    if (rows, cols) == (400, 400):
        cmds.append(heatloom("heatloom -size 10:10", ["-size", "10:10"]))
        cmds.append(heatloom("heatloom -e -size 10:10", ["-e", "-size", "10:10"]))
    # The gzip-compressed table (scripts/bench writes it beside the plain one),
    # read by heatloom itself and decompressed by zcat into a pipe.
    gz = path + ".gz"
    if (rows, cols) == (100000, 200) and os.path.exists(gz):
        cmds.append(Command("heatloom .gz", [hl, "-data", gz], os.path.join(outdir, "heatloom-gz.png")))
        cmds.append(Command("zcat .gz | heatloom -data -",
                            ["sh", "-c", f"zcat {shlex.quote(gz)} | {shlex.quote(hl)} -data -"],
                            os.path.join(outdir, "zcat-heatloom.png")))
    return cmds


def probe(cmd, large):
    """Runs the command once; checks that it wrote a PNG. Returns (seconds,
    skip note or None)."""
    if os.path.exists(cmd.out_path):
        os.remove(cmd.out_path)
    env = dict(os.environ, **cmd.env)
    limit = 4 * PEER_SKIP_SECONDS if cmd.peer and large else None
    start = time.monotonic()
    try:
        with open(cmd.out_path if cmd.stdout_png else os.devnull, "wb") as out:
            done = subprocess.run(cmd.argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE, env=env,
                                  timeout=limit, check=False)
    except subprocess.TimeoutExpired:
        return limit, f"{cmd.name} took over {limit} s in a trial run: skipped"
    seconds = time.monotonic() - start
    if done.returncode != 0 or png_size(cmd.out_path) is None:
        fail(f"{cmd.shell()} failed (status {done.returncode}): {done.stderr.decode(errors='replace')[-500:]}")
    if cmd.peer and large and seconds > PEER_SKIP_SECONDS:
        return seconds, f"{cmd.name} took {seconds:.0f} s in a trial run (over {PEER_SKIP_SECONDS} s): skipped"
    return seconds, None


def time_v(cmd):
    """One run under /usr/bin/time -v: peak resident set size in bytes, wall,
    user and system seconds, page faults and context switches."""
    env = dict(os.environ, **cmd.env)
    with open(cmd.out_path if cmd.stdout_png else os.devnull, "wb") as out:
        done = subprocess.run(["/usr/bin/time", "-v"] + cmd.argv, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.PIPE, env=env, check=False)
    text = done.stderr.decode(errors="replace")

    def number(pattern):
        found = re.search(pattern + r": ([\d.:]+)", text)
        return found.group(1) if found else None

    rss = number(r"Maximum resident set size \(kbytes\)")
    wall = number(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\)")
    if done.returncode != 0 or rss is None or wall is None:
        fail(f"/usr/bin/time -v {cmd.shell()} failed: {text[-500:]}")
    seconds = 0.0
    for part in wall.split(":"):
        seconds = seconds * 60 + float(part)
    return {"rss": int(rss) * 1024, "wall": seconds, "user": float(number(r"User time \(seconds\)") or 0),
            "sys": float(number(r"System time \(seconds\)") or 0),
            "minor": int(number(r"Minor \(reclaiming a frame\) page faults") or 0),
            "major": int(number(r"Major \(requiring I/O\) page faults") or 0),
            "switches": int(number(r"Involuntary context switches") or 0)}


def peak_rss(cmd):
    """Maximum resident set size in bytes, from /usr/bin/time -v."""
    return time_v(cmd)["rss"]


def hyperfine_times(kept, runs, warmup, json_path, log_path):
    """Runs the commands side by side in one hyperfine call; medians and the rest by name."""
    hyperfine = ["hyperfine", "--style", "basic", "--warmup", str(warmup), "--runs", str(runs), "--export-json",
                 json_path]
    for cmd in kept:
        hyperfine += ["-n", cmd.name, cmd.shell()]
    with open(log_path, "w") as log:
        if subprocess.run(hyperfine, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT).returncode:
            fail(f"hyperfine failed; see {log_path}")
    with open(json_path) as f:
        results = json.load(f)["results"]
    times = {}
    for cmd, result in zip(kept, results):
        times[cmd.name] = {"median": result["median"], "mean": result["mean"], "stddev": result.get("stddev") or 0.0,
                           "min": result["min"], "max": result["max"], "runs": len(result["times"]),
                           "cpu": (result.get("user") or 0.0) + (result.get("system") or 0.0)}
    return times


def runs_for(values, args):
    if args.runs:
        return max(2, args.runs)
    if args.quick:
        return 2
    if values <= 200_000:
        return 20
    if values <= 2_000_000:
        return 10
    return 5


def measure_table(table, tools, args):
    rows, cols = table["rows"], table["cols"]
    values = rows * cols
    tag = f"{rows}x{cols}"
    outdir = os.path.join(args.work, "out", tag)
    os.makedirs(outdir, exist_ok=True)
    large = values >= LARGE_VALUES
    cmds = commands_for(table, tools, outdir)
    notes = []
    kept = []
    for cmd in cmds:
        seconds, note = probe(cmd, large)
        print(f"  trial {cmd.name}: {seconds:.2f} s", flush=True)
        if note:
            notes.append(note)
        else:
            kept.append(cmd)
    same_bytes = open(cmds[0].out_path, "rb").read() == open(cmds[1].out_path, "rb").read()

    runs = runs_for(values, args)
    print(f"  hyperfine, {runs} runs of {len(kept)} commands", flush=True)
    times = hyperfine_times(kept, runs, 0 if args.quick else 1, os.path.join(args.work, f"hyperfine-{tag}.json"),
                            os.path.join(args.work, f"hyperfine-{tag}.log"))

    memory = []
    for cmd in cmds:
        if not cmd.name.startswith("heatloom"):
            continue
        rss = peak_rss(cmd)
        width, height = png_size(cmd.out_path)
        bound = memory_bound(rows, values, width, height)
        memory.append({"name": cmd.name, "rss": rss, "width": width, "height": height, "bound": bound})
    return {"rows": rows, "cols": cols, "values": values, "bytes": table["bytes"], "missing": table["missing"],
            "runs": runs, "times": times, "memory": memory, "notes": notes, "same_bytes": same_bytes,
            "commands": {c.name: c.shell() for c in cmds}}


def memory_bound(rows, values, width, height):
    """The README's bound on peak memory: 8 bytes a value, 64 a row of the table
    (its record, its pointers and a name of up to 16 characters), 1 a pixel and
    40 a row of pixels, plus 15 % and 32 MiB."""
    return 1.15 * (8 * values + 64 * rows + width * height + 40 * height) + 32 * MIB


def measure_huge(rows, cols, path, ref_path, tools, args):
    """The table of a billion values at -size 1:1, the same with -numr 1 (reading
    and the value range, one row drawn), and 20,000 x 100 at -size 1:1 for the
    time per value."""
    hl = tools["heatloom"]
    outdir = os.path.join(args.work, "out", f"{rows}x{cols}")
    os.makedirs(outdir, exist_ok=True)
    full = Command("heatloom -size 1:1", [hl, "-data", path, "-size", "1:1"], os.path.join(outdir, "size-1-1.png"))
    read = Command("heatloom -size 1:1 -numr 1", [hl, "-data", path, "-size", "1:1", "-numr", "1"],
                   os.path.join(outdir, "numr-1.png"))
    ref = Command("20,000 x 100: heatloom -size 1:1", [hl, "-data", ref_path, "-size", "1:1"],
                  os.path.join(outdir, "ref-20000x100.png"))
    for cmd in (full, read, ref):
        seconds, _ = probe(cmd, False)
        print(f"  trial {cmd.name}: {seconds:.2f} s", flush=True)
    width, height = png_size(full.out_path)
    png_bytes = os.path.getsize(full.out_path)
    runs = max(2, args.huge_runs)
    print(f"  hyperfine, {runs} runs of 2 commands", flush=True)
    times = hyperfine_times([full, read], runs, 0, os.path.join(args.work, "hyperfine-huge.json"),
                            os.path.join(args.work, "hyperfine-huge.log"))
    times.update(hyperfine_times([ref], 20, 1, os.path.join(args.work, "hyperfine-huge-ref.json"),
                                 os.path.join(args.work, "hyperfine-huge-ref.log")))
    print("  /usr/bin/time -v", flush=True)
    verbose = {full.name: time_v(full), read.name: time_v(read)}
    for cmd in (full, read, ref):
        if os.path.exists(cmd.out_path):
            os.remove(cmd.out_path)  # a gigapixel PNG is not worth keeping
    values = rows * cols
    return {"rows": rows, "cols": cols, "values": values, "bytes": os.path.getsize(path), "width": width,
            "height": height, "png_bytes": png_bytes, "runs": runs, "times": times, "verbose": verbose,
            "bound": memory_bound(rows, values, width, height), "full": full.name, "read": read.name,
            "ref": ref.name, "commands": {c.name: c.shell() for c in (full, read, ref)}}


def count_missing(path):
    """Fraction of empty fields among the values (the generator's 1 %)."""
    empty = fields = 0
    with open(path, "rb") as f:
        next(f)
        for line in f:
            parts = line.rstrip(b"\r\n").split(b"\t")[1:]
            fields += len(parts)
            empty += sum(1 for p in parts if not p)
            if fields > 2_000_000:
                break
    return empty / fields if fields else 0.0


def machine():
    cpu = "unknown"
    for line in run_text(["lscpu"]).splitlines():
        if line.startswith("Model name:"):
            cpu = line.split(":", 1)[1].strip()
    mem = 0
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                mem = int(line.split()[1]) * 1024
    return {"cpu": cpu, "cores": len(os.sched_getaffinity(0)), "online": os.cpu_count(), "memory": mem,
            "kernel": platform.release(), "load": os.getloadavg()}


def first_line(text):
    return text.splitlines()[0] if text else "not found"


def versions(tools):
    usage = run_text([tools["heatloom"]])
    found = re.search(r"Version: (\S+)", usage)

    def pkgconfig(name):
        return run_text(["pkg-config", "--modversion", name]) or "not found"

    def python_version(module):
        return run_text([sys.executable, "-c", f"import {module}; print({module}.__version__)"]) or "not found"

    return [
        ("heatloom", (found.group(1) if found else "unknown") + f" ({tools['source']})"),
        ("g++", first_line(run_text(["g++", "--version"]))),
        ("zlib", pkgconfig("zlib")),
        ("libpng", pkgconfig("libpng")),
        ("libgd", pkgconfig("gdlib")),
        ("gnuplot", first_line(run_text(["gnuplot", "--version"]))),
        ("Python", platform.python_version()),
        ("matplotlib", python_version("matplotlib")),
        ("pandas", python_version("pandas")),
        ("numpy", python_version("numpy")),
        ("hyperfine", first_line(run_text(["hyperfine", "--version"]))),
    ]


def seconds_text(s):
    if s >= 10:
        return f"{s:.1f} s"
    if s >= 1:
        return f"{s:.2f} s"
    return f"{s * 1000:.1f} ms"


def cell_text(text):
    """A table cell: a pipe in a command would end the cell."""
    return text.replace("|", "\\|")


def median(result, name):
    entry = result["times"].get(name)
    return entry["median"] if entry else None


def find(results, rows, cols):
    for r in results:
        if (r["rows"], r["cols"]) == (rows, cols):
            return r
    return None


def targets(results, huge=None, huge_skip=None):
    """(target, measured, status) rows; status is met, missed or not measured."""
    out = []

    def check(label, value, limit, at_least, text):
        if value is None:
            out.append((label, "not measured", "not measured"))
            return
        ok = value >= limit if at_least else value <= limit
        out.append((label, text, "met" if ok else "**missed**"))

    def ratio(result, a, b):
        if result is None:
            return None
        x, y = median(result, a), median(result, b)
        return x / y if x and y else None

    big = find(results, 100000, 200)
    wide = find(results, 10000, 1000)
    small = find(results, 2000, 50)
    square = find(results, 400, 400)
    mid = find(results, 20000, 100)
    t = median(big, "heatloom") if big else None
    check("100,000 x 200: heatloom <= 0.45 s on every core", t, 0.45, False, seconds_text(t) if t else "")
    r = ratio(big, "heatloom", "floor")
    check("100,000 x 200: heatloom <= 0.10 x the floor", r, 0.10, False, f"{r:.3f} x" if r else "")
    r = ratio(big, "matplotlib", "heatloom")
    check("100,000 x 200: heatloom >= 35 x faster than matplotlib", r, 35, True, f"{r:.1f} x" if r else "")
    r = ratio(big, TWO_CORES, "floor")
    check("100,000 x 200: two cores (taskset -c 0,1, HEATLOOM_THREADS=2) <= 0.55 x the floor", r, 0.55, False,
          f"{r:.2f} x" if r else "")
    r = ratio(wide, "matplotlib", "heatloom")
    check("10,000 x 1,000: heatloom >= 15 x faster than matplotlib", r, 15, True, f"{r:.1f} x" if r else "")
    r = ratio(small, "gnuplot", "heatloom")
    check("2,000 x 50: heatloom >= 8 x faster than gnuplot", r, 8, True, f"{r:.1f} x" if r else "")
    for result in results:
        r = ratio(result, "heatloom 1 thread", "floor")
        check(f"{table_name(result['rows'], result['cols'])}: one thread <= 1.0 x the floor", r, 1.0, False,
              f"{r:.2f} x" if r else "")
    r = ratio(small, "heatloom -e -size 4:4", "heatloom -size 4:4")
    check("2,000 x 50: -e -size 4:4 <= 1.25 x -size 4:4", r, 1.25, False, f"{r:.2f} x" if r else "")
    r = ratio(square, "heatloom -e -size 10:10", "heatloom -size 10:10")
    check("400 x 400: -e -size 10:10 <= 1.25 x -size 10:10", r, 1.25, False, f"{r:.2f} x" if r else "")
    r = ratio(big, "heatloom .gz", "zcat .gz | heatloom -data -")
    check("100,000 x 200: heatloom -data TABLE.gz <= 0.6 x zcat TABLE.gz | heatloom -data -", r, 0.6, False,
          f"{r:.2f} x" if r else "")
    for result in results:
        r = ratio(result, "heatloom -trim 5", "heatloom")
        check(f"{table_name(result['rows'], result['cols'])}: -trim 5 <= 1.1 x default", r, 1.1, False,
              f"{r:.2f} x" if r else "")
    entries = [(res, m) for res in results for m in res["memory"]]
    if entries:
        worst_res, worst = max(entries, key=lambda e: e[1]["rss"] / e[1]["bound"])
        over = sum(1 for _, m in entries if m["rss"] > m["bound"])
        text = (f"{len(entries) - over} of {len(entries)} within; highest {worst['rss'] / worst['bound']:.2f} x the "
                f"bound ({worst['name']}, {table_name(worst_res['rows'], worst_res['cols'])})")
        out.append(("peak memory <= 1.15 x (8 x values + 64 x rows + pixels + 40 x pixel rows) + 32 MiB, every configuration", text,
                    "met" if over == 0 else "**missed**"))
    else:
        out.append(("peak memory bound", "not measured", "not measured"))
    if big and mid and median(big, "heatloom") and median(mid, "heatloom"):
        per_big = median(big, "heatloom") / big["values"]
        per_mid = median(mid, "heatloom") / mid["values"]
        r = per_big / per_mid
        check("time per value at 100,000 x 200 <= 1.25 x that at 20,000 x 100", r, 1.25, False,
              f"{r:.2f} x ({per_big * 1e9:.1f} vs {per_mid * 1e9:.1f} ns per value)")
    else:
        check("time per value at 100,000 x 200 <= 1.25 x that at 20,000 x 100", None, 1.25, False, "")
    huge_label = "999,999 x 1,000 at -size 1:1 (`BENCH_HUGE=1`)"
    if huge:
        t = huge["times"][huge["full"]]["median"]
        check(f"{huge_label}: <= 8 s on every core", t, 8.0, False, seconds_text(t))
        rss = max(v["rss"] for v in huge["verbose"].values())
        r = rss / huge["bound"]
        check(f"{huge_label}: peak memory <= 1.15 x (8 x values + 64 x rows + pixels + 40 x pixel rows) + 32 MiB", r, 1.0, False,
              f"{rss / MIB:,.0f} MiB, {r:.2f} x the bound ({huge['bound'] / MIB:,.0f} MiB)")
    else:
        out.append((f"{huge_label}: <= 8 s on every core, peak memory within the bound",
                    huge_skip or "not run (set BENCH_HUGE=1)", "not measured"))
    return out


def report(results, huge, info, vers, args, started):
    lines = []
    add = lines.append
    m = info
    add("# Whole-program benchmark results")
    add("")
    add(f"Written by `./scripts/bench` on {started:%Y-%m-%d %H:%M} UTC. heatloom: {args.source}.")
    if args.quick:
        add("")
        add("**Quick run** (`BENCH_QUICK=1`): two runs per command, no warm-up; for trying the script, not for "
            "figures.")
    add("")
    add("## Machine")
    add("")
    add(f"- CPU: {m['cpu']}; {m['cores']} cores in the affinity mask ({m['online']} online)")
    add(f"- Memory: {m['memory'] / 2**30:.1f} GiB; Linux {m['kernel']}")
    add(f"- Load average when the run started: {m['load'][0]:.1f}, when it ended: {os.getloadavg()[0]:.1f} "
        "(shared machine: read ratios, not seconds)")
    add("")
    add("## Versions")
    add("")
    add("| tool | version |")
    add("|---|---|")
    for name, version in vers:
        add(f"| {name} | {version} |")
    add("")
    add("## Targets")
    add("")
    add("Ratios of medians from the same hyperfine run (the time per value compares two runs).")
    add("")
    add("| target | measured | |")
    add("|---|---|---|")
    for label, measured, status in targets(results, huge, args.huge_skip):
        add(f"| {cell_text(label)} | {measured} | {status} |")
    add("")
    add("## Summary (medians)")
    add("")
    add("| table | heatloom | 1 thread | floor | gnuplot | matplotlib | heatloom / floor | 1 thread / floor "
        "| matplotlib / heatloom | gnuplot / heatloom | ns per value |")
    add("|---|---|---|---|---|---|---|---|---|---|---|")
    for r in results:
        hl, one, fl = median(r, "heatloom"), median(r, "heatloom 1 thread"), median(r, "floor")
        gp, mpl = median(r, "gnuplot"), median(r, "matplotlib")

        def cell(x):
            return seconds_text(x) if x else "skipped"

        def rat(a, b):
            return f"{a / b:.2f}" if a and b else "-"

        add(f"| {table_name(r['rows'], r['cols'])} | {cell(hl)} | {cell(one)} | {cell(fl)} | {cell(gp)} | "
            f"{cell(mpl)} | {rat(hl, fl)} | {rat(one, fl)} | {rat(mpl, hl)} | {rat(gp, hl)} | "
            f"{hl / r['values'] * 1e9:.1f} |")
    add("")
    add("## Times per table")
    for r in results:
        add("")
        add(f"### {table_name(r['rows'], r['cols'])} ({r['values']:,} values, {r['bytes'] / MIB:.1f} MiB, "
            f"{r['missing'] * 100:.2f} % missing; {r['runs']} runs)")
        add("")
        add("| command | median | mean ± σ | min | / heatloom | / floor | CPU (user + system, mean) | CPU / wall |")
        add("|---|---|---|---|---|---|---|---|")
        base, fl = median(r, "heatloom"), median(r, "floor")
        for name, t in r["times"].items():
            add(f"| {cell_text(name)} | {seconds_text(t['median'])} | {seconds_text(t['mean'])} ± "
                f"{seconds_text(t['stddev'])} "
                f"| {seconds_text(t['min'])} | {t['median'] / base:.2f} | {t['median'] / fl:.2f} | "
                f"{seconds_text(t['cpu'])} | {t['cpu'] / t['mean']:.1f} |")
        for note in r["notes"]:
            add("")
            add(f"- {note}.")
        add("")
        add("- Same PNG bytes with all cores and with one thread: " + ("yes." if r["same_bytes"] else "**no**."))
    sweep = find(results, *SWEEP_TABLE)
    if sweep and median(sweep, "heatloom 1 thread") and median(sweep, "floor"):
        one, fl = median(sweep, "heatloom 1 thread"), median(sweep, "floor")
        add("")
        add(f"## Threads ({table_name(*SWEEP_TABLE)}, side by side with the floor)")
        add("")
        add(f"`HEATLOOM_THREADS` from 1 to 15 with every core in the affinity mask, in the hyperfine run of the "
            f"table above ({sweep['runs']} runs each); a thread count above the cores the process may use is cut "
            "to them. The two-core run confines the process with `taskset -c 0,1` (the machine's other work may "
            "run on those cores too).")
        add("")
        add("| configuration | median | min | / floor | speed-up over 1 thread | per thread | CPU (mean) | "
            "CPU / wall |")
        add("|---|---|---|---|---|---|---|---|")
        rows = [("1 thread", "heatloom 1 thread", 1)] + [(f"{n} threads", f"heatloom {n} threads", n)
                                                          for n in SWEEP_THREADS]
        rows += [(f"default (every core: {info['cores']})", "heatloom", info["cores"]),
                 ("2 cores: `taskset -c 0,1`, `HEATLOOM_THREADS=2`", TWO_CORES, 2)]
        for label, name, n in rows:
            t = sweep["times"].get(name)
            if not t:
                continue
            add(f"| {label} | {seconds_text(t['median'])} | {seconds_text(t['min'])} | {t['median'] / fl:.3f} | "
                f"{one / t['median']:.2f} x | {one / t['median'] / n:.2f} | {seconds_text(t['cpu'])} | "
                f"{t['cpu'] / t['mean']:.1f} |")
    if huge:
        full, read = huge["times"][huge["full"]], huge["times"][huge["read"]]
        ref = huge["times"][huge["ref"]]
        add("")
        add("## A billion values (`BENCH_HUGE=1`)")
        add("")
        add(f"{table_name(huge['rows'], huge['cols'])} ({huge['values']:,} values, {huge['bytes'] / 2**30:.2f} GiB "
            f"of text, `bench_gen_table {huge['rows']} {huge['cols']} 7`) at `-size 1:1`: a {huge['width']:,} x "
            f"{huge['height']:,} picture, {huge['png_bytes'] / MIB:,.0f} MiB of PNG. Every core; {huge['runs']} runs "
            "each after a trial run (the table is in the page cache when memory allows). `-numr 1` reads the "
            "whole table and takes its value range but draws and deflates one row: reading alone.")
        add("")
        add("| command | median | min | wall (time -v) | user | system | peak memory | minor faults | "
            "involuntary switches |")
        add("|---|---|---|---|---|---|---|---|---|")
        for name in (huge["full"], huge["read"]):
            t, v = huge["times"][name], huge["verbose"][name]
            add(f"| `{name}` | {seconds_text(t['median'])} | {seconds_text(t['min'])} | {seconds_text(v['wall'])} | "
                f"{v['user']:.1f} s | {v['sys']:.1f} s | {v['rss'] / MIB:,.0f} MiB | {v['minor']:,} | "
                f"{v['switches']:,} |")
        add(f"| `{huge['ref']}` ({ref['runs']} runs) | {seconds_text(ref['median'])} | {seconds_text(ref['min'])} "
            "| | | | | | |")
        per_huge = full["median"] / huge["values"]
        per_ref = ref["median"] / 2_000_000
        add("")
        add(f"- Memory bound: 1.15 x (8 bytes x {huge['values']:,} values + 64 x {huge['rows']:,} rows + "
            f"{huge['width'] * huge['height']:,} pixels + 40 x {huge['height']:,} pixel rows) + 32 MiB = {huge['bound'] / MIB:,.0f} MiB; peak "
            f"{max(v['rss'] for v in huge['verbose'].values()) / huge['bound']:.2f} x the bound.")
        add(f"- Time per value: {per_huge * 1e9:.2f} ns against {per_ref * 1e9:.2f} ns at 20,000 x 100 "
            f"(`-size 1:1`): {per_huge / per_ref:.2f} x.")
        add(f"- Reading and the value range (`-numr 1`): {read['median'] / full['median'] * 100:.0f} % of the "
            f"whole run; drawing, deflating and writing the rest.")
    elif args.huge_skip:
        add("")
        add("## A billion values (`BENCH_HUGE=1`)")
        add("")
        add(f"Not run: {args.huge_skip}.")
    add("")
    add("## Peak memory (`/usr/bin/time -v`, maximum resident set size)")
    add("")
    add("Bound: 1.15 x (8 bytes x values + 64 x rows + pixels + 40 x pixel rows) + 32 MiB, the pixels being the "
        "image's width x height and the pixel rows its height.")
    add("")
    add("| table | configuration | image | peak | bound | peak / bound |")
    add("|---|---|---|---|---|---|")
    for r in results:
        for mem in r["memory"]:
            ok = "" if mem["rss"] <= mem["bound"] else " **over**"
            add(f"| {table_name(r['rows'], r['cols'])} | {mem['name']} | {mem['width']} x {mem['height']} | "
                f"{mem['rss'] / MIB:.1f} MiB | {mem['bound'] / MIB:.1f} MiB | {mem['rss'] / mem['bound']:.2f}{ok} |")
    add("")
    add("## What runs")
    add("")
    add("- **heatloom**: `heatloom -data TABLE > out.png`, default options (2 x 2 cells, 64 colours), all cores; "
        "**1 thread** the same with `HEATLOOM_THREADS=1`.")
    add("- **floor** (`bench/floor.cpp`): one core; reads the table in 1 MiB blocks, converts with `std::from_chars`, "
        "maps to 64 colours between the minimum and maximum and deflates 2 x 2 cells, one byte per pixel, with zlib "
        "level 6 into a palette PNG. The least work such a picture needs.")
    add("- **gnuplot** (`bench/peers/heatmap.gp`): the `png` terminal, `plot 'TABLE' matrix rowheaders columnheaders "
        "with image` on the labelled table, 64 colours, an image of the same size (2 pixels per value each way).")
    add("- **matplotlib** (`bench/peers/imsave.py`): `pandas.read_csv(sep='\\t', index_col=0)`, a 64-colour "
        "colormap, each value coloured once and repeated into 2 x 2 cells, `plt.imsave` (RGBA PNG).")
    add("- Labels (`-r -c -s`) need cells of at least 8 pixels, so they are timed at `-size 8:8` against "
        "`-size 8:8`, on the tables of up to 2,000,000 values (at 8:8 the larger ones are pictures of 0.6 and "
        "1.3 billion pixels).")
    add("- Ellipses: `-e -size 4:4` against `-size 4:4` on 2,000 x 50, `-e -size 10:10` against `-size 10:10` "
        "on 400 x 400.")
    add("- Compressed input, on 100,000 x 200: **heatloom .gz** is `heatloom -data TABLE.gz` (gzip -6), against "
        "**zcat .gz | heatloom -data -**.")
    add(f"- Threads, on {table_name(*SWEEP_TABLE)}: **heatloom N threads** is `HEATLOOM_THREADS=N heatloom -data "
        "TABLE`; **heatloom 2 cores** is `HEATLOOM_THREADS=2 taskset -c 0,1 heatloom -data TABLE`.")
    add("- `BENCH_HUGE=1`: 999,999 x 1,000 (seed 7) at `-size 1:1`, and with `-numr 1`, against 20,000 x 100 at "
        "`-size 1:1`; peak memory and page faults from `/usr/bin/time -v`.")
    add("- Tables: `bench/gen_table.cpp`, seeded (the same bytes on every machine): values with 4 significant "
        "digits whose magnitude follows a level per row and per column, 1 % empty fields, row names GENE000001, "
        "column names S0001, the corner string GENE_ID.")
    add("")
    if args.micro:
        add("## Micro-benchmarks (Google Benchmark, `BENCH_MICRO=1`)")
        for path in args.micro:
            add("")
            add(f"`{os.path.basename(path)}`:")
            add("")
            add("```")
            with open(path) as f:
                text = f.read().splitlines()
            # From the table's header on: the machine lines above it are in this report already.
            start = next((i for i, line in enumerate(text) if line.startswith("-----")), 0)
            add("\n".join(text[start:]).rstrip())
            add("```")
        add("")
    # The hand-written profile of the targets that are missed, kept beside the script.
    notes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "where-the-time-goes.md")
    if os.path.exists(notes):
        with open(notes) as f:
            add(f.read().rstrip())
        add("")
    add("## How to reproduce")
    add("")
    add("```sh")
    add("./scripts/bench                       # installs what is missing, builds build-bench/, writes this file")
    add("BENCH_QUICK=1 ./scripts/bench         # a quick trial: small tables, two runs")
    add("BENCH_REV=<commit> ./scripts/bench    # heatloom as it was at a commit")
    add("BENCH_MICRO=1 ./scripts/bench         # also the micro-benchmarks of bench/*_bench.cpp")
    add("BENCH_HUGE=1 ./scripts/bench          # also the billion values (7 GB of disk, 10 GB of memory)")
    add("```")
    add("")
    add("The tables are cached in `build-bench/tables/`; hyperfine's JSON and logs and every PNG written are in "
        "`build-bench/results/`. Close other work first: ratios from one hyperfine call are robust to a busy "
        "machine, seconds are not.")
    return "\n".join(lines) + "\n"


def sections(text):
    """The text before the first second-level heading, and (key, text) per
    section; the key is the heading up to its parenthesis (dates and sizes in
    a heading may change from run to run)."""
    parts = re.split(r"(?m)^(?=## )", text)
    head, out = parts[0], []
    for part in parts[1:]:
        title = part.split("\n", 1)[0][3:]
        out.append((title.split(" (", 1)[0].strip(), part))
    return head, out


def keep_others(new, old):
    """The new report with the sections of the old one that this script did not
    write this time (added by hand, or an earlier BENCH_HUGE run), in their
    order, before the last section (how to reproduce)."""
    head, mine = sections(new)
    keys = {key for key, _ in mine}
    _, theirs = sections(old)
    kept = [part for key, part in theirs if key not in keys]
    if not kept:
        return new
    kept = [part if part.endswith("\n\n") else part.rstrip("\n") + "\n\n" for part in kept]
    return head + "".join(part for _, part in mine[:-1]) + "".join(kept) + mine[-1][1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--heatloom", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--runs", type=int)
    parser.add_argument("--micro", action="append", default=[], help="a micro-benchmark's output")
    parser.add_argument("--huge", nargs=3, metavar=("ROWS", "COLS", "PATH"), help="the table of a billion values")
    parser.add_argument("--huge-ref", help="the 20,000 x 100 table, for the time per value")
    parser.add_argument("--huge-runs", type=int, default=3)
    parser.add_argument("--huge-skip", help="why the billion values were not run")
    parser.add_argument("tables", nargs="+")
    args = parser.parse_args()
    if args.huge and not args.huge_ref:
        fail("--huge needs --huge-ref")
    if len(args.tables) % 3:
        fail("tables come as ROWS COLS PATH")
    tables = []
    for i in range(0, len(args.tables), 3):
        rows, cols, path = int(args.tables[i]), int(args.tables[i + 1]), args.tables[i + 2]
        tables.append({"rows": rows, "cols": cols, "path": path, "bytes": os.path.getsize(path),
                       "missing": count_missing(path)})
    os.makedirs(args.work, exist_ok=True)
    tools = {"heatloom": args.heatloom, "floor": args.floor, "source": args.source}
    started = datetime.datetime.now(datetime.timezone.utc)
    info = machine()
    vers = versions(tools)
    results = []
    for table in tables:
        print(f"{table_name(table['rows'], table['cols'])}:", flush=True)
        results.append(measure_table(table, tools, args))
    huge = None
    if args.huge:
        rows, cols, path = int(args.huge[0]), int(args.huge[1]), args.huge[2]
        print(f"{table_name(rows, cols)} (BENCH_HUGE):", flush=True)
        huge = measure_huge(rows, cols, path, args.huge_ref, tools, args)
    text = report(results, huge, info, vers, args, started)
    try:
        with open(args.out) as f:
            text = keep_others(text, f.read())
    except OSError:
        pass
    with open(args.out, "w") as f:
        f.write(text)
    print(f"Wrote {args.out}")
    for label, measured, status in targets(results, huge, args.huge_skip):
        print(f"  {status.strip('*'):12} {label}: {measured}")


if __name__ == "__main__":
    main()
