"""The module under its callers' habits: interrupts, signals while a pipe is
read, a limit on the address space, a path with -data among the words."""
import ctypes
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import heatloom
from conftest import SOURCE_DIR, run_program

TABLE = os.path.join(SOURCE_DIR, "examples", "volcano_87x61.txt")
UNDER_SANITIZER = bool(os.environ.get("HEATLOOM_UNDER_SANITIZER"))


def _large():
    return np.random.default_rng(5).standard_normal((2500, 2500))


LONG_WORDS = ("-size", "3:3", "-z", "-trim", "1", "-s")


def test_an_interrupt_stops_a_long_drawing_soon():
    values = _large()
    start = time.monotonic()
    heatloom.draw(values, *LONG_WORDS, threads=1)
    whole = time.monotonic() - start

    fired = []

    def interrupt(signum, frame):
        fired.append(time.monotonic())
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, whole / 5)
        with pytest.raises(KeyboardInterrupt):
            heatloom.draw(values, *LONG_WORDS, threads=1)
        stopped = time.monotonic()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert fired, "the drawing ended before the interrupt"
    # The interrupt is raised at once, and the drawing's thread has stopped
    # by then: the next drawing runs alone and gives the whole picture.
    assert stopped - fired[0] < whole / 2
    assert heatloom.draw([[1, 2]], "-size", "4:4").width > 0
    assert not any(t.name == "heatloom.draw" and t.is_alive() for t in threading.enumerate())


def test_an_interrupt_during_a_read_that_waits_is_raised_all_the_same():
    read_end, write_end = os.pipe()
    previous = signal.signal(signal.SIGALRM, lambda signum, frame: (_ for _ in ()).throw(KeyboardInterrupt()))
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        start = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            heatloom.draw("/dev/fd/%d" % read_end)
        waited = time.monotonic() - start
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        os.close(write_end)
    # The pipe gave nothing, so the drawing could not stop; the interrupt
    # came once its time to stop was up. At the end of the pipe it stops.
    assert waited < 60
    for _ in range(200):
        if not any(t.name == "heatloom.draw" and t.is_alive() for t in threading.enumerate()):
            break
        time.sleep(0.05)
    else:
        pytest.fail("the drawing did not stop at the end of its pipe")
    os.close(read_end)


def test_the_result_is_freed_whatever_python_raises(monkeypatch):
    from heatloom import _library

    freed = []
    real_free = _library.lib.heatloom_result_free
    monkeypatch.setattr(_library.lib, "heatloom_result_free", lambda result: (freed.append(1), real_free(result)))

    calls = 0

    def interrupted_copy(*args):
        raise KeyboardInterrupt

    # Drawn where it is called, and (a larger picture) on a thread of its own.
    for data in ([[1.0, 2.0], [3.0, 4.0]], _large()[:200]):
        monkeypatch.setattr(ctypes, "string_at", interrupted_copy)
        with pytest.raises(KeyboardInterrupt):
            heatloom.draw(data, "-size", "4:4")
        calls += 1
        monkeypatch.undo()
        monkeypatch.setattr(_library.lib, "heatloom_result_free", lambda result: (freed.append(1), real_free(result)))
    assert len(freed) == calls


def test_a_path_refuses_data_among_the_words():
    with pytest.raises(heatloom.Error) as refused:
        heatloom.draw(TABLE, "-data", os.path.join(SOURCE_DIR, "examples", "ramp_1x64.txt"))
    with pytest.raises(heatloom.Error) as in_memory:
        heatloom.draw([[1, 2]], "-data", TABLE)
    assert refused.value.kind == heatloom.Kind.USAGE
    assert str(refused.value) == str(in_memory.value)
    assert str(refused.value).startswith("Version: ")
    # The path itself still draws what the program draws from it.
    png, _, status = run_program("-data", TABLE, "-size", "5:5", "-s")
    assert status == 0 and heatloom.draw(TABLE, "-size", "5:5", "-s").png == png


def _feed_slowly(descriptor, data, pieces=200):
    with os.fdopen(descriptor, "wb") as pipe:
        step = max(1, len(data) // pieces)
        for at in range(0, len(data), step):
            pipe.write(data[at : at + step])
            pipe.flush()
            time.sleep(0.0005)


@pytest.mark.parametrize("threads", [1, 8])
def test_signals_while_a_pipe_is_read(threads):
    with open(TABLE, "rb") as file:
        data = file.read()
    expected = heatloom.draw(TABLE, "-size", "8:8", "-r", "-c", threads=threads).png
    handled = []
    # Python's handlers are installed without SA_RESTART: each signal
    # interrupts whatever read is blocked.
    previous = signal.signal(signal.SIGALRM, lambda signum, frame: handled.append(signum))
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
        for _ in range(3):
            read_end, write_end = os.pipe()
            feeder = threading.Thread(target=_feed_slowly, args=(write_end, data))
            feeder.start()
            try:
                picture = heatloom.draw("/dev/fd/%d" % read_end, "-size", "8:8", "-r", "-c", threads=threads)
            finally:
                feeder.join()
                os.close(read_end)
            assert picture.png == expected
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert len(handled) > 10


SWEEP_CHILD = r"""
import resource, sys
import numpy as np
import heatloom
values = np.random.default_rng(1).standard_normal((1500, 1500))
with open("/proc/self/statm") as statm:
    held = int(statm.read().split()[0]) * resource.getpagesize()
limit = held + (int(sys.argv[1]) << 20)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
threads = None if sys.argv[2] == "all" else int(sys.argv[2])
try:
    heatloom.draw(values, "-z", "-trim", "1", threads=threads)
    print("drawn")
except MemoryError:
    print("out of memory")
"""


@pytest.mark.skipif(UNDER_SANITIZER, reason="a sanitizer's shadow memory needs more address space than any limit")
@pytest.mark.parametrize("threads", ["1", "4", "all"])
def test_more_address_space_never_fails_where_less_drew(threads):
    outcomes = []
    for headroom in range(16, 657, 32):
        done = subprocess.run(
            [sys.executable, "-c", SWEEP_CHILD, str(headroom), threads], capture_output=True, text=True, check=False
        )
        outcome = done.stdout.strip() or done.stderr.strip()[-200:]
        assert outcome in ("drawn", "out of memory"), outcome
        outcomes.append((headroom, outcome))
    first = next(index for index, (_, outcome) in enumerate(outcomes) if outcome == "drawn")
    assert all(outcome == "drawn" for _, outcome in outcomes[first:]), outcomes
