# A Ctrl-C during a long call raises R's interrupt condition inside the
# call, soon, in every phase of it, so that the caller's
# tryCatch(interrupt = ) sees it; one that the package leaves pending is
# R's to deliver once the call has returned, or never. Each call runs in a
# child Rscript that sends itself SIGINT after a delay and tells how long
# after the signal the condition came.

child_script <- function() {
  path <- tempfile(fileext = ".R")
  writeLines(c(
    'library(vantor)',
    'args <- commandArgs(TRUE)',
    'name <- args[1]; n <- as.integer(args[2]); delay <- as.numeric(args[3])',
    'set.seed(1)',
    # genes over 3 samples: the pool is quick beside the last phase
    'x <- matrix(rnorm(n * 3), n, 3)',
    'call <- function() switch(name,',
    '  mutual_information = mutual_information(x, threads = 8L),',
    '  pick_soft_threshold = pick_soft_threshold(x, threads = 8L),',
    '  correlation(x, threads = 8L))',
    'invisible(correlation(x[1:3, ]))',
    'now <- function() as.numeric(Sys.time())',
    'if (delay > 0) system(sprintf("(sleep %.3f; kill -INT %d)", delay, Sys.getpid()), wait = FALSE)',
    'start <- now()',
    'got <- tryCatch({',
    '  result <- call()',
    '  paste("returned", now() - start)',
    '}, interrupt = function(e) paste("interrupted", now() - start - delay))',
    'cat(got, "\\n")'), path)
  path
}

# c(outcome, seconds): from the start to the return, or from the signal to
# the condition
run_child <- function(script, name, n, delay) {
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                  c(script, name, n, delay), stdout = TRUE, stderr = FALSE,
                                  env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
  words <- strsplit(out[length(out)], " ")[[1]]
  list(outcome = words[1], seconds = as.numeric(words[2]))
}

# the last phase of each takes the later part of the call: the widening of
# the matrix after the pool, the copy of the matrix into R's. The scan is
# its pool alone, which ends the tiles in flight first (0.1 to 0.3 s here,
# a tile holding a row's pairs with every later gene): its bound is wider,
# and still well below the part of the call left at the signal
interrupt_cases <- list(list(name = "correlation", n = 12000, at = c(0.55, 0.7, 0.85)),
                        list(name = "mutual_information", n = 6000, at = c(0.8, 0.9)),
                        list(name = "pick_soft_threshold", n = 40000, at = c(0.2, 0.4),
                             bound = 0.6))

test_that("a Ctrl-C late in a call raises the interrupt inside the call, soon", {
  skip_if_not(.Platform$OS.type == "unix")
  script <- child_script()
  for (case in interrupt_cases) {
    plain <- lapply(1:2, function(k) run_child(script, case$name, case$n, 0))
    expect_identical(vapply(plain, `[[`, "", "outcome"), c("returned", "returned"))
    length <- min(vapply(plain, `[[`, 0, "seconds"))
    for (fraction in case$at) {
      delay <- fraction * length
      got <- run_child(script, case$name, case$n, sprintf("%.3f", delay))
      info <- paste(case$name, "signal at", round(delay, 3), "s:", got$outcome, got$seconds)
      # a call quicker this time may have ended before the signal
      if (got$outcome == "returned" && got$seconds < delay + 0.05) next
      expect_identical(got$outcome, "interrupted", info = info)
      # the package looks every 20 ms or so; the phase it left unwatched
      # lasted about a third of the call (0.18 s and more here), so the
      # bound leaves room for a loaded machine and still tells them apart
      expect_lt(got$seconds, if (is.null(case$bound)) 0.15 else case$bound, label = info)
    }
  }
})
