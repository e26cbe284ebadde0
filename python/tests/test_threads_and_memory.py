"""Two threads draw side by side, the GIL released; memory holds steady."""
import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import heatloom

RNG = np.random.default_rng(20)
TABLES = [RNG.normal(size=(300, 120)), RNG.integers(0, 9, size=(50, 400)).astype(float)]
OPTIONS = [("-size", "2:2", "-s", "-z"), ("-size", "3:1", "-discrete", "-s")]


def test_two_threads_give_their_sequential_bytes():
    expected = [heatloom.draw(table, *options).png for table, options in zip(TABLES, OPTIONS)]
    drawn = [[], []]
    start = threading.Barrier(2)

    def work(index):
        start.wait()
        for _ in range(5):
            drawn[index].append(heatloom.draw(TABLES[index], *OPTIONS[index], threads=2).png)

    threads = [threading.Thread(target=work, args=(index,)) for index in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert drawn == [[expected[0]] * 5, [expected[1]] * 5]


def test_the_gil_is_released_while_drawing(tmp_path):
    # The drawing thread reads its table from a pipe that only this thread
    # fills: were the GIL held during the call, neither could go on.
    table = tmp_path / "table.txt"
    table.write_text("corner\ta\tb\nr1\t1\t2\nr2\t3\t\n")
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    drawn = []
    thread = threading.Thread(target=lambda: drawn.append(heatloom.draw(str(fifo), "-s").png))
    thread.start()
    with open(fifo, "w") as pipe:
        pipe.write(table.read_text())
    thread.join(timeout=120)
    assert not thread.is_alive()
    assert drawn == [heatloom.draw(str(table), "-s").png]


@pytest.mark.skipif("HEATLOOM_UNDER_SANITIZER" in os.environ, reason="a sanitizer's runtime keeps freed memory aside")
def test_a_thousand_drawings_hold_steady_memory():
    script = """
        import warnings, numpy as np, pandas as pd, heatloom
        warnings.simplefilter("ignore")
        values = np.random.default_rng(1).normal(size=(200, 50))
        frame = pd.DataFrame(values, index=["r%d" % i for i in range(200)])
        def rss():
            with open("/proc/self/status") as status:
                return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
        def rounds(count):
            for i in range(count):
                heatloom.draw(values, "-size", "1:1", "-s", "-z")
                heatloom.draw(frame, "-size", "8:8", "-r", "-c", "-trim", 1, "-discrete")
                for bad in (("-zq",), ("-numcolors", 1), ("-l",)):
                    try:
                        heatloom.draw(values, *bad)
                    except heatloom.Error:
                        pass
        rounds(50)
        before = rss()
        rounds(200)  # 1,000 drawings, 600 of them failing
        print(rss() - before)
        """
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True, check=False
    )
    assert done.returncode == 0, done.stderr
    growth_kib = int(done.stdout)
    assert growth_kib < 8 * 1024, "resident memory grew by %d KiB over 1,000 drawings" % growth_kib
