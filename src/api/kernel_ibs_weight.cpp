// Exported entry point of the weighted IBS kernel: reads the counts and the
// flag once, settles the weights (the caller's, or derived into the caller's
// vector) and their total, then hands the pairs to the dispatcher.
#include "talvo.h"

#include "../dispatch/dispatch.h"
#include "../fast/weighted_ibs/derived_weights.h"

extern "C" void Kernel_IBS_Weight(const int32_t* genotypes, const int32_t* nIndividuals,
                                  const int32_t* nMarkers, const int32_t* weightsGiven,
                                  double* weights, double* kernel) {
    const int32_t n = *nIndividuals;
    const int32_t m = *nMarkers;
    const int32_t flag = *weightsGiven;
    const double total = talvo::settle_weights_blocked(genotypes, n, m, flag, weights);
    const talvo::WeightedCall call{{genotypes, n, m, kernel}, weights, total};
    talvo::run_weighted_ibs(call);
}
