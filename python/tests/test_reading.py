"""The reader's rules as the package shows them: a quoted export reads as
the plain table, values that are no number are missing with the programs'
lines as warnings, a table without a number is a load error."""

import warnings

import numpy as np
import pandas as pd
import pytest

import vantor


def _read_quiet(path):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        table = vantor.read_table(path)
    return table, [str(w.message) for w in caught]


def test_quoted_export_reads_as_the_plain_table(tmp_path):
    frame = pd.DataFrame({"Name": ['A "x"', "B"], "S1": [1.5, -2.0], "S/2": [np.nan, 0.25]},
                         index=pd.Index(["g1", "g2"], name="ID"))
    plain, quoted = tmp_path / "plain.tsv", tmp_path / "quoted.tsv"
    frame.to_csv(plain, sep="\t", quoting=0)
    frame.to_csv(quoted, sep="\t", quoting=1)  # every field quoted, "" inside
    assert b'"A ""x"""' in quoted.read_bytes()
    want, want_notes = _read_quiet(plain)
    got, got_notes = _read_quiet(quoted)
    assert want_notes == [] and got_notes == []
    assert got.ids == want.ids == ["g1", "g2"]
    assert got.names == want.names == ['A "x"', "B"]
    assert got.columns == want.columns == ["S1", "S_2"]
    assert np.array_equal(got.valid, want.valid)
    assert got.values.tobytes() == want.values.tobytes()
    assert got.valid.tolist() == [[True, False], [True, True]]


def test_values_that_are_no_number_are_missing_with_warnings(tmp_path):
    path = tmp_path / "t.tsv"
    path.write_bytes(b"ID\tName\tS1\tS2\ng1\tA\tabc\t1\ng1\tB\t2\tinf\ng3\tC\t3\n")
    with pytest.warns(UserWarning) as record:
        table = vantor.read_table(path)
    assert [str(w.message) for w in record] == [
        "1 data line has fewer fields than the header's 4: line 4, 3 fields",
        "1 id appears more than once: 'g1', lines 2 and 3",
        "1 value is not a number and reads as missing: line 2, column 3 (S1), 'abc'",
        "1 value is not a finite number and reads as missing: line 3, column 4 (S2), 'inf'",
    ]
    assert all(w.filename == __file__ for w in record)  # the caller's line
    assert table.valid.tolist() == [[False, True], [True, False], [True, False]]
    assert np.isnan(table.values[0, 0]) and table.values[1, 0] == 2.0


def test_a_table_without_a_number_is_a_load_error(tmp_path):
    path = tmp_path / "t.tsv"
    path.write_bytes(b"ID\tName\tS1\tS2\ng1\tA\tNA\t\"x\"\n")
    with pytest.raises(vantor.LoadError) as failure:
        vantor.read_table(path)
    assert failure.value.code == -96
    assert failure.value.reason == (
        f"'{path}' holds no value that is a number: all its 2 values are missing (1 of them is "
        "not a number: line 2, column 4 (S2), '\"x\"')")
