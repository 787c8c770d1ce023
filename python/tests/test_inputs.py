"""What the functions accept (any layout, copied once) and what they refuse,
with a Python exception and never a crash."""

import errno
import math
import re
import warnings

import numpy as np
import pandas as pd
import pytest

import vantor
from helpers import E2E, assert_same_links

RNG = np.random.default_rng(42)
BASE = RNG.uniform(0, 17, (12, 9))
BASE[1] = BASE[0] * 2 + 1  # a link
BASE[3, 4] = np.nan


def unaligned(a):
    raw = np.zeros(a.nbytes + 1, np.uint8)
    out = np.frombuffer(raw.data, a.dtype, a.size, offset=1).reshape(a.shape)
    out[...] = a
    return out


def read_only(a):
    a = a.copy()
    a.flags.writeable = False
    return a


LAYOUTS = {
    "float32 C": lambda a: a.astype(np.float32),
    "float32 F": lambda a: np.asfortranarray(a.astype(np.float32)),
    "float64 F": np.asfortranarray,
    "float64 strided": lambda a: np.repeat(a, 2, axis=1)[:, ::2],
    "float32 big-endian": lambda a: a.astype(">f4"),
    "float64 big-endian": lambda a: a.astype(">f8"),
    "float32 unaligned": lambda a: unaligned(a.astype(np.float32)),
    "float64 read-only": read_only,
    "nested lists": lambda a: a.tolist(),
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_any_layout_gives_the_contiguous_results(layout):
    x = LAYOUTS[layout](BASE)
    assert_same_links(vantor.coexpression(x, threshold=0.5), vantor.coexpression(BASE, threshold=0.5))
    assert np.array_equal(vantor.mutual_information(x, threshold=0.5),
                          vantor.mutual_information(BASE, threshold=0.5))


def test_a_mask_hides_values_from_both_scores():
    valid = ~np.isnan(BASE)
    valid[2, :5] = False
    hidden = BASE.copy()
    hidden[~valid] = np.nan
    for mask in (valid, valid.astype(np.int64), pd.DataFrame(valid.astype(np.uint8))):
        assert_same_links(vantor.coexpression(BASE, mask, threshold=0.3), vantor.coexpression(hidden, threshold=0.3))
        assert np.array_equal(vantor.mutual_information(BASE, mask), vantor.mutual_information(hidden))
    float32 = BASE.astype(np.float32)
    vantor.mutual_information(float32, valid)
    assert np.array_equal(float32, BASE.astype(np.float32), equal_nan=True)  # the caller's values stay


def test_threads_and_defaults():
    # 0 threads and 0 power mean the programs' defaults; any count the same links
    ref = vantor.coexpression(BASE)
    for threads in (0, 1, 5, 64):
        assert_same_links(vantor.coexpression(BASE, threads=threads, power=0), ref)
        assert np.array_equal(vantor.mutual_information(BASE, threads=threads), vantor.mutual_information(BASE))


# the programs' warnings for settings of little meaning: the call still computes
ODD = [
    ("threshold above 1", lambda: vantor.coexpression(BASE, threshold=1.5),
     "threshold 1.5 is above 1: no score exceeds it"),
    ("just above 1 (MI)", lambda: vantor.mutual_information(BASE, threshold=1.0000001),
     "threshold 1.0000001 is above 1: no score exceeds it"),
    ("beyond the float range", lambda: vantor.coexpression(BASE, threshold=1e39),
     "threshold 1e+39 is above 1: no score exceeds it"),
    ("threshold below 0 (MI)", lambda: vantor.mutual_information(BASE, threshold=-0.5),
     "threshold -0.5 is below 0: every score exceeds it"),
    ("negative power", lambda: vantor.coexpression(BASE, power=-2),
     "power -2 is negative: every |r|^power is 1 or more"),
    # the cut is 80 ** (1 / -2): the threshold says nothing alone
    ("negative power, threshold above 1", lambda: vantor.coexpression(BASE, threshold=80, power=-2),
     "power -2 is negative: every |r|^power is 1 or more"),
]


@pytest.mark.parametrize("call,message", [o[1:] for o in ODD], ids=[o[0] for o in ODD])
def test_odd_settings_warn_and_compute(call, message):
    with pytest.warns(UserWarning, match=re.escape(message)) as record:
        result = call()
    assert len(record) == 1
    assert record[0].filename == __file__  # the caller's line, not the package's
    assert result is not None


def test_settings_in_range_do_not_warn():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vantor.coexpression(BASE, threshold=1.0, power=2)
        vantor.coexpression(BASE, threshold=-0.0, power=0)
        vantor.mutual_information(BASE, threshold=1 + 2**-25)  # narrows to 1
        vantor.mutual_information(BASE, threshold=0.0)


F32_MAX = float.fromhex("0x1.fffffep127")
# a double and the float the reader makes of it: nearest, ties to even,
# the float range's edge and its rounding midpoint, subnormals, signs
NARROWING = [
    (F32_MAX, F32_MAX), (float.fromhex("0x1.fffffefffffffp127"), F32_MAX),
    (float.fromhex("0x1.ffffffp127"), math.inf), (-float.fromhex("0x1.ffffffp127"), -math.inf),
    (1e300, math.inf), (-1e300, -math.inf), (1 + 2**-24, 1.0), (1 + 3 * 2**-24, 1 + 2**-22),
    (0.1, float(np.float32(0.1))), (1e-46, 0.0), (1.4e-45, 2**-149), (-0.0, -0.0),
]


def test_float64_narrows_as_the_reader():
    x = np.array([[d for d, _ in NARROWING]])
    got = vantor.Table(["g"], None, [f"S{k}" for k in range(x.shape[1])], x).values
    want = np.array([[f for _, f in NARROWING]], np.float32)
    assert np.array_equal(got.view(np.uint32), want.view(np.uint32))


def test_frame_round_trip(tmp_path):
    table = vantor.read_table(E2E / "fixtures" / "ce_missing.txt")
    back = vantor.Table.from_frame(table.frame())
    for name in ("ids", "names", "columns"):
        assert getattr(back, name) == getattr(table, name)
    assert np.array_equal(back.valid, table.valid)
    assert np.array_equal(back.values.view(np.uint32), table.values.view(np.uint32))
    links = vantor.coexpression(table, threshold=0.5)
    vantor.write_filtered(tmp_path / "a.flt", table, links)
    vantor.write_filtered(tmp_path / "b.flt", table.frame(), links.linked)
    assert (tmp_path / "a.flt").read_bytes() == (tmp_path / "b.flt").read_bytes()


def test_one_gene():
    links = vantor.coexpression(BASE[:1])
    assert len(links) == 0 and links.linked.tolist() == [False]
    assert vantor.mutual_information(BASE[:1]).tolist() == [[1]]


def frame(**extra):
    f = pd.DataFrame(BASE, index=[f"g{k}" for k in range(len(BASE))])
    for name, column in extra.items():
        f[name] = column
    return f


TABLE = vantor.read_table(E2E / "fixtures" / "ce_five.txt")
LINKS = vantor.coexpression(TABLE, threshold=0.5)

BAD = [
    # computations
    ("1-D values", lambda: vantor.coexpression(np.ones(5)), ValueError, "2-D"),
    ("3-D values", lambda: vantor.mutual_information(np.ones((2, 3, 4))), ValueError, "2-D"),
    ("no genes", lambda: vantor.coexpression(np.ones((0, 4))), ValueError, "at least one gene"),
    ("no samples", lambda: vantor.mutual_information(np.ones((4, 0))), ValueError, "at least one gene"),
    ("integer values", lambda: vantor.coexpression(np.ones((3, 3), int)), TypeError, "float32 or float64"),
    ("float16 values", lambda: vantor.mutual_information(np.ones((3, 3), np.float16)), TypeError, "float32 or float64"),
    ("complex values", lambda: vantor.coexpression(np.ones((3, 3), complex)), TypeError, "float32 or float64"),
    ("text values", lambda: vantor.coexpression([["a", "b"]]), TypeError, "float32 or float64"),
    ("mask of another shape", lambda: vantor.coexpression(BASE, np.ones((12, 8), bool)), ValueError, "shape"),
    ("float mask", lambda: vantor.mutual_information(BASE, np.ones(BASE.shape)), TypeError, "bool or integer"),
    ("mask beside a Table", lambda: vantor.coexpression(TABLE, TABLE.valid), TypeError, "own valid"),
    ("NaN threshold", lambda: vantor.coexpression(BASE, threshold=math.nan), ValueError, "NaN"),
    ("NaN threshold (MI)", lambda: vantor.mutual_information(BASE, threshold=float("nan")), ValueError, "NaN"),
    ("text threshold", lambda: vantor.coexpression(BASE, threshold="0.5"), TypeError, "number"),
    ("negative threads", lambda: vantor.coexpression(BASE, threads=-2), ValueError, "0 or more"),
    ("negative threads (MI)", lambda: vantor.mutual_information(BASE, threads=-3), ValueError, "0 or more"),
    ("negative threads (reader)", lambda: vantor.read_table(E2E / "fixtures" / "ce_five.txt", threads=-2), ValueError, "0 or more"),
    ("fractional threads", lambda: vantor.coexpression(BASE, threads=1.5), TypeError, "integer"),
    ("huge threads", lambda: vantor.coexpression(BASE, threads=2**32), ValueError, "2\\*\\*32"),
    ("power beyond 32 bits", lambda: vantor.coexpression(BASE, power=2**31), ValueError, "32 bits"),
    ("fractional power", lambda: vantor.coexpression(BASE, power=0.5), TypeError, "integer"),
    ("frame of text", lambda: vantor.coexpression(frame(label="x")), TypeError, "'label'"),
    ("frame of integers", lambda: vantor.mutual_information(frame(count=1)), TypeError, "'count'"),
    ("two Name columns", lambda: vantor.coexpression(pd.concat([frame(Name="a"), frame(Name="b")["Name"]], axis=1)),
     ValueError, "more than one"),
    ("frame of names only", lambda: vantor.coexpression(frame().iloc[:, :0].assign(Name="a")), ValueError, "at least one"),
    # tables
    ("ids of another length", lambda: vantor.Table(["a"], None, ["S"] * 9, BASE), ValueError, "12 ids expected, not 1"),
    ("id with a tab", lambda: vantor.Table([f"g\t{k}" for k in range(12)], None, ["S"] * 9, BASE), ValueError, "tab"),
    ("column with a NUL", lambda: vantor.Table([str(k) for k in range(12)], None, ["S\0"] * 9, BASE), ValueError, "NUL"),
    ("id not text", lambda: vantor.Table(list(range(12)), None, ["S"] * 9, BASE), TypeError, "str or bytes"),
    # writers
    ("links of other genes", lambda: vantor.write_links("/dev/null", LINKS, ids=["a"]), ValueError, "5 ids expected, not 1"),
    ("links out of order", lambda: vantor.write_links("/dev/null", vantor.Links(
        np.array([1, 0], np.uint32), np.array([2, 1], np.uint32), np.zeros(2, np.int8), np.ones(3, bool)),
        ids="abc"), ValueError, "out of order"),
    ("link beyond the genes", lambda: vantor.write_links("/dev/null", vantor.Links(
        np.array([0], np.uint32), np.array([3], np.uint32), np.zeros(1, np.int8), np.ones(3, bool)),
        ids="abc"), ValueError, "not a pair"),
    ("not links", lambda: vantor.write_links("/dev/null", [(0, 1, 5)], ids="ab"), TypeError, "vantor.Links"),
    ("linked of another length", lambda: vantor.write_filtered("/dev/null", TABLE, np.ones(3, bool)), ValueError, "shape"),
    ("linked not bool", lambda: vantor.write_filtered("/dev/null", TABLE, np.ones(4)), TypeError, "bool"),
    ("filtered from a list", lambda: vantor.write_filtered("/dev/null", BASE.tolist(), np.ones(12, bool)), TypeError, "Table"),
    ("correlation method", lambda: vantor.correlation(BASE, method="kendall"), ValueError, "spearman"),
    ("correlation threads", lambda: vantor.correlation(BASE, threads=-5), ValueError, "0 or more"),
    ("matrix not square", lambda: vantor.write_matrix("/dev/null", np.zeros((2, 3), np.int8)), ValueError, "square"),
    ("matrix not int8", lambda: vantor.write_matrix("/dev/null", np.zeros((2, 2), np.int16)), TypeError, "int8"),
    ("path not a path", lambda: vantor.write_matrix(3.5, np.zeros((2, 2), np.int8)), TypeError, "path"),
]


@pytest.mark.parametrize("call,error,message", [b[1:] for b in BAD], ids=[b[0] for b in BAD])
def test_bad_input_raises(call, error, message):
    with pytest.raises(error, match=message):
        call()


HEADER_FORM = "a line with ID, Name and at least two tabs, as ID<tab>Name<tab>S1..."
# the reader's code, its reason (as the programs print it) and the OSError
# that a file that cannot be opened raises as well, with its errno
LOAD_FAILURES = [
    ("no header line", lambda d: E2E / "fixtures" / "binary.bin", -97,
     "'{}' has no header line: " + HEADER_FORM, None, None),
    ("cut gzip file", lambda d: E2E / "fixtures" / "mi_ab_cut.txt.gz", -98,
     "'{}' is cut short: its gzip data stops inside a member, at byte offset 69", None, None),
    ("no file", lambda d: E2E / "fixtures" / "absent.txt", -98,
     "cannot open '{}': No such file or directory", FileNotFoundError, errno.ENOENT),
    ("directory", lambda d: d, -98, "'{}' is a directory", IsADirectoryError, errno.EISDIR),
    ("empty file", lambda d: (d / "empty.txt").write_bytes(b"") or d / "empty.txt", -98, "'{}' is empty",
     None, None),
]


@pytest.mark.parametrize("where,code,reason,oserror,number", [f[1:] for f in LOAD_FAILURES],
                         ids=[f[0] for f in LOAD_FAILURES])
def test_load_failure(where, code, reason, oserror, number, tmp_path):
    path = where(tmp_path)
    with pytest.raises(vantor.LoadError) as failure:
        vantor.read_table(path)
    error = failure.value
    assert error.reason == reason.format(path)
    assert str(error) == f"ERROR: problems with data loading! Check consistency of {path}: {error.reason}"
    assert error.code == code and error.path == str(path) and isinstance(error, ValueError)
    assert isinstance(error, OSError) == (oserror is not None)
    if oserror is not None:
        assert isinstance(error, oserror) and error.errno == number and error.filename == str(path)
        with pytest.raises(oserror):  # caught as the OSError it is
            vantor.read_table(path)


def test_empty_fields_are_missing():
    # a field that is empty, or starts with N or n, is missing; the fields a line lacks too
    path = E2E / "fixtures" / "empty_fields.txt"
    table = vantor.read_table(path)
    lines = [l.strip("\t\r\n ").split("\t") for l in path.read_text().splitlines()[1:]]
    want = np.array([[k + 2 < len(f) and f[k + 2][:1] not in ("", "N", "n") for k in range(6)] for f in lines])
    assert want.sum() < want.size - 10  # empty fields at every place
    assert np.array_equal(table.valid, want)
    assert np.isnan(table.values[~want]).all()


@pytest.mark.parametrize("write", [
    lambda p: vantor.write_links(p, LINKS, ids=TABLE.ids),
    lambda p: vantor.write_filtered(p, TABLE, LINKS),
    lambda p: vantor.write_matrix(p, vantor.mutual_information(TABLE)),
], ids=["links", "filtered", "matrix"])
def test_write_failures_raise(write, tmp_path):
    with pytest.raises(FileNotFoundError):
        write(tmp_path / "no" / "such" / "dir")
    with pytest.raises(IsADirectoryError):
        write(tmp_path)
    with pytest.raises(OSError, match="problems with writing results! Check /dev/full") as failure:
        write("/dev/full")
    assert failure.value.errno is None or failure.value.errno == errno.ENOSPC
