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

.link_frame <- function(links, call) {
  if (!is.data.frame(links) || !all(c("gene1", "gene2", "score") %in% names(links))) {
    .argument_error(call, "links must be a data.frame with the columns gene1, gene2 and score ",
                    "(as coexpression() gives)")
  }
  score <- links$score
  if (!is.numeric(score) || anyNA(score) || any(score != trunc(score)) ||
      any(score < -128 | score > 127)) {
    .argument_error(call, "links$score must hold whole numbers from -128 to 127")
  }
}

write_links <- function(path, links, threads = 2L, format = c("ce", "graphml")) {
  call <- sys.call()
  path <- .path(path, call)
  threads <- .threads(threads, call)
  if (!is.character(format) || anyNA(format)) {
    .argument_error(call, "format must be \"ce\" or \"graphml\"")
  }
  format <- tryCatch(match.arg(format, c("ce", "graphml")), error = function(e) {
    .argument_error(call, "format must be \"ce\" or \"graphml\", not ", deparse(format)[1])
  })
  .link_frame(links, call)
  if (format == "graphml") {
    .write_whole(path, .graphml(.network(links, NULL, call), call), call)
    return(invisible(path))
  }
  score <- links$score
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

# ---------------------------------------------------------------- networks

# The links as a network: the linked genes (the genes of the filtered
# table) in gene order, and each link in the frame's order with its r and
# score. Without ids the genes are the row numbers, as text.
.network <- function(links, weight, call) {
  .link_frame(links, call)
  if (!is.null(weight) && !(is.character(weight) && length(weight) == 1L &&
                            weight %in% c("r", "score"))) {
    .argument_error(call, "weight must be \"r\", \"score\" or NULL, not ", deparse(weight)[1])
  }
  r <- links$r
  if (!is.null(r) && !is.numeric(r)) .argument_error(call, "links$r must be numeric")
  if (identical(weight, "r") && is.null(r)) {
    .argument_error(call, "weight = \"r\" needs the column r of the links")
  }
  numbered <- is.numeric(links$gene1) && is.numeric(links$gene2)
  from <- .texts(links$gene1, "gene1", call)
  to <- .texts(links$gene2, "gene2", call)
  ends <- unique(c(rbind(from, to)))
  linked <- attr(links, "linked", exact = TRUE)
  genes <- names(linked)
  if (numbered) {
    nodes <- as.character(sort(unique(c(links$gene1, links$gene2))))
  } else if (is.logical(linked) && !is.null(genes) && all(ends %in% genes[linked %in% TRUE])) {
    nodes <- genes[linked %in% TRUE & genes %in% ends]
  } else {
    nodes <- ends  # links of no known gene order: as they first appear
  }
  twice <- which(duplicated(nodes))
  if (length(twice) > 0L) {
    .argument_error(call, "id ", deparse(nodes[twice[1L]]),
                    " names two linked genes: node ids must differ")
  }
  list(nodes = nodes, from = from, to = to, r = if (is.null(r)) NULL else as.double(r),
       score = as.integer(links$score), weight = weight)
}

as_igraph <- function(links, weight = "r") {
  call <- sys.call()
  if (!requireNamespace("igraph", quietly = TRUE)) {
    stop(.condition("vantor_missing_package", paste0(
      "as_igraph needs the R package igraph (install.packages(\"igraph\"), ",
      "or Debian r-cran-igraph)"), call = call))
  }
  net <- .network(links, weight, call)
  edges <- data.frame(from = net$from, to = net$to, stringsAsFactors = FALSE)
  if (!is.null(net$r)) edges$r <- net$r
  edges$score <- net$score
  if (!is.null(weight)) edges$weight <- edges[[weight]]
  igraph::graph_from_data_frame(edges, directed = FALSE,
                                vertices = data.frame(name = net$nodes, stringsAsFactors = FALSE))
}

# An id as XML text: UTF-8, & < > " and carriage return escaped; a control
# character that XML 1.0 cannot carry at all is refused.
.xml_texts <- function(texts, call) {
  # the bytes of unmarked texts go as they are, whatever the locale, as in
  # the other files: they must be UTF-8 already
  latin <- Encoding(texts) == "latin1"
  texts[latin] <- enc2utf8(texts[latin])
  empty <- !nzchar(texts)
  foreign <- !validUTF8(texts)
  Encoding(texts[!foreign]) <- "UTF-8"
  # the C0 controls but tab, line feed and carriage return, and U+FFFE and U+FFFF
  control <- grepl("[\001-\010\013\014\016-\037]|\xef\xbf[\xbe\xbf]", texts, useBytes = TRUE)
  k <- which(empty | foreign | control)[1L]
  if (!is.na(k)) {
    .argument_error(call, "id ", deparse(texts[k]), " ",
                    if (empty[k]) "is empty: a node needs an id"
                    else if (foreign[k]) "is not UTF-8 text, which GraphML must be"
                    else "holds a control character, which XML cannot carry")
  }
  for (e in list(c("&", "&amp;"), c("<", "&lt;"), c(">", "&gt;"), c("\"", "&quot;"),
                 c("\r", "&#13;"))) {
    texts <- gsub(e[1], e[2], texts, fixed = TRUE)
  }
  texts
}

# 17 digits give back the single-precision r exactly (and the Python
# package's file byte for byte).
.xml_double <- function(x) {
  out <- sprintf("%.17g", x)
  out[is.nan(x)] <- "NaN"
  out[x == Inf] <- "INF"
  out[x == -Inf] <- "-INF"
  out
}

# The GraphML document of a network, as its lines.
.graphml <- function(net, call) {
  if (!is.null(net$r) && anyNA(net$r) && !all(is.nan(net$r[is.na(net$r)]))) {
    .argument_error(call, "links$r must not hold NA")
  }
  texts <- .xml_texts(net$nodes, call)
  at <- match(c(net$from, net$to), net$nodes)
  from <- texts[at[seq_along(net$from)]]
  to <- texts[at[length(net$from) + seq_along(net$to)]]
  r <- if (is.null(net$r)) "" else paste0("<data key=\"r\">", .xml_double(net$r), "</data>")
  c("<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
    paste0("<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\" ",
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ",
           "xsi:schemaLocation=\"http://graphml.graphdrawing.org/xmlns ",
           "http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd\">"),
    "  <key id=\"name\" for=\"node\" attr.name=\"name\" attr.type=\"string\"/>",
    if (!is.null(net$r)) "  <key id=\"r\" for=\"edge\" attr.name=\"r\" attr.type=\"double\"/>",
    "  <key id=\"score\" for=\"edge\" attr.name=\"score\" attr.type=\"int\"/>",
    "  <graph id=\"G\" edgedefault=\"undirected\">",
    if (length(texts)) paste0("    <node id=\"", texts, "\"><data key=\"name\">", texts,
                              "</data></node>"),
    if (length(from)) paste0("    <edge source=\"", from, "\" target=\"", to, "\">", r,
                             "<data key=\"score\">", net$score, "</data></edge>"),
    "  </graph>", "</graphml>")
}

.write_failure <- function(path, call, reason = NULL) {
  stop(.condition("vantor_write_error", paste0(
    "ERROR: problems with writing results! Check ", path,
    if (!is.null(reason)) paste0(": ", reason)), call = call))
}

# Writes `lines` as the programs write a result, through their writer: a
# regular file (or a new name) under a temporary name renamed over it once
# complete, the replaced file's owner, mode, ACL and extended attributes
# kept; a FIFO or a device in place; a name ending in .gz compressed.
.write_whole <- function(path, lines, call) {
  bytes <- charToRaw(enc2utf8(paste0(paste(lines, collapse = "\n"), "\n")))
  .checked(.Call(vantor_write_text, path, bytes), call)
  invisible(NULL)
}

# ---------------------------------------------------------------- choosing the network

.networks <- c("unsigned", "signed", "hybrid")

.network_type <- function(network, call) {
  if (!is.character(network) || anyNA(network)) {
    .argument_error(call, "network must be \"unsigned\", \"signed\" or \"hybrid\"")
  }
  tryCatch(match.arg(network, .networks), error = function(e) {
    .argument_error(call, "network must be \"unsigned\", \"signed\" or \"hybrid\", not ",
                    deparse(network)[1])
  })
}

.scan_powers <- function(powers, call) {
  most <- .Call(vantor_scan_grid)$max_power
  if (!is.numeric(powers) || length(powers) < 1L || anyNA(powers) ||
      any(powers != trunc(powers)) || any(powers < 1 | powers > most)) {
    .argument_error(call, "powers must be whole numbers from 1 to ", most, ", at least one, not ",
                    deparse(powers)[1])
  }
  as.integer(powers)
}

# Judged on the single-precision values that the links are counted with:
# up to 1 + 2^-24 narrows to 1, and up to 2^-150 to 0.
.scan_thresholds <- function(thresholds, call) {
  if (!is.numeric(thresholds) || length(thresholds) < 1L || anyNA(thresholds) ||
      any(thresholds <= 2^-150 | thresholds > 1 + 2^-24)) {
    .argument_error(call, "thresholds must be numbers above 0 and at most 1, at least one, not ",
                    deparse(thresholds)[1])
  }
  as.double(thresholds)
}

.scan_breaks <- function(breaks, call) {
  most <- .Call(vantor_scan_grid)$most_breaks  # cescan's limit
  if (!is.numeric(breaks) || length(breaks) != 1L || is.na(breaks) || breaks != trunc(breaks) ||
      breaks < 2 || breaks > most) {
    .argument_error(call, "breaks must be one whole number from 2 to ", most, ", not ",
                    deparse(breaks)[1])
  }
  as.integer(breaks)
}

.scan_rsquared <- function(rsquared, call) {
  if (!is.numeric(rsquared) || length(rsquared) != 1L || is.na(rsquared) ||
      !(rsquared > 0 && rsquared <= 1)) {
    .argument_error(call, "rsquared must be one number above 0 and at most 1, not ",
                    deparse(rsquared)[1])
  }
  as.double(rsquared)
}

pick_soft_threshold <- function(x, powers = c(1:10, seq(12, 20, 2)),
                                network = c("unsigned", "signed", "hybrid"),
                                method = c("pearson", "spearman", "bicor"),
                                thresholds = seq(0.5, 0.95, 0.05), breaks = 10L,
                                rsquared = 0.85, threads = 2L, max_p_outliers = 1) {
  call <- sys.call()
  powers <- .scan_powers(powers, call)
  network <- .network_type(network, call)
  method <- .method(method, call)
  thresholds <- .scan_thresholds(thresholds, call)
  breaks <- .scan_breaks(breaks, call)
  rsquared <- .scan_rsquared(rsquared, call)
  threads <- .threads(threads, call)
  max_p_outliers <- .max_p_outliers(max_p_outliers, call)
  g <- .genes(x, call)
  got <- .checked(.Call(vantor_pick_soft_threshold, g$values, powers, thresholds, network,
                        method, max_p_outliers, breaks, rsquared, threads), call)
  out <- list(powerEstimate = if (got$suggested > 0L) got$suggested else NA_integer_,
              fitIndices = data.frame(got$fit, check.names = FALSE),
              links = data.frame(got$cuts, check.names = FALSE))
  structure(out, class = "vantor_soft_threshold", rsquared = rsquared, tables = got$tables)
}

write_scan <- function(path, scan, table = c("fit", "links")) {
  call <- sys.call()
  path <- .path(path, call)
  tables <- attr(scan, "tables", exact = TRUE)
  if (!inherits(scan, "vantor_soft_threshold") || !is.character(tables) || length(tables) != 2L) {
    .argument_error(call, "scan must be a result of pick_soft_threshold()")
  }
  if (!is.character(table) || anyNA(table)) .argument_error(call, "table must be \"fit\" or \"links\"")
  table <- tryCatch(match.arg(table, c("fit", "links")), error = function(e) {
    .argument_error(call, "table must be \"fit\" or \"links\", not ", deparse(table)[1])
  })
  text <- tables[[if (table == "fit") 1L else 2L]]
  .checked(.Call(vantor_write_text, path, charToRaw(text)), call)
  invisible(path)
}

print.vantor_soft_threshold <- function(x, ...) {
  print(unclass(x)[c("powerEstimate", "fitIndices", "links")], ...)
  invisible(x)
}

# A y range that holds the finite values (and `also`), or 0 to 1 without any.
.finite_range <- function(y, also = NULL) {
  y <- c(y, also)
  y <- y[is.finite(y)]
  if (length(y) == 0L) c(0, 1) else range(y)
}

plot.vantor_soft_threshold <- function(x, ...) {
  fit <- x$fitIndices
  cut <- attr(x, "rsquared", exact = TRUE)
  old <- graphics::par(mfrow = c(1, 3))
  on.exit(graphics::par(old))
  signed <- -sign(fit$slope) * fit$SFT.R.sq
  graphics::plot(fit$Power, signed, type = "n", ylim = .finite_range(signed, cut),
                 xlab = "Soft threshold (power)", ylab = "Scale-free fit, signed R^2",
                 main = "Scale independence")
  graphics::text(fit$Power, signed, labels = fit$Power, col = "red")
  if (!is.null(cut)) graphics::abline(h = cut, col = "red")
  k <- fit$mean.k
  graphics::plot(fit$Power, k, type = "n", log = if (all(k > 0)) "y" else "",
                 ylim = .finite_range(k), xlab = "Soft threshold (power)",
                 ylab = "Mean connectivity", main = "Mean connectivity")
  graphics::text(fit$Power, k, labels = fit$Power, col = "red")
  # the links at the suggested power, or at the lowest one without a suggestion
  power <- if (is.na(x$powerEstimate)) fit$Power[1L] else x$powerEstimate
  at <- x$links[x$links$power == power, ]
  count <- at$links
  decades <- length(count) > 0L && all(count > 0) && max(count) >= 100 * min(count)
  graphics::plot(at$threshold, count, type = "b", pch = 19, log = if (decades) "y" else "",
                 xlab = "Hard threshold", ylab = "Links",
                 main = paste0("Links at power ", power,
                               if (is.na(x$powerEstimate)) " (none suggested)" else ""))
  invisible(x)
}
