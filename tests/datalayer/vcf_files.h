// Test files in VCF, bgzipped VCF, BCF and plain-gzip form, made from VCF text.
#ifndef TALVO_TESTS_DATALAYER_VCF_FILES_H
#define TALVO_TESTS_DATALAYER_VCF_FILES_H

#include <htslib/bgzf.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace vcf_files {

// A fixture that cannot be made ends the test program, saying which.
[[noreturn]] inline void cannot(const std::string& what) {
  std::fprintf(stderr, "cannot make the test file: %s\n", what.c_str());
  std::abort();
}

enum class Form { vcf, vcf_bgzip, vcf_gzip, bcf, bcf_uncompressed };
constexpr Form kAllForms[] = {Form::vcf, Form::vcf_bgzip, Form::vcf_gzip, Form::bcf,
                              Form::bcf_uncompressed};

inline const char* form_name(Form f) {
  switch (f) {
    case Form::vcf: return "vcf";
    case Form::vcf_bgzip: return "vcf_bgzip";
    case Form::vcf_gzip: return "vcf_gzip";
    case Form::bcf: return "bcf";
    default: return "bcf_uncompressed";
  }
}

inline std::string temp_dir() {
  char tmpl[] = "/tmp/talvo-vcf-XXXXXX";
  if (!mkdtemp(tmpl)) cannot("mkdtemp");
  return tmpl;
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Writes text as path in the given form, path's extension chosen by the
// caller; index: 'c' for .csi, 't' for .tbi (bgzipped VCF only), 0 for none.
inline void write_vcf(const std::string& path, const std::string& text, Form form, char index = 0) {
  if (form == Form::vcf) {
    write_text(path, text);
  } else if (form == Form::vcf_bgzip) {
    BGZF* out = bgzf_open(path.c_str(), "w");
    if (!out || bgzf_write(out, text.data(), text.size()) < 0 || bgzf_close(out) < 0)
      cannot("bgzip " + path);
  } else if (form == Form::vcf_gzip) {
    write_text(path + ".txt", text);
    std::string cmd = "gzip -c '" + path + ".txt' > '" + path + "'";
    if (std::system(cmd.c_str()) != 0) cannot(cmd);
    unlink((path + ".txt").c_str());
  } else {
    std::string plain = path + ".txt.vcf";
    write_text(plain, text);
    htsFile* in = hts_open(plain.c_str(), "r");
    bcf_hdr_t* hdr = in ? bcf_hdr_read(in) : nullptr;
    htsFile* out = hts_open(path.c_str(), form == Form::bcf ? "wb" : "wbu");
    if (!hdr || !out || bcf_hdr_write(out, hdr) < 0) cannot("bcf " + path);
    bcf1_t* rec = bcf_init();
    while (bcf_read(in, hdr, rec) == 0)
      if (bcf_write(out, hdr, rec) < 0) cannot("bcf write " + path);
    bcf_destroy(rec);
    bcf_hdr_destroy(hdr);
    hts_close(in);
    hts_close(out);
    unlink(plain.c_str());
  }
  if (index == 'c' && bcf_index_build3(path.c_str(), nullptr, 14, 1) != 0)
    cannot("csi " + path);
  if (index == 't' && tbx_index_build(path.c_str(), 0, &tbx_conf_vcf) != 0)
    cannot("tbi " + path);
}

inline std::string extension(Form f) {
  switch (f) {
    case Form::vcf: return ".vcf";
    case Form::vcf_bgzip: case Form::vcf_gzip: return ".vcf.gz";
    default: return ".bcf";
  }
}

// A header with the given samples, GT defined.
inline std::string header(const std::string& samples_tab_separated) {
  return "##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=2>\n"
         "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
         "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" +
         samples_tab_separated + "\n";
}

}  // namespace vcf_files

#endif
