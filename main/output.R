# Writing the job's outputs so that a failed write (a full disk, a file-size
# limit) is reported and leaves no cut file behind: each output is written to
# a temporary file in its own folder, checked to be whole, and only then
# renamed over its name (one rename(2): a reader sees the earlier file or the
# new one, never half of one).

# Past a file-size limit (ulimit -f) the kernel ends a writing process with
# SIGXFSZ unless the process ignores that signal: no message, and the
# temporary file stays. Ignored, the write fails with EFBIG instead and is
# reported like any other. R cannot ignore a signal itself, but an ignored
# signal stays ignored across exec: under a finite limit the job runs itself
# again through sh with SIGXFSZ ignored, and ends with that run's status.
rerun_ignoring_file_size_signal <- function(script, args) {
  if (!file.exists("/proc/self/limits") || nzchar(Sys.getenv("TALVO_MAIN_RERUN")))
    return(invisible())
  size <- grep("^Max file size", readLines("/proc/self/limits"), value = TRUE)
  if (length(size) != 1L || grepl("^Max file size +unlimited", size)) return(invisible())
  ignored <- sub("^SigIgn:[[:space:]]*", "",
                 grep("^SigIgn:", readLines("/proc/self/status"), value = TRUE))
  # SIGXFSZ is signal 25 on Linux: bit 24 of the mask, in its last 7 hex digits.
  low <- strtoi(substring(ignored, nchar(ignored) - 6L), 16L)
  if (!is.na(low) && bitwAnd(low, bitwShiftL(1L, 24L)) != 0L) return(invisible())
  Sys.setenv(TALVO_MAIN_RERUN = "1")
  status <- system2("/bin/sh", c("-c", shQuote("trap '' XFSZ; exec \"$0\" \"$@\""),
                                 shQuote(file.path(R.home("bin"), "Rscript")),
                                 shQuote(script), shQuote(args)))
  quit(save = "no", status = status)
}

# Writes path through write(temporary_path); whole(temporary_path) says
# whether what came out is complete (some writers, such as the cairo PNG
# device, only print a failed write).
write_output <- function(path, write, whole) {
  partial <- tempfile(paste0(".", basename(path), "."), tmpdir = dirname(path),
                      fileext = ".partial")
  on.exit(unlink(partial))
  failed <- function(why) stop(sprintf(paste0(
    "could not write %s: %s (a full disk, or a file-size limit: ulimit -f?); ",
    "it is left as it was before this run"), path, why), call. = FALSE)
  tryCatch(write(partial), error = function(e) failed(conditionMessage(e)))
  if (!file.exists(partial) || !whole(partial)) failed("the file came out incomplete")
  if (!file.rename(partial, path)) failed("it could not be renamed into place")
  invisible(path)
}

# Lines of text, each ended by a newline, written as their bytes.
write_text <- function(lines, path) {
  write_output(path, function(file) writeLines(lines, file, useBytes = TRUE),
               function(file) file.size(file) == sum(nchar(lines, type = "bytes")) + length(lines))
}

# A PNG image drawn by draw(file); whole when it ends with the IEND chunk.
write_png <- function(path, draw) {
  iend <- as.raw(c(0, 0, 0, 0, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82))
  write_output(path, draw, function(file) {
    size <- file.size(file)
    if (size < length(iend)) return(FALSE)
    con <- file(file, "rb")
    on.exit(close(con))
    seek(con, size - length(iend))
    identical(readBin(con, "raw", length(iend)), iend)
  })
}
