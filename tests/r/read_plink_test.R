# The main job's .bed reader against PLINK 1.9 on the bundled genotypes:
# PLINK's additive recoding (.raw) counts one named allele per SNP; the
# reader's codes count allele 2 of the .bim file.
#   Rscript tests/r/read_plink_test.R SOURCE_DIR PLINK
args <- commandArgs(trailingOnly = TRUE)
source(file.path(args[[1]], "main", "read_plink.R"))
prefix <- file.path(args[[1]], "data", "hapmap-ceu-yri-chr22")
ours <- read_plink(prefix)

out <- tempfile("raw")
status <- system2(args[[2]], c("--bfile", prefix, "--recode", "A",
                               "--keep-allele-order", "--out", out),
                  stdout = FALSE, stderr = FALSE)
stopifnot(status == 0)
raw <- utils::read.table(paste0(out, ".raw"), header = TRUE, check.names = FALSE)
counted <- sub("^.*_", "", colnames(raw)[-(1:6)])
plink <- as.matrix(raw[, -(1:6)])
flip <- counted != ours$bim$allele2
plink[, flip] <- 2L - plink[, flip]
dimnames(plink) <- dimnames(ours$G)

stopifnot(identical(rownames(ours$G), as.character(raw$IID)),
          identical(dim(ours$G), c(180L, 603L)))
if (!identical(ours$G, plink)) {
  bad <- which(xor(is.na(ours$G), is.na(plink)) | ours$G != plink, arr.ind = TRUE)
  message(nrow(bad), " calls differ from PLINK, first at ", paste(bad[1, ], collapse = ", "))
  quit(status = 1)
}
# The counts documented for the data set.
stopifnot(identical(as.vector(table(ours$G, useNA = "always")),
                    c(32372L, 38800L, 35984L, 1384L)))
cat("read_plink: 180 x 603 calls identical to PLINK 1.9\n")
