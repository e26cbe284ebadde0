"""What draw() takes: arrays of every real dtype, masked arrays, DataFrames,
sequences of rows, and the errors for anything else."""
import ctypes
import decimal
import fractions
import sys

import numpy as np
import pandas as pd
import pytest

import heatloom
from conftest import run_program
from heatloom import _data

# A small table with a missing value and a negative one; every form of it
# below must draw these bytes.
VALUES = np.array([[1.0, 2.0, 3.0, 4.0], [-5.0, np.nan, 7.0, 8.0], [9.0, 10.0, 0.0, 12.0]])
OPTIONS = ("-size", "8:8", "-r", "-c", "-s")


def reference(values=VALUES, **names):
    return heatloom.draw(np.array(values, dtype=np.float64), *OPTIONS, **names).png


@pytest.mark.parametrize(
    "dtype", [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64]
)
def test_integer_arrays(dtype):
    source = np.nan_to_num(VALUES, nan=6.0)
    if np.dtype(dtype).kind == "u":
        source = np.abs(source)
    assert heatloom.draw(source.astype(dtype), *OPTIONS).png == reference(source)


@pytest.mark.parametrize("dtype", [np.float16, np.float32, np.longdouble, ">f8", "<f4"])
def test_float_arrays(dtype):
    values = VALUES.astype(dtype)
    assert heatloom.draw(values, *OPTIONS).png == reference(values.astype(np.float64))


def test_boolean_arrays_are_zero_and_one():
    values = VALUES > 3
    assert heatloom.draw(values, *OPTIONS).png == reference(values.astype(np.float64))


@pytest.mark.parametrize(
    "view",
    [
        lambda a: a[:, ::2],
        lambda a: a[::-1, :],
        lambda a: a.T,
        lambda a: np.asfortranarray(a),
        lambda a: np.lib.stride_tricks.as_strided(a[0], shape=(3, 4), strides=(0, 8)),
    ],
    ids=["every-other-column", "rows-reversed", "transposed", "fortran-order", "repeated-row"],
)
def test_arrays_that_are_not_c_contiguous(view):
    values = view(VALUES)
    assert not values.flags.c_contiguous or values.strides[0] == 0
    assert heatloom.draw(values, *OPTIONS).png == reference(np.array(values))


def test_a_c_contiguous_float64_array_is_not_copied():
    assert _data.from_array(VALUES) is VALUES
    assert _data.from_array(VALUES[1:]).base is VALUES


def test_masked_values_are_missing():
    values = np.ma.masked_array(np.nan_to_num(VALUES, nan=99.0), mask=np.isnan(VALUES))
    assert heatloom.draw(values, *OPTIONS).png == reference()
    ints = np.ma.masked_array(np.nan_to_num(VALUES, nan=6.0).astype(np.int32), mask=np.isnan(VALUES))
    assert heatloom.draw(ints, *OPTIONS).png == reference()
    assert heatloom.draw(np.ma.masked_array(VALUES), *OPTIONS).png == reference()


def test_object_arrays_with_none():
    values = VALUES.astype(object)
    values[1, 1] = None
    assert heatloom.draw(values, *OPTIONS).png == reference()


def test_sequences_of_rows():
    rows = [[1, 2, 3, 4], (-5, None, 7.0, 8), np.array([9, 10, 0, 12])]
    assert heatloom.draw(rows, *OPTIONS).png == reference()
    assert heatloom.draw([[1.0, 2.0, 3.0, 4.0], [-5, float("nan"), 7, 8], [9, 10, 0, 12]], *OPTIONS).png == reference()


@pytest.mark.parametrize(
    "data, error, text",
    [
        ([[1, 2, 3], [4, 5]], ValueError, "the rows of the data differ in length: row 0 has 3 values, row 1 has 2"),
        ([[1, "2"]], TypeError, "the data holds '2' (a str) at row 0, column 1"),
        ([1, 2, 3], TypeError, "row 0 of the data is a int, not a sequence of numbers"),
        (["ab", "cd"], TypeError, "row 0 of the data is a str"),
        ([[[1, 2]], [[3, 4]]], ValueError, "the rows of the data must hold numbers, not sequences"),
        (np.zeros(3), ValueError, "data must have 2 dimensions (rows and columns), not 1"),
        (np.zeros((2, 2, 2)), ValueError, "data must have 2 dimensions (rows and columns), not 3"),
        (np.zeros((2, 2), dtype=complex), TypeError, "an array of complex128 cannot be drawn"),
        (np.array([["a", "b"]]), TypeError, "an array of <U1 cannot be drawn"),
        (np.array([[1, "x"]], dtype=object), TypeError, "the array holds 'x' (a str) at row 0, column 1"),
        (pd.Series([1.0, 2.0]), ValueError, "a Series has one dimension"),
        (42, TypeError, "cannot draw a int"),
    ],
)
def test_what_is_no_table_of_numbers(data, error, text):
    with pytest.raises(error) as raised:
        heatloom.draw(data)
    assert text in str(raised.value)


def frame():
    table = pd.DataFrame(VALUES, index=["alpha", "beta", "gamma"], columns=["d1", "d2", "d3", "d4"])
    table.index.name = "gene"
    return table


def test_a_data_frame_gives_its_names():
    names = dict(row_names=["alpha", "beta", "gamma"], column_names=["d1", "d2", "d3", "d4"], corner="gene")
    expected = reference(**names)
    assert expected != reference()
    assert heatloom.draw(frame(), *OPTIONS).png == expected
    prepared = _data.prepare(frame())
    assert (prepared.row_names, prepared.column_names, prepared.corner) == (
        names["row_names"],
        names["column_names"],
        "gene",
    )


def test_names_are_str_of_the_labels():
    table = pd.DataFrame(VALUES, index=[10, 20, 30], columns=[1.5, "x", None, ("a", 1)])
    prepared = _data.prepare(table)
    assert prepared.row_names == ["10", "20", "30"]
    assert prepared.column_names == ["1.5", "x", "None", "('a', 1)"]
    assert prepared.corner is None  # the library's default corner word
    table.index.name = 7
    assert _data.prepare(table).corner == "7"
    expected = reference(row_names=["10", "20", "30"], column_names=["1.5", "x", "None", "('a', 1)"])
    assert heatloom.draw(table, *OPTIONS).png == expected


def test_names_given_replace_the_frames():
    names = dict(row_names=["r1", "r2", "r3"], column_names=["a", "b", "c", "d"], corner="x")
    assert heatloom.draw(frame(), *OPTIONS, **names).png == reference(**names)


def test_missing_values_of_a_frame():
    table = pd.DataFrame(
        {
            "d1": pd.array([1, -5, 9], dtype="Int64"),
            "d2": [2.0, None, 10.0],
            "d3": np.array([3, 7, 0], dtype=np.int16),
            "d4": np.array([4, 8, 12], dtype=object),
        },
        index=["alpha", "beta", "gamma"],
    )
    table.index.name = "gene"
    assert heatloom.draw(table, *OPTIONS).png == heatloom.draw(frame(), *OPTIONS).png
    table["d2"] = pd.array([2.0, pd.NA, 10.0], dtype="Float64")
    assert heatloom.draw(table, *OPTIONS).png == heatloom.draw(frame(), *OPTIONS).png
    table["d2"] = np.array([2.0, None, 10], dtype=object)
    assert heatloom.draw(table, *OPTIONS).png == heatloom.draw(frame(), *OPTIONS).png


def test_boolean_columns_and_duplicate_names():
    table = pd.DataFrame([[True, 1.5, 2], [False, 0.5, 3]], columns=["a", "b", "b"])
    expected = reference([[1.0, 1.5, 2.0], [0.0, 0.5, 3.0]], row_names=["0", "1"], column_names=["a", "b", "b"])
    assert heatloom.draw(table, *OPTIONS).png == expected


@pytest.mark.parametrize(
    "column, text",
    [
        (["x", "y", "z"], "column 'bad' of the DataFrame is not numeric (it holds string values)"),
        ([1, "y", 3], "column 'bad' of the DataFrame is not numeric (it holds mixed-integer values)"),
        (pd.to_datetime(["2024-01-01"] * 3), "column 'bad' of the DataFrame is not numeric (dtype datetime64[ns])"),
        (pd.Categorical(["a", "b", "a"]), "column 'bad' of the DataFrame is not numeric (dtype category)"),
    ],
)
def test_non_numeric_columns_are_refused(column, text):
    table = frame()
    table["bad"] = column
    with pytest.raises(TypeError) as raised:
        heatloom.draw(table)
    assert text in str(raised.value)


@pytest.mark.parametrize(
    "names, text",
    [
        (dict(row_names=["a", "b"]), "2 row names for 3 rows"),
        (dict(column_names=["a"] * 5), "5 column names for 4 columns"),
        (dict(row_names=["a", "b\0", "c"]), "a name of the row names holds a NUL character"),
        (dict(corner="a\0b"), "the corner word holds a NUL character"),
    ],
)
def test_bad_names(names, text):
    with pytest.raises(ValueError) as raised:
        heatloom.draw(VALUES, **names)
    assert text in str(raised.value)


def test_names_of_a_file_come_from_the_file(tables):
    path = tables["volcano_87x61.txt"][0]
    with pytest.raises(TypeError):
        heatloom.draw(path, row_names=["a"])


@pytest.mark.parametrize(
    "options, words",
    [
        (("-numcolors", 32), ["-numcolors", "32"]),
        (("-numcolors", np.int16(32)), ["-numcolors", "32"]),
        (("-con", 0.5), ["-con", "0.5"]),
        (("-con", np.float64(1e-5)), ["-con", "1e-05"]),
        ((b"-s",), ["-s"]),
    ],
)
def test_options_as_numbers_and_bytes(options, words):
    assert heatloom.draw(VALUES, *options).png == heatloom.draw(VALUES, *words).png


@pytest.mark.parametrize("option, error", [(True, TypeError), (None, TypeError), ("-tit\0le", ValueError)])
def test_bad_option_objects(option, error):
    with pytest.raises(error):
        heatloom.draw(VALUES, option)


def test_a_path_like_table_and_option(tables, tmp_path):
    import pathlib

    path = tables["volcano_87x61.txt"][0]
    (tmp_path / "d.txt").write_text("one\ntwo\n")
    expected = heatloom.draw(path, "-desctext", str(tmp_path / "d.txt"), "-numr", "2", "-size", "8:8").png
    assert heatloom.draw(pathlib.Path(path), "-desctext", tmp_path / "d.txt", "-numr", 2, "-size", "8:8").png == expected


def test_picture():
    picture = heatloom.draw(VALUES, "-size", "10:10")
    assert (picture.width, picture.height) == (40, 30)
    assert picture._repr_png_() is picture.png
    assert picture.png.startswith(b"\x89PNG\r\n\x1a\n")
    assert repr(picture) == "<heatloom.Picture 40x30, %d bytes of PNG>" % len(picture.png)


def test_version():
    assert heatloom.version() == heatloom.__version__


def misaligned(values, tmp_path):
    """values in a buffer one byte past an 8-byte boundary, as np.frombuffer."""
    buffer = bytearray(values.nbytes + 1)
    array = np.frombuffer(buffer, dtype=np.float64, offset=1).reshape(values.shape)
    array[...] = values
    return array


def misaligned_memmap(values, tmp_path):
    path = tmp_path / "values.bin"
    path.write_bytes(b"\0" + values.tobytes())
    return np.memmap(path, dtype=np.float64, mode="r", offset=1, shape=values.shape)


@pytest.mark.parametrize(
    "view",
    [
        misaligned,
        misaligned_memmap,
        lambda values, tmp_path: memoryview(misaligned(values, tmp_path)),
        lambda values, tmp_path: pd.DataFrame(misaligned(values, tmp_path)),
    ],
    ids=["frombuffer", "memmap", "memoryview", "data-frame"],
)
def test_misaligned_values_are_copied(view, tmp_path):
    data = view(VALUES, tmp_path)
    assert not np.asarray(data).flags.aligned and np.asarray(data).flags.c_contiguous
    prepared = _data.prepare(data)
    assert prepared.values.flags.aligned and prepared.values.flags.c_contiguous
    assert np.array_equal(prepared.values, VALUES, equal_nan=True)
    frame_names = dict(row_names=["0", "1", "2"], column_names=["0", "1", "2", "3"])
    assert heatloom.draw(data, *OPTIONS).png == reference(**(frame_names if isinstance(data, pd.DataFrame) else {}))


def test_aligned_values_in_a_buffer_are_not_copied():
    buffer = bytearray(VALUES.nbytes + 8)
    array = np.frombuffer(buffer, dtype=np.float64, offset=8).reshape(VALUES.shape)
    array[...] = VALUES
    assert _data.prepare(array).values is array
    assert np.shares_memory(_data.prepare(memoryview(array)).values, array)


@pytest.mark.parametrize(
    "column",
    [
        np.array([2.0, pd.NA, 10.0], dtype=object),
        np.array([2, pd.NA, 10], dtype=object),
        np.array([pd.NA, 7, pd.NA], dtype=object),
        pd.array([2, None, 10], dtype=object),
        np.array([2.0, np.nan, 10.0], dtype=object),
        pd.array([2, pd.NA, 10], dtype="Int64"),
        pd.array([2.0, pd.NA, 10.0], dtype="Float64"),
    ],
    ids=["object-float-NA", "object-int-NA", "object-NA-first", "object-None", "object-NaN", "Int64", "Float64"],
)
def test_missing_values_of_a_frame_in_every_form(column):
    table = frame()
    table["d2"] = np.array([np.nan if pd.isna(item) else float(item) for item in column])
    expected = heatloom.draw(table, *OPTIONS).png
    table["d2"] = column
    assert heatloom.draw(table, *OPTIONS).png == expected


def test_nullable_booleans_and_objects_with_pd_na():
    expected = heatloom.draw(pd.DataFrame({"a": [1.0, np.nan, 0.0], "b": [1.5, np.nan, 3.0]}), *OPTIONS).png
    table = pd.DataFrame(
        {"a": pd.array([True, pd.NA, False], dtype="boolean"), "b": pd.Series([1.5, pd.NA, 3], dtype=object)}
    )
    assert heatloom.draw(table, *OPTIONS).png == expected
    table["a"] = pd.Series([True, pd.NA, False], dtype=object)
    assert heatloom.draw(table, *OPTIONS).png == expected


@pytest.mark.parametrize(
    "view",
    [
        lambda a: memoryview(a),
        lambda a: memoryview(a.tobytes()).cast("d", a.shape),
        lambda a: memoryview(np.nan_to_num(a, nan=6.0).astype(np.int32)),
    ],
    ids=["of-an-array", "cast-from-bytes", "of-int32"],
)
def test_a_2d_memoryview_is_the_array_it_views(view):
    data = view(VALUES)
    expected = np.asarray(data).astype(np.float64)
    assert heatloom.draw(data, *OPTIONS).png == reference(expected)


class FloatFails(float):
    def __float__(self):
        raise RuntimeError("no float today")


class Unprintable:
    def __str__(self):
        raise RuntimeError("no name today")


class BadPath:
    def __fspath__(self):
        return 42


def released_view():
    view = memoryview(VALUES)
    view.release()
    return view


# What Python itself raises on the way (OverflowError, NotImplementedError,
# UnicodeEncodeError, an item's own failure) comes out as exactly a TypeError
# or ValueError that says what was wrong.
WRITES_DIGITS_UNBOUNDED = pytest.mark.skipif(
    not hasattr(sys, "get_int_max_str_digits"), reason="this Python writes out an integer of any length"
)
FAILURES_OF_PYTHON = [
    (lambda: heatloom.draw([[10**400, 1]]), ValueError,
     "the data holds 100000000000000000...000000000000000000 (a int) at row 0, column 0: it is too large for a float"),
    (lambda: heatloom.draw([[1.5, -(10**400)]]), ValueError, "at row 0, column 1: it is too large for a float"),
    pytest.param(lambda: heatloom.draw(np.array([[1, 10**5000]], dtype=object)), ValueError,
                 "the array holds an integer of 16610 bits (a int) at row 0, column 1", marks=WRITES_DIGITS_UNBOUNDED),
    (lambda: heatloom.draw([[1, FloatFails(2)]]), TypeError,
     "the data holds 2.0 (a FloatFails) at row 0, column 1: float() fails on it (RuntimeError: no float today)"),
    (lambda: heatloom.draw(np.array([[np.timedelta64(1, "D"), 1]], dtype=object)), TypeError,
     "the array holds numpy.timedelta64(1,'D') (a timedelta64) at row 0, column 0: float() fails on it"),
    (lambda: heatloom.draw([[1, [2, 3]], [4, 5]]), TypeError, "the data holds [2, 3] (a list) at row 0, column 1"),
    (lambda: heatloom.draw([np.array(1.0), np.array(2.0)]), TypeError, "row 0 of the data is a ndarray"),
    (lambda: heatloom.draw(pd.DataFrame({"a": pd.Series([1, pd.NA, 10**400], dtype=object)})), ValueError,
     "column 'a' of the DataFrame holds 100000000000000000...000000000000000000 (a int) at row 2: it is too large"),
    (lambda: heatloom.draw(pd.DataFrame({"a": [decimal.Decimal("sNaN")]})), ValueError,
     "column 'a' of the DataFrame holds Decimal('sNaN') (a Decimal) at row 0: it is no number"),
    (lambda: heatloom.draw(memoryview(b"abcdef").cast("c", (2, 3))), TypeError, "an array of |S1 cannot be drawn"),
    (lambda: heatloom.draw(released_view()), TypeError, "cannot draw this memoryview: operation forbidden"),
    (lambda: heatloom.draw(memoryview((ctypes.c_void_p * 2 * 2)())), TypeError, "cannot draw this memoryview: '<P'"),
    pytest.param(lambda: heatloom.draw(VALUES, "-numcolors", 10**5000), ValueError,
                 "an option is an integer of 16610 bits, more digits than Python writes out",
                 marks=WRITES_DIGITS_UNBOUNDED),
    (lambda: heatloom.draw(VALUES, "-con", fractions.Fraction(10**400)), ValueError,
     "the option Fraction(100000000...00000000000000, 1) is too large for a float"),
    (lambda: heatloom.draw(VALUES, "-con", float("nan")), ValueError, "an option is nan"),
    (lambda: heatloom.draw(VALUES, "-con", FloatFails(1)), TypeError,
     "the option 1.0 cannot be read as a number: RuntimeError: no float today"),
    (lambda: heatloom.draw(VALUES, "-title", "a\ud800"), ValueError,
     "the option 'a\\ud800' holds '\\ud800', which cannot be encoded"),
    (lambda: heatloom.draw(VALUES, "-desctext", BadPath()), TypeError, "cannot be read as a path: TypeError"),
    (lambda: heatloom.draw(VALUES, row_names=["a", "b\ud800", "c"]), ValueError,
     "name 1 of the row names, 'b\\ud800', holds '\\ud800', which UTF-8 cannot encode"),
    (lambda: heatloom.draw(VALUES, column_names=["a", "b", "c", Unprintable()]), TypeError,
     "the column names fail at name 3: RuntimeError: no name today"),
    (lambda: heatloom.draw(VALUES, row_names=3), TypeError, "the row names must be a sequence, not a int"),
    (lambda: heatloom.draw(VALUES, corner="\ud800"), ValueError, "the corner word holds '\\ud800', which UTF-8"),
    (lambda: heatloom.draw(VALUES, corner=Unprintable()), TypeError, "the corner word fails: RuntimeError"),
    (lambda: heatloom.draw(pd.DataFrame(VALUES, columns=["a", "\ud800", "c", "d"])), ValueError,
     "name 1 of the column names, '\\ud800', holds '\\ud800'"),
    (lambda: heatloom.draw(pd.DataFrame(VALUES).rename_axis("\ud800")), ValueError, "the corner word holds '\\ud800'"),
]


@pytest.mark.parametrize(
    "call, error, text", FAILURES_OF_PYTHON, ids=[getattr(case, "values", case)[-1][:48] for case in FAILURES_OF_PYTHON]
)
def test_pythons_own_failures_come_out_as_type_or_value_errors(call, error, text):
    with pytest.raises(Exception) as raised:
        call()
    assert type(raised.value) is error
    assert str(raised.value).startswith("heatloom.draw: ")
    assert text in str(raised.value)


def test_surrogate_escapes_are_the_bytes_they_stand_for(tmp_path):
    # A name or option that came from undecodable bytes (os.fsdecode, a file
    # read with surrogateescape) gives those bytes back to the program.
    path = tmp_path / "table.txt"
    path.write_bytes(b"c\xe9\tx\xff\ty\nr\xe9\t1\t2\nr2\t3\t4\n")
    png, _, status = run_program("-data", str(path), "-r", "-c", "-size", "12:12", "-title", "t\udcff")
    assert status == 0
    names = dict(row_names=["r\udce9", "r2"], column_names=["x\udcff", "y"], corner="c\udce9")
    drawn = heatloom.draw([[1, 2], [3, 4]], "-r", "-c", "-size", "12:12", "-title", "t\udcff", **names)
    assert drawn.png == png
