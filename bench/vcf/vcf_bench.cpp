// Reading genotypes from VCF/BCF files: the decode rate of the VCF source, and
// a scan over genes from an indexed BCF against the same scan from a .bed.
// A program, not a test: it prints figures and asserts nothing about time.
//
//   vcf_bench decode FILE [block]              all markers, in blocks of markers
//   vcf_bench scan FILE.bcf PREFIX genes width  genes of `width` markers, evenly
//                                               spread: each read, decoded to
//                                               codes and given to Kernel_IBS
#include <fcntl.h>
#include <htslib/hts.h>
#include <htslib/vcf.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "talvo.h"
#include "sources/vcf/vcf_source.h"

using namespace talvo::vcf;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::unique_ptr<VcfSource> open_or_die(const char* path) {
  std::unique_ptr<VcfSource> s;
  Status st = VcfSource::open(path, {}, nullptr, nullptr, &s);
  if (!st.ok()) {
    std::fprintf(stderr, "%s\n", st.message.c_str());
    std::exit(1);
  }
  return s;
}

int decode(const char* path, int64_t block) {
  auto t0 = Clock::now();
  auto source = open_or_die(path);
  double open_s = seconds_since(t0);
  const int64_t n = source->individuals(), m = source->markers();
  std::vector<uint8_t> rows(static_cast<size_t>(block * source->row_bytes()));
  std::vector<int64_t> markers(static_cast<size_t>(block));
  uint64_t check = 0;
  t0 = Clock::now();
  for (int64_t first = 0; first < m; first += block) {
    int64_t count = std::min(block, m - first);
    for (int64_t j = 0; j < count; ++j) markers[static_cast<size_t>(j)] = first + j;
    Status st = source->read_packed(markers.data(), count, rows.data(), nullptr, nullptr);
    if (!st.ok()) {
      std::fprintf(stderr, "%s\n", st.message.c_str());
      return 1;
    }
    check += rows[0];
  }
  double read_s = seconds_since(t0);
  double genotypes = static_cast<double>(n) * static_cast<double>(m);
  std::printf("%s: %lld samples x %lld markers; open (site table, checks) %.3f s = %.1f M "
              "genotypes/s; decode %.3f s = %.1f M genotypes/s (check %llu)\n",
              path, static_cast<long long>(n), static_cast<long long>(m), open_s,
              genotypes / open_s / 1e6, read_s, genotypes / read_s / 1e6,
              static_cast<unsigned long long>(check));
  return 0;
}

// Codes (ALT copies; missing as 0, the data have few) individual-major for the kernel.
void rows_to_codes(const uint8_t* rows, int64_t count, int64_t n, int64_t row_bytes,
                   std::vector<int32_t>* codes) {
  static const int32_t copies[4] = {2, 0, 1, 0};
  codes->resize(static_cast<size_t>(n * count));
  for (int64_t k = 0; k < count; ++k)
    for (int64_t i = 0; i < n; ++i)
      (*codes)[static_cast<size_t>(i * count + k)] =
          copies[(rows[k * row_bytes + i / 4] >> (2 * (i % 4))) & 3];
}

// The fastest of three passes (the page cache warm after the first).
template <class Pass>
double fastest_of_three(Pass pass) {
  double best = 1e300;
  for (int r = 0; r < 3; ++r) {
    auto t0 = Clock::now();
    pass();
    best = std::min(best, seconds_since(t0));
  }
  return best;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The genes' rows three ways; the kernels once (the same codes whichever way
// the rows came). Every gene's rows must agree byte for byte across the ways
// (the BCF was made from the .bed, ALT = allele 1).
int scan(const char* bcf_path, const std::string& prefix, int64_t genes, int64_t width) {
  auto source = open_or_die(bcf_path);
  const int64_t n = source->individuals(), m = source->markers(), rb = source->row_bytes();
  if (width * genes > m) width = m / genes;
  std::vector<int64_t> starts;
  for (int64_t g = 0; g < genes; ++g)
    starts.push_back(g * (m - width) / std::max<int64_t>(1, genes - 1));
  const size_t gene_bytes = static_cast<size_t>(width * rb);
  std::vector<uint8_t> rows(gene_bytes), first(gene_bytes * starts.size());

  // 1. The VCF source: each gene's records by the virtual offsets found at open.
  std::vector<int64_t> markers(static_cast<size_t>(width));
  auto by_offsets = [&](int64_t s, uint8_t* out) {
    for (int64_t j = 0; j < width; ++j) markers[static_cast<size_t>(j)] = s + j;
    Status st = source->read_packed(markers.data(), width, out, nullptr, nullptr);
    if (!st.ok()) die(st.message);
  };
  // 2. Through the .csi index: a region query per gene, the same packer.
  htsFile* fp = hts_open(bcf_path, "r");
  bcf_hdr_t* hdr = fp ? bcf_hdr_read(fp) : nullptr;
  hts_idx_t* idx = hdr ? bcf_index_load(bcf_path) : nullptr;
  if (!idx) die(std::string(bcf_path) + " has no index");
  bcf1_t* rec = bcf_init();
  GenotypePacker packer(HaploidCalls::homozygous);
  int gt_id = bcf_hdr_id2int(hdr, BCF_DT_ID, "GT");
  std::vector<const char*> chrom;
  for (const char* c = source->chromosomes().bytes.c_str(); chrom.size() < size_t(m); c += std::strlen(c) + 1)
    chrom.push_back(c);
  auto by_index = [&](int64_t s, uint8_t* out) {
    int rid = bcf_hdr_name2id(hdr, chrom[static_cast<size_t>(s)]);
    int64_t from = source->positions()[static_cast<size_t>(s)] - 1;
    int64_t to = source->positions()[static_cast<size_t>(s + width - 1)];
    hts_itr_t* itr = bcf_itr_queryi(idx, rid, from, to);
    int64_t j = 0;
    while (j < width && bcf_itr_next(fp, itr, rec) >= 0) {
      bcf_unpack(rec, BCF_UN_FMT);
      for (int f = 0; f < rec->n_fmt; ++f)
        if (rec->d.fmt[f].id == gt_id)
          packer.pack({rec->d.fmt[f].p, rec->d.fmt[f].type, rec->d.fmt[f].n}, n, rec->n_allele,
                      out + j * rb);
      ++j;
    }
    hts_itr_destroy(itr);
  };
  // 3. The .bed: one pread per gene.
  int fd = open((prefix + ".bed").c_str(), O_RDONLY);
  if (fd < 0) die("cannot open " + prefix + ".bed");
  auto from_bed = [&](int64_t s, uint8_t* out) {
    if (pread(fd, out, gene_bytes, 3 + s * rb) != static_cast<ssize_t>(gene_bytes)) die("short read");
  };

  for (size_t g = 0; g < starts.size(); ++g) from_bed(starts[g], &first[g * gene_bytes]);
  auto timed = [&](auto read) {
    for (size_t g = 0; g < starts.size(); ++g) {
      read(starts[g], rows.data());
      if (std::memcmp(rows.data(), &first[g * gene_bytes], gene_bytes) != 0)
        die("rows differ at gene " + std::to_string(g));
    }
    return fastest_of_three([&] {
      for (int64_t s : starts) read(s, rows.data());
    });
  };
  double t_offsets = timed(by_offsets), t_index = timed(by_index), t_bed = timed(from_bed);

  std::vector<int32_t> codes;
  std::vector<double> kernel(static_cast<size_t>(n * n));
  int32_t n32 = static_cast<int32_t>(n), w32 = static_cast<int32_t>(width);
  double sum = 0;
  double t_kernels = fastest_of_three([&] {
    for (size_t g = 0; g < starts.size(); ++g) {
      rows_to_codes(&first[g * gene_bytes], width, n, rb, &codes);
      Kernel_IBS(codes.data(), &n32, &w32, kernel.data());
      sum += kernel[1];
    }
  });
  std::printf("scan of %lld genes of %lld markers, %lld samples, rows equal in all three ways "
              "(check %.3f):\n", static_cast<long long>(genes), static_cast<long long>(width),
              static_cast<long long>(n), sum);
  std::printf("  reads: BCF by offsets found at open %.4f s, BCF by a .csi query per gene %.4f s, "
              ".bed by one pread per gene %.4f s\n", t_offsets, t_index, t_bed);
  std::printf("  codes + Kernel_IBS for every gene %.4f s\n", t_kernels);
  std::printf("  whole scan, BCF / .bed: %.2f (through the index: %.2f)\n",
              (t_offsets + t_kernels) / (t_bed + t_kernels), (t_index + t_kernels) / (t_bed + t_kernels));
  close(fd);
  bcf_destroy(rec);
  hts_idx_destroy(idx);
  bcf_hdr_destroy(hdr);
  hts_close(fp);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "decode") == 0)
    return decode(argv[2], argc > 3 ? std::atoll(argv[3]) : 4096);
  if (argc >= 6 && std::strcmp(argv[1], "scan") == 0)
    return scan(argv[2], argv[3], std::atoll(argv[4]), std::atoll(argv[5]));
  std::fprintf(stderr, "usage: vcf_bench decode FILE [block] | scan FILE.bcf PREFIX genes width\n");
  return 2;
}
