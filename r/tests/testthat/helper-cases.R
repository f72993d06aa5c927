# Reading the shared table of cases (tests/data/cases, copied into
# tests/testthat/cases when the package is made; its README gives the format).

cases_folder <- function() test_path("cases")

# A field's escapes (\s \t \r \n \\ \xHH) as the bytes they stand for.
case_bytes <- function(text) {
  bytes <- charToRaw(enc2utf8(text))
  out <- vector("list", length(bytes))
  i <- 1L
  backslash <- charToRaw("\\")
  while (i <= length(bytes)) {
    b <- bytes[i]
    if (b == backslash && i < length(bytes)) {
      e <- rawToChar(bytes[i + 1L])
      if (e == "x" && i + 3L <= length(bytes)) {
        out[[i]] <- as.raw(strtoi(rawToChar(bytes[i + 2:3]), 16L))
        i <- i + 4L
        next
      }
      mapped <- c(s = " ", t = "\t", r = "\r", n = "\n", "\\" = "\\")[e]
      if (!is.na(mapped)) {
        out[[i]] <- charToRaw(mapped)
        i <- i + 2L
        next
      }
    }
    out[[i]] <- b
    i <- i + 1L
  }
  unlist(out, use.names = FALSE) %||% raw(0)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# The same as a string (UTF-8 where the bytes are, else bytes as they are).
case_text <- function(text) {
  s <- rawToChar(case_bytes(text))
  Encoding(s) <- if (validUTF8(s)) "UTF-8" else "bytes"
  s
}

split_keeping_empty <- function(x, separator) {
  at <- gregexpr(separator, x, fixed = TRUE)[[1L]]
  if (at[1L] < 0) return(x)
  starts <- c(1L, at + nchar(separator))
  ends <- c(at - 1L, nchar(x))
  substring(x, starts, ends)
}

# The cases of one file: list(operation, inputs, outcome, line, directives).
read_cases <- function(file) {
  lines <- readLines(file.path(cases_folder(), file), encoding = "UTF-8", warn = FALSE)
  directives <- list()
  cases <- list()
  for (number in seq_along(lines)) {
    line <- lines[[number]]
    if (!nzchar(trimws(line)) || startsWith(line, "#")) next
    if (startsWith(line, "@")) {
      words <- strsplit(sub("^@", "", line), " ", fixed = TRUE)[[1L]]
      directives[[words[1L]]] <- words[-1L]
      next
    }
    arrow <- regexpr(" => ", line, fixed = TRUE)
    left <- substr(line, 1L, arrow - 1L)
    space <- regexpr(" ", left, fixed = TRUE)
    operation <- if (space < 0) left else substr(left, 1L, space - 1L)
    rest <- if (space < 0) "" else substr(left, space + 1L, nchar(left))
    cases[[length(cases) + 1L]] <- list(
      operation = operation, inputs = split_keeping_empty(rest, " | "),
      outcome = substr(line, arrow + 4L, nchar(line)),
      where = sprintf("%s line %d: %s", file, number, line), directives = directives)
  }
  cases
}

# An outcome "error KIND: PART" as list(class, part) in R's dialect, or NULL.
expected_error <- function(outcome, prefix = "") {
  if (!startsWith(outcome, "error ")) return(NULL)
  kind <- sub("^error ([A-Z_]+): .*$", "\\1", outcome)
  part <- sub("^error [A-Z_]+: ", "", outcome)
  part <- gsub("\\{py:[^|}]*\\|r:([^}]*)\\}", "\\1", part)
  part <- gsub("PREFIX", prefix, case_text(part), fixed = TRUE)
  classes <- c(NOT_FOUND = "talvo_not_found", IO = "talvo_io_error",
               FORMAT = "talvo_format_error", VALUE = "talvo_value_error",
               KEY = "talvo_key_error", INDEX = "talvo_index_error",
               TYPE = "talvo_type_error")
  list(class = classes[[kind]], part = part)
}

# Runs `code` for a case: its value, or (when the case expects an error)
# checks the error's class and message and returns NULL.
run_case <- function(case, code, prefix = "") {
  wanted <- expected_error(case$outcome, prefix)
  result <- tryCatch(list(value = force(code)), error = identity)
  if (is.null(wanted)) {
    if (inherits(result, "error"))
      testthat::fail(paste0(case$where, "\n  failed: ", conditionMessage(result)))
    return(result$value)
  }
  if (!inherits(result, "error")) {
    testthat::fail(paste0(case$where, "\n  did not fail"))
    return(NULL)
  }
  expect_true(validUTF8(conditionMessage(result)), label = case$where)
  expect_s3_class(result, wanted$class)
  expect(grepl(wanted$part, conditionMessage(result), fixed = TRUE),
         paste0(case$where, "\n  the message\n    ", conditionMessage(result),
                "\n  lacks\n    ", wanted$part))
  NULL
}

# A fileset of one individual at the markers of an @markers directive
# ("chromosome:position" each, ids m0, m1, ...); returns its prefix.
markers_fileset <- function(markers) {
  folder <- tempfile("cases")
  dir.create(folder)
  prefix <- file.path(folder, "set")
  chromosome <- sub(":[^:]*$", "", markers)
  position <- sub("^.*:", "", markers)
  writeLines("f1 i1 0 0 1 1", paste0(prefix, ".fam"))
  writeLines(paste(chromosome, paste0("m", seq_along(markers) - 1L), 0, position, "A", "C"),
             paste0(prefix, ".bim"))
  writeBin(as.raw(c(0x6c, 0x1b, 0x01, rep(0, length(markers)))), paste0(prefix, ".bed"))
  prefix
}

# "0 1 ; NA 2" (rows are individuals) as an integer matrix with NA.
case_codes <- function(text) {
  rows <- strsplit(strsplit(text, " ; ", fixed = TRUE)[[1L]], " ", fixed = TRUE)
  values <- suppressWarnings(as.integer(unlist(rows)))
  matrix(values, nrow = length(rows), byrow = TRUE)
}

codes_text <- function(G) {
  paste(apply(G, 1L, paste, collapse = " "), collapse = " ; ")
}
