"""The correlation values beside the scores: Links.r, correlation(), the
labelled results of DataFrames, and the fallbacks to row numbers."""

import numpy as np
import pandas as pd
import pytest

import vantor


def table(n, m, missing, seed, level=10.0):
    """Genes in rows with correlated groups, ties, a constant gene and NaN for missing values."""
    rng = np.random.default_rng(seed)
    base = rng.normal(size=m)
    x = level + rng.normal(size=(n, m))
    x[::3] += 2 * base
    x[1::3] -= base
    x[2] = np.round(x[2])
    x[4] = 5.0
    x[rng.uniform(size=(n, m)) < missing] = np.nan
    return x


def round_cell(r):
    """The score of a float32 r: 100 r in single precision, rounded half away
    from zero, in 8 bits."""
    s = (r.astype(np.float32) * np.float32(100)).astype(np.float64)
    return np.trunc(s + np.copysign(0.5, s)).astype(np.int64).astype(np.uint8).view(np.int8)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_link_r_are_the_matrix_bits_and_give_the_scores(seed):
    x = table(70, 11, 0.15, seed)
    links = vantor.coexpression(x, threshold=0.3, power=1 + seed % 2, threads=3)
    matrix = vantor.correlation(x, threads=2)
    assert len(links) > 100 and links.r.dtype == np.float32 and matrix.dtype == np.float32
    assert np.array_equal(links.r.view(np.uint32), matrix[links.i, links.j].view(np.uint32))
    assert np.array_equal(matrix, matrix.T) and np.all(np.diag(matrix) == 1)
    assert np.array_equal(links.score, round_cell(links.r))


@pytest.mark.parametrize("level", [0.0, 10.0, 100.0, 1e4, 1e6])
def test_correlation_agrees_with_pairwise_complete_pearson(level):
    # each gene is centred before the single-precision sums, so a level far
    # above the spread costs no digits
    x = table(60, 14, 0.2, 5, level=level).astype(np.float32).astype(np.float64)
    got = vantor.correlation(x)
    want = pd.DataFrame(x.T).corr().to_numpy()  # pairwise complete, in double
    valid = ~np.isnan(x)
    together = valid.astype(int) @ valid.T.astype(int)
    compare = ~np.isnan(want) & (together >= 3) & ~np.eye(len(x), dtype=bool)
    compare[4, :] = compare[:, 4] = False  # constant: NaN there, a residue here
    assert compare.sum() > 0.5 * compare.size
    assert np.max(np.abs(got[compare] - want[compare])) < 1e-5
    # fewer than three samples in common: 0, as in the programs
    assert np.all(got[(together < 3) & ~np.eye(len(x), dtype=bool)] == 0)


def test_a_shift_changes_no_link():
    x = np.round(table(60, 10, 0.1, 21, level=0.0) * 64) / 64  # x + 1024 is exact in float32
    links = vantor.coexpression(x, threshold=0.5, threads=2)
    shifted = vantor.coexpression(x + 1024, threshold=0.5, threads=3)
    assert len(links) > 50
    for name in ("i", "j", "score"):
        assert np.array_equal(getattr(links, name), getattr(shifted, name))
    assert np.max(np.abs(links.r - shifted.r)) < 1e-5


def test_spearman_is_pearson_of_each_genes_own_ranks():
    x = table(40, 12, 0.2, 7)
    ranks = pd.DataFrame(x).rank(axis=1, method="average").to_numpy()  # NaN stays NaN
    got = vantor.correlation(x, method="spearman", threads=4)
    assert np.array_equal(got.view(np.uint32), vantor.correlation(ranks).view(np.uint32))
    full = table(30, 12, 0.0, 8)
    want = pd.DataFrame(full.T).corr(method="spearman").to_numpy()
    keep = ~np.isnan(want)
    assert np.max(np.abs(vantor.correlation(full, method="spearman")[keep] - want[keep])) < 1e-5


def test_frames_and_tables_give_labelled_frames():
    x = table(9, 6, 0.1, 4)
    ids = [f"g{k}" for k in range(9)]
    frame = pd.DataFrame(x, index=ids, columns=[f"S{k}" for k in range(6)])
    for data in (frame, vantor.Table.from_frame(frame)):
        c = vantor.correlation(data)
        assert isinstance(c, pd.DataFrame) and list(c.index) == ids and list(c.columns) == ids
        assert np.array_equal(c.to_numpy(), vantor.correlation(x))
    mi = vantor.mutual_information(frame)
    assert isinstance(mi, pd.DataFrame) and list(mi.index) == ids and list(mi.columns) == ids
    assert np.array_equal(mi.to_numpy(), vantor.mutual_information(x))
    assert isinstance(vantor.mutual_information(x), np.ndarray)
    links = vantor.coexpression(frame, threshold=0.5)
    f = links.frame()
    assert list(f.columns) == ["id1", "id2", "score", "r"]
    assert np.array_equal(f["r"].to_numpy(), links.r)


def test_row_numbers_stand_in_for_missing_ids(tmp_path):
    x = table(12, 7, 0.1, 9)
    links = vantor.coexpression(x, threshold=0.5)
    assert len(links) > 0
    f = links.frame()
    assert list(f["id1"]) == list(links.i) and list(f["id2"]) == list(links.j)
    numbered = vantor.Table([str(k) for k in range(12)], None, [str(k) for k in range(7)], x)
    vantor.write_links(tmp_path / "a.ce", links)
    vantor.write_links(tmp_path / "b.ce", links, ids=numbered.ids)
    assert (tmp_path / "a.ce").read_bytes() == (tmp_path / "b.ce").read_bytes()
    # write_filtered takes the array, and a DataFrame, as it takes the Table
    vantor.write_filtered(tmp_path / "t.flt", numbered, links)
    vantor.write_filtered(tmp_path / "a.flt", x, links)
    frame = pd.DataFrame(x, index=numbered.ids, columns=numbered.columns)
    vantor.write_filtered(tmp_path / "f.flt", frame, links)
    expected = (tmp_path / "t.flt").read_bytes()
    assert (tmp_path / "a.flt").read_bytes() == expected == (tmp_path / "f.flt").read_bytes()
    assert expected.count(b"\n") == 1 + int(links.linked.sum())


def test_every_core_gives_the_same_bits():
    x = table(50, 9, 0.1, 10)
    assert vantor._inputs.threads_of(-1) >= 1
    a, b = vantor.coexpression(x, threshold=0.4, threads=-1), vantor.coexpression(x, threshold=0.4, threads=1)
    for name in ("i", "j", "score", "r", "linked"):
        assert np.array_equal(getattr(a, name), getattr(b, name))
    assert np.array_equal(vantor.correlation(x, threads=-1), vantor.correlation(x, threads=1))
    assert np.array_equal(vantor.mutual_information(x, threads=-1), vantor.mutual_information(x))
