"""The three correlations: bicor against the definitions computed here in
double precision, the same bits from every path (the matrix, the links,
the thread counts, cecalc's files), and the checks of method and
max_p_outliers."""

import numpy as np
import pytest

import vantor
from helpers import need_programs, package_ce, run_cecalc
from test_values import round_cell


def bicor_side(x, valid, p):
    """A gene's a_k over its valid values (NaN elsewhere), in double: the
    weighted deviations from its median, or Pearson's deviations where the
    mad is 0."""
    v = x[valid].astype(np.float64)
    a = np.full(x.shape, np.nan)
    med = np.median(v)
    mad = np.median(np.abs(v - med))
    if mad == 0:
        a[valid] = v - v.mean()
        return a
    low = high = 9 * mad
    if p < 1:
        # each side alone: at most the share p of the values beyond its scale
        low = max(low, 2 * (med - np.quantile(v, p)))
        high = max(high, 2 * (np.quantile(v, 1 - p) - med))
    d = v - med
    u = d / np.where(d < 0, low, high)
    w = np.where(np.abs(u) < 1, (1 - u**2) ** 2, 0.0)
    a[valid] = w * d
    return a


def bicor_reference(x, valid, p=1.0):
    """Every pair's sum(a b) / sqrt(sum a^2 sum b^2) over its joint samples;
    0 where they are fewer than three or where either side is constant over
    them (the programs' rule for Pearson)."""
    n = len(x)
    a = [bicor_side(x[g], valid[g], p) for g in range(n)]
    out = np.eye(n)
    for i in range(n):
        for j in range(i + 1, n):
            joint = valid[i] & valid[j]
            ai, aj = a[i][joint], a[j][joint]
            if joint.sum() < 3 or np.all(ai == ai[0]) or np.all(aj == aj[0]):
                r = 0.0
            else:
                r = np.sum(ai * aj) / np.sqrt(np.sum(ai * ai) * np.sum(aj * aj))
            out[i, j] = out[j, i] = r
    return out


def hard_table(n, m, missing, seed):
    """float32-exact genes with outliers on one side or both, ties, mad = 0
    genes (most values one number), constant genes and missing values."""
    rng = np.random.default_rng(seed)
    base = rng.normal(size=m)
    x = 8 + rng.normal(size=(n, m))
    x[::3] += 1.5 * base
    x[1::3] -= base
    for g in range(n):
        kind = g % 8
        if kind == 2:
            x[g] = np.round(x[g])  # ties
        elif kind == 3:
            x[g, rng.random(m) < 0.6] = 7.0  # mad 0: most values one number
        elif kind == 4:
            x[g] = 5.0  # constant
        elif kind == 5:
            x[g, rng.integers(m, size=3)] += 25  # outliers above
        elif kind == 6:
            x[g, rng.integers(m, size=2)] -= 40  # and below
            x[g, rng.integers(m, size=2)] += 30
        elif kind == 7:
            x[g, : m // 5] *= 6  # a fifth of the samples far out
    x = x.astype(np.float32).astype(np.float64)
    valid = rng.random((n, m)) >= missing
    x[~valid] = np.nan
    return x, valid


@pytest.mark.parametrize("missing", [0.0, 0.05, 0.5])
@pytest.mark.parametrize("p", [1.0, 0.05])
@pytest.mark.parametrize("m", [24, 61])
def test_bicor_agrees_with_the_definitions(missing, p, m):
    x, valid = hard_table(48, m, missing, seed=int(100 * missing) + m)
    got = vantor.correlation(x, method="bicor", max_p_outliers=p, threads=3)
    want = bicor_reference(x, valid, p)
    assert got.dtype == np.float32 and np.all(np.diag(got) == 1)
    assert np.max(np.abs(got - want)) < 1e-5
    # the limit must matter on these tables, or the case tests nothing
    if p < 1 and missing < 0.5:
        assert np.max(np.abs(want - bicor_reference(x, valid, 1.0))) > 1e-3


def test_bicor_resists_an_outlier_that_pearson_follows():
    rng = np.random.default_rng(4)
    x = rng.normal(size=(2, 40))
    x[0, 0] = x[1, 0] = 60.0  # one shared outlier
    pearson = vantor.correlation(x)[0, 1]
    bicor = vantor.correlation(x, method="bicor")[0, 1]
    assert pearson > 0.9 and abs(bicor) < 0.4


@pytest.mark.parametrize("method, p", [("pearson", 1), ("spearman", 1), ("bicor", 1),
                                       ("bicor", 0.05)])
def test_every_path_gives_the_same_bits(method, p):
    x, valid = hard_table(90, 17, 0.1, seed=9)
    runs = [vantor.correlation(x, method=method, max_p_outliers=p, threads=t) for t in (1, 7, 64)]
    for other in runs[1:]:
        assert np.array_equal(runs[0].view(np.uint32), other.view(np.uint32))
    links = [vantor.coexpression(x, threshold=0.4, power=2, method=method, max_p_outliers=p,
                                 threads=t) for t in (1, 7, 64)]
    assert len(links[0]) > 100
    for other in links[1:]:
        for name in ("i", "j", "score", "r", "linked"):
            assert np.array_equal(getattr(links[0], name), getattr(other, name)), name
    one = links[0]
    assert np.array_equal(one.r.view(np.uint32), runs[0][one.i, one.j].view(np.uint32))
    assert np.array_equal(one.score, round_cell(one.r))


def test_the_method_changes_the_links():
    x, _ = hard_table(90, 17, 0.1, seed=9)
    pearson = vantor.coexpression(x, threshold=0.4)
    assert np.array_equal(pearson.r, vantor.coexpression(x, threshold=0.4, method="pearson").r)
    for method in ("spearman", "bicor"):
        other = vantor.coexpression(x, threshold=0.4, method=method)
        assert len(other.r) != len(pearson.r) or not np.array_equal(other.r, pearson.r)


@need_programs
@pytest.mark.parametrize("method, p, threads", [("spearman", 1, 1), ("bicor", 1, 7),
                                                ("bicor", 0.05, 64), ("bicor", 0.2, 3)])
def test_cecalc_writes_the_packages_files(tmp_path, method, p, threads):
    x, valid = hard_table(70, 19, 0.15, seed=threads)
    ids = [f"G{g:03d}" for g in range(len(x))]
    cells = np.where(valid, np.char.mod("%.9g", np.nan_to_num(x)), "NA")
    lines = ["ID\tName\t" + "\t".join(f"S{k}" for k in range(x.shape[1]))]
    lines += [f"{ids[g]}\tn{ids[g]}\t" + "\t".join(cells[g]) for g in range(len(x))]
    path = tmp_path / "t.tsv"
    path.write_text("\n".join(lines) + "\n")
    table = vantor.read_table(path)
    extra = ["-m", method] + ([f"--maxpoutliers={p!r}"] if p != 1 else [])
    status, _, ce, flt = run_cecalc(path, tmp_path, 0.3, 2, threads, extra=extra)
    assert status == 0
    links = vantor.coexpression(table, threshold=0.3, power=2, method=method, max_p_outliers=p,
                                threads=threads)
    assert len(links) > 50
    assert package_ce(tmp_path, table, links) == (ce, flt)
    # the float64 values give the same bits as the file
    same = vantor.coexpression(x, threshold=0.3, power=2, method=method, max_p_outliers=p)
    assert np.array_equal(same.r.view(np.uint32), links.r.view(np.uint32))


X = np.arange(12.0).reshape(3, 4)


@pytest.mark.parametrize("call, error, text", [
    (lambda: vantor.correlation(X, method="kendall"), ValueError, "'bicor'"),
    (lambda: vantor.correlation(X, method="Bicor"), ValueError, "'spearman'"),
    (lambda: vantor.correlation(X, method=None), ValueError, "'pearson'"),
    (lambda: vantor.coexpression(X, method="bi"), ValueError, "'bicor'"),
    (lambda: vantor.correlation(X, max_p_outliers=0), ValueError, "above 0 and at most 1"),
    (lambda: vantor.correlation(X, max_p_outliers=1.0000001), ValueError, "at most 1"),
    (lambda: vantor.coexpression(X, max_p_outliers=-0.1), ValueError, "above 0"),
    (lambda: vantor.coexpression(X, max_p_outliers=float("nan")), ValueError, "above 0"),
    (lambda: vantor.correlation(X, max_p_outliers="0.1"), TypeError, "a number"),
    (lambda: vantor.correlation(X, max_p_outliers=True), TypeError, "a number"),
])
def test_bad_methods_and_limits_are_refused(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_a_limit_is_taken_in_every_form():
    x, _ = hard_table(20, 30, 0.0, seed=2)
    want = vantor.correlation(x, method="bicor", max_p_outliers=0.25)
    for p in (np.float32(0.25), np.float64(0.25), 0.25):
        assert np.array_equal(vantor.correlation(x, method="bicor", max_p_outliers=p), want)
    # the other methods take the limit and ignore it
    assert np.array_equal(vantor.correlation(x, max_p_outliers=0.25), vantor.correlation(x))
