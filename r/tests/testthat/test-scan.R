# pick_soft_threshold: cescan's two files, a double-precision computation of
# the definitions with R's own cut() and lm(), the argument errors, the
# picture, and the R package users know where it is installed.

fit_columns <- c("Power", "SFT.R.sq", "slope", "truncated.R.sq", "mean.k", "median.k", "max.k",
                 "Density", "Centralization", "Heterogeneity")

# the build's cescan: named, or beside its cecalc
cescan <- function() {
  path <- Sys.getenv("VANTOR_CESCAN")
  if (!nzchar(path)) path <- file.path(dirname(program("VANTOR_CECALC")), "cescan")
  if (!file.exists(path)) skip(paste("no cescan at", path))
  path
}

test_that("the tables are cescan's files at every thread count", {
  exe <- cescan()
  dir <- tempfile("scan")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  x <- random_table(150, 24, 0.08, seed = 21)
  x[9, 4:24] <- NA  # a gene with three values
  table <- file.path(dir, "table.tsv")
  write_table_file(table, x)
  cases <- list(
    list(args = character(), call = list()),
    list(args = c("--network=signed", "--powers=1-4,7,16", "--thresholds=0.3-0.9:0.2,0.97",
                  "--breaks=6"),
         call = list(network = "signed", powers = c(16, 1:4, 7), thresholds = c(0.97, 0.3, 0.5, 0.7, 0.9),
                     breaks = 6)),
    list(args = c("-n", "hybrid", "-m", "spearman", "--powers=2,5,9"),
         call = list(network = "hybrid", method = "spearman", powers = c(2, 5, 9))))
  for (case in cases) {
    for (threads in c(1L, 5L)) {
      fit <- file.path(dir, "p.fit")
      cuts <- file.path(dir, "p.cuts")
      args <- c("-i", table, "-o", fit, "-f", cuts, "-t", threads, case$args)
      expect_identical(system2(exe, args, stdout = FALSE, stderr = FALSE), 0L)
      got <- do.call(pick_soft_threshold, c(list(x, threads = threads), case$call))
      write_scan(file.path(dir, "r.fit"), got)
      write_scan(file.path(dir, "r.cuts"), got, "links")
      expect_same_bytes(file.path(dir, "r.fit"), fit)
      expect_same_bytes(file.path(dir, "r.cuts"), cuts)
      # and read back, the frames' numbers
      expect_identical(names(got$fitIndices), fit_columns)
      expect_equal(read.delim(fit, check.names = FALSE), got$fitIndices, tolerance = 1e-9)
      back <- read.delim(cuts)
      expect_identical(names(got$links), c("power", "threshold", "cut", "links", "linked_genes"))
      expect_identical(back$threshold, got$links$threshold)
      expect_equal(back$cut, got$links$cut, tolerance = 1e-7)
      expect_identical(as.double(back$links), got$links$links)
      expect_identical(as.double(back$linked_genes), got$links$linked_genes)
    }
  }
})

# Groups of genes around four profiles and their mirrors, and noise genes.
grouped <- function(n, m, seed) {
  set.seed(seed)
  profiles <- matrix(rnorm(4 * m), 4)
  t(vapply(seq_len(n), function(g) {
    level <- runif(1, 2, 14)
    if (g %% 5 == 0) return(level + rnorm(m))
    sign <- if (g %% 2 == 0) 1 else -1
    level + sign * profiles[g %% 4 + 1, ] + runif(1, 0.2, 2) * rnorm(m)
  }, numeric(m)))
}

# (R^2, slope, adjusted R^2 with k) of k cut as cut(k, breaks) cuts it, or
# NULL where a k lies within 1e-9 of an inner edge.
reference_fit <- function(k, breaks) {
  edges <- seq(min(k), max(k), length.out = breaks + 1)
  inner <- edges[-c(1, breaks + 1)]
  if (any(abs(outer(k, inner, "-")) <= 1e-9 * max(1, max(k)))) return(NULL)
  bins <- cut(k, breaks)
  mids <- (edges[-1] + edges[-(breaks + 1)]) / 2
  x <- as.vector(tapply(k, bins, mean))
  x[is.na(x) | x == 0] <- mids[is.na(x) | x == 0]
  y <- log10(as.vector(table(bins)) / length(k) + 1e-9)
  straight <- lm(y ~ log10(x))
  c(summary(straight)$r.squared, coef(straight)[[2]],
    summary(lm(y ~ log10(x) + x))$adj.r.squared)
}

# Which pairs have a correlation: three joint samples or more, over which
# neither gene is constant.
defined_pairs <- function(x) {
  n <- nrow(x)
  ok <- matrix(FALSE, n, n)
  for (i in seq_len(n - 1)) for (j in (i + 1):n) {
    joint <- !is.na(x[i, ]) & !is.na(x[j, ])
    ok[i, j] <- ok[j, i] <- sum(joint) >= 3 && diff(range(x[i, joint])) > 0 &&
      diff(range(x[j, joint])) > 0
  }
  ok
}

test_that("the fit follows its definitions in double precision", {
  for (missing in c(0, 0.1)) {
    x <- grouped(90, 30, seed = 3)
    if (missing > 0) {
      set.seed(4)
      x[matrix(runif(length(x)) < missing, nrow(x))] <- NA
      x[7, ] <- 3  # a constant gene
      x[9, 4:30] <- NA  # a gene with three values: few joint samples with any other
    }
    # r is cecalc's single-precision correlation by definition, within 3e-7 of
    # the double one (which |r|^20 would move by 1e-6)
    r <- correlation(x)
    if (missing == 0) {
      x32 <- readBin(writeBin(as.vector(x), raw(), size = 4), "double", n = length(x), size = 4)
      expect_lt(max(abs(r - cor(t(matrix(x32, nrow(x)))))), 1e-6)
    }
    defined <- defined_pairs(x)
    powers <- c(1, 2, 3, 5, 8, 12, 20)
    for (network in c("unsigned", "signed", "hybrid")) {
      got <- pick_soft_threshold(x, powers = powers, network = network, threads = 3L)
      base <- switch(network, unsigned = abs(r), signed = (1 + r) / 2, hybrid = pmax(r, 0))
      checked <- 0
      for (at in seq_along(powers)) {
        a <- ifelse(defined, base^powers[at], 0)  # a pair without a correlation adds nothing
        diag(a) <- 0
        k <- rowSums(a)
        n <- length(k)
        row <- got$fitIndices[at, ]
        want <- c(mean(k), median(k), max(k), sum(k) / (n * (n - 1)),
                  n * (max(k) - mean(k)) / ((n - 1) * (n - 2)), sqrt(n * sum(k^2) / sum(k)^2 - 1))
        expect_equal(unlist(row[5:10], use.names = FALSE), want, tolerance = 1e-9,
                     label = paste(network, powers[at]))
        fit <- reference_fit(k, 10)
        if (is.null(fit)) next
        checked <- checked + 1
        expect_lt(max(abs(unlist(row[2:4], use.names = FALSE) - fit)), 1e-6)
      }
      expect_gte(checked, length(powers) - 1)
      ok <- got$fitIndices$SFT.R.sq >= 0.85 & got$fitIndices$slope < 0
      expect_identical(got$powerEstimate, if (any(ok)) as.integer(powers[which(ok)[1]]) else NA_integer_)
    }
  }
})

test_that("the defaults are cescan's", {
  grid <- .Call(vantor:::vantor_scan_grid)
  f <- formals(pick_soft_threshold)
  expect_identical(as.integer(eval(f$powers)), grid$powers)
  # the thresholds as the floats they become
  as_float <- function(v) readBin(writeBin(v, raw(), size = 4), "double", n = length(v), size = 4)
  expect_identical(as_float(eval(f$thresholds)), grid$thresholds)
  expect_identical(as.integer(eval(f$breaks)), grid$breaks)
  expect_identical(eval(f$rsquared), grid$rsquared)
})

test_that("bad arguments are refused with a message naming them", {
  x <- grouped(10, 6, seed = 1)
  cases <- list(
    list(quote(pick_soft_threshold(x, powers = 0:3)), "powers must be whole numbers from 1 to 100"),
    list(quote(pick_soft_threshold(x, powers = 101)), "powers must be whole numbers from 1 to 100"),
    list(quote(pick_soft_threshold(x, powers = 1.5)), "powers must be whole numbers"),
    list(quote(pick_soft_threshold(x, powers = integer())), "at least one"),
    list(quote(pick_soft_threshold(x, powers = c(1, NA))), "powers must be"),
    list(quote(pick_soft_threshold(x, thresholds = c(0.5, 0))), "thresholds must be numbers above 0 and at most 1"),
    list(quote(pick_soft_threshold(x, thresholds = 1.5)), "thresholds must be numbers above 0"),
    list(quote(pick_soft_threshold(x, thresholds = 1e-50)), "thresholds must be numbers above 0"),
    list(quote(pick_soft_threshold(x, thresholds = numeric())), "at least one"),
    list(quote(pick_soft_threshold(x, thresholds = "0.5")), "thresholds must be"),
    list(quote(pick_soft_threshold(x, breaks = 1)), "breaks must be one whole number from 2 to 100000, not 1"),
    list(quote(pick_soft_threshold(x, breaks = 1e5 + 1)), "breaks must be one whole number from 2 to 100000"),
    list(quote(pick_soft_threshold(x, breaks = 2.5)), "breaks must be one whole number"),
    list(quote(pick_soft_threshold(x, rsquared = 0)), "rsquared must be one number above 0 and at most 1, not 0"),
    list(quote(pick_soft_threshold(x, rsquared = 1.1)), "rsquared must be one number above 0"),
    list(quote(pick_soft_threshold(x, network = "directed")),
         "network must be \"unsigned\", \"signed\" or \"hybrid\", not \"directed\""),
    list(quote(pick_soft_threshold(x, method = "kendall")), "\"pearson\", \"spearman\" or \"bicor\""),
    list(quote(pick_soft_threshold(x, threads = 0)), "threads must be 1 or more"),
    list(quote(pick_soft_threshold(x, max_p_outliers = 2)), "max_p_outliers must be"),
    list(quote(write_scan(tempfile(), list())), "scan must be a result of pick_soft_threshold()"),
    list(quote(write_scan(tempfile(), pick_soft_threshold(x), "cuts")),
         "table must be \"fit\" or \"links\", not \"cuts\""))
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), class = "vantor_argument_error")
    expect_match(conditionMessage(err), case[[2]], fixed = TRUE)
  }
  # the lists are taken in ascending order, each once
  expect_identical(pick_soft_threshold(x, powers = c(3, 1, 3), thresholds = c(0.9, 0.5, 0.9)),
                   pick_soft_threshold(x, powers = c(1, 3), thresholds = c(0.5, 0.9)))
})

test_that("plot() draws the three panels and print() shows the list", {
  x <- grouped(60, 12, seed = 5)
  x[3, ] <- 5  # a constant gene
  got <- pick_soft_threshold(x)
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(got))
  expect_identical(par("mfrow"), c(1L, 1L))  # restored
  shown <- capture.output(print(got))
  expect_true(any(grepl("powerEstimate", shown)) && !any(grepl("tables|rsquared", shown)))
  # no power suggested: the links of the lowest one
  none <- pick_soft_threshold(x, rsquared = 1)
  expect_true(is.na(none$powerEstimate))
  expect_invisible(plot(none))
})

test_that("the fit is the one of the R package users know", {
  if (!requireNamespace("WGCNA", quietly = TRUE)) {
    skip("the CRAN package for pickSoftThreshold() is not installed: the fit is not compared")
  }
  x <- grouped(2000, 40, seed = 9)
  powers <- c(1:10, seq(12, 20, 2))
  got <- pick_soft_threshold(x, powers = powers, threads = 4L)
  # it prints its table and notes its sequential loop whatever verbose says
  capture.output(want <- suppressWarnings(WGCNA::pickSoftThreshold(
    t(x), powerVector = powers, networkType = "unsigned", verbose = 0))$fitIndices)
  # its versions name the column mean.k or mean.k.
  mean_k <- want[[grep("^mean\\.k\\.?$", names(want))[1]]]
  expect_lt(max(abs(got$fitIndices$SFT.R.sq - want$SFT.R.sq)), 0.01)
  expect_lt(max(abs(got$fitIndices$mean.k / mean_k - 1)), 1e-3)
})
