"""Reading a genotype matrix as the user holds it.

Accepted: any array-like of shape (N individuals, M markers) holding integer
codes: numpy integer arrays, floats holding whole numbers (NaN = missing),
numpy masked arrays (mask = missing), pandas DataFrames (NA / NaN = missing;
nullable Int64 columns included), lists and object arrays of ints (None,
NaN or pandas NA = missing). The result is an int32 (N, M) array, C- or
Fortran-contiguous (individual- or marker-major: the data layer reads
either), a missing-call mask (or None) and the labels of a DataFrame. An
int32 array of either order is used as it is, without a copy, missing calls
and all (a masked array's data under its mask is never read).
"""
from dataclasses import dataclass
from typing import Any, Optional

import numpy as np

from ._words import count

INT32_MIN, INT32_MAX = int(np.iinfo(np.int32).min), int(np.iinfo(np.int32).max)


@dataclass
class Genotypes:
    codes: np.ndarray                # int32 (N, M), C- or F-contiguous; any value where missing
    missing: Optional[np.ndarray]    # bool (N, M), or None when every call is there
    source: Any                      # the numeric array the codes were read from
    index: Any = None                # DataFrame row labels (individuals)
    columns: Any = None              # DataFrame column labels (markers)

    @property
    def labelled(self):
        return self.index is not None

    @property
    def marker_major(self):
        """Whether codes are stored marker by marker (Fortran order)."""
        return not self.codes.flags.c_contiguous

    ids: Any = None                  # marker ids for messages (a source's), or None

    def labels(self):
        """(marker labels, individual labels) as text columns for the data
        layer's messages, or None without labels."""
        from . import _columns
        if self.ids is not None:
            return _columns.text(self.ids), None
        if not self.labelled:
            return None
        return (_columns.text(str(c) for c in self.columns),
                _columns.text(str(i) for i in self.index))


def read(G):
    index = columns = None
    missing = None
    if _is_dataframe(G):
        index, columns = G.index, G.columns
        a, missing = _from_dataframe(G)
    elif isinstance(G, np.ma.MaskedArray):
        mask = np.ma.getmaskarray(G)
        a = np.ma.getdata(G)
        missing = mask if mask.any() else None
    else:
        try:
            a = np.asarray(G)
        except ValueError as err:       # ragged rows, sequences in cells
            raise TypeError("G must be a table of genotype codes, one row per individual "
                            f"and one column per marker, each cell one code ({err})") from None
    if a.ndim != 2:
        raise ValueError("G must be 2-dimensional, one row per individual and one "
                         f"column per marker; got shape {a.shape}")
    if a.dtype == object:
        a, missing = _from_objects(a, missing)
    if a.dtype.kind == "b" or a.dtype.kind not in "iuf":
        raise TypeError(f"G must hold integer genotype codes (0, 1, 2), not "
                        f"{kind_words(a.dtype)} values")
    n, m = a.shape
    if m == 0:
        raise ValueError("G has no markers (0 columns): the kernels need at least one")
    if n > INT32_MAX or m > INT32_MAX:
        raise ValueError(f"G has {n} individuals and {m} markers; the library counts "
                         f"each in 32 bits, so at most {INT32_MAX}")
    source = a
    if a.dtype.kind == "f":
        nan = np.isnan(a)
        if nan.any():
            missing = nan if missing is None else (missing | nan)
        called = a if missing is None else np.where(missing, 0.0, a)
        _refuse(np.isinf(called), called, "infinite value")
        _refuse(np.trunc(called) != called, called, "non-whole value",
                "; genotype codes count allele copies: 0, 1 or 2")
        a = called
    elif missing is not None and a.dtype != np.int32:
        a = np.where(missing, 0, a)     # converted below, so checked without the masked values
    if a.dtype.kind == "f" or a.dtype.itemsize > 4 or a.dtype == np.uint32:
        if a.size and (a.min() < INT32_MIN or a.max() > INT32_MAX):
            _refuse((a < INT32_MIN) | (a > INT32_MAX), a,
                    "value", after=" outside the 32-bit integer range")
    # Either order as it is: an array stored marker by marker (G.T of a C
    # array, a Fortran array) is read marker-major.
    order = "F" if a.flags.f_contiguous and not a.flags.c_contiguous else "C"
    codes = np.asarray(a, dtype=np.int32, order=order)
    return Genotypes(codes, missing, source, index, columns)


def kind_words(dtype):
    """A numpy dtype as users name what it holds: 'str', 'bool', ..."""
    return {"U": "str", "S": "bytes", "b": "bool", "c": "complex", "M": "datetime",
            "m": "timedelta"}.get(dtype.kind, str(dtype))


def _is_dataframe(G):
    return type(G).__module__.startswith("pandas") and hasattr(G, "columns") \
        and hasattr(G, "isna") and getattr(G, "ndim", 0) == 2


def _from_dataframe(df):
    """(values, missing) of a DataFrame, without going through Python objects
    where its columns are numeric."""
    import pandas as pd
    isna = df.isna().to_numpy()
    missing = isna if isna.any() else None
    dtypes = list(df.dtypes)
    if all(isinstance(t, np.dtype) and t.kind in "iuf" for t in dtypes):
        return df.to_numpy(), missing            # plain numpy columns: maybe a view
    numeric = [np.dtype(t.numpy_dtype) for t in dtypes
               if pd.api.types.is_numeric_dtype(t) and not pd.api.types.is_bool_dtype(t)
               and hasattr(t, "numpy_dtype")] + \
              [t for t in dtypes if isinstance(t, np.dtype) and t.kind in "iuf"]
    if len(numeric) == len(dtypes) and all(t.kind in "iu" and t != np.uint64 for t in numeric):
        return df.to_numpy(dtype=np.int64, na_value=0), missing   # nullable Int64 etc.
    if len(numeric) == len(dtypes):
        return df.to_numpy(dtype=np.float64, na_value=np.nan), missing
    return df.to_numpy(dtype=object), missing


def _from_objects(a, missing):
    """An object array (e.g. ints with None or pandas NA) as numbers plus the
    missing calls it holds."""
    gone = _missing_objects(a)
    if missing is not None:
        gone |= missing
    filled = a.copy()
    filled[gone] = 0
    try:
        values = np.array(filled.tolist())
    except (OverflowError, ValueError):
        values = filled
    if values.shape != a.shape:
        raise TypeError("G must hold one genotype code per individual and marker; "
                        "some of its elements are sequences")
    kinds = {type(v) for v in a[~gone].tolist()}
    if values.dtype.kind not in "iuf" or any(issubclass(k, (bool, np.bool_)) for k in kinds):
        if values.dtype == object and all(issubclass(k, int) and not issubclass(k, bool)
                                          for k in kinds):
            big = np.vectorize(lambda v: v < INT32_MIN or v > INT32_MAX, otypes=[bool])(values)
            _refuse(big, values, "value", after=" outside the 32-bit integer range")
        raise TypeError("G must hold integer genotype codes (0, 1, 2), not "
                        + ", ".join(sorted(k.__name__ for k in kinds)) + " values")
    return values, (gone if gone.any() else None)


def _missing_objects(a):
    try:
        import pandas as pd
        return np.asarray(pd.isna(a), dtype=bool)
    except ImportError:
        return np.vectorize(lambda v: v is None or (isinstance(v, float) and v != v),
                            otypes=[bool])(a)


def _refuse(bad, a, what, hint="", after=""):
    if bad.any():
        i, k = np.argwhere(bad)[0]
        raise ValueError(f"G has {count(int(bad.sum()), what)}{after} (first: "
                         f"{plain(a[i, k])!r} of individual {i} at marker {k}){hint}")


def plain(value):
    """A numpy scalar as the Python number it holds (for messages)."""
    return value.item() if hasattr(value, "item") else value
