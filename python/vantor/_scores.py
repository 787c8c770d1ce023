"""The two scores of every pair of genes: correlation (cecalc; Pearson,
Spearman or the biweight midcorrelation) and normalised mutual information
(micalc)."""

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
    value); `r` (float32): the correlation c itself, the bits that
    correlation() gives for the pair; `linked` (bool, one per gene): the
    genes with at least one link, the rows of the filtered table; `ids`: the
    gene ids when the input had them, else None."""

    __slots__ = ("i", "j", "score", "r", "linked", "ids")

    def __init__(self, i, j, score, linked, ids=None, r=None):
        self.i, self.j, self.score, self.linked, self.ids = i, j, score, linked, ids
        self.r = r

    def __len__(self):
        return len(self.i)

    def __repr__(self):
        return f"<vantor.Links: {len(self.i)} links among {len(self.linked)} genes>"

    def frame(self, ids=None):
        """The links as a DataFrame with the columns id1, id2, score and r
        (when known); without ids, id1 and id2 are the row numbers i and j."""
        import pandas as pd

        ids = self.ids if ids is None else list(ids)
        if ids is None:
            columns = {"id1": np.asarray(self.i, dtype=np.int64), "id2": np.asarray(self.j, dtype=np.int64)}
        else:
            if len(ids) != len(self.linked):
                raise ValueError(f"{len(ids)} ids for {len(self.linked)} genes")
            names = np.asarray(ids, dtype=object)
            columns = {"id1": names[self.i], "id2": names[self.j]}
        columns["score"] = self.score
        if self.r is not None:
            columns["r"] = self.r
        return pd.DataFrame(columns)

    def to_networkx(self, weight="r", ids=None):
        """The links as an undirected networkx.Graph: a node for each linked
        gene (the genes of the filtered table), keyed by its id (its row
        number without ids), in gene order; an edge for each link with the
        attributes r (float) and score (int), and weight, a copy of r or of
        score as `weight` says (None: no weight). Negative correlations give
        negative weights. Needs networkx."""
        from . import _graphs

        return _graphs.to_networkx(self, ids, weight)

    def to_igraph(self, weight="r", ids=None):
        """The links as an undirected igraph.Graph: the nodes and edges of
        to_networkx() in the same order, the vertex attribute name (the id,
        or the row number as text), the edge attributes r, score and weight
        as there. Needs igraph."""
        from . import _graphs

        return _graphs.to_igraph(self, ids, weight)


def coexpression(data, valid=None, *, threshold=_inputs.DEFAULT_THRESHOLD,
                 power=_inputs.DEFAULT_POWER, threads=_inputs.DEFAULT_THREADS,
                 method="pearson", max_p_outliers=1):
    """The links of cecalc: the correlation c of every pair of genes over the
    samples valid in both (single precision, as the program), and the pairs
    with |c| > threshold**(1/power). Returns Links, exactly the rows of
    cecalc's .ce file in its order, and its .flt genes.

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
    is -t. `method` ("pearson", the default, "spearman" or "bicor") and
    `max_p_outliers` are cecalc's -m and --maxpoutliers=, as for
    correlation(); Links.r then holds that method's c. The GIL is released
    while the pool computes; on a Ctrl-C the pool hands out no further row,
    and once the rows in flight are done (within about 20 ms and a tile, in
    every phase) the call raises KeyboardInterrupt."""
    threshold = _inputs.threshold_of(threshold, power)
    power = _inputs.power_of(power)
    threads = _inputs.threads_of(threads)
    method = _inputs.method_of(method)
    max_p_outliers = _inputs.max_p_outliers_of(max_p_outliers)
    values, flags, _, ids = _genes(data, valid)
    if flags is None:
        flags = _inputs.valid_from_nan(values)
    i, j, score, r, linked = _vantor.coexpression(values, flags, threshold, power, threads,
                                                  method, max_p_outliers)
    return Links(i, j, score, linked, ids, r)


def correlation(data, valid=None, *, method="pearson", threads=_inputs.DEFAULT_THREADS,
                max_p_outliers=1):
    """The correlation of every pair of genes, as cecalc computes it (single
    precision, over the samples valid in both): a float32 (genes x genes)
    array with 1 on the diagonal, the bits of Links.r for each link. A pair
    with fewer than three samples in common is 0. For a Table or a
    DataFrame, a DataFrame labelled by the ids on both axes.

    `method` chooses the correlation:

    - "pearson" (the default): the values themselves. The most sensitive to
      linear relations, and the most moved by a single outlying sample. A
      gene constant over a pair's samples gives a rounding residue or NaN
      (not NaN as for a missing correlation elsewhere).
    - "spearman": each gene ranked over its own valid values (tied values
      get the mean of their ranks; a valid NaN gets none), then the same
      pairwise-complete Pearson correlation of the ranks. For monotone but
      not linear relations, and where values are on no common scale. This
      differs from re-ranking each pair over its common samples when values
      are missing.
    - "bicor", the biweight midcorrelation: robust to outlying samples, and
      near Pearson's value where there are none; the usual choice for
      co-expression networks. For each gene, from its own valid values: med,
      their median; mad, the median of |x - med|; u = (x - med) / (9 mad);
      weights w = (1 - u**2)**2 where |u| < 1, else 0; a = w (x - med). A
      gene with mad 0 uses Pearson's side, a = x - mean (a constant gene
      gives 0). A pair's value is sum(a b) / sqrt(sum a**2 * sum b**2) over
      the samples valid in both (0 where either gene's a are all equal
      there), so without missing values it is the biweight
      midcorrelation itself. With missing values, med, mad and the
      weights are not recomputed for each pair over its common samples: a
      gene's weights do not depend on which samples the other gene misses,
      so every pair of a gene uses the same weights, and only the sums are
      taken over the pair's samples.

    `max_p_outliers` (bicor only; a number above 0 and at most 1, default 1:
    no limit): on each side of a gene's median, where its p-quantile (its
    (1 - p)-quantile above; numpy's default) lies beyond half the scale
    9 mad, that side's scale widens to twice the quantile's distance from
    the median, so that at most that fraction of the values lies beyond
    half the new scale: the rule of the R package users know for bicor.

    `data`, `valid` and `threads` as for coexpression(); a Ctrl-C stops the
    pool as there."""
    method = _inputs.method_of(method)
    max_p_outliers = _inputs.max_p_outliers_of(max_p_outliers)
    threads = _inputs.threads_of(threads)
    values, flags, _, ids = _genes(data, valid)
    if flags is None:
        flags = _inputs.valid_from_nan(values)
    matrix = _vantor.correlation(values, flags, method, max_p_outliers, threads)
    return _labelled(matrix, ids)


def _labelled(matrix, ids):
    if ids is None:
        return matrix
    import pandas as pd

    index = pd.Index(ids, name="ID")
    return pd.DataFrame(matrix, index=index, columns=index.rename(None), copy=False)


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
    computed, then raises KeyboardInterrupt. A DataFrame gives a DataFrame
    labelled by its index on both axes."""
    threshold = _inputs.threshold_of(threshold)
    threads = _inputs.threads_of(threads)
    values, flags, fresh, ids = _genes(data, valid)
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
    # a DataFrame in, a labelled DataFrame out
    return _labelled(matrix, ids) if _inputs.is_frame(data) else matrix
