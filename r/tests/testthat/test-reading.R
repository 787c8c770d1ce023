# The reader's rules as R sees them: a quoted export reads as the plain
# table, values that are no number are missing with the programs' lines as
# warnings, a table without a number is a load error.

test_that("a quoted export reads as the plain table", {
  x <- matrix(c(1.5, -2, NA, 0.25), nrow = 2, dimnames = list(c("g1", "g2"), c("S1", "S2")))
  frame <- data.frame(ID = rownames(x), Name = c("A \"x\"", "B"), x, check.names = FALSE)
  plain <- tempfile(fileext = ".tsv")
  quoted <- tempfile(fileext = ".tsv")
  on.exit(unlink(c(plain, quoted)))
  write.table(frame, plain, sep = "\t", quote = FALSE, row.names = FALSE, na = "")
  # every field quoted, "" for a quote inside, NA as R writes it
  write.table(frame, quoted, sep = "\t", quote = TRUE, qmethod = "double", row.names = FALSE)
  expect_true(any(grepl("\"A \"\"x\"\"\"", readLines(quoted), fixed = TRUE)))
  expect_no_warning(want <- read_table(plain))
  expect_no_warning(got <- read_table(quoted))
  expect_identical(got, want)
  expect_identical(attr(got, "gene_names"), c("A \"x\"", "B"))
  expect_identical(unname(got[, "S1"]), c(1.5, -2))
  expect_true(is.na(got["g1", "S2"]))
})

test_that("a text value is missing, with the programs' line as a warning", {
  path <- tempfile()
  on.exit(unlink(path))
  writeLines(c("ID\tName\tS1\tS2", "g1\tA\tabc\t1", "g2\tB\t2\t3"), path)
  w <- tryCatch(read_table(path), warning = identity)
  expect_s3_class(w, c("vantor_table_warning", "warning", "condition"), exact = TRUE)
  expect_identical(conditionMessage(w),
                   "1 value is not a number and reads as missing: line 2, column 3 (S1), 'abc'")
  x <- suppressWarnings(read_table(path))
  expect_true(is.na(x["g1", "S1"]))
  expect_identical(x["g2", "S1"], 2)
})

test_that("a table without a number is a load error", {
  path <- tempfile()
  on.exit(unlink(path))
  writeLines(c("ID\tName\tS1", "g1\tA\tNA", "g2\tB\tinf"), path)
  e <- tryCatch(read_table(path), error = identity)
  expect_s3_class(e, "vantor_load_error")
  expect_identical(e$code, -96L)
  expect_identical(e$reason, paste0("'", path, "' holds no value that is a number: all its 2 ",
                                    "values are missing (1 of them is not a number: line 3, ",
                                    "column 3 (S1), 'inf')"))
})
