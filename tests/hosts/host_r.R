# An R host: dyn.load() the built library and call the three kernels with .C().
# In R the genotype matrix is M x N (markers in rows, individuals in columns),
# which is exactly the library's memory layout.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 1)
dll <- dyn.load(args[[1]])
stopifnot(identical(dll[["name"]], "talvo"))
for (routine in c("Kernel_IBS", "Kernel_IBS_Weight", "Kernel_2wayIX"))
  stopifnot(is.loaded(routine, PACKAGE = "talvo"))

check <- function(what, got, want) {
  if (!identical(got, want)) {
    message(what, ": wrong result")
    print(got, digits = 17)
    quit(status = 1)
  }
}

# IBS: rows (0,1,2), (0,2,2), (2,1,0), one column per individual.
G <- matrix(c(0L, 1L, 2L, 0L, 2L, 2L, 2L, 1L, 0L), nrow = 3)
r <- .C("Kernel_IBS", G, 3L, 3L, kernel = double(9), PACKAGE = "talvo")
check("Kernel_IBS", r$kernel,
      c(1, 2.5 / 3, 1 / 3, 2.5 / 3, 1, 0.5 / 3, 1 / 3, 0.5 / 3, 1))

# Weighted IBS with supplied weights 1, 2, 3, 4 (flag 1).
G <- matrix(c(0L, 1L, 2L, 1L, 1L, 1L, 0L, 2L, 2L, 0L, 1L, 1L), nrow = 4)
r <- .C("Kernel_IBS_Weight", G, 3L, 4L, 1L, weights = c(1, 2, 3, 4),
        kernel = double(9), PACKAGE = "talvo")
check("Kernel_IBS_Weight", r$kernel,
      c(1, 1 - 0.55, 0.65, 1 - 0.55, 1, 0.5, 0.65, 0.5, 1))
check("Kernel_IBS_Weight weights", r$weights, c(1, 2, 3, 4))
stopifnot(sprintf("%.17g", r$kernel[2]) == "0.44999999999999996")

# Derived weights (flag 0) are handed back: sqrt(8) / sqrt(column sum).
r <- .C("Kernel_IBS_Weight", G, 3L, 4L, 0L, weights = double(4),
        kernel = double(9), PACKAGE = "talvo")
check("derived weights", r$weights, sqrt(8) / sqrt(c(3, 2, 3, 4)))

# Two-way interaction kernel.
G <- matrix(c(0L, 1L, 2L, 1L, 1L, 2L, 2L, 0L, 1L), nrow = 3)
r <- .C("Kernel_2wayIX", G, 3L, 3L, kernel = double(9), PACKAGE = "talvo")
check("Kernel_2wayIX", r$kernel, c(10, 10, 3, 10, 16, 9, 3, 9, 10))

dyn.unload(args[[1]])
cat("R host: all three kernels loaded and identical\n")
