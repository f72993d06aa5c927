# The three kernels. Each converts G once into the codes the library reads
# (prepare_genotypes), then one .Call allocates the N x N result and has the
# library fill it in place, named by the individuals and carrying the record
# of any missing calls handled.

ibs_kernel <- function(G, missing = "error", codes = "genotype") {
  p <- prepare_genotypes(G, missing, codes)
  .Call(C_talvo_ibs, p$codes, p$ids, p$missing)
}

weighted_ibs_kernel <- function(G, weights = NULL, missing = "error",
                                codes = "genotype") {
  p <- prepare_genotypes(G, missing, codes, weights = weights,
                         derive = is.null(weights))
  r <- .Call(C_talvo_weighted_ibs, p$codes, p$weights, p$ids, p$missing)
  used <- r$weights
  names(used) <- p$marker_ids
  list(kernel = r$kernel, weights = used)
}

interaction_kernel <- function(G, missing = "error", codes = "genotype") {
  p <- prepare_genotypes(G, missing, codes)
  .Call(C_talvo_interaction, p$codes, p$ids, p$missing)
}
