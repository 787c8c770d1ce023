# The R layer: every argument is checked here, with a classed condition for
# each kind of failure, and the compiled functions get only what they take.

.default_threads <- 2L

# A condition of class `class`, also a vantor_error, an error and a condition.
.condition <- function(class, message, call = NULL, ...) {
  classes <- unique(c(class, "vantor_error", "error", "condition"))
  structure(class = classes, list(message = message, call = call, ...))
}

.argument_error <- function(call, ...) {
  stop(.condition("vantor_argument_error", paste0(...), call = call))
}

# The compiled function's result, or its failure raised as a condition.
.checked <- function(out, call) {
  class <- attr(out, "vantor_error", exact = TRUE)
  if (is.null(class)) return(out)
  condition <- .condition(class, as.vector(out), call = call)
  # the failure's own fields (a load failure's code and errno) go along
  fields <- attributes(out)
  for (name in setdiff(names(fields), "vantor_error")) condition[[name]] <- fields[[name]]
  stop(condition)
}

.threads <- function(threads, call) {
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) ||
      threads != trunc(threads)) {
    .argument_error(call, "threads must be one whole number (-1 for every core), not ",
                    deparse(threads)[1])
  }
  if (threads == -1) {
    cores <- parallel::detectCores()
    return(if (is.na(cores) || cores < 1L) 1L else as.integer(cores))
  }
  if (threads < 1 || threads > .Machine$integer.max) {
    .argument_error(call, "threads must be 1 or more, or -1 for every core, not ", threads)
  }
  as.integer(threads)
}

# The programs' warning for a setting of little meaning: the call goes on.
.argument_warning <- function(call, ...) {
  warning(structure(class = c("vantor_argument_warning", "warning", "condition"),
                    list(message = paste0(...), call = call)))
}

# Under a negative power the cut is threshold^(1/power): .power warns instead.
.threshold <- function(threshold, call, power = 1L) {
  if (!is.numeric(threshold) || length(threshold) != 1L || is.na(threshold)) {
    .argument_error(call, "threshold must be one number, not NA or NaN: ",
                    deparse(threshold)[1])
  }
  threshold <- as.double(threshold)
  # outside the scores' range 0 to 1, judged on the single-precision value
  # that the computation compares with: up to 1 + 2^-24 narrows to 1 (ties
  # to even), and a negative above -2^-150 to -0
  if (is.numeric(power) && length(power) == 1L && !is.na(power) && power < 0) {
    # no warning of its own
  } else if (threshold > 1 + 2^-24) {
    .argument_warning(call, "threshold ", format(threshold, digits = 15),
                      " is above 1: no score exceeds it")
  } else if (threshold < -2^-150) {
    .argument_warning(call, "threshold ", format(threshold, digits = 15),
                      " is below 0: every score exceeds it")
  }
  threshold
}

.power <- function(power, call) {
  if (!is.numeric(power) || length(power) != 1L || is.na(power) || power != trunc(power) ||
      abs(power) > .Machine$integer.max) {
    .argument_error(call, "power must be one whole number of 32 bits, not ", deparse(power)[1])
  }
  if (power < 0) {
    .argument_warning(call, "power ", as.integer(power),
                      " is negative: every |r|^power is 1 or more")
  }
  # as the programs' -p: 0 means 1
  if (power == 0) 1L else as.integer(power)
}

.methods <- c("pearson", "spearman", "bicor")

# One of the three correlations (match.arg's rules: a prefix will do).
.method <- function(method, call) {
  if (!is.character(method) || anyNA(method)) {
    .argument_error(call, "method must be \"pearson\", \"spearman\" or \"bicor\"")
  }
  tryCatch(match.arg(method, .methods), error = function(e) {
    .argument_error(call, "method must be \"pearson\", \"spearman\" or \"bicor\", not ",
                    deparse(method)[1])
  })
}

# bicor's largest share of a gene's values on either side of its median
# whose weight may be 0 (1: no limit).
.max_p_outliers <- function(p, call) {
  if (!is.numeric(p) || length(p) != 1L || is.na(p) || !(p > 0 && p <= 1)) {
    .argument_error(call, "max_p_outliers must be one number above 0 and at most 1, not ",
                    deparse(p)[1])
  }
  as.double(p)
}

.path <- function(path, call) {
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path)) {
    .argument_error(call, "path must be one file name, not ", deparse(path)[1])
  }
  path.expand(path)
}

# One text per gene (or column) for the files' fields: no tab, line feed or NA.
.texts <- function(texts, what, call) {
  texts <- as.character(texts)  # bytes as they are: a table's Latin-1 ids stay Latin-1
  bad <- is.na(texts) | grepl("[\t\n]", texts)
  if (any(bad)) {
    .argument_error(call, what, " ", deparse(texts[which(bad)[1]]),
                    " is NA or holds a tab or line feed")
  }
  texts
}

# The reader trims each line of blanks and strips the double quotes of a
# field that begins and ends with one, so an id or name written so would
# come back otherwise (an empty id shifts its line by a field). `texts` are
# the ones written, `what` (one, or one per text) and `where` name them.
.read_back <- function(texts, what, where, id, call) {
  blank <- grepl("^[ \r]", texts, useBytes = TRUE)
  quoted <- grepl("^\".*\"$", texts, useBytes = TRUE)
  empty <- nchar(texts, type = "bytes") == 0L
  bad <- quoted | (id & (empty | blank))
  if (!any(bad)) return(invisible(NULL))
  k <- which(bad)[1L]
  reason <- if ((id & empty)[k]) "is empty: the reader would take the next field for it"
    else if ((id & blank)[k]) "begins with a space or carriage return, which the reader would trim"
    else "is in double quotes, which the reader would strip"
  what <- rep_len(what, length(texts))
  .argument_error(call, what[k], " ", deparse(texts[k]), " of ", where[k], " ", reason)
}

# The parts of a table: a numeric matrix or a data.frame with genes in rows.
# values: a double matrix without dimnames, NA where a value is missing;
# ids: the row names or NULL; names: the gene names or NULL; columns: the
# column names or NULL.
.genes <- function(x, call) {
  names <- NULL
  if (is.data.frame(x)) {
    at <- which(names(x) == "Name")
    if (length(at) > 1L) .argument_error(call, "x has more than one column 'Name'")
    if (length(at) == 1L) {
      names <- as.character(x[[at]])
      x <- x[-at]
    }
    for (k in seq_along(x)) {
      column <- x[[k]]
      if (!(is.numeric(column) && is.null(dim(column)))) {
        .argument_error(call, "column '", names(x)[k], "' of x holds ", class(column)[1],
                        ", not numbers (genes are rows, samples are columns)")
      }
    }
    ids <- if (.row_names_info(x) > 0L) row.names(x) else NULL
    columns <- names(x)
    values <- matrix(as.double(unlist(x, use.names = FALSE)), nrow = nrow(x))
  } else if (is.matrix(x) && is.numeric(x)) {
    ids <- rownames(x)
    columns <- colnames(x)
    names <- attr(x, "gene_names", exact = TRUE)
    values <- x
    storage.mode(values) <- "double"
    dimnames(values) <- NULL
    attributes(values) <- list(dim = dim(x))
  } else {
    .argument_error(call, "x must be a numeric matrix or a data.frame of numeric columns ",
                    "with genes in rows, not ", class(x)[1])
  }
  if (nrow(values) < 1L || ncol(values) < 1L) {
    .argument_error(call, "x must hold at least one gene and one sample, not ",
                    nrow(values), " x ", ncol(values))
  }
  if (!is.null(names) && length(names) != nrow(values)) {
    .argument_error(call, "x has ", nrow(values), " genes and ", length(names), " gene names")
  }
  list(values = values, ids = ids, names = names, columns = columns)
}

.labelled <- function(m, ids) {
  if (!is.null(ids)) dimnames(m) <- list(ids, ids)
  m
}

read_table <- function(path, threads = 2L) {
  call <- sys.call()
  path <- .path(path, call)
  threads <- .threads(threads, call)
  got <- .checked(.Call(vantor_read_table, path, threads), call)
  # the programs' lines on what is odd in the table (values read as missing,
  # fields, repeated ids), one warning each
  for (note in got$notes) {
    warning(structure(class = c("vantor_table_warning", "warning", "condition"),
                      list(message = note, call = call)))
  }
  values <- got$values
  dimnames(values) <- list(got$ids, got$columns)
  attr(values, "gene_names") <- got$names
  values
}

coexpression <- function(x, threshold = 0.95, power = 1L, threads = 2L,
                         method = c("pearson", "spearman", "bicor"), max_p_outliers = 1) {
  call <- sys.call()
  threshold <- .threshold(threshold, call, power)
  power <- .power(power, call)
  threads <- .threads(threads, call)
  method <- .method(method, call)
  max_p_outliers <- .max_p_outliers(max_p_outliers, call)
  g <- .genes(x, call)
  got <- .checked(.Call(vantor_coexpression, g$values, threshold, power, threads, method,
                        max_p_outliers), call)
  ids <- g$ids
  gene1 <- if (is.null(ids)) got$i else ids[got$i]
  gene2 <- if (is.null(ids)) got$j else ids[got$j]
  links <- data.frame(gene1 = gene1, gene2 = gene2, score = got$score, r = got$r,
                      stringsAsFactors = FALSE)
  linked <- got$linked
  if (!is.null(ids)) names(linked) <- ids
  attr(links, "linked") <- linked
  links
}

correlation <- function(x, method = c("pearson", "spearman", "bicor"), threads = 2L,
                        max_p_outliers = 1) {
  call <- sys.call()
  method <- .method(method, call)
  threads <- .threads(threads, call)
  max_p_outliers <- .max_p_outliers(max_p_outliers, call)
  g <- .genes(x, call)
  m <- .checked(.Call(vantor_correlation, g$values, method, max_p_outliers, threads), call)
  .labelled(m, g$ids)
}

mutual_information <- function(x, threshold = 0.95, threads = 2L) {
  call <- sys.call()
  threshold <- .threshold(threshold, call)
  threads <- .threads(threads, call)
  g <- .genes(x, call)
  m <- .checked(.Call(vantor_mutual_information, g$values, threshold, threads), call)
  .labelled(m, g$ids)
}

write_links <- function(path, links, threads = 2L) {
  call <- sys.call()
  path <- .path(path, call)
  threads <- .threads(threads, call)
  if (!is.data.frame(links) || !all(c("gene1", "gene2", "score") %in% names(links))) {
    .argument_error(call, "links must be a data.frame with the columns gene1, gene2 and score ",
                    "(as coexpression() gives)")
  }
  score <- links$score
  if (!is.numeric(score) || anyNA(score) || any(score != trunc(score)) ||
      any(score < -128 | score > 127)) {
    .argument_error(call, "links$score must hold whole numbers from -128 to 127")
  }
  gene1 <- .texts(links$gene1, "gene1", call)
  gene2 <- .texts(links$gene2, "gene2", call)
  # each link's pair in turn: the first one the file would hold
  .read_back(c(rbind(gene1, gene2)), c("gene1", "gene2"),
             rep(paste("link", seq_along(gene1)), each = 2L), TRUE, call)
  .checked(.Call(vantor_write_links, path, gene1, gene2, as.integer(score), threads), call)
  invisible(path)
}

write_filtered <- function(path, x, links, threads = 2L) {
  call <- sys.call()
  path <- .path(path, call)
  threads <- .threads(threads, call)
  g <- .genes(x, call)
  n <- nrow(g$values)
  linked <- if (is.data.frame(links)) attr(links, "linked", exact = TRUE) else links
  if (!is.logical(linked) || length(linked) != n || anyNA(linked)) {
    .argument_error(call, "links must be the links of x from coexpression(), or one TRUE or ",
                    "FALSE per gene (", n, " genes)")
  }
  ids <- .texts(if (is.null(g$ids)) seq_len(n) else g$ids, "id", call)
  names <- .texts(if (is.null(g$names)) rep("", n) else g$names, "name", call)
  columns <- .texts(if (is.null(g$columns)) seq_len(ncol(g$values)) else g$columns,
                    "column name", call)
  # the genes written alone: a table read from a file may hold others
  written <- which(as.vector(linked))
  .read_back(ids[written], "id", paste("gene", written), TRUE, call)
  .read_back(names[written], "name", paste("gene", written), FALSE, call)
  .checked(.Call(vantor_write_filtered, path, ids, names, columns, g$values,
                 as.vector(linked), threads), call)
  invisible(path)
}

write_matrix <- function(path, mi) {
  call <- sys.call()
  path <- .path(path, call)
  if (!is.matrix(mi) || !is.numeric(mi) || nrow(mi) != ncol(mi)) {
    .argument_error(call, "mi must be a square numeric matrix (as mutual_information() gives)")
  }
  if (anyNA(mi) || any(mi != trunc(mi)) || any(mi < -128 | mi > 127)) {
    .argument_error(call, "mi must hold whole numbers from -128 to 127")
  }
  cells <- mi
  storage.mode(cells) <- "integer"
  attributes(cells) <- list(dim = dim(mi))
  .checked(.Call(vantor_write_matrix, path, cells), call)
  invisible(path)
}
