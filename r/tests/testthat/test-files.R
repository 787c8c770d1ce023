# The files written from R are the programs' files, byte for byte.

ce_cases <- data.frame(
  table = c("ce_five.txt", "ce_five.txt.gz", "ce_five.txt", "ce_missing.txt", "ce_constant.txt",
            "ce_weak.txt", "ce_latin1.txt", "empty_fields.txt"),
  expected = c("ce_default", "ce_default", "ce_named_outputs", "ce_missing_values",
               "ce_constant_gene", "ce_faint_link", "ce_latin1", "ce_empty_fields"),
  threshold = c(0.95, 0.95, 0.5, 0.95, 0.95, 0.0001, 0.95, 0.95),
  power = c(1, 1, 1, 1, 1, 6, 1, 1),
  threads = c(2, 1, 3, 2, 2, 2, -1, 4),
  stringsAsFactors = FALSE)

test_that("link lists and filtered tables are the programs' bytes", {
  dir <- tempfile("vantor")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  for (k in seq_len(nrow(ce_cases))) {
    cs <- ce_cases[k, ]
    x <- read_table(fixture(cs$table), threads = cs$threads)
    links <- coexpression(x, threshold = cs$threshold, power = cs$power, threads = cs$threads)
    ce <- file.path(dir, paste0(k, ".ce"))
    flt <- file.path(dir, paste0(k, ".flt"))
    write_links(ce, links)
    write_filtered(flt, x, links, threads = cs$threads)
    expect_same_bytes(ce, fixture(paste0(cs$expected, ".ce")))
    expect_same_bytes(flt, fixture(paste0(cs$expected, ".flt")))
    # a gzip name gives the same bytes compressed
    gz <- file.path(dir, paste0(k, ".ce.gz"))
    write_links(gz, links)
    expect_identical(gunzipped(gz), bytes(ce))
  }
})

test_that("mutual-information matrices are the programs' bytes", {
  for (cs in list(c("mi_ab.txt", "mi_default"), c("mi_constant.txt", "mi_constant_row"))) {
    mi <- mutual_information(read_table(fixture(cs[1])))
    expect_type(mi, "integer")
    path <- tempfile(fileext = ".mi")
    write_matrix(path, mi)
    expect_same_bytes(path, fixture(paste0(cs[2], ".mi")))
    unlink(path)
  }
})

test_that("the table reader keeps ids, names, columns and NA; a NaN text is missing", {
  x <- read_table(fixture("ce_missing.txt"))
  expect_identical(rownames(x)[1:3], c("n1", "n2", "n3"))
  expect_identical(colnames(x), paste0("S", 1:5))
  expect_identical(attr(x, "gene_names")[1:3], c("one", "two", "three"))
  expect_true(is.na(x["n1", "S5"]) && !is.nan(x["n1", "S5"]))
  expect_identical(x["n2", "S5"], 1e6)
  path <- tempfile()
  writeLines(c("ID\tName\tA\tB\tC", "g\tn\t-nan\tNA\t2"), path)
  expect_warning(y <- read_table(path), "is not a finite number and reads as missing")
  expect_true(is.na(y[1, 1]) && !is.nan(y[1, 1]))
  expect_true(is.na(y[1, 2]) && !is.nan(y[1, 2]))
  unlink(path)
})

test_that("files from generated tables with missing values are the programs' bytes", {
  cecalc <- program("VANTOR_CECALC")
  micalc <- program("VANTOR_MICALC")
  dir <- tempfile("vantor")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  options <- list(c(0.5, 1, 2), c(0.3, 2, 3), c(-1, 1, 1))
  for (seed in 1:3) {
    x <- random_table(60 + 17 * seed, 9 + seed, missing = 0.15, seed = seed)
    table <- file.path(dir, "t.tsv")
    write_table_file(table, x)
    for (o in options) {
      args <- c("-i", table, "-o", file.path(dir, "p.ce"), "-f", file.path(dir, "p.flt"),
                "-s", format(o[1]), "-p", o[2], "-t", o[3])
      expect_identical(system2(cecalc, args, stdout = FALSE, stderr = FALSE), 0L)
      # a negative threshold warns, as the program does
      links <- withCallingHandlers(
        coexpression(x, threshold = o[1], power = o[2], threads = o[3]),
        vantor_argument_warning = function(w) invokeRestart("muffleWarning"))
      write_links(file.path(dir, "r.ce"), links)
      write_filtered(file.path(dir, "r.flt"), x, links)
      expect_same_bytes(file.path(dir, "r.ce"), file.path(dir, "p.ce"))
      expect_same_bytes(file.path(dir, "r.flt"), file.path(dir, "p.flt"))
    }
    args <- c("-i", table, "-o", file.path(dir, "p.mi"), "-s", "0.3", "-t", "3")
    expect_identical(system2(micalc, args, stdout = FALSE, stderr = FALSE), 0L)
    write_matrix(file.path(dir, "r.mi"), mutual_information(x, threshold = 0.3, threads = 3))
    expect_same_bytes(file.path(dir, "r.mi"), file.path(dir, "p.mi"))
  }
})
