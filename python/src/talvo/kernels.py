"""The three kernels, of a genotype matrix of shape (N individuals, M
markers) or straight from a genotype source (talvo.read_plink, talvo.read_vcf).

Each takes
  missing="error" | "pairwise" | "mean" | "drop"
                          what to do with missing calls (NaN, masked entries,
                          pandas NA; a source's missing calls); see MissingCalls
  codes="genotype" | "any"  refuse called codes outside 0, 1, 2, or pass any
                          32-bit integer to the library (matrices only)
  out=None                a float64 C-contiguous (N, N) array to fill
  threads=1               threads for kernels computed by the data layer (from
                          a source, and pairwise): the same bits for any number
and, for a source, individuals=, markers= and count= as talvo.genotypes takes
them. It returns the (N, N) float64 kernel (out itself when given); for a
pandas DataFrame, a DataFrame labelled by its index on both sides.

The data layer checks the codes and weights, settles the missing calls and
computes the kernel, reading a source's packed genotypes block by block (the
N x N result plus a few blocks in memory); from a source the bits are those
of talvo.genotypes() followed by the kernel of the matrix with the same
settings. Long calls stop on Ctrl-C within about a second.
"""
import ctypes
import numbers
import warnings

import numpy as np

from . import _checks, _genotypes, _interrupt, _missing, _native, _sources


def ibs_kernel(G, *, missing="error", codes="genotype", out=None, threads=1,
               individuals=None, markers=None, count="A1"):
    """Identity-by-state kernel: for each pair of individuals the share of
    allele copies they have in common, (2 - |z_i - z_j|) / 2, averaged over
    markers. Returns the (N, N) float64 matrix; the diagonal is 1.0 (under
    missing="pairwise", NaN for an individual without any call)."""
    request = Request("ibs", missing, codes, threads, count)
    return request.run(G, out, individuals, markers, stacklevel=3)[0]


def weighted_ibs_kernel(G, weights=None, *, missing="error", codes="genotype",
                        underivable="error", out=None, threads=1, individuals=None,
                        markers=None, count="A1"):
    """Weighted identity-by-state kernel,
    1 - sum_k w_k |z_ik - z_jk| / (2 sum_k w_k).

    weights=None derives them, sqrt(2M) / sqrt(sum of marker k's codes), M the
    markers used (under missing="pairwise", the sum over the called
    individuals). A marker whose weight cannot be derived (its codes add up to
    0 or less, or beyond 2^31 - 1 in the library's 32-bit arithmetic) is
    refused with underivable="error", or left out with underivable="leave_out"
    (a talvo.LeftOutWarning names them). Supplied weights (one per marker of G
    or of the selection, finite, >= 0, with a positive total over the markers
    used) are used as they are. Returns (kernel, weights): the (N, N) matrix
    and the weights of the markers used (a pandas Series for a DataFrame G)."""
    request = Request("weighted_ibs", missing, codes, threads, count, weights, underivable)
    return request.run(G, out, individuals, markers, stacklevel=3)


def interaction_kernel(G, *, missing="error", codes="genotype", out=None, threads=1,
                       individuals=None, markers=None, count="A1"):
    """Two-way interaction kernel: 1 + sum_k d_k + sum_{l<k} d_l d_k with
    d_k = z_ik z_jk, the diagonal computed like any pair. Returns the (N, N)
    float64 matrix (exact integers for codes 0..2 and up to 2^25 markers)."""
    request = Request("interaction", missing, codes, threads, count)
    return request.run(G, out, individuals, markers, stacklevel=3)[0]


def check_threads(threads):
    if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, numbers.Integral) \
            or not 1 <= threads <= 2 ** 31 - 1:
        raise ValueError(f"threads must be a positive whole number, not {threads!r}")
    return int(threads)


class Request:
    """One kernel's settings, as the data layer takes them."""

    def __init__(self, kernel, missing="error", codes="genotype", threads=1, count="A1",
                 weights=None, underivable="error"):
        self.kernel, self.policy = kernel, missing
        self.options = _native.KernelOptions(
            _native.KERNEL[kernel], _native.choice(missing, _native.MISSING, "missing"),
            _native.choice(codes, _native.CODES, "codes"), _sources.check_count(count), None,
            _native.choice(underivable, _native.UNDERIVABLE, "underivable"))
        self.codes, self.count, self.weights = codes, count, weights
        self.threads = check_threads(threads)

    def run(self, G, out, individuals, markers, stacklevel, cancel=None):
        """(kernel, weights or None), warning what was done, stacklevel
        frames above the caller of run()."""
        done = self.compute(G, out, individuals, markers, cancel)
        for warning in done.warnings():
            warnings.warn(warning, stacklevel=stacklevel)
        return done.kernel, done.weights

    def compute(self, G, out=None, individuals=None, markers=None, cancel=None):
        """The Done kernel of G, a matrix or a source; no warning."""
        if isinstance(G, _sources.Source):
            return self._of_source(G, out, individuals, markers, cancel)
        if individuals is not None or markers is not None or self.count != "A1":
            raise ValueError("individuals=, markers= and count= choose from a fileset; for a "
                             "genotype matrix, pass the rows and columns you want (count the "
                             "other allele with 2 - G)")
        return self._of_matrix(_genotypes.read(G), out, cancel)

    def _of_matrix(self, genotypes, out, cancel):
        n, m = genotypes.codes.shape
        weights = self._weights(m, "G")
        kernel = _kernel_buffer(n, out, [("G", genotypes.source), ("G", genotypes.codes),
                                         ("weights", self.weights), ("weights", weights)])
        view, keep = self._view(genotypes)
        report = Report(m, self.kernel == "weighted_ibs")
        self.options.weights = _native.address(weights)
        cancel = cancel or _interrupt.Cancel()
        _interrupt.call(_native.call, "talvo_kernel_codes", ctypes.byref(view),
                        ctypes.byref(self.options), kernel.ctypes.data, report.pointer,
                        ctypes.byref(_native.host(self.threads, cancel)), cancel=cancel)
        return Done(self, report, kernel, genotypes)

    def settle(self, genotypes, cancel=None):
        """(codes, Report): the int32 codes a kernel of the caller's own is to
        see, missing calls filled or their markers dropped (not pairwise),
        checked as for the library."""
        n, m = genotypes.codes.shape
        view, keep = self._view(genotypes)
        report = Report(m, False)
        settled = np.empty(n * m, dtype=np.int32)
        cancel = cancel or _interrupt.Cancel()
        _interrupt.call(_native.call, "talvo_settle_codes", ctypes.byref(view),
                        ctypes.byref(self.options), settled.ctypes.data, report.pointer,
                        ctypes.byref(_native.host(1, cancel)), cancel=cancel)
        used = int(report.report.markers_used)
        if genotypes.marker_major:    # in the layout given
            return settled[:n * used].reshape(used, n).T, report
        return settled[:n * used].reshape(n, used), report

    @staticmethod
    def _view(genotypes):
        """A talvo_genotypes of the codes read, and what it points into."""
        n, m = genotypes.codes.shape
        order = "F" if genotypes.marker_major else "C"
        mask = None if genotypes.missing is None else \
            np.asarray(genotypes.missing, dtype=np.bool_, order=order).view(np.uint8)
        view = _native.Genotypes(genotypes.codes.ctypes.data, n, m, _native.address(mask))
        view.layout = _native.MARKER_MAJOR if genotypes.marker_major else _native.INDIVIDUAL_MAJOR
        labels = genotypes.labels()
        if labels is not None:
            view.marker_labels, view.individual_labels = (
                None if c is None else ctypes.addressof(c.column) for c in labels)
        return view, (mask, labels)

    def _of_source(self, source, out, individuals, markers, cancel):
        who = None if individuals is None else \
            _sources.rows_chosen(source, _native.TABLE_INDIVIDUALS, individuals)
        chosen = None if markers is None else _sources.markers_chosen(source, markers)
        return self.of_source(source, out, who, chosen, cancel)

    def of_source(self, source, out, who, chosen, cancel=None):
        """The Done kernel of the individuals who and markers chosen (index
        arrays, None for all) of a source."""
        if self.codes != "genotype":
            raise ValueError('codes="any" is for genotype matrices: the codes of a source are '
                             "0, 1, 2")
        n = source.count(_native.TABLE_INDIVIDUALS) if who is None else len(who)
        m = source.count(_native.TABLE_MARKERS) if chosen is None else len(chosen)
        weights = self._weights(m, "the source" if chosen is None else "the selection")
        kernel = _kernel_buffer(n, out, [("weights", self.weights), ("weights", weights)])
        report = Report(m, self.kernel == "weighted_ibs", counted=True)
        self.options.weights = _native.address(weights)
        picked = _sources.selection(who, chosen)
        cancel = cancel or _interrupt.Cancel()
        _interrupt.call(source._call, "talvo_kernel_source", source.handle,
                        ctypes.byref(picked), ctypes.byref(self.options), kernel.ctypes.data,
                        report.pointer, ctypes.byref(_native.host(self.threads, cancel)),
                        cancel=cancel)
        return Done(self, report, kernel)

    def _weights(self, m, of):
        if self.kernel != "weighted_ibs" or self.weights is None:
            return None
        return _checks.supplied_weights(self.weights, m, of)


class Report:
    """A talvo_kernel_report with room for m markers."""

    def __init__(self, m, weighted, counted=False):
        self.missing_calls = np.zeros(m, dtype=np.int64)
        self.fill_codes = np.full(m, -1, dtype=np.int32)
        self.marker_use = np.zeros(m, dtype=np.uint8)
        self.weights = np.zeros(m) if weighted else None
        self.counted_allele2 = np.zeros(m, dtype=np.uint8) if counted else None
        self.report = _native.KernelReport(
            *(_native.address(a) for a in (self.missing_calls, self.fill_codes, self.marker_use,
                                           self.weights, self.counted_allele2)))

    @property
    def pointer(self):
        return ctypes.byref(self.report)

    @property
    def used(self):
        return np.flatnonzero(self.marker_use == _native.MARKER_USED)


class Done:
    """A kernel computed, with what was done on the way."""

    def __init__(self, request, report, kernel, genotypes=None):
        self.request, self.report = request, report
        self.kernel, self.weights = kernel, None
        labelled = genotypes is not None and genotypes.labelled
        if labelled:
            import pandas as pd
            self.kernel = pd.DataFrame(kernel, index=genotypes.index, columns=genotypes.index,
                                       copy=False)
        if request.kernel == "weighted_ibs":
            used = report.used
            self.weights = report.weights[used]
            if labelled:
                import pandas as pd
                self.weights = pd.Series(self.weights, index=genotypes.columns[used],
                                         name="weight", copy=False)
        self.missing = _missing.record(request.policy, report)
        self.left_out = tuple(int(k) for k in
                              np.flatnonzero(report.marker_use == _native.MARKER_LEFT_OUT))
        self.columns = None if genotypes is None else genotypes.columns
        self.of_source = genotypes is None

    def warnings(self):
        """The warnings of what was done: missing calls handled, markers whose
        weights could not be derived left out."""
        found = []
        if self.missing is not None:
            found.append(_missing.warning(self.missing, self.report.report.markers_used,
                                          self.columns, of_source=self.of_source))
        if self.left_out:
            found.append(_missing.left_out_warning(self.left_out, self.columns))
        return found


def _kernel_buffer(n, out, inputs):
    if out is None:
        return _checks.new_kernel(n)
    return _checks.output_buffer(out, n, inputs)
