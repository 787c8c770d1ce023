# What write_matrix leaves on disk when its write fails, and the ids and
# names that the writers refuse because the reader would not give them back.

earlier <- charToRaw("an earlier result, longer than nothing\n")

# A folder with a result file holding `earlier` and a second (hard) link to it.
earlier_result <- function(folder, name) {
  path <- file.path(folder, name)
  writeBin(earlier, path)
  file.link(path, file.path(folder, "other-link"))
  path
}

expect_untouched <- function(folder, path) {
  expect_identical(bytes(path), earlier)
  expect_identical(bytes(file.path(folder, "other-link")), earlier)
  expect_setequal(list.files(folder, all.files = TRUE, no.. = TRUE),
                  c(basename(path), "other-link"))
}

cells <- function(n, seed) {
  set.seed(seed)
  matrix(sample(-128:127, n * n, replace = TRUE), n, n)
}

test_that("write_matrix beyond the file size limit keeps the earlier file whole", {
  if (.Platform$OS.type != "unix") skip("no file size limit")
  # a plain name is refused before it is written, a .gz name fails at a write
  for (name in c("out.mi", "out.mi.gz")) {
    folder <- tempfile()
    dir.create(folder)
    path <- earlier_result(folder, name)
    mi <- tempfile(fileext = ".rds")
    saveRDS(cells(100, 1), mi)
    script <- sprintf(paste0(
      "e <- tryCatch(vantor::write_matrix('%s', readRDS('%s')), error = identity); ",
      "cat(class(e)[1], conditionMessage(e))"), path, mi)
    rscript <- file.path(R.home("bin"), "Rscript")
    said <- system2("sh", c("-c", shQuote(sprintf("ulimit -f 2; trap '' XFSZ; exec '%s' -e \"%s\"",
                                                  rscript, script))),
                    stdout = TRUE, stderr = TRUE)
    expect_identical(said, paste("vantor_write_error ERROR: problems with writing results! Check",
                                 path), label = name)
    expect_untouched(folder, path)
    unlink(c(folder, mi), recursive = TRUE)
  }
})

test_that("write_matrix on a full disk keeps the earlier file, or leaves none", {
  if (.Platform$OS.type != "unix" || Sys.info()[["effective_user"]] != "root" ||
      !nzchar(Sys.which("mount"))) {
    skip("no small file system: mounting one needs mount(8) and root")
  }
  folder <- tempfile()
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE))
  if (system2("mount", c("-t", "tmpfs", "-o", "size=64k", "tmpfs", folder),
              stdout = FALSE, stderr = FALSE) != 0) {
    skip("no small file system: mount -t tmpfs failed here")
  }
  on.exit(system2("umount", folder), add = TRUE, after = FALSE)
  mi <- cells(300, 2)  # 540,000 bytes
  for (name in c("out.mi", "out.mi.gz")) {
    path <- earlier_result(folder, name)
    expect_error(write_matrix(path, mi), class = "vantor_write_error")
    expect_untouched(folder, path)
    unlink(c(path, file.path(folder, "other-link")))
    expect_error(write_matrix(path, mi), class = "vantor_write_error")
    expect_identical(list.files(folder, all.files = TRUE, no.. = TRUE), character(0))
  }
})

test_that("a new matrix file takes the name and leaves the other link as it was", {
  folder <- tempfile()
  dir.create(folder)
  path <- earlier_result(folder, "out.mi")
  write_matrix(path, cells(5, 3))
  write_matrix(file.path(folder, "fresh.mi"), cells(5, 3))
  expect_identical(bytes(path), bytes(file.path(folder, "fresh.mi")))
  expect_identical(bytes(file.path(folder, "other-link")), earlier)
  unlink(folder, recursive = TRUE)
})

# ---------------------------------------------------------------- ids and names

# Two linked genes; the first one's id and name given.
two_genes <- function(id, name) {
  x <- rbind(c(1, 2, 4), c(2, 4, 8.5))
  dimnames(x) <- list(c(id, "other"), c("S1", "S2", "S3"))
  attr(x, "gene_names") <- c(name, "n")
  x
}

test_that("ids and names that would not read back are refused, naming the first", {
  cases <- list(
    list("", "n", 'id "" of gene 1 is empty'),
    list(" x", "n", 'id " x" of gene 1 begins with a space or carriage return'),
    list("\rx", "n", 'id "\\\\rx" of gene 1 begins with a space or carriage return'),
    list('"x"', "n", 'id "\\\\"x\\\\"" of gene 1 is in double quotes'),
    list("x", '"n"', 'name "\\\\"n\\\\"" of gene 1 is in double quotes'))
  for (cs in cases) {
    x <- two_genes(cs[[1]], cs[[2]])
    path <- tempfile()
    links <- coexpression(x, 0.5)
    expect_true(all(attr(links, "linked")))
    expect_error(write_filtered(path, x, links), cs[[3]], class = "vantor_argument_error")
    expect_false(file.exists(path))
  }
  links <- data.frame(gene1 = c("a", "b", "c"), gene2 = c("b", " c", ""), score = 1:3)
  expect_error(write_links(tempfile(), links), 'gene2 " c" of link 2 begins with a space',
               class = "vantor_argument_error")
  links$gene1[2] <- '"b"'
  expect_error(write_links(tempfile(), links), 'gene1 "\\\\"b\\\\"" of link 2 is in double quotes',
               class = "vantor_argument_error")
})

test_that("ids and names that read back are written, and unwritten genes not looked at", {
  for (cs in list(c("x ", "n"), c("x\r", " n "), c("a b", ""), c('"x', '"'), c("x", 'a "b" c'))) {
    x <- two_genes(cs[1], cs[2])
    path <- tempfile()
    write_filtered(path, x, c(TRUE, TRUE))
    back <- read_table(path)
    expect_identical(rownames(back), rownames(x))
    expect_identical(attr(back, "gene_names"), attr(x, "gene_names"))
    unlink(path)
  }
  x <- two_genes("", '"n"')
  path <- tempfile()
  write_filtered(path, x, c(FALSE, TRUE))
  expect_identical(rownames(read_table(path)), "other")
  unlink(path)
})
