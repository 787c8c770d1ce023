# The links as an igraph network and as GraphML, read back with igraph:
# the same vertices, edges, r and score.

# ids that XML must escape (& < > " and a carriage return), one beyond
# ASCII, and an unlinked gene last
graph_ids <- c("a&b", "<c>", "d\"e\r", "f\u00e9", "unlinked")

graph_links <- function() {
  set.seed(3)
  base <- rnorm(12)
  x <- rbind(base, base * 2 + rnorm(12, sd = 0.05), -base + rnorm(12, sd = 0.1),
             base + rnorm(12, sd = 0.3), rnorm(12))
  dimnames(x) <- list(graph_ids, paste0("s", 1:12))
  links <- coexpression(x, threshold = 0.7)
  # the fixture needs both signs, and an unlinked gene
  stopifnot(any(links$score < 0), any(links$score > 0), !attr(links, "linked")[5])
  links
}

linked_ids <- function(links) graph_ids[attr(links, "linked")]

# One "u|v" key per edge (its ends in either order), with r and score.
edge_table <- function(from, to, r, score) {
  key <- ifelse(from < to, paste(from, to, sep = "|"), paste(to, from, sep = "|"))
  o <- order(key)
  list(key = key[o], r = r[o], score = score[o])
}

need_igraph <- function() {
  if (!requireNamespace("igraph", quietly = TRUE)) {
    skip("igraph is not installed (Debian r-cran-igraph)")
  }
}

expect_links_of <- function(g, links) {
  expect_false(igraph::is_directed(g))
  expect_identical(igraph::V(g)$name, linked_ids(links))
  ends <- igraph::ends(g, igraph::E(g), names = TRUE)
  got <- edge_table(ends[, 1], ends[, 2], igraph::E(g)$r, igraph::E(g)$score)
  expected <- edge_table(links$gene1, links$gene2, links$r, links$score)
  expect_identical(got$key, expected$key)
  # r: the single-precision values themselves, score: whole numbers
  expect_identical(got$r, expected$r)
  expect_true(all(got$score == trunc(got$score)))
  expect_equal(got$score, expected$score)
}

test_that("the GraphML file reads back with igraph", {
  need_igraph()
  links <- graph_links()
  path <- tempfile(fileext = ".graphml")
  on.exit(unlink(path))
  expect_identical(write_links(path, links, format = "graphml"), path)
  expect_links_of(igraph::read_graph(path, format = "graphml"), links)
})

test_that("as_igraph holds every link, with the weight asked for", {
  need_igraph()
  links <- graph_links()
  for (weight in list("r", "score", NULL)) {
    g <- as_igraph(links, weight = weight)
    expect_links_of(g, links)
    if (is.null(weight)) {
      expect_false("weight" %in% igraph::edge_attr_names(g))
    } else {
      expect_identical(igraph::E(g)$weight, links[[weight]])
    }
  }
})

test_that("links of a matrix without ids are named by row numbers", {
  need_igraph()
  links <- graph_links()
  x <- matrix(c(1, 2, 3, 4, 2, 4, 6, 9, 5, 1, 2, 2), 3, byrow = TRUE)
  plain <- coexpression(x, threshold = 0.9)
  expect_identical(igraph::V(as_igraph(plain))$name, as.character(which(attr(plain, "linked"))))
})

test_that("the GraphML file is the same document as the Python package's", {
  links <- data.frame(gene1 = c("a&b", "a&b"), gene2 = c("<c>", "d\"e\r"),
                      score = c(96L, -85L), r = c(0.959999978542327881, -0.850000023841857910))
  path <- tempfile(fileext = ".graphml")
  on.exit(unlink(path))
  write_links(path, links, format = "graphml")
  expect_identical(readLines(path), c(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
    paste0("<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\" ",
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ",
           "xsi:schemaLocation=\"http://graphml.graphdrawing.org/xmlns ",
           "http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd\">"),
    "  <key id=\"name\" for=\"node\" attr.name=\"name\" attr.type=\"string\"/>",
    "  <key id=\"r\" for=\"edge\" attr.name=\"r\" attr.type=\"double\"/>",
    "  <key id=\"score\" for=\"edge\" attr.name=\"score\" attr.type=\"int\"/>",
    "  <graph id=\"G\" edgedefault=\"undirected\">",
    "    <node id=\"a&amp;b\"><data key=\"name\">a&amp;b</data></node>",
    "    <node id=\"&lt;c&gt;\"><data key=\"name\">&lt;c&gt;</data></node>",
    "    <node id=\"d&quot;e&#13;\"><data key=\"name\">d&quot;e&#13;</data></node>",
    paste0("    <edge source=\"a&amp;b\" target=\"&lt;c&gt;\"><data key=\"r\">0.95999997854232788",
           "</data><data key=\"score\">96</data></edge>"),
    paste0("    <edge source=\"a&amp;b\" target=\"d&quot;e&#13;\"><data key=\"r\">",
           "-0.85000002384185791</data><data key=\"score\">-85</data></edge>"),
    "  </graph>", "</graphml>"))
})

test_that("ids that GraphML cannot carry are refused and change nothing", {
  cases <- list(
    list(ids = c("a", ""), message = "is empty: a node needs an id"),
    list(ids = c("a", "b\001"), message = "holds a control character"),
    list(ids = c("a", "b\xff"), message = "is not UTF-8 text"))
  for (case in cases) {
    folder <- tempfile()
    dir.create(folder)
    path <- file.path(folder, "out.graphml")
    writeLines("earlier", path)
    links <- data.frame(gene1 = case$ids[1], gene2 = case$ids[2], score = 90L, r = 0.9)
    expect_error(write_links(path, links, format = "graphml"), case$message,
                 class = "vantor_argument_error")
    expect_identical(list.files(folder, all.files = TRUE, no.. = TRUE), "out.graphml")
    expect_identical(readLines(path), "earlier")
    unlink(folder, recursive = TRUE)
  }
  twice <- graph_links()
  names(attr(twice, "linked"))[3] <- "a&b"
  twice$gene1[twice$gene1 == "d\"e\r"] <- "a&b"
  twice$gene2[twice$gene2 == "d\"e\r"] <- "a&b"
  expect_error(write_links(tempfile(), twice, format = "graphml"),
               "names two linked genes", class = "vantor_argument_error")
  expect_error(write_links(tempfile(), twice, format = "gml"), "format must be",
               class = "vantor_argument_error")
})

test_that("the GraphML file replaces the earlier one whole", {
  links <- graph_links()
  folder <- tempfile()
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE))
  path <- file.path(folder, "out.graphml")
  writeLines("earlier", path)
  file.link(path, file.path(folder, "other-link"))
  Sys.chmod(path, "646", use_umask = FALSE)  # beyond the umask: carried over all the same
  file.symlink("out.graphml", file.path(folder, "via-link"))
  write_links(file.path(folder, "via-link"), links, format = "graphml")
  write_links(file.path(folder, "fresh.graphml"), links, format = "graphml")
  expect_identical(bytes(path), bytes(file.path(folder, "fresh.graphml")))
  expect_identical(readLines(file.path(folder, "other-link")), "earlier")
  expect_identical(format(file.info(path)$mode), "646")
  expect_true(nzchar(Sys.readlink(file.path(folder, "via-link"))))
  expect_setequal(list.files(folder, all.files = TRUE, no.. = TRUE),
                  c("out.graphml", "other-link", "fresh.graphml", "via-link"))
  # a .gz name is compressed
  write_links(file.path(folder, "out.graphml.gz"), links, format = "graphml")
  expect_identical(gunzipped(file.path(folder, "out.graphml.gz")), bytes(path))
})

test_that("a failed GraphML write keeps the earlier file whole", {
  if (.Platform$OS.type != "unix") skip("no file size limit")
  folder <- tempfile()
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE))
  path <- file.path(folder, "out.graphml")
  writeLines("earlier", path)
  script <- sprintf(paste0(
    "set.seed(1); x <- matrix(rnorm(480), 60); ",
    "l <- vantor::coexpression(x, threshold = 0); ",
    "e <- tryCatch(vantor::write_links('%s', l, format = 'graphml'), error = identity); ",
    "cat(class(e)[1], conditionMessage(e))"), path)
  rscript <- file.path(R.home("bin"), "Rscript")
  said <- system2("sh", c("-c", shQuote(sprintf("ulimit -f 2; trap '' XFSZ; exec '%s' -e \"%s\"",
                                                rscript, script))), stdout = TRUE)
  expect_identical(said, paste("vantor_write_error ERROR: problems with writing results! Check",
                               path))
  expect_identical(list.files(folder, all.files = TRUE, no.. = TRUE), "out.graphml")
  expect_identical(readLines(path), "earlier")
})

test_that("as_igraph names the missing package", {
  # a fresh R whose libraries hold vantor and Rcpp alone
  lib <- tempfile()
  dir.create(lib)
  on.exit(unlink(lib, recursive = TRUE))
  file.symlink(find.package(c("vantor", "Rcpp")), file.path(lib, c("vantor", "Rcpp")))
  script <- paste0(
    "if (requireNamespace('igraph', quietly = TRUE)) cat('present') else ",
    "cat(tryCatch(vantor::as_igraph(vantor::coexpression(diag(3) + 1)), ",
    "error = function(e) paste(class(e)[1], conditionMessage(e))))")
  said <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(script)),
                  stdout = TRUE,
                  env = paste0(c("R_LIBS=", "R_LIBS_USER=", "R_LIBS_SITE="), shQuote(lib)))
  if (identical(said, "present")) skip("igraph is in R's own library here")
  expect_identical(said, paste0("vantor_missing_package as_igraph needs the R package igraph ",
                                "(install.packages(\"igraph\"), or Debian r-cran-igraph)"))
})
