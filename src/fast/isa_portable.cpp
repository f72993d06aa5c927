// The fast paths in plain C++: any compiler, any CPU.
#include "fast_paths.h"

#define TALVO_ISA portable
#define TALVO_TARGET
#include "simd/lanes_portable.h"
#include "ibs/body.h"
#include "interaction/body.h"
#include "weighted_ibs/body.h"
