"""An expression table in memory, and the programs' reader."""

import errno
import os
import warnings

import numpy as np

from . import _inputs, _vantor


class LoadError(ValueError):
    """A table file that the reader cannot load (the programs then stop with
    exit status 255). The message is the programs' message, ": " and the
    reason they print on standard error (`reason`). `code` is the reader's
    result: -98 for no data line (also a file that cannot be opened or is a
    cut or corrupt gzip file), -97 for data lines without a header line, -96
    for a table in which no value is a number.

    A file that cannot be opened raises a LoadError that is also the
    OSError of its errno (FileNotFoundError, PermissionError,
    IsADirectoryError, ...), with `errno`, `strerror` and `filename` set."""

    def __init__(self, path, code, reason=""):
        super().__init__(_vantor.LOAD_FAILURE + path + (": " + reason if reason else ""))
        self.path = path
        self.code = code
        self.reason = reason


def _open_error(base):
    class OpenError(LoadError, base):
        __doc__ = f"A table file that cannot be opened: a LoadError and a {base.__name__}."

        def __init__(self, path, code, reason, err):
            LoadError.__init__(self, path, code, reason)
            self.errno, self.strerror, self.filename = err, os.strerror(err), path

        def __str__(self):  # the message, not OSError's "[Errno N] ..."
            return self.args[0]

    OpenError.__name__ = OpenError.__qualname__ = "Table" + base.__name__
    return OpenError


TableFileNotFoundError = _open_error(FileNotFoundError)
TablePermissionError = _open_error(PermissionError)
TableIsADirectoryError = _open_error(IsADirectoryError)
TableOSError = _open_error(OSError)  # any other errno
_OPEN_ERRORS = {errno.ENOENT: TableFileNotFoundError, errno.ENOTDIR: TableFileNotFoundError,
                errno.EACCES: TablePermissionError, errno.EPERM: TablePermissionError,
                errno.EISDIR: TableIsADirectoryError}


def _load_error(path, code, reason, err):
    if err == 0:
        return LoadError(path, code, reason)
    return _OPEN_ERRORS.get(err, TableOSError)(path, code, reason, err)


class Table:
    """Genes in rows: `ids`, `names` and `columns` (lists of str), `values`
    (float32, shape (genes, samples), NaN where a value is missing) and
    `valid` (bool, same shape; False where the value is missing).

    The mask is separate because values built from arrays may hold a valid
    NaN or infinity (the reader makes every non-finite value missing). Built
    from arrays, `values` may be float32 or float64; float64 is
    narrowed as the reader narrows a parsed number. Without `valid`, NaN
    marks the missing values; with it, the values where it is False are
    ignored by the correlation and count as missing (NaN) for the mutual
    information. `names` defaults to empty names."""

    __slots__ = ("ids", "names", "columns", "values", "valid")

    def __init__(self, ids, names, columns, values, valid=None):
        values, _ = _inputs.float32_values(values)
        n, m = values.shape
        self.ids = _inputs.texts_of(_inputs.text_bytes(ids, "id", n))
        self.names = [""] * n if names is None else _inputs.texts_of(_inputs.text_bytes(names, "name", n))
        self.columns = _inputs.texts_of(_inputs.text_bytes(columns, "column name", m))
        self.values = values
        self.valid = _inputs.valid_from_nan(values) if valid is None else _inputs.valid_of(valid, values.shape)

    @classmethod
    def from_frame(cls, frame, valid=None, names=None):
        """A table from a DataFrame: index = ids, an optional column "Name" =
        names (or `names=`), every other column a sample (float32 or
        float64; NaN is missing unless `valid` says otherwise)."""
        ids, frame_names, columns, values = _inputs.frame_parts(frame, names)
        return cls(ids, frame_names, columns, values, valid)

    def frame(self):
        """The table as a DataFrame: index "ID", a column "Name", then one
        float32 column per sample with NaN where a value is missing (a valid
        NaN reads as missing there)."""
        import pandas as pd

        values = np.where(self.valid, self.values, np.float32(np.nan))
        out = pd.DataFrame(values, index=pd.Index(self.ids, name="ID"), columns=self.columns)
        out.insert(0, "Name", self.names)
        return out

    def __len__(self):
        return len(self.ids)

    def __repr__(self):
        n, m = self.values.shape
        return f"<vantor.Table: {n} genes x {m} samples>"

    @classmethod
    def _of(cls, ids, names, columns, values, valid):
        # trusted parts, straight from the reader
        t = cls.__new__(cls)
        t.ids, t.names, t.columns, t.values, t.valid = ids, names, columns, values, valid
        return t


def read_table(path, threads=_inputs.DEFAULT_THREADS):
    """Reads an expression table (plain text or gzip) with the programs'
    reader: the header line, then id, name and one value per column on each
    line. A value is a number only when its whole field (blanks around it
    allowed) is one finite number; anything else is missing (a field
    starting with N or n, an empty one, text, "1,5", "inf"). A field in
    double quotes is read without them, "" inside being one quote, as a
    quoted export writes it. Returns a Table.

    What the programs note on standard error about the table (values read as
    missing that mark no missing value, lines of fewer or more fields than
    the header, repeated ids) comes as one UserWarning per line.

    `threads` parse the lines (0 means 2); the records are the same for any
    count. Raises LoadError with the programs' message and the reason when
    the file cannot be loaded (a file that cannot be opened: also its
    OSError, such as FileNotFoundError), MemoryError when memory runs out."""
    raw = _inputs.path_of(path)
    got = _vantor.read_table(raw, _inputs.threads_of(threads))
    if len(got) == 3:
        code, reason, err = got
        raise _load_error(os.fsdecode(raw), code, os.fsdecode(reason), err)
    _, ids, names, columns, values, valid, notes = got
    for note in notes:
        warnings.warn(note.decode("ascii", "backslashreplace"), stacklevel=2)
    return Table._of(_inputs.texts_of(ids), _inputs.texts_of(names), _inputs.texts_of(columns), values, valid)
