"""Exact genotype kernel matrices.

Genotypes are arrays of shape (N, M): one row per individual, one column per
marker, codes 0, 1 or 2. The kernels run in the native library talvo.so
(found as described in talvo._library), which gives the same bits on every
machine.
"""
from ._missing import MissingCalls, MissingCallsWarning
from .kernels import ibs_kernel, interaction_kernel, weighted_ibs_kernel
from .plink import PlinkFileset, PlinkFormatError, genotypes, read_plink
from .regions import kernels_by_region
from ._engines import WorkerLost
from .scan import RegionError, ScanResults, scan_regions

__all__ = ["ibs_kernel", "weighted_ibs_kernel", "interaction_kernel",
           "kernels_by_region", "MissingCalls", "MissingCallsWarning",
           "read_plink", "genotypes", "PlinkFileset", "PlinkFormatError",
           "scan_regions", "RegionError", "ScanResults", "WorkerLost"]
