/*
 * talvo: kernel (similarity) matrices between individuals from genotypes.
 *
 * Three plain C functions. Every argument is passed by address (so that R's
 * .C() and Python's ctypes can call them directly) and nothing is returned:
 * results land in the caller's arrays.
 *
 *   genotypes      N*M int32 codes, individual-major: code of individual i at
 *                  marker k is genotypes[i*M + k]. (In R this is an M x N
 *                  integer matrix: markers in rows, individuals in columns.)
 *   nIndividuals   N, read once.
 *   nMarkers       M, read once.
 *   kernel         N*N doubles, written in full when N >= 1, never read.
 *
 * The library validates nothing, allocates nothing, keeps no state and starts
 * no thread; any number of threads may call it at once as long as no two calls
 * share an output array. Results are defined bit for bit (IEEE-754 doubles,
 * round to nearest, fixed order of operations); see docs/numerics.md.
 */
#ifndef TALVO_H
#define TALVO_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(TALVO_BUILDING_LIBRARY)
#    define TALVO_API __declspec(dllexport)
#  else
#    define TALVO_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define TALVO_API __attribute__((visibility("default")))
#else
#  define TALVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Identity-by-state similarity: for each pair, the sum over markers of
 * 2 - |z_i - z_j|, halved and divided by M. Diagonal set to 1.0. */
TALVO_API void Kernel_IBS(const int32_t *genotypes,
                          const int32_t *nIndividuals,
                          const int32_t *nMarkers,
                          double *kernel);

/* Marker-weighted IBS similarity: 1 - sum(w_k |z_i - z_j|) / (2 sum w_k).
 * With *weightsGiven exactly 1 the M weights are the caller's and are only
 * read; with any other value they are derived as sqrt(2M) / sqrt(column sum)
 * and written into weights before use. Diagonal set to 1.0. */
TALVO_API void Kernel_IBS_Weight(const int32_t *genotypes,
                                 const int32_t *nIndividuals,
                                 const int32_t *nMarkers,
                                 const int32_t *weightsGiven,
                                 double *weights,
                                 double *kernel);

/* Two-way interaction kernel: 1 + sum_k d_k + sum_{l<k} d_l d_k with
 * d_k = z_i,k * z_j,k; the diagonal is computed like any other pair. */
TALVO_API void Kernel_2wayIX(const int32_t *genotypes,
                             const int32_t *nIndividuals,
                             const int32_t *nMarkers,
                             double *kernel);

#ifdef __cplusplus
}
#endif

#endif /* TALVO_H */
