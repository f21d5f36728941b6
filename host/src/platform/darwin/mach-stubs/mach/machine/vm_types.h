/* Darwin's <mach-o/loader.h>, read by the host's Linux build, reaches the
 * machine's integer types through this header; Darwin's own is for its
 * kernel. These two are all the Mach-O formats use. */
#pragma once
typedef int integer_t;
typedef unsigned int natural_t;
