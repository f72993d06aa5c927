// Outcome of a VCF source's work: a status kind and the message in final wording.
#ifndef TALVO_DATALAYER_SOURCES_VCF_VCF_STATUS_H
#define TALVO_DATALAYER_SOURCES_VCF_VCF_STATUS_H

#include <string>

namespace talvo::vcf {

enum class Kind { ok, not_found, io, format, value, index, memory, interrupted, changed };

struct Status {
  Kind kind = Kind::ok;
  std::string message;
  bool ok() const { return kind == Kind::ok; }
  static Status fail(Kind k, std::string m) { return {k, std::move(m)}; }
};

}  // namespace talvo::vcf

#endif
