# Converting a genotype matrix for the data layer.
#
# R users hold genotypes as an N x M matrix, individuals in rows, stored
# column by column: marker by marker, a layout the data layer reads as it
# is. An integer matrix goes to the layer where it is; any other object
# (doubles, a data frame, a dgCMatrix, a SnpMatrix) is converted once by the
# package's C glue (src/genotype_codes.c) into the integer codes the library
# reads, straight from the user's object; nothing here makes a copy of G. What is
# checked here is R's side alone: which R objects hold genotype codes, and
# values that are no integer code at all. The codes themselves (missing
# calls, codes outside 0, 1, 2, weights, column sums) are the layer's to
# check, in the same words for R and Python.

# An argument refused on R's side, of the class the data layer's own
# refusals of arguments have.
fail <- function(...) stop(talvo_condition(paste0(...), "talvo_value_error"))

plural <- function(n, what, suffix = "s") {
  paste0(format(n, scientific = FALSE), " ", what, if (n == 1) "" else suffix)
}

# The talvo_missing_calls condition of a kernel or a scan: a warning for
# "drop" (markers were left out), a message for "mean".
signal_missing_calls <- function(policy, text, record) {
  condition <- structure(class = c("talvo_missing_calls",
                                   if (policy == "drop") "warning" else "message",
                                   "condition"),
                         list(message = if (policy == "drop") text else paste0(text, "\n"),
                              call = NULL, record = record))
  if (policy == "drop") warning(condition) else message(condition)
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

# The kernel settings of one call, checked and numbered for the glue.
kernel_settings <- function(kind, missing, codes, weights, underivable, threads) {
  list(missing = missing_code(missing),
       codes = match(choice(codes, c("genotype", "any"), "codes"), c("genotype", "any")) - 1L,
       weights = weights, underivable = underivable_code(underivable),
       threads = check_threads(threads), policy = missing)
}

# One kernel of G ("ibs", "weighted" or "interaction"): the C glue converts
# G into codes and the data layer checks them, settles the missing calls by
# the policy and fills the kernel, named by the individuals and carrying
# attr(, "missing") when missing calls were handled. `weights`: NULL to
# derive them (the weighted kernel).
compute_kernel <- function(kind, G, missing, codes, weights = NULL, underivable = "error",
                           threads = 1L) {
  settings <- kernel_settings(kind, missing, codes, weights, underivable, threads)
  run <- run_glue(kind, G, settings)
  kernel_value(kind, run$result, run$marker_ids, settings, "'G'")
}

# What the caller gets: the kernel, or for the weighted kernel list(kernel,
# weights of the markers used, left_out with underivable = "leave_out");
# missing calls that were filled or dropped said in a condition.
kernel_value <- function(kind, r, marker_ids, settings, what) {
  tell_missing(r$report, settings$policy, marker_ids, what)
  if (kind != "weighted") return(r$kernel)
  used <- r$report$marker_use == 0L
  weights <- r$report$weights[used]
  names(weights) <- marker_ids[used]
  value <- list(kernel = r$kernel, weights = weights)
  if (settings$underivable == 1L) {
    left_out <- which(r$report$marker_use == 2L)
    names(left_out) <- marker_ids[left_out]
    value$left_out <- left_out
  }
  value
}

# Missing calls that the kernel filled ("mean": a message) or whose markers
# it left out ("drop": a warning, since markers vanish), as a condition of
# class talvo_missing_calls carrying the record of attr(K, "missing").
tell_missing <- function(report, policy, marker_ids, what) {
  if (report$total_missing == 0 || !(policy %in% c("mean", "drop"))) return(invisible())
  hit <- which(report$missing_calls > 0)
  named <- if (is.null(marker_ids)) hit else marker_ids[hit]
  record <- list(policy = policy, calls = report$total_missing, markers = hit,
                 dropped = if (policy == "drop") hit else integer(0))
  text <- paste0(what, " has ", plural(report$total_missing, "missing call"), " at ",
                 plural(length(hit), "marker"), " (", first_few(named), "): ",
                 if (policy == "drop")
                   paste0(if (length(hit) == 1L) "it was" else "they were",
                          " left out (missing = \"drop\"), ",
                          plural(report$markers_used, "marker"), " kept")
                 else paste0("filled with ", if (length(hit) == 1L) "its" else "each",
                             " marker's mean code (missing = \"mean\")"))
  signal_missing_calls(policy, text, record)
}

# The codes a kernel would see, for a kernel function of the caller's own:
# list(codes = the N x M integer matrix (markers used, missing calls
# filled), ids, marker_ids, used = the markers used, missing = the record,
# or NULL, calls = the missing calls of each marker of G).
prepare_genotypes <- function(G, missing, codes) {
  settings <- kernel_settings("codes", missing, codes, NULL, "error", 1L)
  run <- run_glue("codes", G, settings)
  codes <- run$result$codes
  record <- attr(codes, "missing")
  attr(codes, "missing") <- NULL
  used <- which(run$result$report$marker_use == 0L)
  list(codes = codes, ids = run$ids, marker_ids = run$marker_ids[used], used = used,
       missing = record, calls = run$result$report$missing_calls)
}

# `store`: an environment whose kernel the call refills where it can (a
# scan's, see src/kernel_store.c); the kernel is then store$kernel.
run_glue <- function(kind, G, settings, store = NULL) {
  input <- genotype_input(G)
  if (!is.null(settings$weights)) settings$weights <- check_weights(settings$weights, input$m)
  r <- .Call(C_talvo_r_kernel, match(kind, c("ibs", "weighted", "interaction", "codes")) - 1L,
             input$source, input$layout, input$n, settings$codes, settings$missing,
             settings$weights, settings$underivable, settings$threads,
             if (!is.null(input$ids)) as.character(input$ids),
             if (!is.null(input$marker_ids)) as.character(input$marker_ids), store)
  if (!is.null(r$problems)) refuse_conversion(r$problems, input$n)
  list(result = r, ids = input$ids, marker_ids = input$marker_ids)
}

# Values of G that are no integer code, as one message about the user's G.
refuse_conversion <- function(problems, n) {
  problem <- matrix(problems, nrow = 3L,
                    dimnames = list(c("count", "first", "value"),
                                    c("infinite", "not_whole", "out_of_range", "uncertain")))
  where <- function(kind) {
    first <- problem["first", kind]
    sprintf("%s at row %.0f, column %.0f",
            format(problem["value", kind], digits = 15),
            first %% n + 1, first %/% n + 1)
  }
  count <- function(kind) problem["count", kind]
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
  fail("'G' (a SnpMatrix) has ", plural(count("uncertain"), "uncertain call"),
       " (raw codes 4 to 255, first: ", where("uncertain"), "): the kernels ",
       "need called genotypes, raw 1, 2, 3 (0, 1, 2 copies) or 0 (missing)")
}

# Supplied weights as R holds them: one number per marker (column) of G.
# Whether they are usable (finite, 0 or more, a total to divide by) the data
# layer checks, as the weighted kernel uses them.
check_weights <- function(weights, m, of = "'G'") {
  if (!is.numeric(weights) || is.object(weights))
    fail("'weights' must be a numeric vector with one weight per marker, not ",
         if (is.object(weights)) paste0("an object of class \"", class(weights)[1L], "\"")
         else paste0(typeof(weights), " values"))
  if (length(weights) != m)
    fail("'weights' has ", plural(length(weights), "value"), " but ", of, " has ",
         plural(m, "marker"), ": give one weight per marker",
         if (of == "'G'") " (column of 'G')")
  as.double(weights)
}
