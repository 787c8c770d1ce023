"""The two scores of every pair of genes: Pearson correlation (cecalc) and
normalised mutual information (micalc)."""

import numpy as np

from . import _inputs, _vantor
from ._table import Table


def _genes(data, valid):
    """(float32 values, valid flags or None, whether the values are a fresh
    copy, ids or None) of a Table, a DataFrame or a 2-D array."""
    if isinstance(data, Table):
        if valid is not None:
            raise TypeError("a Table carries its own valid mask; do not pass valid=")
        # checked again: the attributes may have been replaced since
        values, fresh = _inputs.float32_values(data.values)
        return values, _inputs.valid_of(data.valid, values.shape), fresh, data.ids
    if _inputs.is_frame(data):
        ids, _, _, values = _inputs.frame_parts(data)
        flags = None if valid is None else _inputs.valid_of(valid, values.shape)
        return values, flags, True, ids
    values, fresh = _inputs.float32_values(data)
    flags = None if valid is None else _inputs.valid_of(valid, values.shape)
    return values, flags, fresh, None


class Links:
    """The links of a co-expression run, in the order of the link list (by
    gene i, then j): `i`, `j` (uint32 row indices, i < j) and `score` (int8:
    round(100 c) as the programs keep it, the low 8 bits of the rounded
    value); `linked` (bool, one per gene): the genes with at least one link,
    the rows of the filtered table; `ids`: the gene ids when the input had
    them, else None."""

    __slots__ = ("i", "j", "score", "linked", "ids")

    def __init__(self, i, j, score, linked, ids=None):
        self.i, self.j, self.score, self.linked, self.ids = i, j, score, linked, ids

    def __len__(self):
        return len(self.i)

    def __repr__(self):
        return f"<vantor.Links: {len(self.i)} links among {len(self.linked)} genes>"

    def frame(self, ids=None):
        """The links as a DataFrame with the columns id1, id2 and score."""
        import pandas as pd

        ids = self.ids if ids is None else list(ids)
        if ids is None:
            raise ValueError("the links came from an array without ids: pass ids=")
        if len(ids) != len(self.linked):
            raise ValueError(f"{len(ids)} ids for {len(self.linked)} genes")
        names = np.asarray(ids, dtype=object)
        return pd.DataFrame({"id1": names[self.i], "id2": names[self.j], "score": self.score})


def coexpression(data, valid=None, *, threshold=_inputs.DEFAULT_THRESHOLD,
                 power=_inputs.DEFAULT_POWER, threads=_inputs.DEFAULT_THREADS):
    """The links of cecalc: the Pearson correlation c of every pair of genes
    over the samples valid in both (single precision, as the program), and
    the pairs with |c| > threshold**(1/power). Returns Links, exactly the rows
    of cecalc's .ce file in its order, and its .flt genes.

    `data`: a Table, a DataFrame (index = ids, optional column "Name",
    float32/float64 sample columns) or a 2-D float32/float64 array with genes
    in rows. NaN marks a missing value unless `valid` (bool or integer, same
    shape, non-zero = valid) is given. float64 is narrowed to float32 as the
    reader narrows a parsed number (nearest float, +-inf beyond the float
    range), so an array of the numbers of a table file gives that file's
    results. float32 C-contiguous input is used in place; anything else is
    copied once.

    `threshold` (default 0.95, not NaN) is narrowed to float32 like -s;
    `power` (default 1; 0 means 1) is -p; `threads` (default 2; 0 means 2)
    is -t. The GIL is released while the pool computes; on a Ctrl-C the
    pool hands out no further row, and once the rows in flight are done
    (within about 0.1 s and a row) the call raises KeyboardInterrupt."""
    threshold = _inputs.threshold_of(threshold)
    power = _inputs.power_of(power)
    threads = _inputs.threads_of(threads)
    values, flags, _, ids = _genes(data, valid)
    if flags is None:
        flags = _inputs.valid_from_nan(values)
    i, j, score, linked = _vantor.coexpression(values, flags, threshold, power, threads)
    return Links(i, j, score, linked, ids)


def mutual_information(data, valid=None, *, threshold=_inputs.DEFAULT_THRESHOLD,
                       threads=_inputs.DEFAULT_THREADS):
    """The matrix of micalc: an int8 array (genes x genes) with
    round(100 * MI(i, j) / H(i)) in every upper cell, mirrored into [j, i]
    where the normalised value exceeds `threshold`, 100 on the diagonal
    except the last gene's 1; the cells of its .mi file.

    `data`, `valid` and the narrowing as for coexpression(); missing values
    (NaN, or where `valid` is False) fall into bin 0. `threshold` (default
    0.95, not NaN) is -s; `threads` (default 2; 0 means 2) is -t. The GIL is
    released while computing; a Ctrl-C meanwhile lets the whole matrix be
    computed, then raises KeyboardInterrupt."""
    threshold = _inputs.threshold_of(threshold)
    threads = _inputs.threads_of(threads)
    values, flags, fresh, _ = _genes(data, valid)
    if flags is not None:
        # the bins read the values alone: a masked value must be NaN there
        hidden = ~flags
        hidden &= ~np.isnan(values)
        if hidden.any():
            if not fresh:
                values = values.copy()
            values[hidden] = np.float32(np.nan)
        del hidden
    n = values.shape[0]
    matrix = np.zeros((n, n), np.int8)
    _vantor.mutual_information(values, threshold, threads, matrix)
    return matrix
