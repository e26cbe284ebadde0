"""The module draws the program's bytes: from the values the program reads
out of each table file, and from the file itself."""
import warnings

import numpy as np
import pytest

import heatloom
from conftest import TABLES, run_program

OPTION_SETS = [
    (),
    ("-size", "1:1"),
    ("-size", "8:8", "-r", "-c", "-s", "-title", "From Python"),
    ("-z", "-b", "-d", "-numcolors", "16", "-size", "3:5"),
    ("-trim", "5", "-e", "-size", "6:6"),
    ("-map", "3", "-s", "-minsize", "400:300"),
    ("-range", "-1:1", "-mincolor", "green", "-maxcolor", "255:255:0", "-missingcolor", "black", "-bkgcolor", "blue"),
    ("-discrete", "-size", "4:4", "-s"),
    ("-l", "-size", "2:3"),
    ("-numr", "20", "-numc", "10", "-con", "2"),
    ("-startrow", "3", "-startcol", "2", "-r", "-c", "-size", "8:8"),
]


def outcome(call):
    """The PNG's bytes, or the failure's text; with the warnings' texts."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = call().png
        except heatloom.Error as error:
            result = str(error)
    return result, "".join(str(warning.message) for warning in caught)


def program_outcome(path, options):
    png, errors, status = run_program("-data", path, *options)
    if status != 0:
        return errors, ""
    return png, errors


@pytest.mark.parametrize("options", OPTION_SETS, ids=" ".join)
@pytest.mark.parametrize("path", TABLES, ids=lambda path: path.rsplit("/", 1)[-1])
def test_array_and_path_draw_the_programs_bytes(path, options, tables):
    expected = program_outcome(path, options)
    from_path = outcome(lambda: heatloom.draw(path, *options))
    values, rows, columns, corner = tables[path.rsplit("/", 1)[-1]][1]
    from_array = outcome(
        lambda: heatloom.draw(values, *options, row_names=rows, column_names=columns, corner=corner)
    )
    assert from_path[0] == expected[0]
    assert from_array[0] == expected[0]
    assert from_path[1] == expected[1]
    assert from_array[1] == expected[1]


@pytest.mark.parametrize("threads", [1, 3, 8])
def test_the_thread_count_changes_no_byte(threads, tables):
    path, (values, rows, columns, corner) = tables["volcano_87x61.txt"]
    options = ("-size", "1:1", "-s", "-numcolors", "200")
    expected = run_program("-data", path, *options, threads=1)[0]
    assert heatloom.draw(values, *options, threads=threads).png == expected
    assert heatloom.draw(path, *options, threads=threads).png == expected


# A number option is passed as the digits the program reads exactly: repr()'s
# "1e+16" would be 1 to an integer option, and the title would show it.
NUMBER_OPTIONS = [
    (("-numr", 1e16), ("-numr", "10000000000000000")),
    (("-numr", 2.0), ("-numr", "2")),
    (("-numr", 1.5e-7), ("-numr", "0.00000015")),
    (("-numc", np.float32(3)), ("-numc", "3")),
    (("-numc", np.int64(12), "-startcol", np.uint8(3)), ("-numc", "12", "-startcol", "3")),
    (("-numcolors", 1e16), ("-numcolors", "10000000000000000")),
    (("-numcolors", 10**400), ("-numcolors", "1" + "0" * 400)),
    (("-con", 1.5e-7), ("-con", "0.00000015")),
    (("-con", np.float32(0.1)), ("-con", "0.10000000149011612")),
    (("-con", np.longdouble(2.5), "-trim", np.float16(5)), ("-con", "2.5", "-trim", "5")),
    (("-title", 1e16, "-size", "8:8"), ("-title", "10000000000000000", "-size", "8:8")),
    (("-title", -0.0, "-size", "8:8"), ("-title", "-0", "-size", "8:8")),
    # Infinity as the program reads 1e999: infinite to a real option, the
    # largest int to an integer one.
    (("-con", float("inf")), ("-con", "1e999")),
    (("-con", float("-inf")), ("-con", "-1e999")),
    (("-numr", float("inf")), ("-numr", "2147483647")),
    (("-numcolors", float("-inf")), ("-numcolors", "-2147483648")),
]


@pytest.mark.parametrize("options, words", NUMBER_OPTIONS, ids=lambda value: " ".join(map(str, value))[:40])
def test_numbers_as_options_are_read_as_the_program_reads_their_digits(options, words, tables):
    path, (values, rows, columns, corner) = tables["volcano_87x61.txt"]
    expected = program_outcome(path, words)
    assert outcome(lambda: heatloom.draw(path, *options)) == expected
    names = dict(row_names=rows, column_names=columns, corner=corner)
    assert outcome(lambda: heatloom.draw(values, *options, **names)) == expected
