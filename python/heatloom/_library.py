"""The C interface of libheatloom (include/heatloom.h) through ctypes.

The library is found, in this order, at the path HEATLOOM_LIBRARY names; where
`cmake --install` put it beside this package; in the build tree of the source
tree this package sits in (build/, the release preset's folder); and last by
its soname, libheatloom.so.1, where the dynamic loader looks (ldconfig's cache,
LD_LIBRARY_PATH).
"""
import ctypes
import os

SONAME = "libheatloom.so.1"

# Where the build tree keeps the shared library, relative to the source tree.
_BUILD_TREE_LIBRARY = os.path.join("build", "src", "library", SONAME)


class Table(ctypes.Structure):
    _fields_ = [
        ("rows", ctypes.c_size_t),
        ("columns", ctypes.c_size_t),
        ("values", ctypes.c_void_p),
        ("row_names", ctypes.c_void_p),
        ("column_names", ctypes.c_void_p),
        ("corner", ctypes.c_char_p),
    ]


WARNING_FN = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)


class Options(ctypes.Structure):
    _fields_ = [
        ("threads", ctypes.c_int),
        ("warning", WARNING_FN),
        ("warning_context", ctypes.c_void_p),
        ("program", ctypes.c_char_p),
    ]


class Result(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int),
        ("png", ctypes.c_void_p),
        ("png_size", ctypes.c_size_t),
        ("message", ctypes.c_void_p),
        ("error_number", ctypes.c_int),
        ("warnings", ctypes.c_void_p),
    ]


def _candidates():
    named = os.environ.get("HEATLOOM_LIBRARY")
    if named:
        return [named]
    here = os.path.dirname(os.path.abspath(__file__))
    found = []
    try:
        from ._install import LIBRARY  # written by cmake --install
    except ImportError:
        pass
    else:
        found.append(os.path.normpath(os.path.join(here, LIBRARY)))
    source_tree = os.path.dirname(os.path.dirname(here))
    if os.path.isfile(os.path.join(source_tree, "include", "heatloom.h")):
        found.append(os.path.join(source_tree, _BUILD_TREE_LIBRARY))
    found.append(SONAME)
    return found


def _load():
    tried = []
    for path in _candidates():
        if os.sep in path and not os.path.exists(path):
            tried.append(path + ": no such file")
            continue
        try:
            # CDLL (not PyDLL): every call releases the GIL while it runs.
            return ctypes.CDLL(path)
        except OSError as error:
            tried.append(str(error))
    raise ImportError(
        "heatloom: cannot load the heatloom library (" + "; ".join(tried) + "). Install it, or "
        "set HEATLOOM_LIBRARY to the path of " + SONAME + "."
    )


lib = _load()
lib.heatloom_options_init.argtypes = [ctypes.POINTER(Options)]
lib.heatloom_options_init.restype = None
lib.heatloom_draw.argtypes = [
    ctypes.POINTER(Table),
    ctypes.c_int,
    ctypes.POINTER(ctypes.c_char_p),
    ctypes.POINTER(Options),
    ctypes.POINTER(Result),
]
lib.heatloom_draw.restype = ctypes.c_int
for _name, _data in (("heatloom_draw_table", ctypes.POINTER(Table)), ("heatloom_draw_file", ctypes.c_char_p)):
    _function = getattr(lib, _name)
    _function.argtypes = [
        _data,
        ctypes.c_int,
        ctypes.POINTER(ctypes.c_char_p),
        ctypes.POINTER(Options),
        ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(Result),
    ]
    _function.restype = ctypes.c_int
lib.heatloom_result_free.argtypes = [ctypes.POINTER(Result)]
lib.heatloom_result_free.restype = None
lib.heatloom_version.argtypes = []
lib.heatloom_version.restype = ctypes.c_char_p
