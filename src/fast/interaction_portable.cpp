// The two-way interaction fast path in plain C++: any compiler, any CPU.
#include "interaction_fast.h"

#define TALVO_ISA portable
#define TALVO_ISA_AVX2 0
#define TALVO_TARGET
#include "interaction_body.h"
