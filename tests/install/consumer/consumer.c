/* A program outside the project that uses the installed talvo: computes the
 * IBS kernel of three individuals and checks one value to the last bit. */
#include <stdio.h>
#include <string.h>
#include <talvo.h>

int main(void) {
    const int32_t g[] = {0, 1, 2,   /* individual 0 at markers 0..2 */
                         0, 2, 2,   /* individual 1 */
                         2, 1, 0};  /* individual 2 */
    const int32_t n = 3, m = 3;
    double k[9];
    Kernel_IBS(g, &n, &m, k);
    const double want = 2.5 / 3.0;
    if (memcmp(&k[1], &want, sizeof want) != 0 || k[1] != k[3] || k[0] != 1.0) {
        fprintf(stderr, "consumer: wrong kernel value %.17g\n", k[1]);
        return 1;
    }
    printf("consumer: K[0][1] = %.17g\n", k[1]);
    return 0;
}
