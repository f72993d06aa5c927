"""Exact genotype kernel matrices.

Genotypes are arrays of shape (N, M): one row per individual, one column per
marker, codes 0, 1 or 2, or a genotype source opened by read_plink or
read_vcf (the
kernels then read its packed genotypes themselves). The kernels run in the
native library talvo.so, which gives the same bits on every machine; files,
checks, missing calls and regions are handled by the native data layer
talvo_data.so (found as described in talvo._native).
"""
from ._missing import LeftOutWarning, MissingCalls, MissingCallsWarning
from ._native import FileChangedError, FormatError, PlinkFormatError
from .kernels import ibs_kernel, interaction_kernel, weighted_ibs_kernel
from .plink import PlinkFileset, genotypes, read_plink
from .vcf import VcfFile, read_vcf
from .regions import kernels_by_region
from ._engines import WorkerLost
from .scan import RegionError, ScanResults, scan_regions

__all__ = ["ibs_kernel", "weighted_ibs_kernel", "interaction_kernel",
           "kernels_by_region", "MissingCalls", "MissingCallsWarning", "LeftOutWarning",
           "read_plink", "read_vcf", "genotypes", "PlinkFileset", "VcfFile",
           "PlinkFormatError", "FormatError",
           "FileChangedError", "scan_regions", "RegionError", "ScanResults", "WorkerLost"]
