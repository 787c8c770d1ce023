# correlation() against R's own pairwise-complete correlation, and against
# the values behind the links' scores.

reference <- function(x, method = "pearson") {
  suppressWarnings(cor(t(x), use = "pairwise.complete.obs", method = method))
}

# x as the package holds it: every value rounded to single precision
as_single <- function(x) {
  y <- readBin(writeBin(as.vector(x), raw(), size = 4), "double", n = length(x), size = 4)
  y[is.na(x)] <- NA_real_
  attributes(y) <- attributes(x)
  y
}

test_that("Pearson agrees with cor() within 1e-5, genes far from zero too, NA genes aside", {
  # each gene is centred before the single-precision sums, so a level far
  # above the spread costs no digits
  for (levels in list(c(-1, 1), c(2, 14), c(100, 101), c(1e4, 1e4 + 1))) {
    for (seed in 1:3) {
      x <- as_single(random_table(70, 12, missing = 0.2, seed = seed, levels = levels))
      got <- correlation(x, threads = seed)
      expect_identical(dimnames(got), list(rownames(x), rownames(x)))
      expect_identical(unname(diag(got)), rep(1, nrow(x)))
      want <- reference(x)
      # R gives NA for a constant gene; the programs' rule gives a number there
      together <- (!is.na(x)) %*% t(!is.na(x))
      compare <- !is.na(want) & together >= 3 & row(want) != col(want)
      expect_gt(sum(compare), 0.5 * length(want))
      expect_lt(max(abs(got[compare] - want[compare])), 1e-5)
      # fewer than three values together: 0, as in the programs
      expect_true(all(got[together < 3 & row(got) != col(got)] == 0))
    }
  }
})

test_that("a shift of every value changes no link", {
  # multiples of 1/64: x + 1024 is exact in single precision
  x <- round(random_table(60, 10, missing = 0.1, seed = 21) * 64) / 64
  links <- coexpression(x, threshold = 0.5, threads = 2)
  shifted <- coexpression(x + 1024, threshold = 0.5, threads = 3)
  expect_gt(nrow(links), 50)
  expect_identical(shifted[c("gene1", "gene2", "score")], links[c("gene1", "gene2", "score")])
  expect_lt(max(abs(shifted$r - links$r)), 1e-5)
})

test_that("the matrix holds the bits of every link's r, and r gives its score", {
  x <- random_table(80, 10, missing = 0.1, seed = 7)
  m <- correlation(x, threads = 3)
  links <- coexpression(x, threshold = 0.3, power = 2, threads = 3)
  expect_gt(nrow(links), 100)
  expect_identical(links$r, m[cbind(links$gene1, links$gene2)])
  expect_identical(links$r, m[cbind(links$gene2, links$gene1)])
  # the score is 100 r rounded (in single precision, so a half may go either way here)
  expect_true(all(abs(links$score - 100 * links$r) <= 0.5 + 1e-5))
  expect_true(all(abs(links$r) > sqrt(0.3) * (1 - 1e-7)))
})

test_that("Spearman ranks each gene over its valid values, then Pearson", {
  x <- random_table(40, 11, missing = 0, seed = 3)
  expect_lt(max(abs(correlation(x, "spearman") - reference(x, "spearman")), na.rm = TRUE), 1e-5)
  # with missing values: the ranks of each gene's own valid values
  y <- random_table(40, 11, missing = 0.2, seed = 4)
  ranks <- t(apply(y, 1, function(v) { r <- v; r[!is.na(v)] <- rank(v[!is.na(v)]); r }))
  expect_identical(correlation(y, "spearman", threads = 2), correlation(ranks, threads = 5))
})

test_that("the thread count does not change a bit", {
  x <- random_table(90, 9, missing = 0.1, seed = 11)
  expect_identical(correlation(x, threads = 1), correlation(x, threads = -1))
  expect_identical(coexpression(x, 0.4, threads = 1), coexpression(x, 0.4, threads = 7))
  expect_identical(mutual_information(x, threads = 1), mutual_information(x, threads = 6))
})
