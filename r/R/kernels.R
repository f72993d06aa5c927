# The three kernels. Each checks and converts G once (genotype_codes), calls
# the library through .C() and names the result by the individuals.

ibs_kernel <- function(G) {
  codes <- genotype_codes(G)
  n <- ncol(codes)
  r <- .C(C_Kernel_IBS, codes, n, nrow(codes), kernel = double(n * n))
  kernel_matrix(r$kernel, n, colnames(codes))
}

weighted_ibs_kernel <- function(G, weights = NULL) {
  codes <- genotype_codes(G)
  n <- ncol(codes)
  m <- nrow(codes)
  if (is.null(weights)) {
    check_derivable(codes, rownames(codes))
    given <- 0L
    weights <- double(m)
  } else {
    given <- 1L
    weights <- marker_weights(weights, m)
  }
  r <- .C(C_Kernel_IBS_Weight, codes, n, m, given, weights = weights,
          kernel = double(n * n))
  used <- r$weights
  names(used) <- rownames(codes)
  list(kernel = kernel_matrix(r$kernel, n, colnames(codes)), weights = used)
}

interaction_kernel <- function(G) {
  codes <- genotype_codes(G)
  n <- ncol(codes)
  r <- .C(C_Kernel_2wayIX, codes, n, nrow(codes), kernel = double(n * n))
  kernel_matrix(r$kernel, n, colnames(codes))
}
