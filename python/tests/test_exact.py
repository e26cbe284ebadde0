"""The module draws the program's bytes: from the values the program reads
out of each table file, and from the file itself."""
import warnings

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
