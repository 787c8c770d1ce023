\name{as_igraph}
\alias{as_igraph}
\title{The links as an igraph network}
\description{
The links of \code{\link{coexpression}} as an undirected \pkg{igraph}
graph: a vertex for each linked gene (the genes of the filtered table), in
gene order, named by its id (its row number without ids); an edge for each
link, in the order of the frame, with the attributes \code{r},
\code{score} and \code{weight}.
}
\usage{
as_igraph(links, weight = "r")
}
\arguments{
  \item{links}{a data.frame with the columns \code{gene1}, \code{gene2},
    \code{score} and (for \code{weight = "r"}) \code{r}, as
    \code{\link{coexpression}} gives.}
  \item{weight}{\code{"r"}, \code{"score"} or \code{NULL}: the edge
    attribute \code{weight}, which \pkg{igraph}'s functions use by default,
    is a copy of that column (none for \code{NULL}). Negative correlations
    give negative weights, which some of them refuse.}
}
\value{An \code{igraph} object.}
\section{Errors}{
Without the package \pkg{igraph} (\code{install.packages("igraph")}, or
Debian's \samp{r-cran-igraph}) the call raises
\code{vantor_missing_package}. Two linked genes of the same id raise
\code{vantor_argument_error}: they would be one vertex.
}
\seealso{\code{\link{write_links}} with \code{format = "graphml"}, for
Cytoscape and Gephi.}
\examples{
set.seed(1)
x <- matrix(rnorm(60), 10, dimnames = list(paste0("g", 1:10), paste0("s", 1:6)))
x[2, ] <- x[1, ] * 2 + 0.01
links <- coexpression(x, threshold = 0.8)
if (requireNamespace("igraph", quietly = TRUE)) {
  g <- as_igraph(links)
  igraph::E(g)$r
}
}
