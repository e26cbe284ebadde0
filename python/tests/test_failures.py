"""Failures raise with the program's text and leave the process drawing;
warnings arrive through the warnings module."""
import concurrent.futures
import multiprocessing
import os
import pickle
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import heatloom
from conftest import run_program

VALUES = np.array([[1.0, 2.0, 3.0], [4.0, np.nan, 6.0]])
POSITIVE = np.array([[0.5, 2.0], [3.0, 4.0]])


@pytest.fixture
def table_file(tmp_path):
    def write(values):
        path = tmp_path / "table.txt"
        lines = ["corner\t" + "\t".join("col%d" % (c + 1) for c in range(values.shape[1]))]
        for r, row in enumerate(values):
            lines.append("row%d\t" % (r + 1) + "\t".join("" if np.isnan(v) else repr(float(v)) for v in row))
        path.write_text("\n".join(lines) + "\n")
        return str(path)

    return write


@pytest.mark.parametrize(
    "options, kind",
    [
        (("-zq",), heatloom.Kind.USAGE),
        (("-con",), heatloom.Kind.USAGE),
        (("stray",), heatloom.Kind.USAGE),
        (("-numcolors", 1), heatloom.Kind.USAGE),
        (("-range", "3:3"), heatloom.Kind.USAGE),
        (("-range", "5"), heatloom.Kind.USAGE),
        (("-size", "0:3"), heatloom.Kind.USAGE),
        (("-trim", 50.5), heatloom.Kind.USAGE),
        (("-mincolor", "nocolour"), heatloom.Kind.USAGE),
        (("-map", 16), heatloom.Kind.USAGE),
        (("-size", "1:1", "-r"), heatloom.Kind.INPUT),
        (("-dmap", "/nonexistent/map"), heatloom.Kind.INPUT),
    ],
    ids=lambda value: " ".join(map(str, value)) if isinstance(value, tuple) else value.name,
)
def test_failures_carry_the_programs_text(options, kind, table_file):
    path = table_file(VALUES)
    _, expected, status = run_program("-data", path, *options)
    assert status == 1
    for data in (VALUES, path):
        with pytest.raises(heatloom.Error) as raised:
            heatloom.draw(data, *options)
        assert str(raised.value) == expected
        assert raised.value.kind == kind


def test_data_is_refused_for_a_table_in_memory(table_file):
    _, usage, _ = run_program("-zq")
    with pytest.raises(heatloom.Error) as raised:
        heatloom.draw(VALUES, "-data", table_file(VALUES))
    assert raised.value.kind == heatloom.Kind.USAGE
    assert str(raised.value) == usage


@pytest.mark.parametrize("value", [0.0, -1.0])
def test_the_log_of_a_non_positive_value(value, table_file):
    values = POSITIVE.copy()
    values[1, 0] = value
    _, expected, status = run_program("-data", table_file(values), "-l")
    assert status == 1 and expected.startswith("FATAL: ")
    with pytest.raises(heatloom.Error) as raised:
        heatloom.draw(values, "-l")
    assert str(raised.value) == expected
    assert raised.value.kind == heatloom.Kind.INPUT


def test_a_missing_file():
    path = "/nonexistent/table.txt"
    _, expected, _ = run_program("-data", path)
    with pytest.raises(heatloom.Error) as raised:
        heatloom.draw(path)
    assert str(raised.value) == expected
    assert raised.value.kind == heatloom.Kind.INPUT
    assert raised.value.errno == 2


def test_the_process_goes_on_drawing_after_failures():
    expected = heatloom.draw(VALUES).png
    for options in (("-zq",), ("-numcolors", 0), ("-l", "-range", "1:0")):
        with pytest.raises(heatloom.Error):
            heatloom.draw(VALUES, *options)
        assert heatloom.draw(VALUES).png == expected


def test_an_unwritable_path(tmp_path):
    picture = heatloom.draw(VALUES)
    with pytest.raises(OSError):
        picture.save(tmp_path / "no" / "such" / "folder.png")
    os.chmod(tmp_path, 0o500)
    try:
        if os.access(tmp_path, os.W_OK):
            pytest.skip("this user may write to a read-only folder")
        with pytest.raises(PermissionError):
            picture.save(tmp_path / "picture.png")
    finally:
        os.chmod(tmp_path, 0o700)
    picture.save(tmp_path / "picture.png")
    assert (tmp_path / "picture.png").read_bytes() == picture.png


def run_python(script):
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True, check=False
    )
    assert done.returncode == 0, done.stderr
    return done.stdout, done.stderr


@pytest.mark.skipif(
    "HEATLOOM_UNDER_SANITIZER" in os.environ, reason="a sanitizer's runtime cannot work under a small address space"
)
def test_a_memory_limit_raises_memory_error():
    # The workers start under the limit: their thread-local data is set
    # aside with their stacks, so a thread without memory is never started
    # and the process is not ended by the loader.
    out, errors = run_python(
        """
        import resource, numpy as np, heatloom
        values = np.random.default_rng(1).random((2000, 2000))
        with open("/proc/self/status") as status:
            size = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
        _, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20), hard))
        try:
            heatloom.draw(values, "-size", "20:20", threads=8)
        except MemoryError as error:
            print(isinstance(error, heatloom.Error), error.kind.name, repr(str(error)))
        small = heatloom.draw(values[:10, :10], threads=8).png
        print(heatloom.draw(values[:10, :10], threads=1).png == small)
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
        print(heatloom.draw(values[:10, :10]).png == small)
        """
    )
    assert out == "True MEMORY 'FATAL: Memory exhausted.\\n'\nTrue\nTrue\n"
    assert errors == ""


def record(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        picture = call()
    assert all(issubclass(warning.category, heatloom.Warning) for warning in caught)
    return picture, [str(warning.message) for warning in caught]


@pytest.mark.parametrize(
    "options",
    [("-trim", 5, "-discrete"), ("-l", "-discrete"), ("-z", "-discrete"), ("-l", "-z", "-discrete", "-trim", 1)],
    ids=lambda options: " ".join(map(str, options)),
)
def test_warnings_carry_the_programs_text(options, table_file):
    path = table_file(POSITIVE)
    png, expected, status = run_program("-data", path, *options)
    assert status == 0 and expected.count("Warning") >= 1
    for data in (POSITIVE, path):
        picture, texts = record(lambda: heatloom.draw(data, *options))
        assert picture.png == png
        assert "".join(texts) == expected
        assert len(texts) == expected.count("Warning")


def test_a_zero_variance_row_warns(table_file):
    values = np.array([[1.0, 1.0, 1.0], [1.0, 2.0, 3.0]])
    png, expected, status = run_program("-data", table_file(values), "-z")
    assert status == 0 and expected
    picture, texts = record(lambda: heatloom.draw(values, "-z"))
    assert picture.png == png
    assert "".join(texts) == expected


def test_reports_of_verbose(table_file):
    path = table_file(VALUES)
    png, expected, _ = run_program("-data", path, "-verbose", 3)
    picture, texts = record(lambda: heatloom.draw(path, "-verbose", 3))
    assert picture.png == png
    assert "".join(texts) == expected
    picture, texts = record(lambda: heatloom.draw(VALUES, "-verbose", 3))
    assert picture.png == png and texts


def test_warnings_as_errors():
    with warnings.catch_warnings():
        warnings.simplefilter("error", heatloom.Warning)
        with pytest.raises(heatloom.Warning):
            heatloom.draw(POSITIVE, "-l", "-discrete")


def test_nothing_is_written_to_standard_error(table_file):
    out, errors = run_python(
        """
        import warnings, numpy as np, heatloom
        warnings.simplefilter("ignore")
        values = np.array([[0.5, 2.0], [3.0, 4.0]])
        for options in (("-l", "-discrete"), ("-zq",), ("-numcolors", 1), ("-verbose", 5)):
            try:
                heatloom.draw(values, *options)
                heatloom.draw(%r, *options)
            except heatloom.Error:
                pass
        print("done")
        """
        % table_file(POSITIVE)
    )
    assert out == "done\n"
    assert errors == ""


@pytest.mark.parametrize(
    "error",
    [
        heatloom.Error(heatloom.Kind.USAGE, "Usage: heatloom [options]\n", 0),
        heatloom.Error(heatloom.Kind.INPUT, "FATAL: Cannot open table.txt\n", 2),
        heatloom.OutOfMemory(heatloom.Kind.MEMORY, "FATAL: Memory exhausted.\n", 12),
        heatloom.Error(9, "a kind this module does not know", 0),
    ],
    ids=["usage", "input", "memory", "unknown-kind"],
)
def test_errors_survive_pickling(error):
    error.detail = "set by a caller"
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        loaded = pickle.loads(pickle.dumps(error, protocol))
        assert type(loaded) is type(error)
        assert (loaded.kind, loaded.text, loaded.errno) == (error.kind, error.text, error.errno)
        assert type(loaded.kind) is type(error.kind) and str(loaded) == str(error)
        assert loaded.args == error.args and loaded.detail == "set by a caller"
    assert isinstance(pickle.loads(pickle.dumps(error)), MemoryError) == isinstance(error, MemoryError)


@pytest.fixture(params=["fork", "spawn"])
def processes(request):
    return multiprocessing.get_context(request.param)


# A worker's failure is pickled back to the parent: an error that could not be
# loaded broke a ProcessPoolExecutor, and left a Pool's get() waiting forever.
def test_errors_come_back_from_a_process_pool_executor(processes):
    _, expected, _ = run_program("-numcolors", "1")
    with concurrent.futures.ProcessPoolExecutor(max_workers=1, mp_context=processes) as pool:
        failed = pool.submit(heatloom.draw, VALUES, "-numcolors", 1)
        with pytest.raises(heatloom.Error) as raised:
            failed.result(timeout=60)
        assert (raised.value.kind, str(raised.value)) == (heatloom.Kind.USAGE, expected)
        assert pool.submit(heatloom.draw, VALUES).result(timeout=60).png == heatloom.draw(VALUES).png


def test_errors_come_back_from_a_pool(processes):
    _, expected, _ = run_program("-numcolors", "1")
    with processes.Pool(1) as pool:
        pending = pool.starmap_async(heatloom.draw, [(VALUES,), (VALUES, "-numcolors", 1)])
        with pytest.raises(heatloom.Error) as raised:
            pending.get(timeout=60)
        assert (raised.value.kind, str(raised.value)) == (heatloom.Kind.USAGE, expected)
        assert pool.apply_async(heatloom.draw, (VALUES,)).get(timeout=60).png == heatloom.draw(VALUES).png
