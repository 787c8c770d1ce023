"""The links as a network: networkx and igraph graphs, and a GraphML file
that Cytoscape and Gephi open. The nodes are the linked genes (the genes
of the filtered table), in gene order; the edges the links, in the order
of the link list, each with its r and score."""

import errno
import gzip
import os
import secrets
import stat
import string

import numpy as np

from . import _inputs, _vantor

WEIGHTS = ("r", "score", None)


def _missing(method, package, debian):
    return ImportError(f"{method} needs {package} (pip install {package}, or Debian {debian})")


def _endpoints(links):
    i, j = np.asarray(links.i, dtype=np.int64), np.asarray(links.j, dtype=np.int64)
    if i.shape != j.shape or i.ndim != 1:
        raise ValueError("i and j differ in length")
    return i, j


def _node_names(links, ids, genes):
    """The text of each linked gene: its id, or its row number without ids.
    Two linked genes of one id would be one node: refused."""
    ids = links.ids if ids is None else list(ids)
    if ids is None:
        return [str(k) for k in genes]
    if len(ids) != len(links.linked):
        raise ValueError(f"{len(ids)} ids for {len(links.linked)} genes")
    names = [ids[k] for k in genes]
    first = {}
    for k, name in zip(genes, names):
        if name in first:
            raise ValueError(f"id {name!r} names genes {first[name]} and {k}: node ids must differ")
        first[name] = k
    return names


def _graph_parts(links, ids, weight):
    """(linked genes, their names, edges as node positions, r or None, score)."""
    if weight not in WEIGHTS:
        raise ValueError(f"weight must be 'r', 'score' or None, not {weight!r}")
    i, j = _endpoints(links)
    score = np.asarray(links.score).astype(np.int64)
    r = None if links.r is None else np.asarray(links.r, dtype=np.float32)
    if score.shape != i.shape or (r is not None and r.shape != i.shape):
        raise ValueError("i, j, score and r differ in length")
    if weight == "r" and r is None:
        raise ValueError("weight='r' needs the links' r (these links have none)")
    genes = np.union1d(i, j)
    if genes.size and (genes[0] < 0 or genes[-1] >= len(links.linked)):
        raise ValueError(f"a link names a gene outside the {len(links.linked)} genes")
    names = _node_names(links, ids, genes.tolist())
    return genes, names, np.searchsorted(genes, i), np.searchsorted(genes, j), r, score


def _edge_attributes(r, score, weight, k):
    attributes = {"score": int(score[k])}
    if r is not None:
        attributes["r"] = float(r[k])
    if weight is not None:
        attributes["weight"] = attributes[weight]
    return attributes


def to_networkx(links, ids, weight):
    try:
        import networkx as nx
    except ImportError:
        raise _missing("to_networkx", "networkx", "python3-networkx") from None
    genes, names, a, b, r, score = _graph_parts(links, ids, weight)
    if ids is None and links.ids is None:
        names = genes.tolist()  # the row numbers themselves, as frame() shows them
    g = nx.Graph()
    g.add_nodes_from(names)
    g.add_edges_from((names[a[k]], names[b[k]], _edge_attributes(r, score, weight, k))
                     for k in range(len(a)))
    return g


def to_igraph(links, ids, weight):
    try:
        import igraph
    except ImportError:
        raise _missing("to_igraph", "igraph", "python3-igraph") from None
    genes, names, a, b, r, score = _graph_parts(links, ids, weight)
    g = igraph.Graph(n=len(genes), edges=list(zip(a.tolist(), b.tolist())), directed=False)
    g.vs["name"] = [str(n) for n in names]
    g.es["score"] = score.tolist()
    if r is not None:
        g.es["r"] = [float(x) for x in r]
    if weight is not None:
        g.es["weight"] = g.es[weight]
    return g


# ---------------------------------------------------------------- GraphML

_ESCAPES = {"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "\r": "&#13;"}


def _xml_text(raw, k):
    """An id as XML text: UTF-8, & < > " and carriage return escaped; a
    control character that XML 1.0 cannot carry at all is refused."""
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise ValueError(f"id {raw!r} of gene {k} is not UTF-8 text, which GraphML must be") from None
    if not text:
        raise ValueError(f"id '' of gene {k} is empty: a node needs an id")
    for c in text:
        o = ord(c)
        if (o < 0x20 and c != "\r") or o in (0xFFFE, 0xFFFF) or 0xD800 <= o <= 0xDFFF:
            raise ValueError(f"id {text!r} of gene {k} holds the character U+{o:04X}, "
                             "which XML cannot carry")
    return "".join(_ESCAPES.get(c, c) for c in text)


def _double(x):
    # 17 digits give back the float32 exactly once narrowed (and match the
    # R package's file byte for byte)
    if np.isnan(x):
        return "NaN"
    if np.isinf(x):
        return "INF" if x > 0 else "-INF"
    return "%.17g" % float(x)


def graphml(links, ids):
    """The GraphML document of the links, as bytes."""
    genes, names, a, b, r, score = _graph_parts(links, ids, None)
    raw = _inputs.text_bytes(names, "id")
    texts = [_xml_text(t, k) for t, k in zip(raw, genes.tolist())]
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<graphml xmlns="http://graphml.graphdrawing.org/xmlns" '
             'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
             'xsi:schemaLocation="http://graphml.graphdrawing.org/xmlns '
             'http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd">',
             '  <key id="name" for="node" attr.name="name" attr.type="string"/>']
    if r is not None:
        lines.append('  <key id="r" for="edge" attr.name="r" attr.type="double"/>')
    lines.append('  <key id="score" for="edge" attr.name="score" attr.type="int"/>')
    lines.append('  <graph id="G" edgedefault="undirected">')
    lines.extend(f'    <node id="{t}"><data key="name">{t}</data></node>' for t in texts)
    for k in range(len(a)):
        weights = f'<data key="r">{_double(r[k])}</data>' if r is not None else ""
        lines.append(f'    <edge source="{texts[a[k]]}" target="{texts[b[k]]}">{weights}'
                     f'<data key="score">{int(score[k])}</data></edge>')
    lines.extend(["  </graph>", "</graphml>", ""])
    return "\n".join(lines).encode("utf-8")


# ---------------------------------------------------------------- the file

def _link_target(raw):
    """The name that the symbolic links `raw` ends in lead to, or None where
    it is no plain name (a loop, a link of /proc such as /dev/stdout)."""
    name = raw
    for _ in range(40):
        try:
            st = os.lstat(name)
        except FileNotFoundError:
            return name
        if not stat.S_ISLNK(st.st_mode):
            return name
        folder = os.path.dirname(name) or b"."
        if os.path.realpath(folder).startswith(b"/proc"):
            return None
        to = os.readlink(name)
        name = to if to.startswith(b"/") or b"/" not in name else os.path.join(folder, to)
    return None


def _may_replace(raw, target, was):
    # as the plain open would judge it: our write permission, and in a
    # sticky folder (/tmp) only our own file or folder
    if not os.access(raw, os.W_OK, effective_ids=True):
        return False
    folder = os.stat(os.path.dirname(target) or b".")
    user = os.geteuid()
    return not folder.st_mode & stat.S_ISVTX or was.st_uid == user or folder.st_uid == user


_ACL = "system.posix_acl_access"


def _keep_owner_and_mode(fd, target, was):
    """The replaced file's owner and group where we may set them, its
    extended attributes (its ACL among them) and permission bits; what does
    not carry over narrows the access, never widens it."""
    try:
        os.fchown(fd, was.st_uid, was.st_gid)
    except OSError:
        try:
            os.fchown(fd, -1, was.st_gid)
        except OSError:
            pass  # shows in the group checked below
    mode = was.st_mode & 0o777
    try:
        names = os.listxattr(target, follow_symlinks=False)
    except OSError as e:
        names = []
        if e.errno != errno.ENOTSUP:
            mode &= 0o700
    for name in names:
        try:
            os.setxattr(fd, name, os.getxattr(target, name, follow_symlinks=False))
        except OSError:
            if name == _ACL:
                mode &= 0o700
    if _ACL not in names:
        try:
            os.removexattr(fd, _ACL)
        except OSError as e:
            if e.errno not in (errno.ENODATA, errno.ENOTSUP):
                mode &= 0o700
    if os.fstat(fd).st_gid != was.st_gid:
        mode &= ~0o070
    os.fchmod(fd, mode)


def _temporary_beside(target, was):
    """(descriptor, name) of a new file beside `target`, or None."""
    letters = (string.ascii_letters + string.digits).encode()
    mode = 0o666 if was is None else was.st_mode & 0o777
    base, folder = target + b".incomplete-", os.path.join(os.path.dirname(target), b".vantor-")
    for _ in range(100):
        suffix = bytes(secrets.choice(letters) for _ in range(6))
        name = base + suffix
        try:
            fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, mode)
        except OSError as e:
            if e.errno == errno.ENAMETOOLONG and base != folder:
                base = folder
            elif e.errno != errno.EEXIST:
                return None
            continue
        try:
            if was is not None:
                if os.fstat(fd).st_dev != was.st_dev:
                    raise OSError(errno.EXDEV, "another file system")
                _keep_owner_and_mode(fd, target, was)
            return fd, name
        except OSError:
            os.close(fd)
            os.unlink(name)
            return None
    return None


def _write_all(fd, data, raw):
    view = memoryview(data)
    try:
        while view:
            view = view[os.write(fd, view):]
    except OSError as e:
        raise OSError(_vantor.WRITE_FAILURE + os.fsdecode(raw)) from e


def write_whole(raw, data):
    """Writes `data` at the path `raw` as the programs write a result: a
    regular file (or a new name) under a temporary name beside it, renamed
    over it once complete, so that a failure or a Ctrl-C leaves an earlier
    result whole; anything else (a FIFO, a device), or where nothing can be
    made beside it, in place. A name ending in .gz is written gzip-compressed."""
    if raw.endswith(b".gz"):
        data = gzip.compress(data, compresslevel=1, mtime=0)
    try:
        was = os.stat(raw)
    except FileNotFoundError:
        was, missing = None, True
    except OSError:
        was, missing = None, False
    else:
        missing = False
    made = None
    if missing or (was is not None and stat.S_ISREG(was.st_mode)):
        target = _link_target(raw)
        if target is not None and (was is None or _may_replace(raw, target, was)):
            made = _temporary_beside(target, was)
    if made is None:
        try:
            fd = os.open(raw, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o666)
        except OSError as e:
            raise OSError(e.errno, e.strerror, os.fsdecode(raw)) from None
        try:
            _write_all(fd, data, raw)
        finally:
            os.close(fd)
        return
    fd, name = made
    try:
        try:
            _write_all(fd, data, raw)
        finally:
            os.close(fd)
        try:
            os.replace(name, target)
        except OSError as e:
            raise OSError(_vantor.WRITE_FAILURE + os.fsdecode(raw)) from e
    except BaseException:
        try:
            os.unlink(name)
        except OSError:
            pass
        raise
