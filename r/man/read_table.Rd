\name{read_table}
\alias{read_table}
\title{Read an expression table as the programs read it}
\description{
Reads a tab-separated expression table (plain text or gzip) with the reader
of the programs \command{cecalc} and \command{micalc}: the header line (the
first line holding \samp{ID} and \samp{Name} and at least two tabs), then
one line per gene with an identifier, a name and one value per column.
}
\usage{
read_table(path, threads = 2L)
}
\arguments{
  \item{path}{the file name.}
  \item{threads}{threads that parse the lines (the result is the same for any
    count); \code{-1} means every core.}
}
\value{
A double matrix with genes in rows: row names the gene ids, column names the
value columns, and the attribute \code{"gene_names"} holding the gene names.
A value is a number only when its whole field (inside its quotes, blanks at
either end aside) is one finite number; every other field (one starting with
\samp{N} or \samp{n}, an empty field, text, a number with more behind it,
\samp{inf} or \samp{-nan}) is missing, \code{NA}, and each kind of such
value, like lines with other field counts than the header and repeated ids,
is named in a warning of class \code{vantor_table_warning}. Each value is the single-precision number the
programs compute with, as a double.
}
\section{Errors}{
A table that cannot be loaded raises a condition of class
\code{vantor_load_error} (also \code{vantor_error}, \code{error},
\code{condition}) with the programs' message and their reason, and the
fields \code{path}, \code{code} (-98: no data line, also for a file that
cannot be opened; -97: no header line), \code{reason} and \code{errno}
(non-zero when the file could not be opened). Bad arguments raise
\code{vantor_argument_error}; running out of memory \code{vantor_memory_error}.
}
\seealso{\code{\link{coexpression}}, \code{\link{write_filtered}}}
\examples{
path <- tempfile(fileext = ".tsv")
writeLines(c("ID\tName\tS1\tS2\tS3", "g1\talpha\t1.5\tNA\t3", "g2\tbeta\t2\t4\t5"), path)
x <- read_table(path)
x
attr(x, "gene_names")
unlink(path)
}
