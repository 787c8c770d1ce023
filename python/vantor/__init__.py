"""Gene-expression pair scores with the exact results of micalc and cecalc.

    t = vantor.read_table("expression.tsv")         # the programs' reader
    links = vantor.coexpression(t, threshold=0.8)   # cecalc's links
    vantor.write_links("expression.ce", links)      # its .ce file, byte for byte
    vantor.write_filtered("expression.flt", t, links)
    r = vantor.correlation(t)                       # every pair's float32 r (links.r)
    mi = vantor.mutual_information(t)               # micalc's int8 matrix
    vantor.write_matrix("expression.mi", mi)
    scan = vantor.pick_soft_threshold(t)            # cescan's fit and links tables
"""

from ._files import write_filtered, write_links, write_matrix
from ._scan import SoftThreshold, pick_soft_threshold
from ._scores import Links, coexpression, correlation, mutual_information
from ._table import LoadError, Table, read_table

__version__ = "1.0.0"

__all__ = [
    "LoadError",
    "Links",
    "SoftThreshold",
    "Table",
    "coexpression",
    "correlation",
    "mutual_information",
    "pick_soft_threshold",
    "read_table",
    "write_filtered",
    "write_links",
    "write_matrix",
]
