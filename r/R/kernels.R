# The three kernels. Each converts G once into the codes the library reads
# and has the library fill the N x N result in place, in one .Call
# (compute_kernel, R/genotypes.R; src/kernel_calls.c).

ibs_kernel <- function(G, missing = "error", codes = "genotype") {
  compute_kernel("ibs", G, missing, codes)
}

weighted_ibs_kernel <- function(G, weights = NULL, missing = "error",
                                codes = "genotype") {
  compute_kernel("weighted", G, missing, codes, weights)
}

interaction_kernel <- function(G, missing = "error", codes = "genotype") {
  compute_kernel("interaction", G, missing, codes)
}
