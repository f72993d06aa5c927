# VCF and BCF files through read_vcf(): the shared table of cases
# (tests/data/cases/vcf_files.txt) in every form it names, and kernels from a
# VCF equal, bit for bit, to those of the same genotypes as a PLINK fileset.

bundled <- sub("\\.bed$", "", system.file("extdata", "hapmap-ceu-yri-chr22.bed",
                                         package = "talvo"))

vcf_header <- function(samples) {
  paste0("##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=2>\n",
         "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n",
         "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n",
         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t", samples, "\n")
}

# The case's content as the bytes of a VCF text, HEADER expanded (other
# content as its bytes, which need not be text).
vcf_text <- function(field) {
  bytes <- case_bytes(field)
  if (length(bytes) < 6L || !identical(bytes[1:6], charToRaw("HEADER"))) return(bytes)
  text <- rawToChar(bytes)
  first <- regexpr("\n", text, fixed = TRUE)
  text <- paste0(vcf_header(substr(text, 8L, first - 1L)), substr(text, first + 1L, nchar(text)))
  charToRaw(text)
}

# Writes the text in one form; FALSE where the tool for it is missing.
write_form <- function(bytes, form, path) {
  plain <- paste0(path, ".txt.vcf")
  writeBin(bytes, if (form == "vcf") path else plain)
  switch(form,
         vcf = TRUE,
         gzip = { con <- gzfile(path, "wb"); writeBin(bytes, con); close(con); TRUE },
         bgzip = nzchar(Sys.which("bgzip")) &&
           system2("bgzip", c("-c", shQuote(plain)), stdout = path) == 0L,
         bcf = nzchar(Sys.which("bcftools")) &&
           system2("bcftools", c("view", "-Ob", "-o", shQuote(path), shQuote(plain)),
                   stdout = FALSE, stderr = FALSE) == 0L)
}

vcf_options <- function(words) {
  settings <- list(haploid = "homozygous", multiallelic = "error", without_gt = "missing",
                   missing_ids = "made_up")
  for (word in words) {
    pair <- strsplit(word, "=", fixed = TRUE)[[1L]]
    settings[[pair[1L]]] <- c(made_up = "made_up", kept = "kept", error = "error",
                              skip = "skip", missing = "missing", homozygous = "homozygous")[[pair[2L]]]
  }
  settings
}

test_that("VCF cases: calls, odd records under each option, damaged files, in every form", {
  folder <- tempfile("vcf")
  dir.create(folder)
  cases <- read_cases("vcf_files.txt")
  written <- 0L
  for (number in seq_along(cases)) {
    case <- cases[[number]]
    bytes <- vcf_text(case$inputs[2L])
    for (form in strsplit(case$inputs[1L], ",", fixed = TRUE)[[1L]]) {
      path <- file.path(normalizePath(folder), paste0("case", number, if (form == "bcf") ".bcf"
                                                      else if (form == "vcf") ".vcf" else ".vcf.gz"))
      if (!write_form(bytes, form, path)) next
      written <- written + 1L
      form_case <- case
      form_case$where <- paste0(case$where, " (", form, ")")
      form_case$outcome <- gsub(if (form == "bcf") "\\{vcf:[^|]*\\|bcf:([^}]*)\\}" else
                                  "\\{vcf:([^|]*)\\|bcf:[^}]*\\}", "\\1", case$outcome)
      form_case$outcome <- gsub("FILE", paste0("'", path, "'"), form_case$outcome, fixed = TRUE)
      handle <- run_case(form_case, do.call(read_vcf, c(list(path), vcf_options(case$directives$options))))
      if (is.null(handle)) next
      wanted <- strsplit(case$outcome, " | ", fixed = TRUE)[[1L]]
      G <- genotypes(handle)
      codes <- paste(apply(G, 2L, function(k) paste(ifelse(is.na(k), "NA", k), collapse = " ")),
                     collapse = " ; ")
      expect_identical(sprintf("ok %d %d | %s", nrow(G), ncol(G), codes),
                       paste(wanted[1L], wanted[2L], sep = " | "), label = form_case$where)
    }
  }
  expect_gt(written, length(cases))
})

test_that("a VCF of the bundled fileset gives its kernels, bit for bit, and works where a fileset does", {
  skip_if(!nzchar(Sys.which("plink2")), "plink2 not installed")
  out <- file.path(tempfile("vcf"), "hapmap")
  dir.create(dirname(out))
  # plink2 writes the fileset's A1 as ALT, so ALT copies are A1 copies
  status <- system2("plink2", c("--bfile", bundled, "--export", "vcf", "bgz", "id-paste=iid",
                                "--out", out), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  vcf <- read_vcf(paste0(out, ".vcf.gz"))
  fileset <- read_plink(bundled)
  expect_output(print(vcf), "VCF file .*: 180 samples, 603 sites on chromosome 22")
  expect_identical(vcf$individuals$id, fileset$individuals$id)
  expect_identical(unname(genotypes(vcf)), unname(genotypes(fileset)))
  quietly <- function(expr) suppressMessages(suppressWarnings(expr))
  for (missing in c("pairwise", "mean")) {
    expect_identical(quietly(ibs_kernel(vcf, missing = missing, threads = 2)),
                     quietly(ibs_kernel(fileset, missing = missing)))
    expect_identical(unname(quietly(weighted_ibs_kernel(vcf, missing = missing, count = "minor",
                                                        underivable = "leave_out"))$kernel),
                     unname(quietly(weighted_ibs_kernel(fileset, missing = missing, count = "minor",
                                                        underivable = "leave_out"))$kernel))
  }
  region <- data.frame(chromosome = "chr22", start = 15500000, end = 16000000, name = "r1")
  keep <- function(K, region) K
  expect_identical(scan_regions(paste0(out, ".vcf.gz"), region, FUN = keep, missing = "pairwise")$r1,
                   scan_regions(fileset, region, FUN = keep, missing = "pairwise")$r1)
  # a VCF sent to another process is opened there again, and refused once changed
  moved <- unserialize(serialize(vcf, NULL))
  expect_identical(genotypes(moved, markers = 1:3), genotypes(vcf, markers = 1:3))
  moved <- unserialize(serialize(vcf, NULL))
  file.copy(paste0(out, ".vcf.gz"), paste0(out, ".copy"))
  file.rename(paste0(out, ".copy"), paste0(out, ".vcf.gz"))
  expect_error(genotypes(moved, markers = 1), "hapmap.vcf.gz", class = "talvo_changed")
})
