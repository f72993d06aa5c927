/* Status messages: formatted into the caller's buffer, and the system's
 * reason for a failed open or read taken thread-safely. */
#define _POSIX_C_SOURCE 200809L
#include "messages.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "talvo_plink.h"

/* Hands status back so that a caller can fail in one return statement. A null or zero-sized buffer
   loses only the text; a longer message is cut to fit and still terminated. */
int plink_fail(int status, char *message, size_t size, const char *format, ...) {
    if (message != NULL && size > 0) {
        va_list args;
        va_start(args, format);
        vsnprintf(message, size, format, args);
        va_end(args);
    }
    return status;
}

/* strerror is not thread-safe; glibc's strerror_r comes in two flavours. */
static const char *reason(int errno_value, char *buf, size_t size) {
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    /* The GNU variant returns the text, which need not lie in buf. */
    return strerror_r(errno_value, buf, size);
#else
    /* The POSIX variant returns nonzero on failure, and the number then stands in for the reason. */
    if (strerror_r(errno_value, buf, size) != 0)
        snprintf(buf, size, "error %d", errno_value);
    return buf;
#endif
}

int plink_fail_errno(int errno_value, const char *doing, const char *path,
                     char *message, size_t size) {
    /* Lives here because reason may return a pointer into it, which must last until the message is
       formatted. */
    char buf[256];
    int status = errno_value == ENOENT ? TALVO_PLINK_NOT_FOUND : TALVO_PLINK_IO_ERROR;
    return plink_fail(status, message, size, "cannot %s %s: %s", doing, path,
                      reason(errno_value, buf, sizeof buf));
}

int plink_file_name(const char *prefix, const char *extension, char *path,
                    char *message, size_t size) {
    if (prefix == NULL)
        return plink_fail(TALVO_PLINK_BAD_ARGUMENT, message, size, "no fileset prefix given");
    size_t length = strlen(prefix), extra = strlen(extension);
    /* The 1 is for the terminator: a prefix of 6 characters with ".bed" needs 11 bytes. path must
       have room for TALVO_PLINK_PATH_SIZE. */
    if (length + extra + 1 > TALVO_PLINK_PATH_SIZE)
        return plink_fail(TALVO_PLINK_BAD_ARGUMENT, message, size,
                          "fileset prefix of %zu characters is too long (at most %d)",
                          length, TALVO_PLINK_PATH_SIZE - 1 - (int)extra);
    memcpy(path, prefix, length);
    /* Copying extra + 1 bytes brings the terminator along. */
    memcpy(path + length, extension, extra + 1);
    return TALVO_PLINK_OK;
}
