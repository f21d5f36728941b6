/* The names LLVM's unwinder is built under in this host. Its entry points
 * would otherwise take the Itanium names that the host's own C++ runtime
 * unwinds with (libgcc's), so they are renamed wherever its sources and the
 * layer meet them; a bundle reaches them through the layer's table under
 * Darwin's names. Included before anything else in those translation
 * units. */
#pragma once

#define _Unwind_RaiseException kestrel_darwin_Unwind_RaiseException
#define _Unwind_Resume kestrel_darwin_Unwind_Resume
#define _Unwind_ForcedUnwind kestrel_darwin_Unwind_ForcedUnwind
#define _Unwind_GetLanguageSpecificData kestrel_darwin_Unwind_GetLanguageSpecificData
#define _Unwind_GetRegionStart kestrel_darwin_Unwind_GetRegionStart
#define _Unwind_DeleteException kestrel_darwin_Unwind_DeleteException
#define _Unwind_GetGR kestrel_darwin_Unwind_GetGR
#define _Unwind_SetGR kestrel_darwin_Unwind_SetGR
#define _Unwind_GetIP kestrel_darwin_Unwind_GetIP
#define _Unwind_SetIP kestrel_darwin_Unwind_SetIP
