"""Choosing the network: the scale-free fit of the connectivities for a list
of soft-threshold powers, and the links that each hard threshold keeps."""

import numbers
import operator

import numpy as np

from . import _inputs, _vantor
from ._files import _written
from ._scores import _genes

_POWERS, _THRESHOLDS, _BREAKS, _RSQUARED = _vantor.scan_defaults()
MAX_POWER, MAX_BREAKS = _vantor.scan_limits()  # cescan's --powers= and --breaks= limits
NETWORKS = ("unsigned", "signed", "hybrid")
FIT_COLUMNS = ["Power", "SFT.R.sq", "slope", "truncated.R.sq", "mean.k", "median.k", "max.k",
               "Density", "Centralization", "Heterogeneity"]


def _listed(values, what):
    if isinstance(values, (str, bytes)) or not hasattr(values, "__iter__"):
        raise TypeError(f"{what} must be a sequence, not {type(values).__name__}")
    out = list(np.asarray(values).ravel()) if isinstance(values, np.ndarray) else list(values)
    if not out:
        raise ValueError(f"{what} must not be empty")
    return out


def _powers(powers):
    out = []
    for p in _listed(powers, "powers"):
        if isinstance(p, (bool, np.bool_)):
            raise TypeError("powers must be integers, not bool")
        try:
            q = operator.index(p)
        except TypeError:
            raise TypeError(f"powers must be integers, not {type(p).__name__}") from None
        if not 1 <= q <= MAX_POWER:
            raise ValueError(f"powers must lie from 1 to {MAX_POWER}, not {q}")
        out.append(q)
    return out


def _thresholds(thresholds):
    out = []
    for t in _listed(thresholds, "thresholds"):
        if isinstance(t, (bool, np.bool_)) or not isinstance(t, numbers.Real):
            raise TypeError(f"thresholds must be numbers, not {type(t).__name__}")
        with np.errstate(over="ignore"):
            narrowed = np.float32(float(t))
        # judged on the float that the links are counted with, as -s narrows it
        if not 0 < narrowed <= 1:
            raise ValueError(f"thresholds must lie above 0 and at most 1, not {t!r}")
        out.append(float(t))
    return out


def _breaks(breaks):
    if isinstance(breaks, (bool, np.bool_)):
        raise TypeError("breaks must be an integer, not bool")
    try:
        b = operator.index(breaks)
    except TypeError:
        raise TypeError(f"breaks must be an integer, not {type(breaks).__name__}") from None
    if not 2 <= b <= MAX_BREAKS:
        raise ValueError(f"breaks must lie from 2 to {MAX_BREAKS}, not {b}")
    return b


def _rsquared(rsquared):
    if isinstance(rsquared, (bool, np.bool_)) or not isinstance(rsquared, numbers.Real):
        raise TypeError(f"rsquared must be a number, not {type(rsquared).__name__}")
    r = float(rsquared)
    if not 0 < r <= 1:
        raise ValueError(f"rsquared must lie above 0 and at most 1, not {rsquared!r}")
    return r


def _network(network):
    if not isinstance(network, str) or network not in NETWORKS:
        raise ValueError(f"network must be 'unsigned', 'signed' or 'hybrid', not {network!r}")
    return network


class SoftThreshold:
    """The result of pick_soft_threshold(): `power_estimate` (the suggested
    power, an int, or None when no power qualifies), `fit` (one row per
    power) and `links` (one row per power and threshold), DataFrames;
    `rsquared`, the cut the suggestion used. plot() draws them, write()
    writes them as cescan's files."""

    __slots__ = ("power_estimate", "fit", "links", "rsquared", "_tables")

    def __init__(self, power_estimate, fit, links, rsquared, tables):
        self.power_estimate, self.fit, self.links, self.rsquared = power_estimate, fit, links, rsquared
        self._tables = tables

    def write(self, fit=None, links=None):
        """Writes the fit table to the path `fit` and the links table to the
        path `links` (either may be None), with cescan's bytes (its .fit and
        .cuts files: tab-separated, a header, numbers with 10 significant
        digits, NA for a fit that has none), each through the programs'
        writer: under a temporary name renamed over the path once complete.
        Raises OSError when a file cannot be opened or written."""
        for path, text in ((fit, self._tables[0]), (links, self._tables[1])):
            if path is not None:
                raw = _inputs.path_of(path)
                _written(_vantor.write_text(raw, text), raw)

    def __repr__(self):
        return (f"<vantor.SoftThreshold: {len(self.fit)} powers, "
                f"power_estimate={self.power_estimate}>")

    def plot(self, path=None):
        """Three panels side by side: the signed fit -sign(slope) R^2 against
        the power, with the cut drawn; the mean connectivity against the
        power (log scale); the links against the threshold at the suggested
        power (at the lowest power when none is suggested). The points of
        the first two are labelled by their power. Returns the matplotlib
        Figure; saved to `path` (any format matplotlib writes, by its
        extension) when given, and then closed in pyplot. Needs matplotlib,
        imported only here."""
        try:
            import matplotlib.pyplot as plt
        except ImportError as e:
            raise ImportError("SoftThreshold.plot() needs matplotlib (pip install matplotlib, "
                              "or Debian python3-matplotlib)") from e
        fig, (fit_axes, k_axes, links_axes) = plt.subplots(1, 3, figsize=(15, 4.8))
        _draw_fit(fit_axes, self.fit, self.rsquared)
        _draw_connectivity(k_axes, self.fit)
        _draw_links(links_axes, self.links, self.power_estimate, self.fit)
        fig.tight_layout()
        if path is not None:
            fig.savefig(path)
            plt.close(fig)
        return fig


def _label_points(axes, x, y):
    for px, py in zip(x, y):
        if np.isfinite(py):
            axes.annotate(str(int(px)), (px, py), textcoords="offset points", xytext=(0, 5),
                          ha="center", color="red", fontsize=9)


def _draw_fit(axes, fit, cut):
    power = fit["Power"].to_numpy()
    signed = -np.sign(fit["slope"].to_numpy()) * fit["SFT.R.sq"].to_numpy()
    axes.scatter(power, signed, s=12, color="black")
    _label_points(axes, power, signed)
    axes.axhline(cut, color="red", linewidth=1)
    axes.set_xlabel("Soft threshold (power)")
    axes.set_ylabel("Scale-free fit, signed R^2")
    axes.set_title("Scale independence")


def _draw_connectivity(axes, fit):
    power = fit["Power"].to_numpy()
    mean = fit["mean.k"].to_numpy()
    axes.scatter(power, mean, s=12, color="black")
    _label_points(axes, power, mean)
    if (mean > 0).any():
        axes.set_yscale("log")
    axes.set_xlabel("Soft threshold (power)")
    axes.set_ylabel("Mean connectivity")
    axes.set_title("Mean connectivity")


def _draw_links(axes, links, suggested, fit):
    power = suggested if suggested is not None else int(fit["Power"].iloc[0])
    at = links[links["power"] == power]
    count = at["links"].to_numpy()
    axes.plot(at["threshold"].to_numpy(), count, marker="o", markersize=4, color="black")
    # a log axis where the counts span decades and none is 0
    if (count > 0).all() and count.max() >= 100 * count.min():
        axes.set_yscale("log")
    axes.set_xlabel("Hard threshold")
    axes.set_ylabel("Links")
    axes.set_title(f"Links at power {power}" + ("" if suggested is not None else " (none suggested)"))


def pick_soft_threshold(data, valid=None, *, powers=None, network="unsigned", method="pearson",
                        max_p_outliers=1.0, thresholds=None, breaks=_BREAKS, rsquared=_RSQUARED,
                        threads=_inputs.DEFAULT_THREADS):
    """Helps choose the soft-threshold power (and a hard threshold) of a
    co-expression network, as the program cescan does, without an n x n
    matrix. Returns a SoftThreshold.

    For every pair of genes, r is cecalc's correlation (the bits of
    Links.r; `method` and `max_p_outliers` as for correlation()). Its
    adjacency at power b is |r|**b for network="unsigned" (the default),
    ((1 + r) / 2)**b for "signed", and r**b where r > 0, else 0, for
    "hybrid"; a pair without a correlation (fewer than three samples in
    common, or a gene constant over them) adds nothing. A gene's
    connectivity k is the sum of its adjacencies, the same for every thread
    count.

    `fit` has one row per power, with the columns Power, SFT.R.sq, slope,
    truncated.R.sq, mean.k, median.k, max.k, Density, Centralization and
    Heterogeneity: k is cut into `breaks` equal-width bins as R's cut(k,
    breaks) cuts it; per bin, x is the mean k of its genes (the bin's
    midpoint when it is empty or that mean is 0) and p its share of the
    genes; SFT.R.sq and slope are those of the least-squares fit of
    log10(p + 1e-9) on log10(x), truncated.R.sq the adjusted R^2 with x as
    a second term; Density is sum(k) / (n (n - 1)), Centralization
    n (max k - mean k) / ((n - 1) (n - 2)), Heterogeneity
    sqrt(n sum(k**2) / sum(k)**2 - 1).

    `links` has one row per power and threshold: power, threshold and cut
    (float32: the threshold as cecalc -s narrows it, and
    threshold**(1/power)), links and linked_genes (the lines of cecalc's
    .ce file and the genes of its .flt file at -p power -s threshold).

    `power_estimate` is the lowest power whose SFT.R.sq is at least
    `rsquared` with a negative slope (a positive slope is not scale-free),
    or None.

    `powers`: integers from 1 to 100 (default 1 to 10, then 12 to 20 by 2);
    `thresholds`: numbers above 0 and at most 1 (default 0.5 to 0.95 by
    0.05); both are taken in ascending order, each once. `breaks` (default
    10) lies from 2 to 100000; `rsquared` (default 0.85) above 0 and at most 1.
    `data`, `valid` and `threads` as for coexpression(); the GIL is
    released while the pool computes, and a Ctrl-C stops it as there.

        >>> t = vantor.read_table("examples/expression.tsv")
        >>> s = vantor.pick_soft_threshold(t, powers=[1, 2, 3, 4, 5, 6])
        >>> s.fit[["Power", "SFT.R.sq", "slope", "mean.k"]]
        >>> s.links[s.links.power == 2]
        >>> s.plot("scan.png")
        >>> s.write("expression.tsv.fit", "expression.tsv.cuts")  # cescan's files
    """
    powers = _powers(_POWERS if powers is None else powers)
    network = _network(network)
    method = _inputs.method_of(method)
    max_p_outliers = _inputs.max_p_outliers_of(max_p_outliers)
    thresholds = _thresholds(_THRESHOLDS if thresholds is None else thresholds)
    breaks = _breaks(breaks)
    rsquared = _rsquared(rsquared)
    threads = _inputs.threads_of(threads)
    # before the scan, which would otherwise be lost at its end
    try:
        import pandas as pd
    except ImportError as e:
        raise ImportError("pick_soft_threshold() needs pandas (pip install pandas, "
                          "or Debian python3-pandas)") from e
    values, flags, _, _ = _genes(data, valid)
    if flags is None:
        flags = _inputs.valid_from_nan(values)
    fit, power, threshold, cut, links, linked, suggested, *tables = _vantor.pick_soft_threshold(
        values, flags, powers, thresholds, network, method, max_p_outliers, breaks, rsquared,
        threads)
    fit_frame = pd.DataFrame(fit[:, 1:], columns=FIT_COLUMNS[1:])
    fit_frame.insert(0, "Power", fit[:, 0].astype(np.int64))
    links_frame = pd.DataFrame({"power": power, "threshold": threshold, "cut": cut,
                                "links": links, "linked_genes": linked})
    return SoftThreshold(int(suggested) if suggested > 0 else None, fit_frame, links_frame,
                         rsquared, tables)
