# The three correlations: bicor against the definitions computed here in
# double precision, the same bits from every path (the matrix, the links,
# the thread counts, cecalc's files), and the checks of the arguments.

# A gene's a_k over its valid values (NA elsewhere): the weighted deviations
# from its median, or Pearson's deviations where the mad is 0.
bicor_side <- function(x, p) {
  ok <- !is.na(x)
  v <- x[ok]
  a <- rep(NA_real_, length(x))
  med <- median(v)
  mad <- median(abs(v - med))
  if (mad == 0) {
    a[ok] <- v - mean(v)
    return(a)
  }
  low <- high <- 9 * mad
  if (p < 1) {
    # each side alone: at most the share p of the values beyond its scale
    low <- max(low, 2 * (med - quantile(v, p, names = FALSE)))
    high <- max(high, 2 * (quantile(v, 1 - p, names = FALSE) - med))
  }
  d <- v - med
  u <- d / ifelse(d < 0, low, high)
  a[ok] <- ifelse(abs(u) < 1, (1 - u^2)^2, 0) * d
  a
}

# Every pair's sum(a b) / sqrt(sum a^2 sum b^2) over its joint samples; 0
# where they are fewer than three or where either side is constant over them
# (the programs' rule for Pearson).
bicor_reference <- function(x, p = 1) {
  a <- t(apply(x, 1, bicor_side, p = p))
  n <- nrow(x)
  out <- diag(n)
  for (i in seq_len(n - 1)) {
    for (j in (i + 1):n) {
      joint <- !is.na(a[i, ]) & !is.na(a[j, ])
      ai <- a[i, joint]
      aj <- a[j, joint]
      r <- if (sum(joint) < 3 || all(ai == ai[1]) || all(aj == aj[1])) 0
           else sum(ai * aj) / sqrt(sum(ai^2) * sum(aj^2))
      out[i, j] <- out[j, i] <- r
    }
  }
  out
}

# Single-precision-exact genes with outliers on one side or both, ties, mad = 0
# genes (most values one number), constant genes and missing values.
hard_table <- function(n, m, missing, seed) {
  set.seed(seed)
  base <- rnorm(m)
  x <- t(vapply(seq_len(n), function(g) {
    v <- 8 + rnorm(m) + c(1.5, -1, 0)[g %% 3 + 1] * base
    switch(g %% 8 + 1,
           v, v, round(v),
           { v[runif(m) < 0.6] <- 7; v },
           rep(5, m),
           { k <- sample(m, 3); v[k] <- v[k] + 25; v },
           { k <- sample(m, 4); v[k] <- v[k] + c(-40, -40, 30, 30); v },
           { k <- seq_len(m %/% 5); v[k] <- 6 * v[k]; v })
  }, numeric(m)))
  x <- readBin(writeBin(as.vector(x), raw(), size = 4), "double", n = length(x), size = 4)
  dim(x) <- c(n, m)
  x[matrix(runif(n * m) < missing, n)] <- NA
  dimnames(x) <- list(sprintf("G%03d", seq_len(n)), sprintf("S%d", seq_len(m)))
  attr(x, "gene_names") <- paste0("n", rownames(x))  # as write_table_file names them
  x
}

test_that("bicor agrees with the definitions within 1e-5", {
  for (missing in c(0, 0.05, 0.5)) {
    for (p in c(1, 0.05)) {
      x <- hard_table(40, 37, missing, seed = round(100 * missing) + 1)
      got <- correlation(x, "bicor", threads = 3, max_p_outliers = p)
      want <- bicor_reference(x, p)
      expect_lt(max(abs(got - want)), 1e-5)
      # the limit must matter on these tables, or the case tests nothing
      if (p < 1 && missing < 0.5) expect_gt(max(abs(want - bicor_reference(x, 1))), 1e-3)
    }
  }
})

test_that("bicor resists an outlier that Pearson follows", {
  set.seed(4)
  x <- matrix(rnorm(80), 2)
  x[, 1] <- 60
  expect_gt(correlation(x)[1, 2], 0.9)
  expect_lt(abs(correlation(x, "bicor")[1, 2]), 0.4)
})

test_that("every path and thread count gives the same bits", {
  x <- hard_table(90, 17, 0.1, seed = 9)
  for (cs in list(list("pearson", 1), list("spearman", 1), list("bicor", 1),
                  list("bicor", 0.05))) {
    runs <- lapply(c(1, 7, 64), function(t)
      correlation(x, cs[[1]], threads = t, max_p_outliers = cs[[2]]))
    expect_identical(runs[[2]], runs[[1]])
    expect_identical(runs[[3]], runs[[1]])
    links <- lapply(c(1, 7, 64), function(t)
      coexpression(x, 0.4, 2, threads = t, method = cs[[1]], max_p_outliers = cs[[2]]))
    expect_gt(nrow(links[[1]]), 100)
    expect_identical(links[[2]], links[[1]])
    expect_identical(links[[3]], links[[1]])
    expect_identical(links[[1]]$r, runs[[1]][cbind(links[[1]]$gene1, links[[1]]$gene2)])
  }
  # the default is Pearson, and a method changes the links
  expect_identical(coexpression(x, 0.4, method = "pearson"), coexpression(x, 0.4))
  expect_false(identical(coexpression(x, 0.4, method = "bicor")$r, coexpression(x, 0.4)$r))
})

test_that("cecalc's files for a method are the package's bytes", {
  cecalc <- program("VANTOR_CECALC")
  dir <- tempfile("vantor")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  for (cs in list(list("spearman", 1, 1), list("bicor", 1, 7), list("bicor", 0.05, 64))) {
    x <- hard_table(70, 19, 0.15, seed = cs[[3]])
    table <- file.path(dir, "t.tsv")
    write_table_file(table, x)
    args <- c("-i", table, "-o", file.path(dir, "p.ce"), "-f", file.path(dir, "p.flt"),
              "-s", "0.3", "-p", "2", "-t", cs[[3]], "-m", cs[[1]],
              if (cs[[2]] != 1) paste0("--maxpoutliers=", format(cs[[2]], digits = 17)))
    expect_identical(system2(cecalc, args, stdout = FALSE, stderr = FALSE), 0L)
    links <- coexpression(x, 0.3, 2, threads = cs[[3]], method = cs[[1]],
                          max_p_outliers = cs[[2]])
    expect_gt(nrow(links), 50)
    write_links(file.path(dir, "r.ce"), links)
    write_filtered(file.path(dir, "r.flt"), x, links)
    expect_same_bytes(file.path(dir, "r.ce"), file.path(dir, "p.ce"))
    expect_same_bytes(file.path(dir, "r.flt"), file.path(dir, "p.flt"))
  }
})

test_that("bicor is the bicor() of the CRAN package on a complete table", {
  if (!requireNamespace("WGCNA", quietly = TRUE)) {
    skip("the CRAN package for bicor() is not installed: bicor() is not compared")
  }
  set.seed(12)
  x <- matrix(rnorm(2000 * 40, 8), 2000)
  x[sample(length(x), 400)] <- 30  # outliers
  x[1:50, ] <- round(x[1:50, ])
  x <- readBin(writeBin(as.vector(x), raw(), size = 4), "double", n = length(x), size = 4)
  dim(x) <- c(2000, 40)
  for (p in c(1, 0.05)) {
    got <- correlation(x, "bicor", threads = -1, max_p_outliers = p)
    want <- suppressWarnings(WGCNA::bicor(t(x), maxPOutliers = p))  # its notes on mad-0 genes
    expect_lt(max(abs(got - want)), 1e-5)
  }
})

test_that("an unknown method or a bad limit is refused", {
  x <- matrix(as.double(1:12), 3)
  for (call in list(quote(correlation(x, "kendall")), quote(correlation(x, NA_character_)),
                    quote(coexpression(x, method = "Bicor")), quote(correlation(x, 3)))) {
    err <- expect_error(eval(call), class = "vantor_argument_error")
    expect_match(conditionMessage(err), "\"pearson\", \"spearman\" or \"bicor\"", fixed = TRUE)
  }
  for (p in list(0, -0.5, 1.5, NA, NaN, "0.1", c(0.1, 0.2), Inf)) {
    expect_error(correlation(x, "bicor", max_p_outliers = p),
                 "max_p_outliers must be one number above 0 and at most 1",
                 class = "vantor_argument_error")
    expect_error(coexpression(x, max_p_outliers = p), class = "vantor_argument_error")
  }
  # a prefix names a method, as match.arg takes it
  expect_identical(correlation(x, "bi"), correlation(x, "bicor"))
})
