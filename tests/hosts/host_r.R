# An R host: dyn.load() the built library and call the three kernels with .C()
# on the worked examples of tests/data/worked_examples.txt. In R the genotype
# matrix is M x N (markers in rows, individuals in columns), which is exactly
# the library's memory layout.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 2)
dll <- dyn.load(args[[1]])
stopifnot(identical(dll[["name"]], "talvo"))
for (routine in c("Kernel_IBS", "Kernel_IBS_Weight", "Kernel_2wayIX"))
  stopifnot(is.loaded(routine, PACKAGE = "talvo"))

check <- function(what, got, want) {
  if (!identical(got, want)) {
    message(what, ": wrong result")
    print(sprintf("%a", got))
    quit(status = 1)
  }
}

# Numbers of one field; "-" is empty. Doubles are hexadecimal floats, which
# as.numeric() reads exactly.
numbers <- function(field) {
  field <- trimws(field)
  if (field == "-") return(numeric(0))
  as.numeric(strsplit(field, " ", fixed = TRUE)[[1]])
}

lines <- readLines(args[[2]])
lines <- lines[nzchar(lines) & !startsWith(lines, "#")]
for (line in lines) {
  f <- strsplit(line, " | ", fixed = TRUE)[[1]]
  head <- strsplit(f[[1]], " ", fixed = TRUE)[[1]]
  name <- head[[1]]; kernel <- head[[2]]
  n <- as.integer(head[[3]]); m <- as.integer(head[[4]]); flag <- as.integer(head[[5]])
  G <- matrix(as.integer(numbers(f[[2]])), nrow = m)  # one column per individual
  K <- double(n * n)
  if (kernel == "ibs") {
    r <- .C("Kernel_IBS", G, n, m, kernel = K, PACKAGE = "talvo")
  } else if (kernel == "interaction") {
    r <- .C("Kernel_2wayIX", G, n, m, kernel = K, PACKAGE = "talvo")
  } else {
    r <- .C("Kernel_IBS_Weight", G, n, m, flag, weights = numbers(f[[3]]),
            kernel = K, PACKAGE = "talvo")
    check(paste(name, "weights"), r$weights, numbers(f[[5]]))
  }
  check(name, r$kernel, numbers(f[[4]]))
}
stopifnot(length(lines) >= 4)

dyn.unload(args[[1]])
cat("R host: all three kernels loaded;", length(lines), "worked examples identical\n")
