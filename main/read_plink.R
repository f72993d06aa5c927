# Reading a PLINK 1 binary genotype set (.bed/.bim/.fam).
#
# The .bed file is SNP-major: after the magic bytes 6c 1b 01, each SNP takes
# ceiling(N / 4) bytes, 2 bits per individual in .fam order, low bits first:
#   00 homozygous for allele 1 (column 5 of .bim)  -> code 0
#   10 heterozygous                                -> code 1
#   11 homozygous for allele 2                     -> code 2
#   01 missing                                     -> NA
# so a code counts copies of allele 2 (column 6 of .bim).

read_plink <- function(prefix) {
  fam <- utils::read.table(paste0(prefix, ".fam"), colClasses = "character",
                           col.names = c("population", "id", "father", "mother",
                                         "sex", "phenotype"))
  bim <- utils::read.table(paste0(prefix, ".bim"), colClasses = "character",
                           col.names = c("chromosome", "snp", "cm", "position",
                                         "allele1", "allele2"))
  n <- nrow(fam)
  m <- nrow(bim)
  per_snp <- (n + 3L) %/% 4L
  bed_path <- paste0(prefix, ".bed")
  bytes <- readBin(bed_path, "raw", n = file.size(bed_path))
  if (length(bytes) < 3L || !identical(bytes[1:3], as.raw(c(0x6c, 0x1b, 0x01))))
    stop(bed_path, ": not a SNP-major PLINK 1 .bed file (magic bytes 6c 1b 01)")
  if (length(bytes) != 3L + per_snp * m)
    stop(bed_path, ": ", length(bytes), " bytes, but ", n, " individuals and ", m,
         " SNPs need ", 3L + per_snp * m)

  # One column of 2-bit fields per SNP: byte b holds individuals 4b..4b+3.
  packed <- matrix(as.integer(bytes[-(1:3)]), nrow = per_snp)
  fields <- rbind(packed %% 4L, (packed %/% 4L) %% 4L,
                  (packed %/% 16L) %% 4L, packed %/% 64L)
  # rbind stacked the four shifts; reorder rows to individual order.
  order <- as.vector(t(matrix(seq_len(4L * per_snp), per_snp, 4L)))
  fields <- fields[order[seq_len(n)], , drop = FALSE]
  code_of_field <- c(0L, NA, 1L, 2L)      # fields 00, 01, 10, 11
  G <- matrix(code_of_field[fields + 1L], n, m,
              dimnames = list(fam$id, bim$snp))
  list(G = G, fam = fam, bim = bim)
}
