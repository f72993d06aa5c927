// What the C API's opaque handles hold.
#pragma once
#include <memory>

#include "regions/regions.h"
#include "sources/source.h"

struct talvo_source {
    std::unique_ptr<talvo::data::Source> source;
};

struct talvo_regions {
    talvo::data::Regions regions;
};

namespace talvo {
namespace data {

// The source behind a handle; VALUE when there is none.
const Source &source_of(const talvo_source *handle);

}  // namespace data
}  // namespace talvo
