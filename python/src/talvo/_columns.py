"""Columns between Python and the data layer (talvo_column): a sequence or
pandas column in, as int64, double or text cells with a missing mask; the
data layer's tables out, as numpy arrays and lists of str. Type conversion
only: what a value means is the data layer's to decide."""
import ctypes
import numbers

import numpy as np

from . import _native

INT64_MIN, INT64_MAX = -2 ** 63, 2 ** 63 - 1


class InColumn:
    """A talvo_column over arrays of its own (kept alive with it)."""

    def __init__(self, kind, length, values=None, missing=None):
        self.column = _native.Column(None, kind, length)
        self._keep = [values, missing]
        if missing is not None:
            missing = np.ascontiguousarray(missing, dtype=np.uint8)
            self._keep[1] = missing
            self.column.missing = missing.ctypes.data
        if kind == _native.COLUMN_INT64:
            self.column.int64s = values.ctypes.data
        elif kind == _native.COLUMN_DOUBLE:
            self.column.doubles = values.ctypes.data
        else:
            buffer = b"\0".join(values) + b"\0" if length else b"\0"
            self._keep[0] = buffer
            self.column.text = ctypes.cast(ctypes.c_char_p(buffer), ctypes.c_void_p).value
            self.column.text_bytes = len(buffer) if length else 0

    @property
    def pointer(self):
        return ctypes.byref(self.column)


def text(values):
    """A text column of str values (None or NaN: missing)."""
    values = list(values)
    missing = np.array([_is_missing(v) for v in values], dtype=bool)
    cells = [b"" if gone else _encoded(str(v)) for v, gone in zip(values, missing)]
    return InColumn(_native.COLUMN_TEXT, len(cells), cells, missing if missing.any() else None)


def integers(values):
    values = np.ascontiguousarray(values, dtype=np.int64)
    return InColumn(_native.COLUMN_INT64, len(values), values)


def of(values):
    """The column of a sequence, a numpy array or a pandas Series, of the
    kind its values have: integers (that fit 64 bits) as int64, other real
    numbers as doubles, anything else as text; None, NaN and pandas NA are
    missing."""
    dtype = getattr(values, "dtype", None)
    if dtype is not None and not isinstance(dtype, np.dtype):      # a pandas extension type
        values = values.to_numpy(dtype=object, na_value=None)
    array = np.asarray(values) if not isinstance(values, np.ndarray) else values
    if array.ndim != 1:
        array = np.asarray(list(values), dtype=object)
    kind = array.dtype.kind
    if kind in "iu" and (kind == "i" or not len(array) or array.max() <= INT64_MAX):
        return integers(array)
    if kind == "f":
        return InColumn(_native.COLUMN_DOUBLE, len(array),
                        np.ascontiguousarray(array, dtype=np.float64))
    if kind != "O":
        return text(array.tolist())
    cells = array.tolist()
    missing = np.array([_is_missing(v) for v in cells], dtype=bool)
    present = [v for v, gone in zip(cells, missing) if not gone]
    if present and all(isinstance(v, numbers.Integral) and not isinstance(v, (bool, np.bool_))
                       and INT64_MIN <= v <= INT64_MAX for v in present):
        ints = np.array([0 if gone else int(v) for v, gone in zip(cells, missing)], dtype=np.int64)
        return InColumn(_native.COLUMN_INT64, len(cells), ints, missing if missing.any() else None)
    if present and all(isinstance(v, numbers.Real) and not isinstance(v, (bool, np.bool_))
                       and not isinstance(v, numbers.Integral) for v in present):
        doubles = np.array([0.0 if gone else float(v) for v, gone in zip(cells, missing)])
        return InColumn(_native.COLUMN_DOUBLE, len(cells), doubles,
                        missing if missing.any() else None)
    return text(cells)


def _is_missing(value):
    if value is None:
        return True
    if isinstance(value, float) and value != value:
        return True
    return type(value).__name__ == "NAType"


def _encoded(value):
    # A str holding lone surrogates (bytes a file name could not decode) is
    # passed as the bytes it stands for; the data layer then names them.
    return value.encode("utf-8", "surrogateescape")


def read_table(columns, count, errors="strict"):
    """A data layer table (count talvo_columns) as {name: values}: int64 and
    double columns as numpy arrays (NaN where a double is missing), text as a
    list of str (None where missing), decoded from UTF-8 with `errors`.
    Copies: nothing points into the table."""
    out = {}
    for c in range(count):
        column = columns[c]
        n = column.length
        missing = None
        if column.missing and n:
            missing = np.ctypeslib.as_array(ctypes.cast(column.missing, ctypes.POINTER(ctypes.c_uint8)),
                                            (n,)).astype(bool)
        if column.kind == _native.COLUMN_INT64:
            values = _array(column.int64s, ctypes.c_int64, n, np.int64)
        elif column.kind == _native.COLUMN_DOUBLE:
            values = _array(column.doubles, ctypes.c_double, n, np.float64)
            if missing is not None:
                values[missing] = np.nan
        else:
            values = ctypes.string_at(column.text, column.text_bytes).decode("utf-8", errors).split("\0")[:n] \
                if n else []
            if missing is not None:
                values = [None if gone else v for v, gone in zip(values, missing.tolist())]
        out[column.name.decode("utf-8")] = (values, missing)
    return out


def _array(address, ctype, n, dtype):
    if n == 0:
        return np.empty(0, dtype=dtype)
    return np.ctypeslib.as_array(ctypes.cast(address, ctypes.POINTER(ctype)), (n,)).copy()
