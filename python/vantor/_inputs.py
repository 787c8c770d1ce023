"""Checks and conversions shared by the computations and the writers."""

import math
import numbers
import operator
import os
import sys
import warnings

import numpy as np

from . import _vantor

DEFAULT_THREADS = _vantor.DEFAULT_THREADS
DEFAULT_POWER = _vantor.DEFAULT_POWER
# the programs' single-precision default as their settings block prints it
# (0.95), which narrows back to the same float
DEFAULT_THRESHOLD = float(f"{_vantor.DEFAULT_THRESHOLD:g}")
_UVALUE_MAX = 2**32 - 1


def is_frame(data):
    # a frame exists only once its caller has imported pandas
    pd = sys.modules.get("pandas")
    return pd is not None and isinstance(data, pd.DataFrame)


def every_core():
    """The cores this process may run on."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def threads_of(threads):
    """The programs' -t: 0 means the default 2, -1 every core; other
    negative counts are refused."""
    try:
        t = operator.index(threads)
    except TypeError:
        raise TypeError(f"threads must be an integer, not {type(threads).__name__}") from None
    if t == -1:
        return every_core()
    if t < 0:
        raise ValueError(f"threads must be 0 or more, or -1 for every core, not {t}")
    if t > _UVALUE_MAX:
        raise ValueError(f"threads must be below 2**32, not {t}")
    return DEFAULT_THREADS if t == 0 else t


def power_of(power):
    """The programs' -p: 0 means 1; any other 32-bit integer, a negative one
    with the programs' warning."""
    try:
        p = operator.index(power)
    except TypeError:
        raise TypeError(f"power must be an integer, not {type(power).__name__}") from None
    if not -(2**31) <= p < 2**31:
        raise ValueError(f"power must fit in 32 bits, not {p}")
    if p < 0:
        # the programs' warning: the run goes on
        warnings.warn(f"power {p} is negative: every |r|^power is 1 or more", stacklevel=3)
    return DEFAULT_POWER if p == 0 else p


def threshold_of(threshold, power=1):
    """The programs' -s: any number but NaN, one outside 0 to 1 with the
    programs' warning, unless `power` is negative: its cut is then
    threshold ** (1 / power), and power_of warns instead."""
    if not isinstance(threshold, numbers.Real):
        raise TypeError(f"threshold must be a number, not {type(threshold).__name__}")
    t = float(threshold)
    if math.isnan(t):
        raise ValueError("threshold must not be NaN")
    # the programs' warning for a threshold outside the scores' range, judged
    # on the float that the computation compares with
    with np.errstate(over="ignore"):
        narrowed = np.float32(t)
    if isinstance(power, numbers.Integral) and power < 0:
        pass
    elif narrowed > 1:
        warnings.warn(f"threshold {t!r} is above 1: no score exceeds it", stacklevel=3)
    elif narrowed < 0:
        warnings.warn(f"threshold {t!r} is below 0: every score exceeds it", stacklevel=3)
    return t


METHODS = ("pearson", "spearman", "bicor")


def method_of(method):
    """One of the three correlations, by its exact name."""
    if not isinstance(method, str) or method not in METHODS:
        raise ValueError(f"method must be 'pearson', 'spearman' or 'bicor', not {method!r}")
    return method


def max_p_outliers_of(p):
    """bicor's largest share of a gene's values on either side of its median
    whose weight may be 0: a number above 0 and at most 1 (1: no limit)."""
    if isinstance(p, bool) or not isinstance(p, numbers.Real):
        raise TypeError(f"max_p_outliers must be a number, not {type(p).__name__}")
    q = float(p)
    if not 0 < q <= 1:
        raise ValueError(f"max_p_outliers must be above 0 and at most 1, not {p!r}")
    return q


def path_of(path):
    """A path as the bytes the C library opens."""
    try:
        return os.fsencode(path)
    except TypeError:
        raise TypeError(f"path must be str, bytes or os.PathLike, not {type(path).__name__}") from None


def text_bytes(texts, what, count=None):
    """Texts (str or bytes) as bytes for the records' C strings. A str goes
    through UTF-8 with surrogate escapes, so texts that came from the reader
    are written back byte for byte. NUL, tab and line feed are refused: the
    text would not come back as one field."""
    out = []
    for t in texts:
        if isinstance(t, str):
            b = t.encode("utf-8", "surrogateescape")
        elif isinstance(t, (bytes, bytearray)):
            b = bytes(t)
        else:
            raise TypeError(f"{what} must be str or bytes, not {type(t).__name__}")
        if b"\0" in b or b"\t" in b or b"\n" in b:
            raise ValueError(f"{what} {t!r} holds a NUL, tab or line feed")
        out.append(b)
    if count is not None and len(out) != count:
        raise ValueError(f"{count} {what}s expected, not {len(out)}")
    return out


def texts_of(raw):
    return [b.decode("utf-8", "surrogateescape") for b in raw]


def _check_shape(shape):
    if len(shape) != 2:
        raise ValueError(f"values must be 2-D (genes in rows, samples in columns), not {len(shape)}-D")
    n, m = shape
    if n == 0 or m == 0:
        raise ValueError(f"values must hold at least one gene and one sample, not shape {shape}")
    if n > _UVALUE_MAX or m > _UVALUE_MAX:
        raise ValueError(f"values of shape {shape}: at most 2**32 - 1 genes and samples")


def float32_values(values):
    """(float32 C-contiguous matrix, whether it is a fresh copy).

    float32 that is native, aligned and C-contiguous is used as it is; other
    float32 is copied once. float64 is narrowed once, value by value, as the
    reader narrows a parsed number (nearest float, +-inf beyond the range)."""
    a = values if isinstance(values, np.ndarray) else np.asarray(values)
    if a.dtype.kind != "f" or a.dtype.itemsize not in (4, 8):
        raise TypeError(f"values must be float32 or float64, not {a.dtype} (convert with .astype(float))")
    _check_shape(a.shape)
    if not a.dtype.isnative:
        a = a.astype(a.dtype.newbyteorder("="))
    if a.dtype == np.float64:
        return _vantor.narrow(a), True
    if a.flags.c_contiguous and a.flags.aligned:
        return a, False
    return a.copy(order="C"), True


def frame_parts(frame, names=None):
    """(ids, names, columns, float32 values) of a DataFrame: index = gene ids,
    an optional column "Name" = gene names, every other column a sample of
    float32 or float64 values, narrowed once into one matrix."""
    labels = list(frame.columns)
    at = [k for k, c in enumerate(labels) if isinstance(c, str) and c == "Name"]
    if len(at) > 1:
        raise ValueError("the frame has more than one column 'Name'")
    if at and names is None:
        names = [str(x) for x in frame.iloc[:, at[0]]]
    ids = [str(x) for x in frame.index]
    columns, series = [], []
    for k, (label, col) in enumerate(frame.items()):
        if at and k == at[0]:
            continue
        try:
            dtype = np.dtype(col.dtype)
        except TypeError:
            dtype = None
        if dtype is None or dtype not in (np.float32, np.float64):
            raise TypeError(f"column {label!r} holds {col.dtype}, not float32 or float64 "
                            "(convert with .astype(float))")
        columns.append(str(label))
        series.append(col.to_numpy())
    _check_shape((len(ids), len(columns)))
    return ids, names, columns, _vantor.narrow_columns(series, len(ids))


def valid_of(valid, shape):
    """The validity flags as a native C-contiguous bool matrix of `shape`;
    any integer or bool array, or a frame of them, non-zero meaning valid."""
    v = valid.to_numpy() if is_frame(valid) else np.asarray(valid)
    if v.dtype.kind not in "biu":
        raise TypeError(f"valid must be a bool or integer array, not {v.dtype}")
    if v.shape != tuple(shape):
        raise ValueError(f"valid has shape {v.shape}, the values {tuple(shape)}")
    if v.dtype != np.bool_:
        v = v != 0
    return np.require(v, np.bool_, ["C", "A"])


def valid_from_nan(values):
    out = np.empty(values.shape, np.bool_)
    np.isnan(values, out=out)
    np.logical_not(out, out=out)
    return out
