"""Turns what draw() accepts into the rows x columns of doubles the library reads."""
import numbers
import os
import sys

import numpy as np

_FLOAT64 = np.dtype(np.float64)


class Prepared:
    """The table's values (C-contiguous, aligned float64) and its names, held while the call runs."""

    def __init__(self, values, row_names=None, column_names=None, corner=None):
        # The library loads the doubles where they lie: a buffer at an odd
        # offset (np.frombuffer, a memmap) would be a misaligned load.
        if not values.flags.aligned:
            values = values.copy()
        self.values = values
        self.row_names = row_names
        self.column_names = column_names
        self.corner = corner


def shown(item):
    """repr(item) for a message, cut short: an item may be a number of 400 digits."""
    try:
        text = repr(item)
    except MemoryError:
        raise
    except Exception:  # noqa: BLE001 - an int past the interpreter's digits, a repr that fails
        if isinstance(item, int):
            return "an integer of %d bits" % item.bit_length()
        return "a %s" % type(item).__name__
    return text if len(text) <= 40 else "%s...%s" % (text[:18], text[-18:])


def _unreadable(error, item, where, at):
    """The TypeError or ValueError for an item float() fails on."""
    if isinstance(error, OverflowError):
        problem, kind = "it is too large for a float", ValueError
    elif isinstance(error, ValueError):
        problem, kind = "it is no number (%s)" % error, ValueError
    else:
        problem, kind = "float() fails on it (%s: %s)" % (type(error).__name__, error), TypeError
    return kind("heatloom.draw: %s holds %s (a %s) at %s: %s" % (where, shown(item), type(item).__name__, at, problem))


def _real(item, where, at):
    try:
        return float(item)
    except MemoryError:
        raise
    except Exception as error:  # noqa: BLE001 - whatever an item's __float__ raises
        raise _unreadable(error, item, where, at) from error


def _is_missing(item, pandas):
    if item is None:
        return True
    if pandas is not None:
        return item is pandas.NA or item is pandas.NaT
    return False


def _from_objects(array, where):
    """A float64 copy of an object array whose items are real numbers or missing."""
    pandas = sys.modules.get("pandas")
    out = np.empty(array.shape, dtype=np.float64)
    flat = out.reshape(-1)
    for index, item in enumerate(array.flat):
        if _is_missing(item, pandas):
            flat[index] = np.nan
            continue
        if isinstance(item, (numbers.Real, np.bool_)):
            try:
                flat[index] = float(item)
                continue
            except MemoryError:
                raise
            except Exception as error:  # noqa: BLE001 - whatever an item's __float__ raises
                row, column = np.unravel_index(index, array.shape)
                raise _unreadable(error, item, where, "row %d, column %d" % (row, column)) from error
        row, column = np.unravel_index(index, array.shape)
        raise TypeError(
            "heatloom.draw: %s holds %s (a %s) at row %d, column %d: only real numbers "
            "and missing values (None, NaN) can be drawn" % (where, shown(item), type(item).__name__, row, column)
        )
    return out


def _real_dtype(dtype):
    return dtype.kind in "fiub"


def from_array(data):
    """Values of a 2-D numpy array (masked values and NaN are missing)."""
    if data.ndim != 2:
        raise ValueError("heatloom.draw: data must have 2 dimensions (rows and columns), not %d" % data.ndim)
    mask = None
    if isinstance(data, np.ma.MaskedArray):
        mask = np.ma.getmaskarray(data)
        data = np.ma.getdata(data)
        if not mask.any():
            mask = None
    if data.dtype.kind == "O":
        values = _from_objects(data, "the array")
    elif not _real_dtype(data.dtype):
        raise TypeError("heatloom.draw: an array of %s cannot be drawn: it must hold real numbers" % data.dtype)
    elif mask is not None:
        values = np.array(data, dtype=np.float64, order="C", copy=True)
    else:
        # A float64 array that is C-contiguous is read where it lies, not copied.
        values = np.ascontiguousarray(data, dtype=np.float64)
    if mask is not None:
        values[mask] = np.nan
    return values


def _row_items(row, index, width):
    """The items of one row of a sequence, as a list."""
    try:
        items = list(row)
    except MemoryError:
        raise
    except Exception as error:  # noqa: BLE001 - whatever a row's __iter__ raises
        raise TypeError(
            "heatloom.draw: row %d of the data (a %s) cannot be read: %s: %s"
            % (index, type(row).__name__, type(error).__name__, error)
        ) from error
    if len(items) != width:
        raise ValueError(
            "heatloom.draw: row %d of the data gives %d values, not the %d of its len()" % (index, len(items), width)
        )
    return items


def _not_a_row(index, row):
    return TypeError(
        "heatloom.draw: row %d of the data is a %s, not a sequence of numbers" % (index, type(row).__name__)
    )


def from_sequences(data):
    """Values of a sequence of rows, each a sequence of numbers (None is missing)."""
    rows = list(data)
    lengths = []
    for index, row in enumerate(rows):
        if isinstance(row, (str, bytes)) or not hasattr(row, "__len__"):
            raise _not_a_row(index, row)
        try:
            lengths.append(len(row))
        except TypeError:  # a 0-d array has __len__, and len() refuses it
            raise _not_a_row(index, row) from None
    if not rows:
        return np.empty((0, 0))
    if min(lengths) != max(lengths):
        short = lengths.index(min(lengths))
        long = lengths.index(max(lengths))
        raise ValueError(
            "heatloom.draw: the rows of the data differ in length: row %d has %d values, row %d has %d"
            % (long, lengths[long], short, lengths[short])
        )
    try:
        array = np.array(rows)
    except MemoryError:
        raise
    except Exception:  # noqa: BLE001 - a sequence among the numbers, an item numpy refuses: see each below
        array = None
    if array is not None:
        if array.ndim != 2:
            raise ValueError("heatloom.draw: the rows of the data must hold numbers, not sequences")
        if _real_dtype(array.dtype):
            return np.ascontiguousarray(array, dtype=np.float64)
    if array is None or array.dtype.kind != "O":
        array = np.empty((len(rows), lengths[0]), dtype=object)
        for index, row in enumerate(rows):
            # One item at a time: a list among the items is kept as an item,
            # and refused as one, where a slice would take it apart.
            for column, item in enumerate(_row_items(row, index, lengths[0])):
                array[index, column] = item
    return _from_objects(array, "the data")


def names(labels, what):
    """str() of each label, for the names the library takes."""
    try:
        labels = iter(labels)
    except TypeError:
        raise TypeError("heatloom.draw: the %s must be a sequence, not a %s" % (what, type(labels).__name__)) from None
    texts = []
    try:
        for label in labels:
            texts.append(str(label))
    except MemoryError:
        raise
    except Exception as error:  # noqa: BLE001 - whatever a label's __str__ raises
        raise TypeError(
            "heatloom.draw: the %s fail at name %d: %s: %s" % (what, len(texts), type(error).__name__, error)
        ) from error
    return texts


def name(label, what):
    """str() of one label (the corner word)."""
    try:
        return str(label)
    except MemoryError:
        raise
    except Exception as error:  # noqa: BLE001 - whatever a label's __str__ raises
        raise TypeError("heatloom.draw: the %s fails: %s: %s" % (what, type(error).__name__, error)) from error


def _object_column(column, where, pandas):
    """float64 values of a DataFrame column of objects (None, NaN, pd.NA and NaT missing)."""
    items = column.to_numpy(dtype=object)
    try:
        # numpy reads None and NaN as NaN, but not pd.NA.
        return items.astype(np.float64)
    except MemoryError:
        raise
    except Exception:  # noqa: BLE001 - pd.NA, or an item to be named: one at a time below
        pass
    out = np.empty(len(items), dtype=np.float64)
    for index, item in enumerate(items):
        out[index] = np.nan if _is_missing(item, pandas) else _real(item, where, "row %d" % index)
    return out


def from_frame(frame, pandas):
    """Values and names of a DataFrame (NaN, None and pd.NA are missing)."""
    api = pandas.api.types
    objects = set()
    for position, dtype in enumerate(frame.dtypes):
        label = frame.columns[position]
        column = frame.iloc[:, position]
        if api.is_bool_dtype(dtype) or (api.is_numeric_dtype(dtype) and not api.is_complex_dtype(dtype)):
            continue
        if dtype == object:
            inferred = api.infer_dtype(column, skipna=True)
            if inferred in ("integer", "floating", "mixed-integer-float", "boolean", "empty", "decimal"):
                objects.add(position)
                continue
            raise TypeError(
                "heatloom.draw: column %r of the DataFrame is not numeric (it holds %s values)" % (str(label), inferred)
            )
        raise TypeError("heatloom.draw: column %r of the DataFrame is not numeric (dtype %s)" % (str(label), dtype))
    dtypes = set(frame.dtypes)
    if dtypes == {_FLOAT64}:
        values = np.ascontiguousarray(frame.to_numpy(dtype=np.float64))
    elif not objects:
        values = np.ascontiguousarray(frame.to_numpy(dtype=np.float64, na_value=np.nan))
    else:
        # pandas' own conversion fails on pd.NA among objects: column by column.
        values = np.empty(frame.shape, dtype=np.float64)
        for position in range(frame.shape[1]):
            column = frame.iloc[:, position]
            if position in objects:
                where = "column %r of the DataFrame" % name(frame.columns[position], "column name")
                values[:, position] = _object_column(column, where, pandas)
            else:
                values[:, position] = column.to_numpy(dtype=np.float64, na_value=np.nan)
    corner = frame.index.name
    return Prepared(
        values,
        names(frame.index, "row names"),
        names(frame.columns, "column names"),
        None if corner is None else name(corner, "corner word"),
    )


def prepare(data):
    """A Prepared table from an array, a DataFrame or a sequence of sequences."""
    pandas = sys.modules.get("pandas")
    if pandas is not None and isinstance(data, pandas.DataFrame):
        return from_frame(data, pandas)
    if pandas is not None and isinstance(data, pandas.Series):
        raise ValueError("heatloom.draw: a Series has one dimension; draw a DataFrame (series.to_frame()) instead")
    if isinstance(data, memoryview):
        # The array it views: a 2-D memoryview cannot be taken apart in rows.
        try:
            data.ndim  # noqa: B018 - raises for a released view, which numpy would take for an object
            data = np.asarray(data)
        except MemoryError:
            raise
        except Exception as error:  # noqa: BLE001 - a released view, a format numpy does not know
            raise TypeError("heatloom.draw: cannot draw this memoryview: %s" % error) from error
    if isinstance(data, np.ndarray):
        return Prepared(from_array(data))
    if hasattr(data, "__array__") and not hasattr(data, "__len__"):
        return Prepared(from_array(np.asarray(data)))
    if hasattr(data, "__iter__"):
        return Prepared(from_sequences(data))
    raise TypeError(
        "heatloom.draw: cannot draw a %s: give a 2-D array, a DataFrame, a sequence of rows or a path"
        % type(data).__name__
    )


def is_path(data):
    return isinstance(data, (str, bytes, os.PathLike))
