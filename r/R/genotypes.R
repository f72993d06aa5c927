# Checking and converting a genotype matrix for the library.
#
# R users hold genotypes as an N x M matrix, individuals in rows. The library
# wants each individual's M codes one after another: in R's column-major
# storage the M x N integer matrix t(G). The package's C glue
# (src/genotype_codes.c) writes that transpose once, straight from the user's
# object, and counts on the way what the checks below need; nothing here makes
# a copy of G. The library itself checks nothing, so everything that would
# give meaningless kernels is refused here, in the user's terms.

fail <- function(...) stop(paste0(...), call. = FALSE)

plural <- function(n, what, suffix = "s") {
  paste0(format(n, scientific = FALSE), " ", what, if (n == 1) "" else suffix)
}

# "4, 9, 12" or "rs4, rs9, rs12", at most `most` of them.
first_few <- function(index, labels = NULL, most = 5L) {
  shown <- utils::head(index, most)
  if (!is.null(labels)) shown <- labels[shown]
  paste0(paste(shown, collapse = ", "), if (length(index) > most) ", ..." else "")
}

# One of the choices, or a message naming them.
choice <- function(value, choices, arg) {
  if (!is.character(value) || length(value) != 1L || !(value %in% choices))
    fail("'", arg, "' must be ", paste0('"', choices[-length(choices)], '"',
                                        collapse = ", "),
         " or \"", choices[length(choices)], "\", not ",
         if (is.character(value) && length(value) == 1L) paste0('"', value, '"')
         else deparse(value)[1L])
  value
}

# What kind of object G is, and how the C glue reads it: a dense matrix
# (layout 0), a data frame's columns (1) or a dgCMatrix's slots (2). The
# counts are taken from the object's own storage; a class whose dim() method
# says otherwise is refused, since the glue could only trust one of the two.
genotype_input <- function(G) {
  if (inherits(G, "integer64"))
    fail("'G' holds 64-bit integers (class \"integer64\", package bit64); ",
         "genotype codes fit R's integers: convert them first, for example ",
         "G <- matrix(as.integer(G), nrow(G), dimnames = dimnames(G))")
  if (inherits(G, "dgCMatrix"))
    return(list(source = list(G@i, G@p, G@x, G@Dim), layout = 2L,
                n = G@Dim[1L], m = G@Dim[2L], ids = G@Dimnames[[1L]],
                marker_ids = G@Dimnames[[2L]]))
  if (inherits(G, "Matrix"))
    fail("'G' is a Matrix of class \"", class(G)[1L], "\": convert it with ",
         "as(G, \"CsparseMatrix\") (a dgCMatrix, which is read as it is) or ",
         "as.matrix(G)")
  if (is.data.frame(G)) return(data_frame_input(G))
  stored <- attr(G, "dim")
  if (length(stored) != 2L)
    fail("'G' must be a matrix or data frame with one row per individual and ",
         "one column per marker, not ",
         if (is.null(G)) "NULL"
         else if (is.null(stored)) paste0("a vector of ", plural(length(G), "value"))
         else paste0("an array of ", length(stored), " dimensions"))
  reported <- dim(G)
  if (!identical(as.integer(reported), as.integer(stored)))
    fail("'G' (class \"", class(G)[1L], "\") has a dim() method that reports ",
         paste(reported, collapse = " x "), ", but it holds ",
         plural(length(G), "value"), " stored as ", paste(stored, collapse = " x "),
         ": make it a plain matrix first (for example with unclass())")
  snp <- inherits(G, "SnpMatrix")
  if (!snp) check_code_type(typeof(G), "'G'")
  dn <- attr(G, "dimnames")
  list(source = G, layout = 0L, n = stored[1L], m = stored[2L],
       ids = dn[[1L]], marker_ids = dn[[2L]])
}

check_code_type <- function(type, what) {
  if (type %in% c("integer", "double")) return(invisible())
  if (type == "raw")
    fail(what, " holds raw values: if they are snpStats genotype codes, make it ",
         "a SnpMatrix (methods::new(\"SnpMatrix\", G)), which is read directly ",
         "(raw 1, 2, 3 = 0, 1, 2 copies, raw 0 = missing)")
  hint <- if (type == "character")
    "; convert them with as.numeric() if they are numbers written as text" else ""
  fail(what, " must hold genotype codes as numbers (0, 1, 2), not ", type,
       " values", hint)
}

data_frame_input <- function(G) {
  factors <- which(vapply(G, is.factor, NA))
  if (length(factors))
    fail("'G' has ", plural(length(factors), "factor column"), " (",
         first_few(factors, names(G)), "): genotype codes must be numbers. If the ",
         "factor labels are the codes, convert each column with ",
         "as.integer(as.character(x))")
  wide <- which(vapply(G, function(x) inherits(x, "integer64"), NA))
  if (length(wide))
    fail("'G' has ", plural(length(wide), "integer64 column"), " (",
         first_few(wide, names(G)), "); convert them with as.integer() first")
  types <- vapply(G, typeof, "")
  odd <- which(!(types %in% c("integer", "double")))
  if (length(odd))
    check_code_type(types[[odd[1L]]], paste0("column ", first_few(odd[1L], names(G)),
                                             " of 'G'"))
  list(source = G, layout = 1L, n = .row_names_info(G, 2L), m = length(G),
       ids = if (.row_names_info(G) > 0L) row.names(G), marker_ids = names(G))
}

# One kernel of G ("ibs", "weighted" or "interaction"): the C glue converts
# G into the library's codes, applies the missing-call policy and has the
# library fill the kernel, named by the individuals and carrying
# attr(, "missing") when missing calls were handled; or it returns, without
# a kernel, the counts that say why not. `weights`: NULL to derive them (the
# weighted kernel), else checked here first.
compute_kernel <- function(kind, G, missing, codes, weights = NULL) {
  run <- run_glue(kind, G, missing, codes, weights)
  r <- run$result
  if (kind != "weighted") return(r$kernel)
  used <- r$weights
  names(used) <- run$marker_ids
  list(kernel = r$kernel, weights = used)
}

# The codes a kernel would see, for a kernel function of the caller's own:
# list(codes = the M x N integer matrix (markers kept, missing calls
# filled), ids, marker_ids, missing = the record, or NULL).
prepare_genotypes <- function(G, missing, codes) {
  run <- run_glue("codes", G, missing, codes)
  codes <- run$result$codes
  record <- attr(codes, "missing")
  attr(codes, "missing") <- NULL
  list(codes = codes, ids = run$ids, marker_ids = run$marker_ids, missing = record)
}

# `store`: an environment whose kernel the call refills where it can (a
# scan's, see src/kernel_store.c); the kernel is then store$kernel.
run_glue <- function(kind, G, missing, codes, weights = NULL, store = NULL) {
  policy <- choice(missing, c("error", "mean", "drop"), "missing")
  codes <- choice(codes, c("genotype", "any"), "codes")
  input <- genotype_input(G)
  if (input$m == 0L)
    fail("'G' has no markers (0 columns): the kernels need at least one")
  if (!is.null(weights)) weights <- check_weights(weights, input$m)
  r <- .Call(C_talvo_kernel, match(kind, c("ibs", "weighted", "interaction", "codes")) - 1L,
             input$source, input$layout, input$n, codes, policy, weights,
             if (!is.null(input$ids)) as.character(input$ids), store)
  if (is.null(r$kernel) && is.null(r$codes) && is.null(r$reused))
    refuse_genotypes(r, input, policy, codes, derive = kind == "weighted" && is.null(weights))
  list(result = r, ids = input$ids,
       marker_ids = if (is.null(r$kept)) input$marker_ids else input$marker_ids[r$kept])
}

# Why the glue returned no kernel, as one message about the user's G.
refuse_genotypes <- function(r, input, policy, codes, derive) {
  n <- input$n
  ids <- input$marker_ids
  problem <- matrix(r$problems, nrow = 3L,
                    dimnames = list(c("count", "first", "value"),
                                    c("infinite", "not_whole", "out_of_range",
                                      "uncertain", "outside")))
  where <- function(kind) {
    first <- problem["first", kind]
    sprintf("%s at row %.0f, column %.0f",
            format(problem["value", kind], digits = 15),
            first %% n + 1, first %/% n + 1)
  }
  count <- function(kind) problem["count", kind]
  # Values that are no genotype code at all.
  if (count("infinite") > 0)
    fail("'G' has ", plural(count("infinite"), "infinite value"), " (first: ",
         where("infinite"), "): genotype codes are 0, 1 or 2 copies of the ",
         "counted allele")
  if (count("out_of_range") > 0)
    fail("'G' has ", plural(count("out_of_range"), "value"), " outside R's ",
         "integer range, -2147483647 to 2147483647 (first: ",
         where("out_of_range"), "): genotype codes are 0, 1 or 2 copies of the ",
         "counted allele")
  if (count("not_whole") > 0)
    fail("'G' has ", plural(count("not_whole"), "value"), " that ",
         if (count("not_whole") == 1) "is" else "are", " not a whole number ",
         "(first: ", where("not_whole"), "): genotype codes count allele copies, ",
         "0, 1 or 2")
  if (count("uncertain") > 0)
    fail("'G' (a SnpMatrix) has ", plural(count("uncertain"), "uncertain call"),
         " (raw codes 4 to 255, first: ", where("uncertain"), "): the kernels ",
         "need called genotypes, raw 1, 2, 3 (0, 1, 2 copies) or 0 (missing)")
  if (count("outside") > 0 && codes == "genotype")
    fail("'G' has ", plural(count("outside"), "code"), " outside 0, 1, 2 at ",
         plural(length(r$outside_at), "marker"), " (", first_few(r$outside_at, ids),
         "), the first ", where("outside"), ". If they stand for missing calls, ",
         "set them to NA and choose missing = \"mean\" or \"drop\"; to pass them ",
         "to the kernel as they are, use codes = \"any\"")
  # Missing calls the chosen policy cannot handle.
  at <- r$missing_at
  if (length(at) && policy == "error")
    fail("'G' has ", plural(r$calls, "missing call"), " (NA) at ",
         plural(length(at), "marker"), " (", first_few(at, ids), "): choose ",
         "missing = \"mean\" (each replaced by its marker's mean code, rounded) ",
         "or missing = \"drop\" (markers with missing calls left out), or fill ",
         "them first")
  empty <- at[is.na(r$fill)]
  if (length(empty) && policy == "mean")
    fail("missing = \"mean\" cannot fill ", plural(length(empty), "marker"), " (",
         first_few(empty, ids), "): ", if (length(empty) == 1) "it has" else
           "they have", " no called genotype at all. Use missing = \"drop\" to ",
         "leave such markers out")
  if (length(at) == input$m && policy == "drop")
    fail("missing = \"drop\" leaves no markers: ",
         if (input$m == 1) "the one marker of 'G' has" else
           paste0("all ", input$m, " markers of 'G' have"), " missing calls")
  if (!is.null(r$total)) refuse_weight_total(r$total, dropped = !is.null(r$kept))
  if (derive && r$markers > (.Machine$integer.max - 1) / 2)
    fail("cannot derive weights for ", r$markers, " markers: the weighted kernel ",
         "derives them for at most 1073741823 (2M must fit a 32-bit integer); ",
         "pass 'weights' instead")
  if (derive && length(r$sum_at)) refuse_column_sums(r$sum_at, r$sum_exact, ids)
  stop("talvo: no kernel was computed, and no reason given")
}

# Derived weights are sqrt(2M) / sqrt(column sum), each column sum formed in
# wrapping 32-bit arithmetic: a sum of 0 gives an infinite weight, a negative
# one NaN, and one beyond 2^31 - 1 a wrapped value; each turns every kernel
# value into NaN or nonsense.
refuse_column_sums <- function(at, exact, ids) {
  why <- ifelse(exact == 0, "sums to 0 (every individual has code 0 there)",
         ifelse(exact < -2^31 | exact > 2^31 - 1,
                paste0("sums to ", format(exact, scientific = FALSE),
                       ", outside the 32-bit range the weights are derived in"),
                paste0("sums to ", format(exact, scientific = FALSE), ", below 0")))
  label <- paste0("marker ", at, if (!is.null(ids)) paste0(" (", ids[at], ")"))
  shown <- utils::head(seq_along(at), 5L)
  fail("cannot derive weights: ", paste(label[shown], why[shown], collapse = "; "),
       if (length(at) > 5L) paste0("; and ", length(at) - 5L, " more") else "",
       ". A derived weight, sqrt(2M) / sqrt(column sum), needs a column sum ",
       "from 1 to 2147483647: drop ", if (length(at) == 1) "that marker" else "those markers",
       ", or pass 'weights'")
}
