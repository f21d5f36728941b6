/* Included by Darwin's <mach/machine.h>; the Mach-O formats use nothing of
 * Darwin's kernel booleans. */
#pragma once
