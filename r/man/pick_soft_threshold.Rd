\name{pick_soft_threshold}
\alias{pick_soft_threshold}
\alias{plot.vantor_soft_threshold}
\alias{print.vantor_soft_threshold}
\alias{write_scan}
\title{Choosing a network's soft-threshold power and hard threshold}
\description{
For a list of soft-threshold powers, the scale-free fit of the genes'
connectivities in a co-expression network, and for each power and hard
threshold the links that \command{cecalc} would keep, as the program
\command{cescan} computes them: without an n x n matrix, and the same for
every thread count. \code{plot()} of the result draws the fit, the mean
connectivity and the links; \code{write_scan} writes its tables as
\command{cescan}'s files.
}
\usage{
pick_soft_threshold(x, powers = c(1:10, seq(12, 20, 2)),
                    network = c("unsigned", "signed", "hybrid"),
                    method = c("pearson", "spearman", "bicor"),
                    thresholds = seq(0.5, 0.95, 0.05), breaks = 10L,
                    rsquared = 0.85, threads = 2L, max_p_outliers = 1)

\method{plot}{vantor_soft_threshold}(x, \dots)

\method{print}{vantor_soft_threshold}(x, \dots)

write_scan(path, scan, table = c("fit", "links"))
}
\arguments{
  \item{x}{for \code{pick_soft_threshold}: a numeric matrix or data.frame
    with genes in rows, \code{NA} for missing values, as for
    \code{\link{coexpression}}; for the methods, its result.}
  \item{powers}{whole numbers from 1 to 100, taken in ascending order, each
    once.}
  \item{network}{how a correlation \eqn{r} becomes an adjacency at power
    \eqn{b}: \code{"unsigned"} \eqn{|r|^b}, \code{"signed"}
    \eqn{((1 + r) / 2)^b}, \code{"hybrid"} \eqn{r^b} for \eqn{r > 0},
    else 0.}
  \item{method}{the correlation, as for \code{\link{correlation}}.}
  \item{thresholds}{hard thresholds above 0 and at most 1, narrowed to
    single precision as \command{cecalc -s} narrows its value, then taken
    in ascending order, each once.}
  \item{breaks}{the number of bins of the fit, from 2 to 100000.}
  \item{rsquared}{the fit a suggested power must reach: above 0 and at most
    1.}
  \item{threads}{worker threads; \code{-1} means every core. The results
    are the same for every count.}
  \item{max_p_outliers}{for \code{"bicor"}, as for
    \code{\link{correlation}}.}
  \item{\dots}{not used.}
  \item{path}{the file to write.}
  \item{scan}{a result of \code{pick_soft_threshold}.}
  \item{table}{\code{"fit"} (\command{cescan}'s \file{.fit} file) or
    \code{"links"} (its \file{.cuts} file).}
}
\value{
A list of class \code{vantor_soft_threshold}:
\item{powerEstimate}{the lowest power whose \code{SFT.R.sq} is at least
  \code{rsquared} with a negative slope (a positive slope is not scale-free),
  or \code{NA} when no power qualifies.}
\item{fitIndices}{a data.frame with one row per power and the columns
  \code{Power}, \code{SFT.R.sq}, \code{slope}, \code{truncated.R.sq},
  \code{mean.k}, \code{median.k}, \code{max.k}, \code{Density},
  \code{Centralization} and \code{Heterogeneity}, as the R package users know
  names them, so that code written for it ports by changing the call.}
\item{links}{a data.frame with one row per power and threshold and the
  columns \code{power}, \code{threshold} (the shortest decimal of its single
  precision value), \code{cut} (\eqn{threshold^{1/power}} in single
  precision, as \command{cecalc} compares with it), \code{links} and
  \code{linked_genes}: the lines of \command{cecalc}'s \file{.ce} file and
  the genes of its \file{.flt} file at \code{-p power -s threshold}.}
\code{plot()} and \code{print()} return \code{x} invisibly; \code{write_scan}
returns \code{path} invisibly.
}
\details{
For every pair of genes, \eqn{r} is \command{cecalc}'s correlation (the
values of \code{\link{correlation}}). A pair without one (fewer than three
samples valid in both, or a gene constant over them) adds nothing. A gene's
connectivity \eqn{k} is the sum of its adjacencies to every other gene, in
double precision and the same for every thread count.

For each power, \eqn{k} is cut into \code{breaks} bins as
\code{cut(k, breaks)} cuts it; for each bin, \eqn{x} is the mean \eqn{k} of
its genes (the bin's midpoint when it is empty or that mean is 0) and
\eqn{p} its share of the genes. \code{SFT.R.sq} and \code{slope} are those
of the least-squares fit of \eqn{log10(p + 10^{-9})} on \eqn{log10(x)};
\code{truncated.R.sq} is the adjusted \eqn{R^2} with \eqn{x} as a second
term. \code{Density} is \eqn{sum(k) / (n (n - 1))}, \code{Centralization}
\eqn{n (max(k) - mean(k)) / ((n - 1) (n - 2))}, \code{Heterogeneity}
\eqn{sqrt(n sum(k^2) / sum(k)^2 - 1)}. A value that cannot be computed is
\code{NaN} (the slope where every \eqn{k} is equal, the density of a single
gene).

\code{plot()} draws three panels side by side: the signed fit
\eqn{-sign(slope) R^2} against the power with the cut \code{rsquared} as a
line, the mean connectivity against the power (on a log scale), both
labelled by power, and the links against the threshold at the suggested
power (at the lowest power when none is suggested).

\code{write_scan} writes through the programs' writer: under a temporary
name renamed over \code{path} once complete.
}
\examples{
\dontrun{
# the bundled example table, from the top of the project's tree
scan <- pick_soft_threshold(read_table("examples/expression.tsv"))
scan$powerEstimate
scan$fitIndices
plot(scan)
}
set.seed(4)
base <- matrix(rnorm(4 * 20), 4)
x <- base[rep(1:4, 50), ] + matrix(rnorm(200 * 20, sd = 1.5), 200)
rownames(x) <- sprintf("g\%03d", 1:200)
scan <- pick_soft_threshold(x, powers = 1:8, thresholds = c(0.5, 0.7, 0.9))
scan$powerEstimate
scan$fitIndices[, c("Power", "SFT.R.sq", "slope", "mean.k")]
subset(scan$links, power == 2)
plot(scan)
write_scan(file.path(tempdir(), "scan.fit"), scan)
}
