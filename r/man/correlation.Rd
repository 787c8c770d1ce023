\name{correlation}
\alias{correlation}
\title{The full gene-by-gene correlation matrix}
\description{
The pairwise-complete correlation of every pair of genes (Pearson,
Spearman or the biweight midcorrelation), computed as
\command{cecalc} computes it (single precision, over the samples valid in
both genes), as a labelled double matrix.
}
\usage{
correlation(x, method = c("pearson", "spearman", "bicor"), threads = 2L,
            max_p_outliers = 1)
}
\arguments{
  \item{x}{a numeric matrix or data.frame with genes in rows, \code{NA} for
    missing values, as for \code{\link{coexpression}}.}
  \item{method}{the correlation: \code{"pearson"} (the default),
    \code{"spearman"} or \code{"bicor"}, the biweight midcorrelation; see
    Details.}
  \item{threads}{worker threads; \code{-1} means every core.}
  \item{max_p_outliers}{for \code{"bicor"}: a number above 0 and at most 1,
    the largest share of a gene's valid values on either side of its median
    that may count as outliers: where the side's \code{p}-quantile (the
    \code{1 - p}-quantile above; \code{quantile}'s default) lies beyond half
    the scale 9 mad, that side's scale widens to twice the quantile's
    distance from the median (the rule of the R package users know for
    bicor). The default 1 sets no limit.}
}
\value{
An n x n double matrix with the row names of \code{x} as both dimnames. Each
value is the single-precision correlation as a double; the values of the
links of \code{\link{coexpression}} are the same bits. The diagonal is 1 for
every gene.
}
\details{
For \code{"pearson"}, the values agree with
\code{cor(t(x), use = "pairwise.complete.obs")} to single precision, with these differences, which are the programs' rules:
a pair with fewer than three samples valid in both is 0 (\code{cor} gives
\code{NA} or a value from one or two samples); a gene that is constant over
the pair's samples has its standard deviation replaced by \eqn{10^{-5}}, so
its correlations are a rounding residue (often 0) or \code{NaN}, where
\code{cor} gives \code{NA}; and the diagonal is 1 even for such a gene.

The methods, and when to use which:
\describe{
  \item{\code{"pearson"}}{the values themselves: the most sensitive to a
    linear relation, and the most moved by one outlying sample.}
  \item{\code{"spearman"}}{each gene is ranked over its own valid values
    (tied values get the mean of their ranks; a valid \code{NaN} gets no
    rank and stays \code{NaN}), then the same pairwise-complete Pearson
    correlation is taken of the ranks: for monotone relations that need not
    be linear, or values on no common scale.}
  \item{\code{"bicor"}}{the biweight midcorrelation: close to Pearson's
    value where the data are well behaved, but robust to outlying samples,
    the usual choice for co-expression networks. From each gene's valid
    values: \eqn{med} their median, \eqn{mad} the median of
    \eqn{|x - med|} (no consistency factor), \eqn{u = (x - med) / (9 mad)},
    weights \eqn{w = (1 - u^2)^2} where \eqn{|u| < 1}, else 0, and
    \eqn{a = w (x - med)}. A gene whose \eqn{mad} is 0 takes
    \eqn{a = x - mean} (Pearson's form; a constant gene gives 0). The
    value of a pair is \eqn{\sum a b / \sqrt{\sum a^2 \sum b^2}} over the
    samples valid in both (0 where either gene's \eqn{a} are all equal
    there).}
}

With missing values, \code{"bicor"} takes the median, the \eqn{mad} and the
weights from each gene's own valid values, once; only the three sums run
over the samples the pair shares. Computing them per pair instead, over the
pair's common samples, gives other values: here a gene's weights do not
depend on which samples the other gene misses, so every pair of a gene uses
the same weights, and no value is recomputed for a pair. Without missing
values the two are the same.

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
correlation(x, "bicor", max_p_outliers = 0.1)
}
