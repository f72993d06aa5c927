# read_plink() and genotypes() on the bundled HapMap fileset, against PLINK 1.9
# and snpStats, and on damaged copies of it.

bundled <- sub("\\.bed$", "", system.file("extdata", "hapmap-ceu-yri-chr22.bed",
                                         package = "talvo"))

# A copy of the bundled fileset in a fresh folder; returns its prefix.
copy_fileset <- function() {
  folder <- tempfile("fileset")
  dir.create(folder)
  for (ext in c(".bed", ".bim", ".fam"))
    file.copy(paste0(bundled, ext), file.path(folder, paste0("set", ext)))
  file.path(folder, "set")
}

test_that("a fileset prints its counts in words", {
  fileset <- read_plink(bundled)
  shown <- function(individuals, markers) {
    part <- fileset
    part$individuals <- part$individuals[individuals, , drop = FALSE]
    part$markers <- part$markers[markers, , drop = FALSE]
    sub("^PLINK fileset .*: ", "", capture.output(print(part)))
  }
  expect_equal(shown(TRUE, TRUE), "180 individuals, 603 markers on chromosome 22")
  expect_equal(shown(1L, 1L), "1 individual, 1 marker on chromosome 22")
  expect_equal(shown(0L, 0L), "0 individuals, 0 markers")
})

test_that("the bundled fileset reads as PLINK 1.9 recodes it (--recode A)", {
  fileset <- read_plink(bundled)
  G <- genotypes(fileset)
  expect_true(is.integer(G))
  expect_identical(dim(G), c(180L, 603L))
  expect_identical(dimnames(G), list(fileset$individuals$id, fileset$markers$id))
  expect_identical(as.vector(table(G, useNA = "always")),
                   c(35984L, 38800L, 32372L, 1384L))

  plink <- Sys.which("plink1.9")
  skip_if(plink == "", "plink1.9 not installed")
  out <- tempfile("recode")
  recode <- function(...) {
    status <- system2(plink, c("--bfile", bundled, "--recode", "A", ..., "--out", out),
                      stdout = FALSE, stderr = FALSE)
    expect_identical(status, 0L)
    raw <- utils::read.table(paste0(out, ".raw"), header = TRUE, check.names = FALSE)
    list(codes = unname(as.matrix(raw[, -(1:6)])),
         counted = sub("^.*_", "", colnames(raw)[-(1:6)]),
         ids = as.character(raw$IID))
  }
  kept <- recode("--keep-allele-order")
  expect_identical(kept$ids, rownames(G))
  expect_identical(kept$counted, fileset$markers$A1)
  expect_identical(unname(G), kept$codes)

  # PLINK's own allele order makes A1 the minor allele over all individuals.
  minor <- genotypes(fileset, count = "minor")
  plink_minor <- recode()
  differs <- attr(minor, "counted") != plink_minor$counted
  a1 <- colSums(G, na.rm = TRUE)
  a2 <- colSums(2L - G, na.rm = TRUE)
  expect_true(all(a1[differs] == a2[differs]))   # ties only
  expect_identical(unname(minor)[, !differs], plink_minor$codes[, !differs])
})

test_that("the codes are snpStats' read.plink codes counted the other way", {
  skip_if_not_installed("snpStats")
  theirs <- snpStats::read.plink(bundled)
  b_copies <- methods::as(theirs$genotypes, "numeric")   # copies of allele.2 = A2
  G <- genotypes(bundled)
  expect_identical(unname(G), unname(2L - matrix(as.integer(b_copies), nrow(b_copies))))
})

test_that("individuals and markers select by index, id, logical and region", {
  fileset <- read_plink(bundled)
  G <- genotypes(fileset)
  ids <- fileset$individuals$id
  yri <- fileset$individuals$family == "YRI"
  expect_identical(genotypes(fileset, individuals = c(5, 2, 5), markers = 10:1),
                   G[c(5, 2, 5), 10:1])
  expect_identical(genotypes(fileset, individuals = ids[c(9, 1)],
                             markers = fileset$markers$id[c(3, 600)]),
                   G[c(9, 1), c(3, 600)])
  expect_identical(genotypes(fileset, individuals = yri), G[yri, ])
  pos <- fileset$markers$position
  region <- list(chromosome = 22, start = pos[20], end = pos[69])
  expect_identical(colnames(genotypes(fileset, markers = region)),
                   fileset$markers$id[20:69])
  region$chromosome <- "chr22"                 # as a scan matches chromosomes
  expect_identical(colnames(genotypes(fileset, markers = region)),
                   fileset$markers$id[20:69])
  frame <- data.frame(chromosome = "22", start = pos[20] + 1, end = pos[69] - 1)
  expect_identical(colnames(genotypes(fileset, markers = frame)),
                   fileset$markers$id[21:68])
  expect_identical(dim(genotypes(fileset, markers = list(chromosome = "22", start = 1,
                                                         end = 100))), c(180L, 0L))
  expect_identical(genotypes(fileset$prefix, markers = 1:3), G[, 1:3])
})

test_that("count = 'minor' counts the minor allele among the selected individuals", {
  fileset <- read_plink(bundled)
  for (who in list(NULL, 1:90, c(100, 3, 57))) {
    G <- genotypes(fileset, individuals = who)
    M <- genotypes(fileset, individuals = who, count = "minor")
    flip <- colSums(G, na.rm = TRUE) > colSums(2L - G, na.rm = TRUE)
    expected <- G
    expected[, flip] <- 2L - G[, flip]
    attr(expected, "counted") <- unname(ifelse(flip, fileset$markers$A2,
                                               fileset$markers$A1))
    expect_identical(M, expected)
  }
})

test_that("bad selections are refused with messages that name them", {
  fileset <- read_plink(bundled)
  cases <- list(
    list(list(individuals = 181), "'individuals' has 1 index outside 1 to 180 (1-based): 181", "talvo_index_error"),
    list(list(individuals = c(0, 2, 200)), "'individuals' has 2 indices outside 1 to 180 (1-based): 0, 200", "talvo_index_error"),
    list(list(individuals = c(2, 1.5)), "'individuals' has an index that is not a whole number: 1.5"),
    list(list(individuals = c(1, NA)), "'individuals' holds a missing value (NA) at 2 (1-based)"),
    list(list(individuals = c("NA06985", "nobody", "NA1")), "'individuals' names 2 individuals not in the fileset: 'nobody', 'NA1'", "talvo_key_error"),
    list(list(individuals = TRUE), "'individuals' as TRUE/FALSE needs one value for each of the 180 individuals; got 1"),
    list(list(individuals = list(1)), "'individuals' must be indices, ids or TRUE/FALSE values, not list values"),
    list(list(markers = list(chromosome = "chr21", start = 1, end = 2)), "'markers': the fileset has no chromosome 'chr21' (it has '22')", "talvo_key_error"),
    list(list(markers = list(chromosome = "22", start = 10, end = 2)), "'markers' as a region: end 2 is before start 10"),
    list(list(markers = list(chromosome = "22", start = 10)), "needs chromosome, start and end"),
    list(list(count = "A2"), "'count' must be \"A1\" or \"minor\", not \"A2\""),
    list(list(handle = 42), "'handle' must be a fileset from read_plink() or read_vcf(), or its path, not an object of class numeric")
  )
  for (case in cases) {
    args <- utils::modifyList(list(handle = fileset), case[[1]])
    err <- tryCatch(do.call(genotypes, args), error = identity)
    expect_s3_class(err, if (length(case) > 2) case[[3]] else "talvo_value_error")
    expect_match(conditionMessage(err), case[[2]], fixed = TRUE)
  }
})

test_that("ids that the fileset repeats cannot select", {
  prefix <- copy_fileset()
  fam <- readLines(paste0(prefix, ".fam"))
  fam[2] <- sub("NA06991", "NA06985", fam[2])
  writeLines(fam, paste0(prefix, ".fam"))
  expect_error(genotypes(prefix, individuals = "NA06985"),
               "names individuals whose id the fileset has more than once: 'NA06985'; choose them by index instead",
               fixed = TRUE)
  expect_identical(nrow(genotypes(prefix, individuals = 1:2)), 2L)
})

# Each damage done to a fresh copy, and the message it must give.
damage <- list(
  "missing .bed" = list(function(p) file.remove(paste0(p, ".bed")),
    "cannot open PREFIX.bed: No such file or directory", "talvo_plink_not_found"),
  "missing .bim" = list(function(p) file.remove(paste0(p, ".bim")),
    "cannot open PREFIX.bim: No such file or directory", "talvo_plink_not_found"),
  "missing .fam" = list(function(p) file.remove(paste0(p, ".fam")),
    "cannot open PREFIX.fam: No such file or directory", "talvo_plink_not_found"),
  "wrong magic bytes" = list(function(p) patch_bed(p, 1, c(0x3c, 0x21)),
    "PREFIX.bed is not a PLINK 1 .bed file: it starts with the bytes 3c 21, not 6c 1b"),
  "individual-major" = list(function(p) patch_bed(p, 3, 0x00),
    "PREFIX.bed is individual-major (mode byte 00); only SNP-major .bed files (mode byte 01, as PLINK 1.9 writes them) can be read: convert it with plink --bfile PREFIX --make-bed --out NEW"),
  "unknown mode byte" = list(function(p) patch_bed(p, 3, 0x02),
    "PREFIX.bed has the mode byte 02 where a PLINK 1 .bed file has 01 (SNP-major)"),
  "empty .bed" = list(function(p) cut_file(p, ".bed", 0),
    "PREFIX.bed is truncated: 0 bytes, fewer than the 3 header bytes (6c 1b 01) of a PLINK 1 .bed file"),
  ".bed of one other byte" = list(function(p) writeBin(as.raw(0x78), paste0(p, ".bed")),
    "PREFIX.bed is not a PLINK 1 .bed file: it is the one byte 78, not 6c 1b 01"),
  ".bed cut after one byte" = list(function(p) cut_file(p, ".bed", 1),
    "PREFIX.bed is truncated: 1 byte, fewer than the 3 header bytes (6c 1b 01) of a PLINK 1 .bed file"),
  ".bed cut in its header" = list(function(p) cut_file(p, ".bed", 2),
    "PREFIX.bed is truncated: 2 bytes, fewer than the 3 header bytes (6c 1b 01) of a PLINK 1 .bed file"),
  ".bed one byte short" = list(function(p) cut_file(p, ".bed", 27137),
    "PREFIX.bed has 27137 bytes, but 180 individuals (.fam) and 603 markers (.bim) need 3 + 603 x 45 = 27138: the .bed is truncated, or the .fam or .bim has lines that do not belong to it"),
  ".bed one byte long" = list(function(p) cat("x", file = paste0(p, ".bed"), append = TRUE),
    "PREFIX.bed has 27139 bytes, but 180 individuals (.fam) and 603 markers (.bim) need 3 + 603 x 45 = 27138: the .fam or .bim does not match it (lines missing?), or the .bed has extra bytes"),
  ".bim short of a line" = list(function(p) drop_last_line(p, ".bim"),
    "PREFIX.bed has 27138 bytes, but 180 individuals (.fam) and 602 markers (.bim) need 3 + 602 x 45 = 27093: the .fam or .bim does not match it (lines missing?), or the .bed has extra bytes"),
  ".fam with 4 more individuals" = list(function(p) cat("X a 0 0 1 -9\nX b 0 0 1 -9\nX c 0 0 1 -9\nX d 0 0 1 -9\n", file = paste0(p, ".fam"), append = TRUE),
    "PREFIX.bed has 27138 bytes, but 184 individuals (.fam) and 603 markers (.bim) need 3 + 603 x 46 = 27741: the .bed is truncated, or the .fam or .bim has lines that do not belong to it"),
  ".bim cut inside a line" = list(function(p) cut_file(p, ".bim", file.size(paste0(p, ".bim")) - 3),
    "PREFIX.bim line 603: 5 fields; a .bim line has 6: chromosome, id, cM, position, A1, A2"),
  ".fam line of 5 fields" = list(function(p) edit_line(p, ".fam", 7, "CEU NA07000 0 0 0"),
    "PREFIX.fam line 7: 5 fields; a .fam line has 6: family, id, father, mother, sex, phenotype"),
  ".bim line of 7 fields" = list(function(p) edit_line(p, ".bim", 4, "22 rs1 0 15544478 C T extra"),
    "PREFIX.bim line 4: 7 fields; a .bim line has 6: chromosome, id, cM, position, A1, A2"),
  "non-numeric position" = list(function(p) edit_line(p, ".bim", 9, "22\trs9\t0\t1555x\tA\tG"),
    "PREFIX.bim line 9: position '1555x' is not a whole number from 0 to 2147483647"),
  "negative position" = list(function(p) edit_line(p, ".bim", 9, "22 rs9 0 -5 A G"),
    "PREFIX.bim line 9: position '-5' is not a whole number from 0 to 2147483647"),
  "position beyond 32 bits" = list(function(p) edit_line(p, ".bim", 9, "22 rs9 0 2147483648 A G"),
    "PREFIX.bim line 9: position '2147483648' is not a whole number from 0 to 2147483647"),
  "non-numeric cM" = list(function(p) edit_line(p, ".bim", 2, "22 rs2 0x1 15529033 C G"),
    "PREFIX.bim line 2: cM '0x1' is not a decimal number"),
  "non-numeric sex" = list(function(p) edit_line(p, ".fam", 3, "CEU NA06993 0 0 M -9"),
    "PREFIX.fam line 3: sex 'M' is not a whole number (1 = male, 2 = female, 0 = unknown)"),
  "non-numeric phenotype" = list(function(p) edit_line(p, ".fam", 3, "CEU NA06993 0 0 1 tall"),
    "PREFIX.fam line 3: phenotype 'tall' is not a decimal number or NA (-9 = missing)"),
  "binary .fam" = list(function(p) file.copy(paste0(p, ".bed"), paste0(p, ".fam"), overwrite = TRUE),
    "PREFIX.fam line 1: control character (byte 1b); a .fam file is text")
)

patch_bed <- function(prefix, at, values) {
  path <- paste0(prefix, ".bed")
  bytes <- readBin(path, "raw", file.size(path))
  bytes[at - 1L + seq_along(values)] <- as.raw(values)
  writeBin(bytes, path)
}
cut_file <- function(prefix, ext, size) {
  path <- paste0(prefix, ext)
  writeBin(readBin(path, "raw", file.size(path))[seq_len(size)], path)
}
edit_line <- function(prefix, ext, line, text) {
  path <- paste0(prefix, ext)
  lines <- readLines(path)
  lines[line] <- text
  writeLines(lines, path)
}
drop_last_line <- function(prefix, ext) {
  path <- paste0(prefix, ext)
  lines <- readLines(path)
  writeLines(lines[-length(lines)], path)
}

test_that("every damaged fileset is refused with its own message", {
  for (name in names(damage)) {
    prefix <- copy_fileset()
    damage[[name]][[1]](prefix)
    absolute <- file.path(normalizePath(dirname(prefix)), basename(prefix))
    wanted <- gsub("PREFIX", absolute, damage[[name]][[2]], fixed = TRUE)
    err <- tryCatch(read_plink(prefix), error = identity)
    expect_s3_class(err, "talvo_plink_error")
    expect_s3_class(err, if (length(damage[[name]]) > 2) damage[[name]][[3]] else
      "talvo_plink_corrupt")
    expect_identical(conditionMessage(err), wanted, label = name)
  }
})

test_that("files changed or replaced after the fileset was opened are refused, named", {
  prefix <- copy_fileset()
  fileset <- read_plink(prefix)
  cut_file(prefix, ".bed", 1000)
  for (read in list(function() genotypes(fileset, markers = 1),
                    function() ibs_kernel(fileset, missing = "mean")))
    expect_error(read(), paste0(fileset$prefix, ".bed changed after it was opened (1000 bytes, ",
                                "not 27138"), fixed = TRUE, class = "talvo_changed")
  # a handle that went to another process opens the files again there, and
  # refuses them when they are no longer the ones stamped
  prefix <- copy_fileset()
  fileset <- unserialize(serialize(read_plink(prefix), NULL))
  expect_identical(dim(genotypes(fileset, markers = 1:2)), c(180L, 2L))
  fileset <- unserialize(serialize(read_plink(prefix), NULL))
  bim <- paste0(prefix, ".bim")
  writeLines(readLines(bim), paste0(bim, ".new"))
  file.rename(paste0(bim, ".new"), bim)
  expect_error(genotypes(fileset, markers = 1), "set.bim", class = "talvo_changed")
})

test_that("blank lines, tabs, CRLF ends and NA phenotypes are read", {
  prefix <- copy_fileset()
  fam <- readLines(paste0(prefix, ".fam"))
  fam[1] <- "CEU\tNA06985\t0\t0\t2\tNA"
  writeLines(c(fam[1:10], "", "   ", fam[-(1:10)]), paste0(prefix, ".fam"), sep = "\r\n")
  fileset <- read_plink(paste0(prefix, ".bed"))
  expect_identical(nrow(fileset$individuals), 180L)
  expect_identical(fileset$individuals$sex[1:2], c(2L, 0L))
  expect_identical(fileset$individuals$phenotype[1:2], c(NA, -9))
  expect_identical(fileset$individuals$id, read_plink(bundled)$individuals$id)
})

test_that("regions on several chromosomes and unsorted positions", {
  prefix <- copy_fileset()
  bim <- utils::read.table(paste0(prefix, ".bim"), colClasses = "character")
  bim[1:100, 1] <- "21"
  bim[101:110, 4] <- rev(bim[101:110, 4])
  utils::write.table(bim, paste0(prefix, ".bim"), quote = FALSE, sep = "\t",
                     row.names = FALSE, col.names = FALSE)
  fileset <- read_plink(prefix)
  pos <- as.integer(bim[, 4])
  for (r in list(c(22, pos[105], pos[101]), c(22, pos[107], pos[121]),
                 c(21, pos[11], pos[21]), c(21, 1, 1e9))) {
    on <- which(bim[, 1] == r[1] & pos >= r[2] & pos <= r[3])
    expect_gt(length(on), 0)
    expect_identical(genotypes(fileset, markers = list(chromosome = r[1], start = r[2],
                                                       end = r[3])),
                     genotypes(fileset, markers = on))
  }
})

test_that("tables, selections, decoding and regions survive a garbage collection at every allocation", {
  # What the glue makes of the data layer's columns must stay protected
  # while it is built.
  prefix <- copy_fileset()
  bim <- paste0(prefix, ".bim")
  writeLines(readLines(bim)[1:6], bim)
  writeBin(readBin(paste0(prefix, ".bed"), "raw", 3 + 6 * 45), paste0(prefix, ".bed"))
  gctorture(TRUE)
  fileset <- read_plink(prefix)
  G <- genotypes(fileset, individuals = c("NA06991", "NA06985"), count = "minor")
  plan <- talvo:::scan_plan(fileset, data.frame(chromosome = "chr22", start = 1, end = 2e7),
                            NULL, NULL, "markers")
  K <- ibs_kernel(fileset, individuals = 1:3, missing = "pairwise")
  gctorture(FALSE)
  expect_identical(fileset$markers$id, read_plink(prefix)$markers$id)
  expect_identical(G, genotypes(read_plink(prefix), individuals = 2:1, count = "minor"))
  expect_identical(plan$indices, list(1:6))
  expect_identical(K, ibs_kernel(genotypes(fileset, individuals = 1:3), missing = "pairwise"))
})

test_that("a folder, a FIFO, and ids beyond ASCII: UTF-8 kept as such, other bytes refused", {
  expect_error(read_plink("/tmp"), "^/tmp is a folder, not a fileset prefix", class = "talvo_not_found")
  prefix <- copy_fileset()
  fam <- readLines(paste0(prefix, ".fam"))
  # a FIFO in place of the .fam is refused before anything waits on it
  skip_if_not(nzchar(Sys.which("mkfifo")))
  file.rename(paste0(prefix, ".fam"), paste0(prefix, ".kept"))
  system2("mkfifo", shQuote(paste0(prefix, ".fam")))
  expect_error(read_plink(prefix), "set.fam", class = "talvo_io_error")
  file.remove(paste0(prefix, ".fam"))
  file.rename(paste0(prefix, ".kept"), paste0(prefix, ".fam"))
  # UTF-8 ids arrive as UTF-8 strings
  umlaut <- "\u00dcml\u00e4ut"
  lines <- fam
  lines[2] <- sub("NA06991", umlaut, lines[2])
  writeBin(charToRaw(enc2utf8(paste0(paste(lines, collapse = "\n"), "\n"))), paste0(prefix, ".fam"))
  ids <- read_plink(prefix)$individuals$id
  expect_identical(Encoding(ids[2]), "UTF-8")
  expect_identical(ids[2], umlaut)
  expect_identical(nchar(ids[2]), 6L)
  expect_identical(rownames(genotypes(prefix, individuals = umlaut)), umlaut)
  # other bytes: refused with file, line and the bytes escaped, in a message
  # that is itself valid text
  lines[2] <- sub("NA06991", "NA\xff06991", fam[2], useBytes = TRUE)
  writeBin(unlist(lapply(paste0(lines, "\n"), charToRaw)), paste0(prefix, ".fam"))
  err <- tryCatch(read_plink(prefix), error = identity)
  expect_s3_class(err, "talvo_format_error")
  expect_true(validUTF8(conditionMessage(err)))
  expect_gt(nchar(conditionMessage(err)), 0L)
  expect_match(conditionMessage(err), "set.fam line 2: id 'NA\\xff06991' is not UTF-8 text (byte ff)",
               fixed = TRUE)
})
