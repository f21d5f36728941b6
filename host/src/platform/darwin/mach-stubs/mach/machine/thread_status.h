/* Included by Darwin's <mach-o/loader.h> for the thread states of
 * LC_THREAD, which a bundle does not carry and the loader refuses. */
#pragma once
