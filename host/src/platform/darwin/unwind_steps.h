/* Included, after unwind_names.h, only into LLVM's UnwindLevel1.c: its two
 * steps from one frame to the next go through the layer's check of the
 * frame (unwind.cpp), which turns unwind information that leads nowhere into
 * a clear error instead of a read of address zero. */
#pragma once

#define __unw_step kestrel_darwin_unw_step
#define __unw_step_stage2 kestrel_darwin_unw_step_stage2
