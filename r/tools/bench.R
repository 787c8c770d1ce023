# One timed call on a table file, for bench/README.md's R figures:
#   /usr/bin/time -v Rscript r/tools/bench.R WHAT TABLE THREADS
# WHAT: coexpression, correlation or cor (base R's pairwise-complete cor).
# Prints the call's elapsed seconds; the peak memory is time's.
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(vantor))
x <- read_table(args[2])
threads <- as.integer(args[3])
elapsed <- system.time(switch(args[1],
  coexpression = coexpression(x, threads = threads),
  correlation = correlation(x, threads = threads),
  cor = cor(t(x), use = "pairwise.complete.obs")))[["elapsed"]]
cat(sprintf("%s %d x %d, %d thread(s): %.2f s\n", args[1], nrow(x), ncol(x), threads, elapsed))
