"""heatloom: colour-coded PNG heatmaps of tables of numbers, drawn in memory.

The module draws exactly what the heatloom program draws, with the same
options, from a numpy array, a pandas DataFrame, a sequence of rows or a table
file, without writing the table out as text:

>>> import numpy as np
>>> import heatloom
>>> picture = heatloom.draw(np.arange(12.0).reshape(3, 4), "-size", "8:8", "-s")
>>> (picture.width, picture.height) > (32, 24)
True
>>> picture.save("grid.png")   # or picture.png, the PNG file's bytes

A failure raises heatloom.Error (MemoryError for memory exhaustion) with the
text the program would print; the program's warnings arrive as
heatloom.Warning through the warnings module. Drawing releases the GIL, so
several threads draw side by side.
"""
import ctypes
import enum
import math
import numbers
import os
import re
import struct
import threading
import warnings

import numpy as np

from . import _data
from ._library import WARNING_FN, Options, Result, Table, lib

__version__ = "1.0.6"
__all__ = ["Error", "Kind", "OutOfMemory", "Picture", "Warning", "draw", "version"]


class Kind(enum.IntEnum):
    """How a drawing failed (heatloom_kind in heatloom.h)."""

    USAGE = 1  # an unknown option, a missing or bad option value
    INPUT = 2  # the table, or a file an option names, could not be read or used
    MEMORY = 3  # memory exhausted
    OUTPUT = 4  # the picture could not be encoded
    CANCELLED = 5  # stopped by an interrupt (never raised: the interrupt is)


class Error(Exception):
    """A drawing that failed: str() is the program's complete message.

    kind is a Kind, text the message (as the program writes it to standard
    error, usage text or "FATAL: ..." with its newlines) and errno the system's
    error number where there is one, else 0.
    """

    def __init__(self, kind, text, errno=0):
        super().__init__(text)
        self.kind = kind
        self.text = text
        self.errno = errno

    def __str__(self):
        return self.text

    def __reduce__(self):
        # Exception's own would rebuild the error from args, which hold only
        # the text: a pickled error could not be loaded (a process pool's).
        return (type(self), (self.kind, self.text, self.errno), self.__dict__)


class OutOfMemory(Error, MemoryError):
    """Memory was exhausted while drawing; a MemoryError as well as an Error."""


class Warning(UserWarning):  # noqa: A001 - heatloom.Warning, as the module's users name it
    """A warning or a report (-verbose) of the program: str() is its text."""


def _text(raw):
    return raw.decode("utf-8", "surrogateescape")


def _utf8(text, what):
    """text as the library takes it (the bytes of _text's surrogates given back)."""
    try:
        return text.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError as error:
        raise ValueError(
            "heatloom.draw: %s holds %r, which UTF-8 cannot encode" % (what, error.object[error.start : error.end])
        ) from None


class Picture:
    """A drawn heatmap: png holds the PNG file's bytes.

    >>> picture = heatloom.draw([[1, 2], [3, None]], "-size", "10:10")
    >>> picture.png[:8]
    b'\\x89PNG\\r\\n\\x1a\\n'
    >>> picture.save("small.png")

    In a notebook the picture shows itself (_repr_png_).
    """

    __slots__ = ("png",)

    def __init__(self, png):
        self.png = png

    @property
    def width(self):
        """The image's width in pixels."""
        return struct.unpack(">I", self.png[16:20])[0]

    @property
    def height(self):
        """The image's height in pixels."""
        return struct.unpack(">I", self.png[20:24])[0]

    def save(self, file):
        """Writes the PNG to file: a path, or a file object open for writing bytes.

        An unwritable path raises OSError, as open() does.
        """
        if hasattr(file, "write"):
            file.write(self.png)
            return
        with open(file, "wb") as out:
            out.write(self.png)

    def _repr_png_(self):
        return self.png

    def __repr__(self):
        return "<heatloom.Picture %dx%d, %d bytes of PNG>" % (self.width, self.height, len(self.png))


def _word(option):
    """One option word as the program's argument vector holds it."""
    if isinstance(option, (bool, np.bool_)):
        raise TypeError("heatloom.draw: an option is a word or a number, not %r" % option)
    if isinstance(option, bytes):
        word = option
    elif isinstance(option, (str, os.PathLike)):
        try:
            word = os.fsencode(option)
        except UnicodeEncodeError as error:
            raise ValueError(
                "heatloom.draw: the option %s holds %r, which cannot be encoded"
                % (_data.shown(option), error.object[error.start : error.end])
            ) from None
        except MemoryError:
            raise
        except Exception as error:  # noqa: BLE001 - whatever a path-like's __fspath__ raises
            raise TypeError(
                "heatloom.draw: the option %s cannot be read as a path: %s: %s"
                % (_data.shown(option), type(error).__name__, error)
            ) from error
    elif isinstance(option, (numbers.Integral, numbers.Real)):
        word = _number_word(option)
    else:
        raise TypeError("heatloom.draw: an option is a word or a number, not a %s" % type(option).__name__)
    if b"\0" in word:
        raise ValueError("heatloom.draw: an option holds a NUL character: %r" % option)
    return word


# Past the largest double: the program reads these digits as infinity (a real
# option) or as the largest int (an integer option), as it reads 1e309.
_INFINITY = b"1" + b"0" * 309


def _number_word(option):
    """A number in positional notation, which the program reads exactly: it
    reads the leading number of a word, and "1e+16" is 1 to an integer option."""
    try:
        value = int(option) if isinstance(option, numbers.Integral) else float(option)
    except OverflowError:
        raise ValueError("heatloom.draw: the option %s is too large for a float" % _data.shown(option)) from None
    except MemoryError:
        raise
    except Exception as error:  # noqa: BLE001 - whatever a number's __int__ or __float__ raises
        raise (ValueError if isinstance(error, ValueError) else TypeError)(
            "heatloom.draw: the option %s cannot be read as a number: %s: %s"
            % (_data.shown(option), type(error).__name__, error)
        ) from error
    if isinstance(value, int):
        try:
            return str(value).encode()
        except ValueError:
            raise ValueError(
                "heatloom.draw: an option is an integer of %d bits, more digits than Python writes out"
                % value.bit_length()
            ) from None
    if math.isnan(value):
        raise ValueError("heatloom.draw: an option is nan: no word of the program's reads as nan")
    if math.isinf(value):
        return _INFINITY if value > 0 else b"-" + _INFINITY
    return np.format_float_positional(value, unique=True, trim="-").encode()


def _string_array(texts, what, count):
    """A C array of count NUL-terminated texts: (what keeps it alive, its address)."""
    texts = _data.names(texts, what)
    if len(texts) != count:
        raise ValueError("heatloom.draw: %d %s for %d %s" % (len(texts), what, count, what.split()[0] + "s"))
    if count == 0:
        pointers = np.zeros(1, dtype=np.uintp)
        return pointers, pointers.ctypes.data
    # One buffer for every name, cut at its NULs: quicker than a ctypes array
    # of bytes objects when a table has 100,000 rows.
    try:
        blob = ("\0".join(texts) + "\0").encode("utf-8", "surrogateescape")
    except UnicodeEncodeError as error:
        index = error.object.count("\0", 0, error.start)
        raise ValueError(
            "heatloom.draw: name %d of the %s, %r, holds %r, which UTF-8 cannot encode"
            % (index, what, texts[index], error.object[error.start : error.end])
        ) from None
    octets = np.frombuffer(blob, dtype=np.uint8)
    ends = np.flatnonzero(octets == 0)
    if len(ends) != count:
        raise ValueError("heatloom.draw: a name of the %s holds a NUL character" % what)
    pointers = np.empty(count, dtype=np.uintp)
    pointers[0] = 0
    pointers[1:] = ends[:-1] + 1
    pointers += octets.ctypes.data
    return (blob, octets, pointers), pointers.ctypes.data


def _threads(threads):
    if threads is None:
        return 0
    if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, numbers.Integral):
        raise TypeError("heatloom.draw: threads must be None or a whole number, not %r" % (threads,))
    if not 0 <= threads <= 1024:
        raise ValueError("heatloom.draw: threads must be from 1 to 1024 (None: the program's default), not %d" % threads)
    return int(threads)


def draw(data, *options, threads=None, row_names=None, column_names=None, corner=None):
    """Draws data as the heatloom program would, and returns a Picture.

    data is one of:
      - a 2-D numpy array of any real dtype (integers, booleans as 0 and 1,
        floats); NaN and masked values are missing. A C-contiguous float64
        array is read where it lies, without a copy;
      - a pandas DataFrame: its index gives the row names and its columns the
        column names (as str()), the index's name the corner word; NaN, None
        and pd.NA are missing. Every column must be numeric;
      - a sequence of rows, each a sequence of numbers (None is missing), all
        of one length;
      - a path (str, bytes or os.PathLike) to a table file, read as the
        program reads -data (compressed tables too; "-" is standard input).

    options are the program's words, strings or numbers:
    draw(a, "-size", "4:4", "-s"), draw(a, "-numcolors", 32). -data is refused
    for a table in memory. Names left out are the program's defaults: "row1",
    "row2", ..., "col1", ..., and the corner word "corner"; row_names,
    column_names and corner set them for an array or replace a DataFrame's.
    threads is the number of threads (1 to 1024); None uses what the program
    would (HEATLOOM_THREADS, else every core the process may use). The
    picture is the same whatever the number.

    Raises heatloom.Error with the program's text (usage text for a bad
    option, "FATAL: ..." for a bad value or table), heatloom.OutOfMemory (a
    MemoryError) when memory runs out, TypeError or ValueError for data that
    is no table of numbers. Warnings are issued as heatloom.Warning.

    >>> import pandas as pd
    >>> frame = pd.DataFrame({"day1": [1.5, 3.0], "day2": [2.0, None]}, index=["alpha", "beta"])
    >>> frame.index.name = "gene"
    >>> heatloom.draw(frame, "-size", "20:20", "-r", "-c", "-s").save("small.png")
    """
    words = [_word(option) for option in options]
    keep = []
    if _data.is_path(data):
        if row_names is not None or column_names is not None or corner is not None:
            raise TypeError("heatloom.draw: the names of a table file come from the file")
        path = _path_word(data)
        table = None
    else:
        prepared = _data.prepare(data)
        values = prepared.values
        rows, columns = values.shape
        table = Table(rows=rows, columns=columns, values=values.ctypes.data)
        keep.append(values)
        row_names = prepared.row_names if row_names is None else row_names
        column_names = prepared.column_names if column_names is None else column_names
        corner = prepared.corner if corner is None else corner
        if row_names is not None:
            owner, table.row_names = _string_array(row_names, "row names", rows)
            keep.append(owner)
        if column_names is not None:
            owner, table.column_names = _string_array(column_names, "column names", columns)
            keep.append(owner)
        if corner is not None:
            corner = _utf8(_data.name(corner, "corner word"), "the corner word")
            if b"\0" in corner:
                raise ValueError("heatloom.draw: the corner word holds a NUL character")
            table.corner = corner
    if table is None:
        return _call(None, path, words, _threads(threads), keep)
    return _call(table, None, words, _threads(threads), keep)


def _path_word(data):
    """A table file's path as the library takes it."""
    try:
        path = os.fsencode(data)
    except UnicodeEncodeError:
        raise ValueError("heatloom.draw: the path %r cannot be encoded for the file system" % (data,)) from None
    if b"\0" in path:
        raise ValueError("heatloom.draw: the path holds a NUL character: %r" % (data,))
    return path


class _Outcome:
    """What one call of the library gave, copied out of its result."""

    __slots__ = ("kind", "png", "message", "errno", "warnings", "raised")

    def __init__(self):
        self.raised = None  # what Python raised on the drawing's own thread
        self.kind = None
        self.png = None
        self.message = ""
        self.errno = 0
        self.warnings = []


def _run(table, path, argv, count, threads, cancel, outcome, keep):  # noqa: ARG001 - keep: what the table points into
    """One call of the library; the result is copied out and freed here,
    whatever happens after it. keep holds what the table points into, for as
    long as the call runs."""
    try:
        _run_library(table, path, argv, count, threads, cancel, outcome)
    except BaseException as raised:  # noqa: BLE001 - raised again on the caller's thread
        outcome.raised = raised


def _run_library(table, path, argv, count, threads, cancel, outcome):
    options = Options()
    lib.heatloom_options_init(ctypes.byref(options))
    options.threads = threads
    received = outcome.warnings
    options.warning = WARNING_FN(lambda text, context: received.append(text))
    result = Result()
    try:
        # The library releases the GIL while it draws (a ctypes.CDLL
        # function); the callback takes it back for each warning.
        if table is None:
            kind = lib.heatloom_draw_file(path, count, argv, ctypes.byref(options), ctypes.byref(cancel), ctypes.byref(result))
        else:
            kind = lib.heatloom_draw_table(
                ctypes.byref(table), count, argv, ctypes.byref(options), ctypes.byref(cancel), ctypes.byref(result)
            )
        if kind == 0:
            outcome.png = ctypes.string_at(result.png, result.png_size)
        else:
            outcome.message = _text(ctypes.string_at(result.message)) if result.message else ""
            outcome.errno = result.error_number
        outcome.kind = kind
    finally:
        lib.heatloom_result_free(ctypes.byref(result))


# Drawings of at most this many pixels (and values) run on the calling
# thread: they take a few milliseconds, less than starting a thread to wait
# for them would add to a small one.
_QUICK_PIXELS = 1 << 22

# Seconds an interrupted drawing is given to stop before the interrupt is
# raised all the same.
_STOP_WAIT = 2.0

_PAIR = re.compile(rb"\s*(\d+)\D+(\d+)")


def _pair_option(words, name, default):
    """The last value of a W:H option among the words (read as leniently as
    the program reads it, a value attached after one character too)."""
    found = default
    for index, word in enumerate(words):
        if word == name and index + 1 < len(words):
            value = words[index + 1]
        elif word.startswith(name) and len(word) > len(name) + 1:
            value = word[len(name) + 1 :]
        else:
            continue
        match = _PAIR.match(value)
        if match:
            found = (int(match.group(1)), int(match.group(2)))
    return found


def _quick(table, words):
    """Whether a drawing on the main thread ends soon enough to run there:
    a small table in memory in a small picture, and no option that names a
    file, which may be a pipe that never ends."""
    if table is None or any(word.startswith((b"-de", b"-dm")) for word in words):
        return False
    values = table.rows * table.columns
    width, height = _pair_option(words, b"-size", (2, 2))
    least = _pair_option(words, b"-minsize", (0, 0))
    return values * width * height <= _QUICK_PIXELS and least[0] * least[1] <= _QUICK_PIXELS


def _call(table, path, words, threads, keep):
    argv = (ctypes.c_char_p * (len(words) + 1))(*words)
    cancel = ctypes.c_int(0)
    outcome = _Outcome()
    arguments = (table, path, argv, len(words), threads, cancel, outcome, keep)
    if threading.current_thread() is threading.main_thread() and not _quick(table, words):
        # Signal handlers (KeyboardInterrupt) run on the main thread only, and
        # only between Python's own steps: the drawing runs on a thread of its
        # own while this one waits, so that an interrupt stops it at once.
        # The wait is on a lock of our own: a Thread.join that an interrupt
        # breaks off takes the thread for ended while it still runs.
        finished = threading.Lock()
        finished.acquire()

        def work():
            try:
                _run(*arguments)
            finally:
                finished.release()

        worker = threading.Thread(target=work, name="heatloom.draw", daemon=True)
        try:
            try:
                worker.start()
            except RuntimeError:
                # No thread to be had (a limit on threads or memory): the
                # drawing runs here, as on any other thread.
                finished.release()
                _run(*arguments)
            else:
                finished.acquire()
        except BaseException:
            cancel.value = 1
            try:
                # The library stops within a fraction of a second, but a read
                # from a pipe that gives nothing waits for its writer: the wait
                # ends after a while, or at a second interrupt (the thread keeps
                # what it reads and frees what it was given).
                finished.acquire(timeout=_STOP_WAIT)
            except BaseException:  # noqa: BLE001 - the first interrupt is the one raised
                pass
            raise
    else:
        _run(*arguments)
    if outcome.raised is not None:
        raised, outcome.raised = outcome.raised, None
        raise raised
    for text in outcome.warnings:
        warnings.warn(Warning(_text(text)), stacklevel=3)
    kind = outcome.kind
    if kind == 0:
        return Picture(outcome.png)
    kind = Kind(kind) if kind in Kind._value2member_map_ else kind
    if kind == Kind.MEMORY:
        raise OutOfMemory(kind, outcome.message, outcome.errno)
    raise Error(kind, outcome.message, outcome.errno)


def version():
    """The library's version, as the program's usage text shows it ("1.0.6")."""
    return lib.heatloom_version().decode()
