# Fixture tables and the programs' files for them, shipped in files/.
fixture <- function(name) test_path("files", name)

bytes <- function(path) readBin(path, "raw", file.info(path)$size)

# The bytes of a gzip file (every member of it), decompressed.
gunzipped <- function(path) {
  con <- gzfile(path, "rb")
  on.exit(close(con))
  readBin(con, "raw", 100 * file.info(path)$size + 1e4)
}

expect_same_bytes <- function(path, expected) {
  expect_identical(bytes(path), bytes(expected), label = basename(path),
                   expected.label = basename(expected))
}

# The programs of a build, where the test run names them (the CTest test
# does; R CMD check has none).
program <- function(name) {
  path <- Sys.getenv(name)
  if (!nzchar(path)) skip(paste(name, "does not name the program"))
  path
}

# A table file of x (genes in rows) that reads back as x's doubles: every
# number with 17 significant digits, NA for a missing value.
write_table_file <- function(path, x) {
  cells <- ifelse(is.na(x) & !is.nan(x), "NA", sprintf("%.17g", x))
  dim(cells) <- dim(x)
  lines <- c(paste(c("ID", "Name", colnames(x)), collapse = "\t"),
             paste(rownames(x), paste0("n", rownames(x)),
                   apply(cells, 1, paste, collapse = "\t"), sep = "\t"))
  writeLines(lines, path)
}

# A random table with correlated groups, ties, constant genes and missing values.
# `levels`: the range of the genes' means (expression-like by default).
random_table <- function(n, m, missing, seed, levels = c(2, 14)) {
  set.seed(seed)
  base <- rnorm(m)
  x <- t(vapply(seq_len(n), function(i) {
    level <- runif(1, levels[1], levels[2])
    switch(i %% 7 + 1,
           rep(5, m),                                # constant
           round(level + rnorm(m)),                  # many ties
           level + base + rnorm(m, sd = 0.3),        # one group
           level - base + rnorm(m, sd = 0.3),        # its mirror
           level + rnorm(m),
           level + 2 * base + rnorm(m, sd = 0.1),
           level + rnorm(m, sd = 3))
  }, numeric(m)))
  x[matrix(runif(n * m) < missing, n)] <- NA
  dimnames(x) <- list(sprintf("G%03d", seq_len(n)), sprintf("S%d", seq_len(m)))
  attr(x, "gene_names") <- paste0("n", rownames(x))  # as write_table_file names them
  x
}
