# The three kernels, of a genotype matrix or straight from a fileset.
#
# A matrix (or data frame, dgCMatrix, SnpMatrix) is converted once into the
# codes the data layer reads and the library fills the N x N result in
# place, in one .Call (compute_kernel, R/genotypes.R). A fileset from
# read_plink() or a VCF/BCF file from read_vcf() never becomes a matrix of
# codes: the data layer reads the packed rows of the selected markers block
# by block into the kernel's own input (kernel_of_source), and gives the
# same bits as genotypes() followed by the kernel of that matrix, whatever
# the number of threads.

ibs_kernel <- function(G, missing = "error", codes = "genotype", individuals = NULL,
                       markers = NULL, count = "A1", threads = 1L) {
  one_kernel("ibs", G, missing, codes, NULL, "error", individuals, markers, count, threads)
}

weighted_ibs_kernel <- function(G, weights = NULL, missing = "error", codes = "genotype",
                                underivable = "error", individuals = NULL, markers = NULL,
                                count = "A1", threads = 1L) {
  one_kernel("weighted", G, missing, codes, weights, underivable, individuals, markers, count,
             threads)
}

interaction_kernel <- function(G, missing = "error", codes = "genotype", individuals = NULL,
                               markers = NULL, count = "A1", threads = 1L) {
  one_kernel("interaction", G, missing, codes, NULL, "error", individuals, markers, count,
             threads)
}

one_kernel <- function(kind, G, missing, codes, weights, underivable, individuals, markers,
                       count, threads) {
  if (inherits(G, "talvo_source"))
    return(kernel_of_source(kind, G, individuals, markers, missing, count, weights,
                            underivable, threads))
  matrix_only(individuals, markers, count)
  compute_kernel(kind, G, missing, codes, weights, underivable, threads)
}

# individuals =, markers = and count = choose from a fileset; a matrix is
# already chosen.
matrix_only <- function(individuals, markers, count) {
  if (!is.null(individuals) || !is.null(markers) || !identical(count, "A1"))
    fail("'individuals', 'markers' and 'count' choose genotypes from a fileset ",
         "(read_plink()); for a matrix, choose its rows and columns: G[rows, columns]")
}

# The kernel of a fileset's selection, computed by the data layer from the
# packed .bed.
kernel_of_source <- function(kind, handle, individuals, markers, missing, count, weights,
                             underivable, threads) {
  settings <- kernel_settings(kind, missing, "genotype", weights, underivable, threads)
  who <- if (!is.null(individuals)) rows_chosen(handle, 1L, individuals)
  which_markers <- if (!is.null(markers)) markers_chosen(handle, markers)
  marker_ids <- handle$markers$id
  if (!is.null(which_markers)) marker_ids <- marker_ids[which_markers]
  if (!is.null(weights))
    settings$weights <- check_weights(weights, length(marker_ids), "the selection")
  r <- source_glue(kind, handle, who, which_markers, count, settings)
  kernel_value(kind, r, marker_ids, settings,
               if (handle$format == "plink") "the fileset" else paste("the", toupper(handle$format), "file"))
}

# One .Call of the kernel of a source: `who` and `which_markers` 1-based
# indices (NULL for all). `store`: a scan's environment whose kernel is
# refilled.
source_glue <- function(kind, handle, who, which_markers, count, settings, store = NULL) {
  ids <- handle$individuals$id
  .Call(C_talvo_r_kernel_source, source_pointer(handle),
        match(kind, c("ibs", "weighted", "interaction")) - 1L, who, which_markers,
        settings$missing, count_code(count), settings$weights, settings$underivable,
        settings$threads, if (is.null(who)) ids else ids[who], store)
}
