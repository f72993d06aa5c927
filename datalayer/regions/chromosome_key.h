// Chromosome names compared as PLINK reads them, so that "chr22" in a UCSC
// BED file finds the markers of "22" in a .bim file: surrounding white space
// and a "chr" prefix in any case go, the rest is upper-cased (ASCII letters),
// leading zeros go from an all-digit name ("01" -> "1", "00" -> "0"; "01p"
// stays "01P": a contig name is no number), then X, Y, XY, M, MT are 23, 24,
// 25, 26, 26.
#pragma once
#include <string>
#include <string_view>

namespace talvo {
namespace data {

std::string chromosome_key(std::string_view label);

}  // namespace data
}  // namespace talvo
