\name{coexpression}
\alias{coexpression}
\title{The links of cecalc: pairs of genes whose correlation passes a soft threshold}
\description{
Computes the correlation \eqn{c} of every pair of genes (Pearson by
default, or Spearman or the biweight midcorrelation) over the
samples valid in both (in single precision, on the thread pool of
\command{cecalc}) and returns the pairs with
\eqn{|c| > threshold^{1/power}}: the rows of \command{cecalc}'s \file{.ce}
file, in its order.
}
\usage{
coexpression(x, threshold = 0.95, power = 1L, threads = 2L,
             method = c("pearson", "spearman", "bicor"), max_p_outliers = 1)
}
\arguments{
  \item{x}{a numeric matrix, or a data.frame of numeric columns, with genes
    in rows and samples in columns, as in the table file and in
    Bioconductor's expression matrices; a matrix with samples in rows is
    passed as \code{t(x)}. \code{NA} marks a missing value (a \code{NaN}
    that is not \code{NA} is a valid value). Values are narrowed to single
    precision as the reader narrows a parsed number. A data.frame may carry
    the gene names in a column \code{Name}.}
  \item{threshold}{the hard threshold (\command{cecalc}'s \option{-s}); not
    \code{NA} or \code{NaN}.}
  \item{power}{the soft-threshold power (\option{-p}); 0 means 1.}
  \item{threads}{worker threads (\option{-t}); \code{-1} means every core.
    The result does not depend on it.}
  \item{method}{the correlation (\option{-m}): \code{"pearson"},
    \code{"spearman"} or \code{"bicor"}, as in \code{\link{correlation}},
    which describes them.}
  \item{max_p_outliers}{for \code{"bicor"} (\option{--maxpoutliers=}): a
    number above 0 and at most 1; 1 (the default) sets no limit. See
    \code{\link{correlation}}.}
}
\value{
A data.frame with one row per link, by the first gene and then the second:
\code{gene1}, \code{gene2} (the row names of \code{x}, or the row numbers
when it has none), \code{score} (the integer of the \file{.ce} file: 100 c
rounded, in 8 bits) and \code{r} (the correlation by \code{method} as computed, the single-
precision value as a double; the same bits as in \code{\link{correlation}}).
The attribute \code{"linked"} holds one \code{TRUE} or \code{FALSE} per gene:
whether it has a link, the rows of the filtered table.
}
\details{
The computation runs on threads of its own; a Ctrl-C (an interrupt) stops
it within about a tenth of a second and a row, and the call then signals
the interrupt.
}
\seealso{\code{\link{write_links}}, \code{\link{write_filtered}},
  \code{\link{correlation}}}
\examples{
set.seed(1)
x <- matrix(rnorm(60), 10, dimnames = list(paste0("g", 1:10), paste0("s", 1:6)))
x[2, ] <- x[1, ] * 2 + 0.01
links <- coexpression(x, threshold = 0.8)
links
attr(links, "linked")
}
