"""What the module's tests share: the program to compare with, the tables, a
reader that parses a table file as the program does."""
import glob
import os
import re
import subprocess

import numpy as np
import pytest

SOURCE_DIR = os.environ.get("HEATLOOM_SOURCE_DIR") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
)
BINARY = os.environ.get("HEATLOOM_BIN") or os.path.join(SOURCE_DIR, "build", "heatloom")
# Tests start interpreters in other folders: the module's path must hold there.
if os.environ.get("PYTHONPATH"):
    os.environ["PYTHONPATH"] = os.pathsep.join(
        os.path.abspath(entry) for entry in os.environ["PYTHONPATH"].split(os.pathsep) if entry
    )

# Every table of examples/ and tests/fixtures/data (not the row descriptions
# or the gallery's list of commands).
TABLES = sorted(
    path
    for pattern in ("examples/*.txt", "tests/fixtures/data/*.txt")
    for path in glob.glob(os.path.join(SOURCE_DIR, pattern))
    if os.path.basename(path) not in ("gallery.txt", "harman74_groups.txt")
)

_NUMBER = re.compile(rb"\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?")


def run_program(*words, threads=None, stdin=None):
    """The program's standard output, standard error (text) and status."""
    env = dict(os.environ)
    env.pop("HEATLOOM_THREADS", None)
    if threads is not None:
        env["HEATLOOM_THREADS"] = str(threads)
    done = subprocess.run(
        ["heatloom", *[str(word) for word in words]],
        executable=BINARY,
        input=stdin,
        capture_output=True,
        env=env,
        check=False,
    )
    return done.stdout, done.stderr.decode("utf-8", "surrogateescape"), done.returncode


def _field_value(field, last):
    if field in (b"", b" ", b"-", b"NA") or (last and field.endswith((b" ", b"-"))):
        return np.nan
    match = _NUMBER.match(field)
    if not match:
        raise ValueError("not a number: %r" % field)
    return float(match.group(0))


def read_table(path):
    """(values, row names, column names, corner) as the program reads the file:
    comment lines before the header, runs of tabs in the header as one
    separator, missing-value markers, the leading number of a field, the data
    ending at the first empty line."""
    with open(path, "rb") as file:
        lines = file.read().replace(b"\r", b"").split(b"\n")
    at = 0
    while lines[at].lstrip(b" ").startswith(b"#"):
        at += 1
    header = [field for field in lines[at].split(b"\t") if field]
    corner, columns = header[0], header[1:]
    rows, values = [], []
    for line in lines[at + 1 :]:
        if not line:
            break
        name, _, rest = line.partition(b"\t")
        fields = rest.split(b"\t")
        rows.append(name)
        row = [_field_value(field, index == len(fields) - 1) for index, field in enumerate(fields[: len(columns)])]
        assert len(row) == len(columns), "%s: short row %r" % (path, name)
        values.append(row)
    decode = lambda texts: [text.decode("utf-8", "surrogateescape") for text in texts]  # noqa: E731
    return (
        np.array(values, dtype=np.float64).reshape(len(rows), len(columns)),
        decode(rows),
        decode(columns),
        corner.decode("utf-8", "surrogateescape"),
    )


@pytest.fixture(scope="session")
def tables():
    return {os.path.basename(path): (path, read_table(path)) for path in TABLES}
