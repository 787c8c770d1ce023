# Settings of little meaning: the programs' warnings, and the call computes.

test_that("a threshold outside 0 to 1 and a negative power warn, and the call goes on", {
  x <- read_table(fixture("ce_five.txt"))
  cases <- list(
    list(quote(coexpression(x, threshold = 1.5)),
         "threshold 1.5 is above 1: no score exceeds it"),
    list(quote(mutual_information(x, threshold = 1.0000001)),
         "threshold 1.0000001 is above 1: no score exceeds it"),
    list(quote(coexpression(x, threshold = Inf)),
         "threshold Inf is above 1: no score exceeds it"),
    list(quote(mutual_information(x, threshold = -0.5)),
         "threshold -0.5 is below 0: every score exceeds it"),
    list(quote(coexpression(x, power = -2L)),
         "power -2 is negative: every |r|^power is 1 or more"),
    # the cut is 80^(1/-2): the threshold says nothing alone
    list(quote(coexpression(x, threshold = 80, power = -2L)),
         "power -2 is negative: every |r|^power is 1 or more"))
  for (cs in cases) {
    label <- deparse(cs[[1]])
    w <- tryCatch(eval(cs[[1]]), warning = identity)
    expect_s3_class(w, c("vantor_argument_warning", "warning", "condition"), exact = TRUE)
    expect_identical(conditionMessage(w), cs[[2]], label = label)
    expect_false(is.null(suppressWarnings(eval(cs[[1]]))), label = label)
  }
})

test_that("settings within range do not warn", {
  x <- read_table(fixture("ce_five.txt"))
  expect_no_warning(coexpression(x, threshold = 1, power = 2L))
  expect_no_warning(coexpression(x, threshold = 0, power = 0L))
  expect_no_warning(mutual_information(x, threshold = 1 + 2^-25))  # narrows to 1
  expect_no_warning(mutual_information(x, threshold = -2^-151))  # narrows to -0
})
