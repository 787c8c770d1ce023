# Inputs of every accepted form, and bad ones with their condition classes.

test_that("a data.frame gives the matrix's results, a matrix without names row numbers", {
  x <- read_table(fixture("ce_missing.txt"))
  frame <- data.frame(Name = attr(x, "gene_names"), as.data.frame(x))
  expect_identical(coexpression(frame, 0.5), coexpression(x, 0.5))
  expect_identical(correlation(frame), correlation(x))
  expect_identical(mutual_information(frame), mutual_information(x))
  bare <- unname(x)
  attr(bare, "gene_names") <- NULL
  links <- coexpression(bare, 0.5)
  expect_type(links$gene1, "integer")
  expect_identical(rownames(x)[links$gene1], coexpression(x, 0.5)$gene1)
  expect_null(dimnames(correlation(bare)))
  path <- tempfile()
  write_links(path, links)
  expect_identical(strsplit(readLines(path)[2], "\t")[[1]][1:2],
                   as.character(c(links$gene1[1], links$gene2[1])))
  write_filtered(path, bare, links)
  expect_identical(readLines(path)[1], paste(c('"ID"\t"Name"', sprintf('"%d"', 1:5)),
                                             collapse = "\t"))
  unlink(path)
  # integer values are numbers too
  expect_identical(correlation(round(x)), correlation(`storage.mode<-`(round(x), "integer")))
})

test_that("bad inputs are classed errors", {
  x <- read_table(fixture("ce_five.txt"))
  links <- coexpression(x)
  missing_dir <- file.path(tempfile(), "out.ce")
  cases <- list(
    list(quote(read_table("no such file.txt")), "vantor_load_error"),
    list(quote(read_table(fixture("header_only.txt"))), "vantor_load_error"),
    list(quote(read_table(fixture("comma.csv"))), "vantor_load_error"),
    list(quote(read_table(c("a", "b"))), "vantor_argument_error"),
    list(quote(read_table(fixture("ce_five.txt"), threads = 0)), "vantor_argument_error"),
    list(quote(coexpression(letters)), "vantor_argument_error"),
    list(quote(coexpression(x > 1)), "vantor_argument_error"),
    list(quote(coexpression(x[0, ])), "vantor_argument_error"),
    list(quote(coexpression(x, threshold = NaN)), "vantor_argument_error"),
    list(quote(coexpression(x, threshold = "a")), "vantor_argument_error"),
    list(quote(coexpression(x, power = 1.5)), "vantor_argument_error"),
    list(quote(coexpression(x, threads = 0)), "vantor_argument_error"),
    list(quote(coexpression(x, threads = -2)), "vantor_argument_error"),
    list(quote(coexpression(x, threads = NA)), "vantor_argument_error"),
    list(quote(coexpression(data.frame(a = "x"))), "vantor_argument_error"),
    list(quote(correlation(x, method = "kendall")), "vantor_argument_error"),
    list(quote(correlation(array(1, c(2, 2, 2)))), "vantor_argument_error"),
    list(quote(mutual_information(x, threshold = NA)), "vantor_argument_error"),
    list(quote(write_links(missing_dir, links)), "vantor_write_error"),
    list(quote(write_links("/dev/full", links)), "vantor_write_error"),
    list(quote(write_links(tempfile(), data.frame(a = 1))), "vantor_argument_error"),
    list(quote(write_filtered(tempfile(), x, TRUE)), "vantor_argument_error"),
    list(quote(write_filtered(missing_dir, x, links)), "vantor_write_error"),
    list(quote(write_matrix(tempfile(), matrix(300L, 2, 2))), "vantor_argument_error"),
    list(quote(write_matrix(tempfile(), matrix(1L, 2, 3))), "vantor_argument_error"),
    list(quote(write_matrix(missing_dir, matrix(1L, 2, 2))), "vantor_write_error"))
  for (cs in cases) {
    e <- tryCatch(eval(cs[[1]]), error = identity)
    label <- deparse(cs[[1]])
    expect_s3_class(e, c(cs[[2]], "vantor_error", "error", "condition"), exact = TRUE)
    expect_true(nzchar(conditionMessage(e)), label = label)
  }
  e <- tryCatch(read_table("no such file.txt"), error = identity)
  expect_match(conditionMessage(e),
               "^ERROR: problems with data loading! Check consistency of no such file.txt: ")
  expect_identical(e$code, -98L)
  expect_gt(e$errno, 0L)
  e <- tryCatch(write_links(missing_dir, links), error = identity)
  expect_match(conditionMessage(e), "^ERROR: problems with writing results! Check .*: No such file")
})

test_that("a matrix whose doubles cannot fit is refused before it is allocated", {
  # 2^22 genes: 2^47 bytes of doubles
  e <- tryCatch(correlation(matrix(0, 2^22, 1)), error = identity)
  expect_s3_class(e, "vantor_memory_error")
  expect_match(conditionMessage(e), "correlation matrix needs")
})
