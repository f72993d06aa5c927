"""Reading VCF and BCF files (plain, bgzipped or gzipped VCF; BCF), through
htslib in the data layer. Only GT is read: a call's code counts ALT copies
of a biallelic site, phased or not; "./.", "." and half calls ("./1") are
missing. The handle is used wherever a fileset is: talvo.genotypes(), the
three kernels, talvo.scan_regions().
"""
import ctypes
import os

from . import _interrupt, _native, _sources

HAPLOID = {"homozygous": 0, "missing": 1, "error": 2}
MULTIALLELIC = {"error": 0, "skip": 1}
WITHOUT_GT = {"missing": 0, "error": 1}
MISSING_IDS = {"made_up": 0, "kept": 1}


class VcfOptions(ctypes.Structure):
    _fields_ = [("haploid", ctypes.c_int32), ("multiallelic", ctypes.c_int32),
                ("without_gt", ctypes.c_int32), ("missing_ids", ctypes.c_int32)]


class VcfFile(_sources.Source):
    """An opened VCF or BCF file: its path (absolute), the samples as the
    individuals table (id) and the sites as the markers table (chromosome,
    id, position, A1 = ALT, A2 = REF), in file order, as pandas DataFrames.
    It holds the file (and its index, if any) open as they were when opened:
    either changed or replaced since is refused when read
    (talvo.FileChangedError, naming it). Pickled, it travels as its path, its
    options and the files' stamp, and is opened again where it arrives."""

    format = "vcf"

    @classmethod
    def open(cls, path, haploid="homozygous", multiallelic="error", without_gt="missing",
             missing_ids="made_up"):
        options = VcfOptions(_native.choice(haploid, HAPLOID, "haploid"),
                             _native.choice(multiallelic, MULTIALLELIC, "multiallelic"),
                             _native.choice(without_gt, WITHOUT_GT, "without_gt"),
                             _native.choice(missing_ids, MISSING_IDS, "missing_ids"))
        lib = _native.library()
        if not hasattr(lib, "talvo_open_vcf"):
            raise OSError(f"{lib._name} has no VCF/BCF reader: build talvo_data with htslib "
                          "(apt-get install -y libhts-dev) and reinstall the package")
        handle, cancel = ctypes.c_void_p(), _interrupt.Cancel()
        _interrupt.call(_native.call, "talvo_open_vcf", os.fsencode(path), ctypes.byref(options),
                        ctypes.byref(_native.host(cancel=cancel)), ctypes.byref(handle),
                        cancel=cancel)
        source = cls(handle, path, (haploid, multiallelic, without_gt, missing_ids))
        source.format = lib.talvo_source_format(handle).decode()      # "vcf" or "bcf"
        return source

    @property
    def skipped_records(self):
        """Records left out when the file was opened (multiallelic="skip")."""
        return _native.library().talvo_source_skipped_records(self.handle)


def read_vcf(path, *, haploid="homozygous", multiallelic="error", without_gt="missing",
             missing_ids="made_up"):
    """Opens a VCF (plain, bgzipped or gzipped) or BCF file, known by its
    contents, after reading and checking every record once.

    Odd records, each by its own rule:
      haploid     "homozygous" reads a haploid call "1" as 1/1, as plink2 does
                  (chromosome X of males); "missing" makes it missing; "error"
                  refuses it.
      multiallelic "error" refuses a site with two or more ALT alleles, naming
                  it (split them first: bcftools norm -m- FILE); "skip" leaves
                  such records out (.skipped_records counts them).
      without_gt  "missing": a record without GT has every call missing, as
                  plink2 reads it; "error" refuses it.
      missing_ids "made_up": a site whose id is "." gets CHROM:POS:REF:ALT;
                  "kept" leaves it ".".

    Reads of markers and regions later seek straight to their records; an
    index beside the file (FILE.csi, or FILE.tbi for a VCF) is checked
    against it and refused when older (index it again: bcftools index -f
    FILE). A gzipped file that is not bgzipped is read from its start at
    every read: bgzip it, or convert it to BCF (bcftools view -Ob).

    Raises FileNotFoundError for a missing file, OSError for one that is not
    a regular file, talvo.FormatError (a ValueError) for a damaged or odd
    one, naming the file and the line (VCF) or record (BCF). Returns a
    talvo.VcfFile."""
    return VcfFile.open(_sources.absolute_path(
        path, "path must be the name of a VCF or BCF file, such as 'data/study.vcf.gz'"),
        haploid, multiallelic, without_gt, missing_ids)
