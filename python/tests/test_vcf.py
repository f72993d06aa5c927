"""talvo.read_vcf: the bundled HapMap fileset written as a VCF and a BCF by
plink2 (ALT = the .bim's A1), read back everywhere a fileset is used."""
import pickle
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import talvo
from talvo.scan import scan_regions

BUNDLED = str(Path(__file__).resolve().parents[2] / "data" / "hapmap-ceu-yri-chr22")
pytestmark = [pytest.mark.skipif(not all(shutil.which(t) for t in ("plink2", "bcftools")),
                                 reason="needs plink2 and bcftools"),
              pytest.mark.skipif(not hasattr(talvo._native.library(), "talvo_open_vcf"),
                                 reason="the data layer was built without its VCF reader"),
              pytest.mark.filterwarnings("ignore::talvo.MissingCallsWarning")]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("vcf")
    subprocess.run(["plink2", "--bfile", BUNDLED, "--export", "vcf", "bgz", "id-paste=iid",
                    "--out", str(folder / "hapmap")], check=True, capture_output=True)
    vcf = folder / "hapmap.vcf.gz"
    subprocess.run(["bcftools", "view", "--no-version", "-Ob", "-o", str(folder / "hapmap.bcf"),
                    str(vcf)], check=True, capture_output=True)
    subprocess.run(["bcftools", "index", str(folder / "hapmap.bcf")], check=True)
    return talvo.read_plink(BUNDLED), vcf, folder / "hapmap.bcf"


def test_samples_sites_and_codes_are_those_of_the_fileset(files):
    fileset, vcf, bcf = files
    for path, form in ((vcf, "vcf"), (bcf, "bcf")):
        source = talvo.read_vcf(path)
        assert source.format == form and source.skipped_records == 0
        assert source.individuals["id"].tolist() == fileset.individuals["id"].tolist()
        assert (source.markers[["chromosome", "id", "position", "A1", "A2"]]
                .equals(fileset.markers[["chromosome", "id", "position", "A1", "A2"]]))
        for count in ("A1", "minor"):
            got, want = (talvo.genotypes(s, individuals=[5, 0], markers=("22", 1, 16_000_000),
                                         count=count) for s in (source, fileset))
            assert np.array_equal(got.filled(-1), want.filled(-1))


@pytest.mark.parametrize("kernel", [talvo.ibs_kernel, talvo.interaction_kernel,
                                    talvo.weighted_ibs_kernel], ids=lambda k: k.__name__)
def test_kernels_and_scans_from_the_bcf_are_those_of_the_fileset(files, kernel):
    fileset, _, bcf = files
    source = talvo.read_vcf(bcf)
    for missing in ("pairwise", "mean"):
        got, want = (kernel(s, missing=missing, count="minor", threads=2)
                     for s in (source, fileset))
        assert all(np.asarray(a).tobytes() == np.asarray(b).tobytes()
                   for a, b in zip(got if isinstance(got, tuple) else (got,),
                                   want if isinstance(want, tuple) else (want,)))
    FUN = lambda K, region: K.tobytes()     # noqa: E731
    from_bcf = scan_regions(source, window=100, missing="pairwise", FUN=FUN, workers=2)
    assert list(from_bcf) == list(scan_regions(fileset, window=100, missing="pairwise",
                                               FUN=FUN, workers=1))


def test_a_vcf_travels_with_its_options_and_refuses_a_changed_file(files, tmp_path):
    _, vcf, _ = files
    path = tmp_path / "copy.vcf.gz"
    shutil.copy(vcf, path)
    source = talvo.read_vcf(path, missing_ids="kept")
    arrived = pickle.loads(pickle.dumps(source))
    assert arrived.path == source.path and arrived._options == source._options
    shutil.copy(vcf, tmp_path / "new.vcf.gz")
    (tmp_path / "new.vcf.gz").rename(path)
    with pytest.raises(talvo.FileChangedError, match="copy.vcf.gz"):
        talvo.genotypes(source, markers=[0])


def test_options_and_files_refused_with_their_names(tmp_path):
    with pytest.raises(ValueError, match='haploid must be "homozygous", "missing" or "error", '
                       "not 'diploid'"):
        talvo.read_vcf(tmp_path / "x.vcf", haploid="diploid")
    with pytest.raises(FileNotFoundError, match="x.vcf"):
        talvo.read_vcf(tmp_path / "x.vcf")
    (tmp_path / "latin1.vcf").write_bytes(b"##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL"
                                          b"\tFILTER\tINFO\tFORMAT\t\xe9\n")
    with pytest.raises(talvo.FormatError) as caught:    # when opened, or its table first read
        talvo.read_vcf(tmp_path / "latin1.vcf").individuals
    assert "latin1.vcf" in str(caught.value)
