"""The programs' three result files, written by their own writers."""

import os

import numpy as np

from . import _inputs, _vantor
from ._scores import Links
from ._table import Table


def _written(outcome, raw):
    # The module opens the file only after every argument is checked, and
    # writes it under a temporary name renamed over the path once complete,
    # so that a refusal or a failure leaves an earlier result (and its other
    # links) whole. A path that does not open raises its OSError: the
    # programs' writers would send the result to standard output instead.
    if outcome > 0:
        raise OSError(outcome, os.strerror(outcome), os.fsdecode(raw))
    if outcome != 0:
        raise OSError(_vantor.WRITE_FAILURE + os.fsdecode(raw))


def _read_back(raw, what, genes):
    # The reader trims each line of blanks and strips the double quotes of a
    # field that begins and ends with one: a text written so would come back
    # otherwise, and an empty id would shift the line by a field. Only the
    # genes written are looked at (gene order), so that a table the reader
    # made of such a line is still written when that gene is not.
    for k in genes:
        b = raw[k]
        if what == "id" and not b:
            reason = "is empty: the reader would take the next field for it"
        elif what == "id" and b[:1] in (b" ", b"\r"):
            reason = "begins with a space or carriage return, which the reader would trim"
        elif len(b) >= 2 and b[:1] == b[-1:] == b'"':
            reason = "is in double quotes, which the reader would strip"
        else:
            continue
        shown = b.decode("utf-8", "surrogateescape")
        raise ValueError(f"{what} {shown!r} of gene {k} {reason}")


def _uint32(a, what):
    a = np.asarray(a)
    if a.ndim != 1 or a.dtype.kind not in "iu":
        raise TypeError(f"{what} must be a 1-D integer array")
    if a.size and (a.min() < 0 or a.max() > 2**32 - 1):
        raise ValueError(f"{what} holds an index out of range")
    return np.require(a, np.uint32, ["C", "A"])


def write_links(path, links, ids=None, threads=_inputs.DEFAULT_THREADS, *, format="ce"):
    """Writes the link list (.ce) of `links` (Links; `ids` for links computed
    from an array) with cecalc's bytes. Raises OSError when the file cannot
    be opened or written completely.

    format="graphml" writes the links as an undirected GraphML network for
    Cytoscape and Gephi instead: a node for each linked gene (the genes of
    the filtered table), in gene order, its id (the row number without ids)
    as node id and as attribute name; an edge for each link, in the order
    of the .ce file, with the attributes r (double, 17 digits: the float32
    comes back exactly) and score (int). & < > " and carriage return are
    escaped; an id that is empty, not UTF-8, holds another control
    character or names two linked genes is refused (ValueError). The file
    is replaced whole, as the .ce is; a name ending in .gz is compressed."""
    if not isinstance(links, Links):
        raise TypeError(f"links must be vantor.Links, not {type(links).__name__}")
    if format == "graphml":
        from . import _graphs

        _inputs.threads_of(threads)  # refused as for the .ce, though one thread writes
        raw = _inputs.path_of(path)
        _written(_vantor.write_text(raw, _graphs.graphml(links, ids)), raw)
        return
    if format != "ce":
        raise ValueError(f"format must be 'ce' or 'graphml', not {format!r}")
    ids = links.ids if ids is None else ids
    if ids is None:  # the row numbers, as frame() shows them
        ids = [str(k) for k in range(len(links.linked))]
    raw_ids = _inputs.text_bytes(ids, "id", len(links.linked))
    i, j = _uint32(links.i, "i"), _uint32(links.j, "j")
    score = np.require(np.asarray(links.score), np.int8, ["C", "A"])
    if not (i.shape == j.shape == score.shape):
        raise ValueError("i, j and score differ in length")
    linked = np.union1d(i, j)
    _read_back(raw_ids, "id", linked[linked < len(raw_ids)].tolist())
    threads = _inputs.threads_of(threads)
    raw = _inputs.path_of(path)
    _written(_vantor.write_links(raw, raw_ids, i, j, score, threads), raw)


def write_filtered(path, table, linked, threads=_inputs.DEFAULT_THREADS):
    """Writes the filtered table (.flt): the header, then the row of every
    gene of `table` that `linked` marks (Links, or a bool array with one
    entry per gene), with cecalc's bytes. `table` is a Table, a DataFrame
    (as coexpression() takes it) or a 2-D float array with genes in rows,
    NaN missing, whose ids and column titles are the row and column numbers
    and whose names are empty. Raises OSError when the file cannot be opened
    or written completely."""
    if _inputs.is_frame(table):
        table = Table.from_frame(table)
    elif isinstance(table, np.ndarray):
        values, _ = _inputs.float32_values(table)
        n, m = values.shape
        table = Table([str(k) for k in range(n)], None, [str(k) for k in range(m)], values)
    if not isinstance(table, Table):
        raise TypeError(f"table must be a vantor.Table, a DataFrame or an array, not {type(table).__name__}")
    flags = linked.linked if isinstance(linked, Links) else np.asarray(linked)
    if flags.dtype != np.bool_:
        raise TypeError(f"linked must be bool, not {flags.dtype}")
    if flags.shape != (len(table.ids),):
        raise ValueError(f"linked has shape {flags.shape}, the table {len(table.ids)} genes")
    values, _ = _inputs.float32_values(table.values)
    valid = _inputs.valid_of(table.valid, values.shape)
    n, m = values.shape
    ids = _inputs.text_bytes(table.ids, "id", n)
    names = _inputs.text_bytes(table.names, "name", n)
    columns = _inputs.text_bytes(table.columns, "column name", m)
    written = np.flatnonzero(flags).tolist()
    _read_back(ids, "id", written)
    _read_back(names, "name", written)
    threads = _inputs.threads_of(threads)
    raw = _inputs.path_of(path)
    _written(_vantor.write_filtered(raw, ids, names, columns, values, valid,
                                    np.require(flags, np.bool_, ["C", "A"]), threads), raw)


def write_matrix(path, matrix):
    """Writes a mutual-information matrix (int8, genes x genes) as micalc's
    .mi file. Raises OSError when the file cannot be opened or written
    completely."""
    a = np.asarray(matrix)
    if a.dtype != np.int8:
        raise TypeError(f"matrix must be int8, not {a.dtype}")
    if a.ndim != 2 or a.shape[0] != a.shape[1]:
        raise ValueError(f"matrix must be square, not of shape {a.shape}")
    raw = _inputs.path_of(path)
    _written(_vantor.write_matrix(raw, np.require(a, np.int8, ["C", "A"])), raw)
