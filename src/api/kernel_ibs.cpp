// Exported entry point of the IBS kernel: reads the counts once, then hands
// the call to the dispatcher.
#include "talvo.h"

#include "../dispatch/dispatch.h"

extern "C" void Kernel_IBS(const int32_t* genotypes, const int32_t* nIndividuals,
                           const int32_t* nMarkers, double* kernel) {
    const talvo::KernelCall call{genotypes, *nIndividuals, *nMarkers, kernel};
    talvo::run_ibs(call);
}
