/* Included by Darwin's <mach-o/loader.h> for its byte-swapping helpers; an
 * arm64 file is little-endian like the host, so none are needed. */
#pragma once
