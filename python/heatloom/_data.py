"""Turns what draw() accepts into the rows x columns of doubles the library reads."""
import numbers
import os
import sys

import numpy as np

_FLOAT64 = np.dtype(np.float64)


class Prepared:
    """The table's values (C-contiguous float64) and its names, held while the call runs."""

    def __init__(self, values, row_names=None, column_names=None, corner=None):
        self.values = values
        self.row_names = row_names
        self.column_names = column_names
        self.corner = corner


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
        elif isinstance(item, (numbers.Real, np.bool_)):
            flat[index] = float(item)
        else:
            row, column = np.unravel_index(index, array.shape)
            raise TypeError(
                "heatloom.draw: %s holds %r (a %s) at row %d, column %d: only real numbers "
                "and missing values (None, NaN) can be drawn" % (where, item, type(item).__name__, row, column)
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


def from_sequences(data):
    """Values of a sequence of rows, each a sequence of numbers (None is missing)."""
    rows = list(data)
    lengths = []
    for index, row in enumerate(rows):
        if isinstance(row, (str, bytes)) or not hasattr(row, "__len__"):
            raise TypeError(
                "heatloom.draw: row %d of the data is a %s, not a sequence of numbers" % (index, type(row).__name__)
            )
        lengths.append(len(row))
    if not rows:
        return np.empty((0, 0))
    if min(lengths) != max(lengths):
        short = lengths.index(min(lengths))
        long = lengths.index(max(lengths))
        raise ValueError(
            "heatloom.draw: the rows of the data differ in length: row %d has %d values, row %d has %d"
            % (long, lengths[long], short, lengths[short])
        )
    array = np.array(rows)
    if array.ndim != 2:
        raise ValueError("heatloom.draw: the rows of the data must hold numbers, not sequences")
    if _real_dtype(array.dtype):
        return np.ascontiguousarray(array, dtype=np.float64)
    if array.dtype.kind != "O":
        array = np.empty((len(rows), lengths[0]), dtype=object)
        for index, row in enumerate(rows):
            array[index, :] = list(row)
    return _from_objects(array, "the data")


def _names(texts):
    return [str(name) for name in texts]


def from_frame(frame, pandas):
    """Values and names of a DataFrame (NaN, None and pd.NA are missing)."""
    api = pandas.api.types
    for position, dtype in enumerate(frame.dtypes):
        name = frame.columns[position]
        column = frame.iloc[:, position]
        if api.is_bool_dtype(dtype) or (api.is_numeric_dtype(dtype) and not api.is_complex_dtype(dtype)):
            continue
        if dtype == object:
            inferred = api.infer_dtype(column, skipna=True)
            if inferred in ("integer", "floating", "mixed-integer-float", "boolean", "empty", "decimal"):
                continue
            raise TypeError(
                "heatloom.draw: column %r of the DataFrame is not numeric (it holds %s values)" % (str(name), inferred)
            )
        raise TypeError("heatloom.draw: column %r of the DataFrame is not numeric (dtype %s)" % (str(name), dtype))
    dtypes = set(frame.dtypes)
    if dtypes == {_FLOAT64}:
        values = np.ascontiguousarray(frame.to_numpy(dtype=np.float64))
    else:
        values = np.ascontiguousarray(frame.to_numpy(dtype=np.float64, na_value=np.nan))
    corner = frame.index.name
    return Prepared(
        values,
        _names(frame.index),
        _names(frame.columns),
        None if corner is None else str(corner),
    )


def prepare(data):
    """A Prepared table from an array, a DataFrame or a sequence of sequences."""
    pandas = sys.modules.get("pandas")
    if pandas is not None and isinstance(data, pandas.DataFrame):
        return from_frame(data, pandas)
    if pandas is not None and isinstance(data, pandas.Series):
        raise ValueError("heatloom.draw: a Series has one dimension; draw a DataFrame (series.to_frame()) instead")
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
