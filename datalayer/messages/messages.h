/* Status messages and file names shared by the reader's parts. */
#ifndef TALVO_PLINK_MESSAGES_H
#define TALVO_PLINK_MESSAGES_H

#include <stddef.h>

/* Longest file name the reader builds from a prefix. */
#define TALVO_PLINK_PATH_SIZE 4096

#if defined(__GNUC__)
#define TALVO_PLINK_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define TALVO_PLINK_PRINTF(f, a)
#endif

/* Writes the formatted message (cut to fit) and returns status. */
int plink_fail(int status, char *message, size_t size, const char *format, ...)
    TALVO_PLINK_PRINTF(4, 5);

/* Fails for a file that could not be opened or read, with the system's
 * reason for errno_value: TALVO_PLINK_NOT_FOUND when it does not exist. */
int plink_fail_errno(int errno_value, const char *doing, const char *path,
                     char *message, size_t size);

/* path = prefix + extension; fails when it does not fit. */
int plink_file_name(const char *prefix, const char *extension, char *path,
                    char *message, size_t size);

#endif
