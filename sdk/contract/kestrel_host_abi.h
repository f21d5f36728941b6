/*
 * kestrel_host_abi.h: the binary contract between the host application and a
 * plug-in module. Plain C, fixed-width types only; the host side and the
 * plug-in side share these headers and nothing else. One header per concept,
 * each compiling on its own; this one gathers them. The rules and the state
 * tags that every function carries are written once, in kh_base.h.
 */
#ifndef KESTREL_HOST_ABI_H
#define KESTREL_HOST_ABI_H

#include "kh_base.h"
#include "kh_memory.h"
#include "kh_command.h"
#include "kh_module.h"
#include "kh_dialog.h"
#include "kh_general.h"
#include "kh_container.h"
#include "kh_scene.h"
#include "kh_entry.h"

#endif /* KESTREL_HOST_ABI_H */
