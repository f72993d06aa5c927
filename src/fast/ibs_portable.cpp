// The IBS fast path in plain C++: any compiler, any CPU.
#include "ibs_fast.h"

#define TALVO_ISA portable
#define TALVO_ISA_AVX2 0
#define TALVO_TARGET
#include "ibs_body.h"
