\name{write_links}
\alias{write_links}
\alias{write_filtered}
\alias{write_matrix}
\title{The programs' result files}
\description{
The writers of \command{cecalc} and \command{micalc}: the link list
(\file{.ce}), the filtered table (\file{.flt}) and the mutual-information
matrix (\file{.mi}), with the same bytes as the programs' files. A path
ending in \file{.gz} is written gzip-compressed.

With \code{format = "graphml"}, \code{write_links} writes the links as an
undirected GraphML network for Cytoscape and Gephi instead: a node for each
linked gene (the genes of the filtered table), in gene order, with its id
(its row number without ids) as node id and as attribute \code{name}; an
edge for each link, in the frame's order, with the attributes \code{r}
(double, 17 significant digits, so that the single-precision value comes
back exactly; left out when the frame has no column \code{r}) and
\code{score} (int). \samp{&}, \samp{<}, \samp{>}, \samp{"} and the
carriage return are escaped; an id that is empty, is not UTF-8, holds
another control character or names two linked genes is refused. The file
is replaced whole, as the \file{.ce} is: it is written under a temporary
name beside it with the replaced file's permission bits, then renamed.
}
\usage{
write_links(path, links, threads = 2L, format = c("ce", "graphml"))
write_filtered(path, x, links, threads = 2L)
write_matrix(path, mi)
}
\arguments{
  \item{path}{the file name.}
  \item{links}{for \code{write_links}, a data.frame with the columns
    \code{gene1}, \code{gene2} and \code{score}, as
    \code{\link{coexpression}} gives, written in its row order; for
    \code{write_filtered}, the links of \code{x} from \code{coexpression}
    (their attribute \code{"linked"}) or one \code{TRUE} or \code{FALSE} per
    gene.}
  \item{x}{the table: a numeric matrix or data.frame with genes in rows. Ids
    are its row names (row numbers without them), names its attribute
    \code{"gene_names"} or its column \code{Name} (empty without them),
    column titles its column names (column numbers without them). \code{NA}
    is written as \samp{NA}.}
  \item{mi}{a square matrix of whole numbers from -128 to 127, as
    \code{\link{mutual_information}} gives.}
  \item{threads}{threads that format the lines; the bytes do not depend on it.}
  \item{format}{\code{"ce"} (the default): the link list; \code{"graphml"}:
    the network as GraphML.}
}
\value{\code{path}, invisibly.}
\section{Errors}{
A file that cannot be created or written completely raises
\code{vantor_write_error} with the programs' message (and the system's
reason when it could not be opened); nothing goes to standard output.
}
\examples{
set.seed(1)
x <- matrix(rnorm(60), 10, dimnames = list(paste0("g", 1:10), paste0("s", 1:6)))
x[2, ] <- x[1, ] * 2 + 0.01
links <- coexpression(x, threshold = 0.8)
ce <- tempfile(fileext = ".ce")
write_links(ce, links)
readLines(ce)
flt <- tempfile(fileext = ".flt")
write_filtered(flt, x, links)
mi <- tempfile(fileext = ".mi")
write_matrix(mi, mutual_information(x))
graphml <- tempfile(fileext = ".graphml")
write_links(graphml, links, format = "graphml")
unlink(c(ce, flt, mi, graphml))
}
