\name{mutual_information}
\alias{mutual_information}
\title{The mutual-information matrix of micalc}
\description{
Discretises each gene's values into 17 bins and computes, for every pair,
the mutual information normalised by the entropy of the row gene, times 100
and rounded: the cells of \command{micalc}'s \file{.mi} file.
}
\usage{
mutual_information(x, threshold = 0.95, threads = 2L)
}
\arguments{
  \item{x}{a numeric matrix or data.frame with genes in rows, as for
    \code{\link{coexpression}}; a missing value falls into bin 0.}
  \item{threshold}{an upper cell is mirrored into the lower triangle where
    the normalised value exceeds it (\option{-s}); not \code{NA}.}
  \item{threads}{threads; \code{-1} means every core.}
}
\value{
An n x n integer matrix (values -128 to 127) with the row names of \code{x}
as dimnames: every upper cell, the mirrored lower cells, 100 on the diagonal
except the last gene's 1. The computation runs on threads of its own and
stops on a Ctrl-C.
}
\seealso{\code{\link{write_matrix}}}
\examples{
set.seed(3)
x <- matrix(runif(50, 0, 16), 5, dimnames = list(paste0("g", 1:5), NULL))
mutual_information(x)
}
