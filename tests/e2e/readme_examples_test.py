#!/usr/bin/env python3
"""The README's example commands, run as a user would: each shell block of
the quick start, the pipelines section and the workflow section, line by
line in a scratch folder that holds the example tables under the names the
commands use, with heatloom on PATH (and as build/heatloom). A command that
draws must exit with 0, say nothing on standard error and write pictures
that are byte for byte what heatloom draws from the plain table with the
command's options; heatloom without -data must print the usage text.

Usage: readme_examples_test.py SOURCE_DIR HEATLOOM_BINARY
"""
import gzip
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.abspath(sys.argv[1])
BINARY = os.path.abspath(sys.argv[2])
EXAMPLES = os.path.join(SOURCE, "examples")
SECTIONS = ("Quick start", "In pipelines and over many tables", "A workflow over many tables")
# The tables of the pipeline examples: table.tsv, table.tsv.gz (another
# table, so that a mix-up shows) and a folder of them.
TABLES = {
    "table.tsv": "volcano_87x61.txt",
    "tables/volcano.tsv": "volcano_87x61.txt",
    "tables/harman74.tsv": "harman74_correlation_24x24.txt",
    "tables/ramp.tsv": "ramp_1x64.txt",
}
GZIPPED = {"table.tsv.gz": "harman74_correlation_24x24.txt"}
failures = []


def shell_blocks(readme):
    """(section, [command lines]) for each ```sh block of the sections."""
    blocks = []
    section = None
    lines = readme.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("## "):
            section = line[3:]
        elif line == "```sh" and section and section.startswith(SECTIONS):
            block = []
            i += 1
            while lines[i] != "```":
                block.append(lines[i])
                i += 1
            blocks.append((section, block))
        i += 1
    return blocks


def without_comment(line):
    """The command less a trailing comment: a # after a blank, outside quotes."""
    quote = None
    for i, ch in enumerate(line):
        if quote:
            if ch == quote:
                quote = None
        elif ch in "'\"":
            quote = ch
        elif ch == "#" and (i == 0 or line[i - 1].isspace()):
            return line[:i].rstrip()
    return line.rstrip()


def prepare(scratch):
    os.makedirs(os.path.join(scratch, "tables"))
    os.makedirs(os.path.join(scratch, "build"))
    os.makedirs(os.path.join(scratch, "bin"))
    os.symlink(BINARY, os.path.join(scratch, "build", "heatloom"))
    os.symlink(BINARY, os.path.join(scratch, "bin", "heatloom"))
    os.symlink(EXAMPLES, os.path.join(scratch, "examples"))
    for name, example in TABLES.items():
        shutil.copy(os.path.join(EXAMPLES, example), os.path.join(scratch, name))
    for name, example in GZIPPED.items():
        with open(os.path.join(EXAMPLES, example), "rb") as plain, gzip.open(os.path.join(scratch, name), "wb") as packed:
            packed.write(plain.read())
    with open(os.path.join(scratch, "my-options.yaml"), "w") as options:
        options.write('options: ["-size", "2:2"]\n')


def pictures(scratch):
    found = []
    for folder, _, files in os.walk(scratch):
        if os.path.relpath(folder, scratch).split(os.sep)[0] in ("examples", ".snakemake"):
            continue
        found += [os.path.join(folder, f) for f in files if f.endswith(".png")]
    return sorted(found)


def plain_text(path):
    with open(path, "rb") as f:
        data = f.read()
    return gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data


def drawn_directly(table, options):
    run = subprocess.run([BINARY, "-data", "-"] + options, input=plain_text(table), capture_output=True)
    return run.stdout if run.returncode == 0 else None


def table_of(command, picture, scratch):
    """The table a picture of the command comes from: the file after -data,
    the file piped in for "-data -", or, for a placeholder ({}, "$1"), the
    picture's namesake beside it."""
    data = re.search(r"heatloom -data (\S+)", command).group(1)
    if data == "-":
        for word in shlex.split(command.split("|")[0]):
            if os.path.isfile(os.path.join(scratch, word)):
                return os.path.join(scratch, word)
        return None
    if os.path.isfile(os.path.join(scratch, data)):
        return os.path.join(scratch, data)
    stem = picture[: -len(".png")]
    namesakes = [
        os.path.join(os.path.dirname(stem), f)
        for f in os.listdir(os.path.dirname(stem))
        if f.startswith(os.path.basename(stem) + ".") and not f.endswith(".png")
    ]
    return namesakes[0] if len(namesakes) == 1 else None


def options_of(command):
    """heatloom's options after -data and its value, up to the redirection."""
    rest = re.search(r"heatloom -data \S+ ?(.*)", command).group(1)
    rest = re.split(r"""\s*(?:'>'|>|\||;|"|')""", rest)[0]
    return shlex.split(rest)


def check(section, command, scratch, run):
    where = f"{section}: {command}"
    if "heatloom" not in command:
        if run.returncode != 0:
            failures.append(f"{where}: exit status {run.returncode}")
        return
    if "snakemake" in command:
        if run.returncode != 0:
            failures.append(f"{where}: exit status {run.returncode}\n{run.stderr.decode()}")
        elif "--dry-run" not in command:
            drawn = [os.path.relpath(p, scratch) for p in pictures(scratch)]
            expected = sorted("pictures/" + os.path.basename(t).split(".")[0] + ".png" for t in TABLES if t.startswith("tables/"))
            if drawn != expected:
                failures.append(f"{where}: drew {drawn}, not {expected}")
        return
    if "-data" not in command:
        if run.returncode != 1 or not run.stderr.startswith(b"Version: "):
            failures.append(f"{where}: no usage text with exit status 1")
        return
    if run.returncode != 0 or run.stderr:
        failures.append(f"{where}: exit status {run.returncode}, standard error {run.stderr.decode()!r}")
        return
    drawn = pictures(scratch)
    if not drawn:
        failures.append(f"{where}: no picture")
    for picture in drawn:
        table = table_of(command, picture, scratch)
        if table is None:
            failures.append(f"{where}: which table gives {os.path.relpath(picture, scratch)}?")
            continue
        with open(picture, "rb") as f:
            if f.read() != drawn_directly(table, options_of(command)):
                failures.append(f"{where}: {os.path.relpath(picture, scratch)} is not what heatloom draws from "
                                f"{os.path.relpath(table, scratch)} with {options_of(command)}")


def main():
    with open(os.path.join(SOURCE, "README.md")) as f:
        blocks = shell_blocks(f.read())
    found = {section.split(",")[0] for section, _ in blocks}
    for wanted in SECTIONS:
        if not any(s.startswith(wanted) for s in found):
            failures.append(f"README.md has no shell block in a section \"{wanted}\"")
    commands = 0
    for section, block in blocks:
        # A block's commands run in order in one folder: a later one may use
        # what an earlier one wrote.
        scratch = tempfile.mkdtemp()
        try:
            prepare(scratch)
            env = dict(os.environ, PATH=os.path.join(scratch, "bin") + os.pathsep + os.environ["PATH"], HOME=scratch)
            for line in block:
                command = without_comment(line)
                if not command or command.startswith("cmake "):
                    continue  # building is what gave the binary under test
                if "--profile" in command:
                    command += " --dry-run"  # there is no cluster here
                for picture in pictures(scratch):
                    os.remove(picture)
                shutil.rmtree(os.path.join(scratch, "pictures"), ignore_errors=True)
                run = subprocess.run(["sh", "-c", command], cwd=scratch, env=env, capture_output=True,
                                     stdin=subprocess.DEVNULL, timeout=300)
                commands += 1
                check(section, command, scratch, run)
        finally:
            shutil.rmtree(scratch)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        print(f"{len(failures)} README example checks failed")
        return 1
    print(f"README examples: {commands} commands ran as documented")
    return 0


if __name__ == "__main__":
    sys.exit(main())
