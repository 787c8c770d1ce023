\name{correlation}
\alias{correlation}
\title{The full gene-by-gene correlation matrix}
\description{
The pairwise-complete correlation of every pair of genes, computed as
\command{cecalc} computes it (single precision, over the samples valid in
both genes), as a labelled double matrix.
}
\usage{
correlation(x, method = c("pearson", "spearman"), threads = 2L)
}
\arguments{
  \item{x}{a numeric matrix or data.frame with genes in rows, \code{NA} for
    missing values, as for \code{\link{coexpression}}.}
  \item{method}{\code{"pearson"}, or \code{"spearman"}: each gene is ranked
    over its own valid values (tied values get the mean of their ranks; a
    valid \code{NaN} gets no rank and stays \code{NaN}), then the same
    pairwise-complete Pearson correlation is taken of the ranks.}
  \item{threads}{worker threads; \code{-1} means every core.}
}
\value{
An n x n double matrix with the row names of \code{x} as both dimnames. Each
value is the single-precision correlation as a double; the values of the
links of \code{\link{coexpression}} are the same bits. The diagonal is 1 for
every gene.
}
\details{
The values agree with \code{cor(t(x), use = "pairwise.complete.obs")} to
single precision, with these differences, which are the programs' rules:
a pair with fewer than three samples valid in both is 0 (\code{cor} gives
\code{NA} or a value from one or two samples); a gene that is constant over
the pair's samples has its standard deviation replaced by \eqn{10^{-5}}, so
its correlations are a rounding residue (often 0) or \code{NaN}, where
\code{cor} gives \code{NA}; and the diagonal is 1 even for such a gene.

With missing values, \code{"spearman"} differs from
\code{cor(t(x), method = "spearman", use = "pairwise.complete.obs")}: that
ranks the two genes again over the samples valid in both for each pair,
whereas here each gene is ranked once, over all its valid values, and the
pair's Pearson correlation is taken of those ranks over the samples valid in
both. Without missing values the two agree to single precision.

The matrix takes 8 n^2 bytes; when that cannot fit in the memory left, the
call raises \code{vantor_memory_error} before allocating anything. The
computation runs on threads of its own and stops on a Ctrl-C.
}
\seealso{\code{\link{coexpression}}}
\examples{
set.seed(2)
x <- matrix(rnorm(40), 5, dimnames = list(paste0("g", 1:5), NULL))
x[1, 2] <- NA
correlation(x)
correlation(x, "spearman")
}
