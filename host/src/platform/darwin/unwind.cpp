// The unwinder the bundle's C++ runtime calls (libc++abi's throw and its
// personality routine): LLVM's libunwind from the pinned toolchain, built
// for this host with the compact-unwind support it has on macOS, over an
// address space that finds a bundle's own __unwind_info (frame-based,
// frameless and DWARF modes) and __eh_frame through the layer's images.
// An exception walks only the bundle's frames and the unwinder's own entry
// frames: at any other frame of the host the walk ends, as the end of the
// stack, so an exception the bundle does not catch terminates the bundle's
// runtime instead of unwinding the host with a foreign unwinder.
#include "platform/darwin/unwind_names.h"

#include "platform/darwin/layer.h"

// LLVM's DWARF step clears memory tags of MTE-tagged frames with an ARMv8.5
// instruction, which binutils assembles only under an ARMv8.5 base; the
// compiler still generates ARMv8.0 code here, and the instruction runs only
// for such frames, which Darwin bundles do not have.
asm(".arch armv8.5-a");

#include "AddressSpace.hpp"
#include "UnwindCursor.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" _Unwind_Reason_Code kestrel_darwin_raise(_Unwind_Exception* exception);

namespace libunwind {

class _LIBUNWIND_HIDDEN BundleAddressSpace : public LocalAddressSpace {
public:
    bool findUnwindSections(pint_t pc, UnwindInfoSections& info);
    static BundleAddressSpace sThisAddressSpace;
};

}  // namespace libunwind

// LLVM's C API (unw_init_local and the rest), built over the bundle address
// space instead of the process's ELF one.
#define LocalAddressSpace BundleAddressSpace
#include "libunwind.cpp"
#undef LocalAddressSpace

namespace libunwind {

namespace {

// The host functions a walk starts in: the two entries that capture the
// registers, and the layer's entry for a throw.
bool IsUnwinderEntry(uintptr_t function) {
    return function == reinterpret_cast<uintptr_t>(&_Unwind_RaiseException) ||
           function == reinterpret_cast<uintptr_t>(&_Unwind_Resume) ||
           function == reinterpret_cast<uintptr_t>(&kestrel_darwin_raise);
}

}  // namespace

bool BundleAddressSpace::findUnwindSections(pint_t pc, UnwindInfoSections& info) {
    std::memset(&info, 0, sizeof info);
    khost::platform::darwin::Image image;
    if (khost::platform::darwin::FindImage(pc, image)) {
        info.dso_base = image.header;
        info.dwarf_section = image.eh_frame;
        info.dwarf_section_length = image.eh_frame_size;
        info.compact_unwind_section = image.unwind_info;
        info.compact_unwind_section_length = image.unwind_info_size;
        return true;
    }
    if (!LocalAddressSpace::findUnwindSections(pc, info) || info.dwarf_index_section == 0) return false;
    CFI_Parser<LocalAddressSpace>::FDE_Info fde;
    CFI_Parser<LocalAddressSpace>::CIE_Info cie;
    if (EHHeaderParser<LocalAddressSpace>::findFDE(*this, pc, info.dwarf_index_section,
                                                   static_cast<uint32_t>(info.dwarf_index_section_length), &fde,
                                                   &cie) &&
        IsUnwinderEntry(fde.pcStart))
        return true;
    std::memset(&info, 0, sizeof info);
    return false;
}

}  // namespace libunwind

namespace {

// A bundle's compact unwind entry can send a frame to DWARF that its
// __eh_frame does not describe (lld-14 writes every entry's function start
// wrong); LLVM's unwinder would then read address zero. Said and stopped.
void CheckFrame(unw_cursor_t* cursor) {
    unw_proc_info_t info;
    __unw_get_proc_info(cursor, &info);
    if ((info.format & UNWIND_ARM64_MODE_MASK) != UNWIND_ARM64_MODE_DWARF || info.unwind_info != 0) return;
    unw_word_t pc = 0;
    __unw_get_reg(cursor, UNW_REG_IP, &pc);
    khost::platform::darwin::Image image;
    const unw_word_t offset = khost::platform::darwin::FindImage(pc, image) ? pc - image.header : pc;
    std::fprintf(stderr,
                 "kestrel-host: the macOS module's unwind information sends its function at offset 0x%llx to DWARF, "
                 "and its __eh_frame describes no function there, so an exception cannot pass it (the file's "
                 "linker wrote the tables wrong)\n",
                 static_cast<unsigned long long>(offset));
    std::fflush(stderr);
    std::abort();
}

}  // namespace

extern "C" int kestrel_darwin_unw_step(unw_cursor_t* cursor) {
    CheckFrame(cursor);
    return __unw_step(cursor);
}

extern "C" int kestrel_darwin_unw_step_stage2(unw_cursor_t* cursor) {
    CheckFrame(cursor);
    return __unw_step_stage2(cursor);
}

// A throw from the bundle (its __Unwind_RaiseException). It answers only
// when no frame of the bundle caught the exception, and the bundle's
// runtime then terminates; this says why first.
extern "C" _Unwind_Reason_Code kestrel_darwin_raise(_Unwind_Exception* exception) {
    const _Unwind_Reason_Code reason = _Unwind_RaiseException(exception);
    if (reason == _URC_END_OF_STACK)
        std::fputs("kestrel-host: an exception thrown in the macOS module was not caught inside it; it cannot cross "
                   "into the host\n", stderr);
    return reason;
}

namespace khost::platform::darwin {

namespace {

const Symbol kSymbols[] = {
    {"__Unwind_RaiseException", Address(kestrel_darwin_raise)},
    {"__Unwind_Resume", Address(_Unwind_Resume)},
    {"__Unwind_DeleteException", Address(_Unwind_DeleteException)},
    {"__Unwind_GetIP", Address(_Unwind_GetIP)},
    {"__Unwind_SetIP", Address(_Unwind_SetIP)},
    {"__Unwind_SetGR", Address(_Unwind_SetGR)},
    {"__Unwind_GetLanguageSpecificData", Address(_Unwind_GetLanguageSpecificData)},
    {"__Unwind_GetRegionStart", Address(_Unwind_GetRegionStart)},
};

}  // namespace

std::span<const Symbol> UnwindSymbols() { return kSymbols; }

}  // namespace khost::platform::darwin
