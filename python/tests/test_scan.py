"""pick_soft_threshold: cescan's two tables read back, a double-precision
computation of the definitions here, the argument errors, the picture."""

import math
import os
import subprocess
import sys

import numpy as np
import pytest

import vantor
from helpers import CECALC

# the build's cescan: named, or beside its cecalc
CESCAN = os.environ.get("VANTOR_CESCAN") or (os.path.join(os.path.dirname(CECALC), "cescan")
                                             if CECALC else None)
need_cescan = pytest.mark.skipif(
    not (CESCAN and os.path.isfile(CESCAN)),
    reason="no cescan: VANTOR_CESCAN names it, or it lies beside VANTOR_CECALC")

FIT_COLUMNS = ["Power", "SFT.R.sq", "slope", "truncated.R.sq", "mean.k", "median.k", "max.k",
               "Density", "Centralization", "Heterogeneity"]


def expression(n, m, seed, missing=0.0):
    """Genes in rows: groups of one profile, their mirrors, noise; NaN where
    a value is missing."""
    rng = np.random.default_rng(seed)
    profiles = rng.standard_normal((4, m))
    x = np.empty((n, m))
    for g in range(n):
        kind = g % 5
        level = rng.uniform(2, 14)
        if kind < 4:
            sign = 1 if kind % 2 == 0 else -1
            noise = rng.uniform(0.2, 2.0)
            x[g] = level + sign * profiles[g % 4] + noise * rng.standard_normal(m)
        else:
            x[g] = level + rng.standard_normal(m)
    x[rng.random((n, m)) < missing] = np.nan
    return x


def write_table(path, x):
    lines = ["ID\tName\t" + "\t".join(f"S{k + 1}" for k in range(x.shape[1]))]
    for g, row in enumerate(x):
        cells = ["NA" if np.isnan(v) else repr(float(v)) for v in row]
        lines.append(f"G{g + 1:04d}\tg{g + 1}\t" + "\t".join(cells))
    path.write_text("\n".join(lines) + "\n")


# ---------------------------------------------------------------- cescan's tables

def run_cescan(table, work, threads, args):
    fit, cuts = work / f"t{threads}.fit", work / f"t{threads}.cuts"
    p = subprocess.run([CESCAN, "-i", os.fspath(table), "-o", os.fspath(fit), "-f", os.fspath(cuts),
                        "-t", str(threads)] + args, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    assert p.returncode == 0, p.stderr
    return fit.read_text(), cuts.read_text()


def assert_fit_text(text, fit):
    lines = text.split("\n")
    assert lines[0].split("\t") == FIT_COLUMNS and lines[-1] == ""
    rows = [line.split("\t") for line in lines[1:-1]]
    assert len(rows) == len(fit)
    for cells, (_, row) in zip(rows, fit.iterrows()):
        assert cells[0] == str(int(row["Power"]))
        for cell, name in zip(cells[1:], FIT_COLUMNS[1:]):
            value = float(row[name])
            if math.isnan(value):
                assert cell in ("nan", "-nan", "NaN", "NA"), (name, cell)
            else:
                assert cell == "%.10g" % value, (name, cell, value)


def assert_cuts_text(text, links):
    lines = text.split("\n")
    assert lines[0].split("\t") == ["power", "threshold", "cut", "links", "linked_genes"]
    rows = [line.split("\t") for line in lines[1:-1]]
    assert len(rows) == len(links) and lines[-1] == ""
    for cells, (_, row) in zip(rows, links.iterrows()):
        assert int(cells[0]) == row["power"]
        assert np.float32(float(cells[1])) == row["threshold"]
        assert np.float32(float(cells[2])) == row["cut"]
        assert (int(cells[3]), int(cells[4])) == (row["links"], row["linked_genes"])


@need_cescan
@pytest.mark.parametrize("args, kwargs", [
    ([], {}),
    (["--network=signed", "--powers=1-4,7,16", "--thresholds=0.3-0.9:0.2,0.97", "--breaks=6"],
     dict(network="signed", powers=[1, 2, 3, 4, 7, 16], thresholds=[0.3, 0.5, 0.7, 0.9, 0.97],
          breaks=6)),
    (["-n", "hybrid", "-m", "spearman", "--powers=2,5,9"],
     dict(network="hybrid", method="spearman", powers=[2, 5, 9])),
])
def test_the_tables_are_cescans_at_every_thread_count(tmp_path, args, kwargs):
    x = expression(150, 24, seed=11, missing=0.08)
    x[7] = 3.0  # a constant gene
    x[9, 3:] = np.nan  # a gene with three values
    table = tmp_path / "table.tsv"
    write_table(table, x)
    t = vantor.read_table(table)
    for threads in (1, 5):
        fit_text, cuts_text = run_cescan(table, tmp_path, threads, args)
        got = vantor.pick_soft_threshold(t, threads=threads, **kwargs)
        assert_fit_text(fit_text, got.fit)
        assert_cuts_text(cuts_text, got.links)
        got.write(tmp_path / "pkg.fit", tmp_path / "pkg.cuts")
        assert (tmp_path / "pkg.fit").read_text() == fit_text
        assert (tmp_path / "pkg.cuts").read_text() == cuts_text
        assert list(got.links.columns) == ["power", "threshold", "cut", "links", "linked_genes"]


# ---------------------------------------------------------------- the definitions

def defined_pairs(x):
    """Which pairs have a correlation: three joint samples or more, over
    which neither gene is constant."""
    n = len(x)
    ok = np.zeros((n, n), dtype=bool)
    valid = ~np.isnan(x)
    for i in range(n):
        for j in range(i + 1, n):
            joint = valid[i] & valid[j]
            a, b = x[i, joint], x[j, joint]
            ok[i, j] = ok[j, i] = joint.sum() >= 3 and np.ptp(a) > 0 and np.ptp(b) > 0
    return ok


def reference_k(r, network, power, defined):
    base = {"unsigned": np.abs(r), "signed": (1 + r) / 2, "hybrid": np.where(r > 0, r, 0.0)}[network]
    a = np.where(defined, base ** power, 0.0)  # a pair without a correlation adds nothing
    np.fill_diagonal(a, 0)
    return a.sum(axis=1)


def reference_fit(k, breaks):
    """(R^2, slope, adjusted R^2 with k, or None where a k lies within 1e-9
    of a bin's edge), the bins as R's cut(k, breaks) makes them."""
    lo, hi = k.min(), k.max()
    edges = lo + (hi - lo) * np.arange(breaks + 1) / breaks
    if (np.abs(k[:, None] - edges[None, :]) <= 1e-9 * max(1.0, hi))[:, 1:-1].any():
        return None
    mids = (edges[:-1] + edges[1:]) / 2
    widened = edges.copy()
    widened[0] -= (hi - lo) / 1000
    widened[-1] += (hi - lo) / 1000
    bins = np.searchsorted(widened, k, side="left") - 1  # intervals closed on the right
    xs, ps = [], []
    for b in range(breaks):
        inside = k[bins == b]
        mean = inside.mean() if len(inside) else 0.0
        xs.append(mean if mean != 0 else mids[b])
        ps.append(len(inside) / len(k))
    xs, y = np.array(xs), np.log10(np.array(ps) + 1e-9)
    lx = np.log10(xs)
    slope, _ = np.polyfit(lx, y, 1)
    rsq = np.corrcoef(lx, y)[0, 1] ** 2
    design = np.column_stack([np.ones(breaks), lx, xs])
    fitted = design @ np.linalg.lstsq(design, y, rcond=None)[0]
    r2 = 1 - ((y - fitted) ** 2).sum() / ((y - y.mean()) ** 2).sum()
    return rsq, slope, 1 - (1 - r2) * (breaks - 1) / (breaks - 3)


@pytest.mark.parametrize("missing", [0.0, 0.1])
@pytest.mark.parametrize("network", ["unsigned", "signed", "hybrid"])
def test_the_fit_follows_its_definitions_in_double_precision(network, missing):
    x = expression(90, 30, seed=3, missing=missing)
    if missing:
        x[7] = 3.0  # a constant gene
        x[9, 3:] = np.nan  # a gene with three values: few joint samples with any other
    # r is cecalc's single-precision correlation by definition: within
    # 3e-7 of the double one, which |r|**20 would make 1e-6 apart
    r = vantor.correlation(x).astype(np.float64)
    if not missing:
        assert np.abs(r - np.corrcoef(x.astype(np.float32).astype(np.float64))).max() < 1e-6
    defined = defined_pairs(x)
    powers = [1, 2, 3, 5, 8, 12, 20]
    got = vantor.pick_soft_threshold(x, powers=powers, network=network, threads=3)
    checked = 0
    for p, (_, row) in zip(powers, got.fit.iterrows()):
        k = reference_k(r, network, p, defined)
        n = len(k)
        assert row["Power"] == p
        want = {"mean.k": k.mean(), "median.k": np.median(k), "max.k": k.max(),
                "Density": k.sum() / (n * (n - 1)),
                "Centralization": n * (k.max() - k.mean()) / ((n - 1) * (n - 2)),
                "Heterogeneity": math.sqrt(n * (k ** 2).sum() / k.sum() ** 2 - 1)}
        for name, value in want.items():
            assert row[name] == pytest.approx(value, rel=1e-9), (p, name)
        fit = reference_fit(k, 10)
        if fit is None:
            continue
        checked += 1
        assert row["SFT.R.sq"] == pytest.approx(fit[0], abs=1e-6), p
        assert row["slope"] == pytest.approx(fit[1], abs=1e-6, rel=1e-6), p
        assert row["truncated.R.sq"] == pytest.approx(fit[2], abs=1e-6), p
    assert checked >= len(powers) - 1
    # the suggestion: the lowest power with R^2 at the cut and a negative slope
    ok = (got.fit["SFT.R.sq"] >= 0.85) & (got.fit["slope"] < 0)
    assert got.power_estimate == (int(got.fit["Power"][ok].iloc[0]) if ok.any() else None)


def test_links_count_what_coexpression_links():
    x = expression(60, 12, seed=8, missing=0.1)
    got = vantor.pick_soft_threshold(x, powers=[1, 3], thresholds=[0.4, 0.8])
    for _, row in got.links.iterrows():
        links = vantor.coexpression(x, threshold=float(row["threshold"]), power=int(row["power"]))
        assert (row["links"], row["linked_genes"]) == (len(links), int(links.linked.sum()))


# ---------------------------------------------------------------- arguments

X = expression(10, 6, seed=1)


@pytest.mark.parametrize("kwargs, error, text", [
    (dict(powers=[]), ValueError, "powers must not be empty"),
    (dict(powers=[0, 1]), ValueError, "powers must lie from 1 to 100, not 0"),
    (dict(powers=[101]), ValueError, "powers must lie from 1 to 100, not 101"),
    (dict(powers=[1.5]), TypeError, "powers must be integers, not float"),
    (dict(powers=[True]), TypeError, "powers must be integers, not bool"),
    (dict(powers=3), TypeError, "powers must be a sequence, not int"),
    (dict(thresholds=[]), ValueError, "thresholds must not be empty"),
    (dict(thresholds=[0.5, 0.0]), ValueError, "thresholds must lie above 0 and at most 1, not 0.0"),
    (dict(thresholds=[1.5]), ValueError, "thresholds must lie above 0 and at most 1, not 1.5"),
    (dict(thresholds=[float("nan")]), ValueError, "not nan"),
    (dict(thresholds=[1e-50]), ValueError, "not 1e-50"),
    (dict(thresholds=["0.5"]), TypeError, "thresholds must be numbers, not str"),
    (dict(breaks=1), ValueError, "breaks must lie from 2 to 100000, not 1"),
    (dict(breaks=100001), ValueError, "breaks must lie from 2 to 100000, not 100001"),
    (dict(breaks=2.0), TypeError, "breaks must be an integer, not float"),
    (dict(rsquared=0), ValueError, "rsquared must lie above 0 and at most 1, not 0"),
    (dict(rsquared=1.2), ValueError, "rsquared must lie above 0 and at most 1, not 1.2"),
    (dict(network="Unsigned"), ValueError, "network must be 'unsigned', 'signed' or 'hybrid', not 'Unsigned'"),
    (dict(method="kendall"), ValueError, "method must be 'pearson', 'spearman' or 'bicor', not 'kendall'"),
    (dict(max_p_outliers=0), ValueError, "max_p_outliers must be above 0 and at most 1, not 0"),
    (dict(threads=-2), ValueError, "threads must be 0 or more, or -1 for every core, not -2"),
])
def test_bad_arguments_are_refused(kwargs, error, text):
    with pytest.raises(error) as e:
        vantor.pick_soft_threshold(X, **kwargs)
    assert text in str(e.value)


def test_the_lists_go_in_ascending_order_each_once():
    a = vantor.pick_soft_threshold(X, powers=[3, 1, 3], thresholds=[0.9, 0.5, 0.9])
    b = vantor.pick_soft_threshold(X, powers=[1, 3], thresholds=[0.5, 0.9])
    assert a.fit.equals(b.fit) and a.links.equals(b.links)
    assert list(a.fit["Power"]) == [1, 3]


# ---------------------------------------------------------------- the picture

def test_plot_draws_three_panels(tmp_path):
    matplotlib = pytest.importorskip("matplotlib", reason="matplotlib is not installed: plot() is not run")
    matplotlib.use("Agg")
    t = vantor.read_table(os.path.join(os.path.dirname(__file__), "..", "..", "examples",
                                       "expression.tsv"))
    got = vantor.pick_soft_threshold(t)
    fig = got.plot(tmp_path / "scan.png")
    assert len(fig.axes) == 3 and (tmp_path / "scan.png").stat().st_size > 0
    # every point of the first two panels labelled by its power
    powers = [str(p) for p in got.fit["Power"]]
    assert [t.get_text() for t in fig.axes[0].texts] == powers
    assert [t.get_text() for t in fig.axes[1].texts] == powers
    assert fig.axes[1].get_yscale() == "log"
    again = got.plot()
    assert len(again.axes) == 3
    matplotlib.pyplot.close(again)


def test_plot_without_matplotlib_says_so(monkeypatch):
    got = vantor.pick_soft_threshold(X, powers=[1, 2])
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", None)
    with pytest.raises(ImportError, match="needs matplotlib"):
        got.plot()
