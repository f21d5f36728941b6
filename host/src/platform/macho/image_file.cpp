// Reading a Mach-O file's header and load commands, with Darwin's own
// definitions of the format (<mach-o/loader.h> from the pinned Zig package).
#include "platform/macho/image_file.h"

#include "platform/macho/magic.h"

#include <mach-o/loader.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace khost::platform::macho {

// Turns the raw bytes of a plug-in file into a filled ImageFile, or into one sentence saying why
// the loader refuses it. ReadImageFile runs four Reader steps, Header, Commands, Platform and
// Layout, and stops at the first that fails. The order matters: each later step reads structures
// whose bounds an earlier one has checked. The steps share the ImageFile being filled, the error
// text and one copy of the Mach-O header. Once they pass, the lookups on ImageFile answer
// questions about vm addresses and section names from the collected segments and sections, which
// the loader uses to find unwind tables and to vet initialisers.
static_assert(kMagic64 == MH_MAGIC_64 && kMagic64Swapped == MH_CIGAM_64 && kMagic32 == MH_MAGIC &&
              kMagic32Swapped == MH_CIGAM);

namespace {

// Pages of arm64 macOS: segments start on them in the file and in memory.
constexpr uint64_t kSegmentAlignment = 0x4000;
// More than any plug-in needs; the loader reserves the whole span at once.
constexpr uint64_t kLargestImage = uint64_t{1} << 30;

std::string Hex(uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// A NUL-padded fixed-size name (segment and section names).
std::string FixedName(const char* text, std::size_t size) {
    // A name that fills its field has no NUL after it: "__objc_classlist" takes all 16 bytes. The
    // length is therefore capped at the field's size instead of being left to a terminator.
    return std::string(text, strnlen(text, size));
}

// Copies a T out of the file at any offset, aligned or not, which is why it uses memcpy and not a
// cast pointer. When fewer than sizeof(T) bytes are left it returns false and leaves out as it
// was.
template <typename T>
bool ReadAt(const std::string& bytes, uint64_t offset, T& out) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, bytes.data() + offset, sizeof(T));
    return true;
}

// Compares size with the room left after offset, because offset + size could wrap: an offset of
// 2^64 - 8 with a size of 16 adds up to 8 and would pass a plain sum test. An empty range that
// starts exactly at limit fits.
bool FitsIn(uint64_t offset, uint64_t size, uint64_t limit) { return offset <= limit && size <= limit - offset; }

// Null means the type has no name here, and Header then prints its number. arm64 is not listed
// because Header asks only after finding another type.
const char* CpuName(cpu_type_t type) {
    switch (type) {
        case CPU_TYPE_X86_64: return "x86-64";
        case CPU_TYPE_X86: return "32-bit x86";
        case CPU_TYPE_ARM: return "32-bit arm";
        case CPU_TYPE_ARM64_32: return "arm64_32 (watchOS)";
        case CPU_TYPE_POWERPC: return "PowerPC";
        case CPU_TYPE_POWERPC64: return "64-bit PowerPC";
        default: return nullptr;
    }
}

// Bundles and dylibs are absent because Header accepts them and asks for a name only when
// refusing.
const char* FileTypeName(uint32_t type) {
    switch (type) {
        case MH_OBJECT: return "an object file";
        case MH_EXECUTE: return "an executable";
        case MH_FVMLIB: return "a fixed VM library";
        case MH_CORE: return "a core file";
        case MH_PRELOAD: return "a preloaded executable";
        case MH_DYLINKER: return "a dynamic linker";
        case MH_DYLIB_STUB: return "a dylib stub";
        case MH_DSYM: return "a debug-symbols companion (dSYM)";
        case MH_KEXT_BUNDLE: return "a kernel extension";
        case MH_FILESET: return "a file set";
        default: return nullptr;
    }
}

// The platforms of LC_BUILD_VERSION, as a refusal names them.
const char* PlatformName(uint32_t platform) {
    switch (platform) {
        case PLATFORM_MACOS: return "macOS";
        case PLATFORM_IOS: return "iOS";
        case PLATFORM_TVOS: return "tvOS";
        case PLATFORM_WATCHOS: return "watchOS";
        case PLATFORM_BRIDGEOS: return "bridgeOS";
        case PLATFORM_MACCATALYST: return "Mac Catalyst";
        case PLATFORM_IOSSIMULATOR: return "the iOS simulator";
        case PLATFORM_TVOSSIMULATOR: return "the tvOS simulator";
        case PLATFORM_WATCHOSSIMULATOR: return "the watchOS simulator";
        case PLATFORM_DRIVERKIT: return "DriverKit";
        default: return nullptr;
    }
}

// The platform a load command names (LC_BUILD_VERSION, or an older
// LC_VERSION_MIN_*), or 0 when it names none.
uint32_t PlatformOf(uint32_t cmd) {
    // LC_BUILD_VERSION gives 0 here too: its platform is a field in the command's body, not
    // implied by the command number, so Reader::Platform reads it there.
    switch (cmd) {
        case LC_VERSION_MIN_MACOSX: return PLATFORM_MACOS;
        case LC_VERSION_MIN_IPHONEOS: return PLATFORM_IOS;
        case LC_VERSION_MIN_TVOS: return PLATFORM_TVOS;
        case LC_VERSION_MIN_WATCHOS: return PLATFORM_WATCHOS;
        default: return 0;
    }
}

// Load commands that tell the loader nothing it must act on.
bool Informational(uint32_t cmd) {
    // Being listed matters for a command that carries the LC_REQ_DYLD bit, as LC_RPATH does:
    // Commands would otherwise refuse it as one the loader does not know. Commands without that
    // bit are skipped either way.
    switch (cmd) {
        case LC_SYMTAB: case LC_DYSYMTAB: case LC_UUID: case LC_BUILD_VERSION: case LC_VERSION_MIN_MACOSX:
        case LC_SOURCE_VERSION: case LC_FUNCTION_STARTS: case LC_DATA_IN_CODE: case LC_SEGMENT_SPLIT_INFO:
        case LC_LINKER_OPTION: case LC_LINKER_OPTIMIZATION_HINT: case LC_NOTE: case LC_DYLIB_CODE_SIGN_DRS:
        case LC_ID_DYLIB: case LC_RPATH: case LC_DYLD_ENVIRONMENT:
            return true;
        default:
            return false;
    }
}

// Load commands of things the loader does not model, and why that matters.
const char* Unmodelled(uint32_t cmd) {
    // Commands asks this before it looks at LC_REQ_DYLD. Several of these, LC_SEGMENT and
    // LC_UNIXTHREAD among them, lack that bit and would be skipped in silence if they were not
    // named here.
    switch (cmd) {
        case LC_SEGMENT: return "a 32-bit segment";
        case LC_THREAD: case LC_UNIXTHREAD: case LC_MAIN: return "an entry point, as a program has";
        case LC_LOAD_DYLINKER: return "a dynamic linker of its own";
        case LC_ROUTINES_64: return "an initialisation routine (LC_ROUTINES_64)";
        case LC_REEXPORT_DYLIB: return "libraries it re-exports";
        case LC_FILESET_ENTRY: return "file set entries";
        default: return nullptr;
    }
}

// Section types whose meaning the loader would have to supply and does not.
const char* UnmodelledSection(uint32_t type) {
    // Initialiser sections (S_MOD_INIT_FUNC_POINTERS and S_INIT_FUNC_OFFSETS) are not listed,
    // since BundleLibrary::Initialise runs them. A type added to the loader's abilities has to
    // leave this table, or Segment64 keeps refusing the file.
    switch (type) {
        case S_MOD_TERM_FUNC_POINTERS: return "terminator functions (__mod_term_func)";
        case S_INTERPOSING: return "interposed functions";
        case S_LAZY_DYLIB_SYMBOL_POINTERS: return "lazily loaded libraries";
        case S_THREAD_LOCAL_REGULAR: case S_THREAD_LOCAL_ZEROFILL: case S_THREAD_LOCAL_VARIABLES:
        case S_THREAD_LOCAL_VARIABLE_POINTERS: case S_THREAD_LOCAL_INIT_FUNCTION_POINTERS:
            return "thread-local variables";
        default: return nullptr;
    }
}

// Holds references to the caller's image and error text, so both must outlive it. The methods are
// meant to run once each, in the order declared.
class Reader {
public:
    Reader(ImageFile& image, std::string& error) : image_(image), error_(error) {}

    bool Header();
    bool Commands();
    bool Platform();
    bool Layout();

private:
    // Returns false so that a check can set the message and leave its method in a single return
    // statement.
    bool Fail(std::string text) {
        error_ = std::move(text);
        return false;
    }
    bool Segment64(uint64_t at, uint32_t cmdsize);
    bool Dylib(uint64_t at, uint32_t cmd, uint32_t cmdsize);
    bool Range(uint32_t offset, uint32_t size, const char* what, FileRange& out);

    ImageFile& image_;
    std::string& error_;
    mach_header_64 header_{};
};

// Settles what kind of file this is before anything else is read. The magic tests come before the
// full header is copied, so a short or foreign file is refused for what it is and not for ending
// early.
bool Reader::Header() {
    const uint32_t magic = FirstWord(image_.bytes);
    if (image_.bytes.size() < 4 || !LooksLikeMachO(image_.bytes)) return Fail("not a Mach-O file");
    if (magic == kFatMagic || magic == kFatMagic64)
        return Fail("a universal (fat) Mach-O file; the loader takes the thin arm64 file that `lipo -thin arm64` "
                    "makes of it");
    if (magic == kMagic32 || magic == kMagic32Swapped) return Fail("a 32-bit Mach-O file, not a 64-bit arm64 one");
    if (magic == kMagic64Swapped) return Fail("a big-endian Mach-O file, not an arm64 one");
    if (!ReadAt(image_.bytes, 0, header_)) return Fail("the file ends inside its Mach-O header");
    // Compared before the subtype, whose numbers mean different things for different CPU types.
    // The cast to 32 bits in the message keeps a negative cputype from being widened to sixteen
    // hex digits.
    if (header_.cputype != CPU_TYPE_ARM64) {
        const char* name = CpuName(header_.cputype);
        return Fail(std::string("built for ") + (name ? name : "CPU type " + Hex(static_cast<uint32_t>(header_.cputype))) +
                    ", not arm64");
    }
    // The top byte of cpusubtype holds capability bits, not the subtype, and is masked off first.
    // For example 0x80000002 becomes 2, which is CPU_SUBTYPE_ARM64E.
    const uint32_t subtype = static_cast<uint32_t>(header_.cpusubtype) & ~static_cast<uint32_t>(CPU_SUBTYPE_MASK);
    if (subtype == CPU_SUBTYPE_ARM64E)
        return Fail("built for arm64e, whose pointer authentication the loader does not model");
    if (subtype != CPU_SUBTYPE_ARM64_ALL) return Fail("built for arm64 subtype " + std::to_string(subtype) + ", not plain arm64");
    if (header_.filetype != MH_BUNDLE && header_.filetype != MH_DYLIB) {
        const char* name = FileTypeName(header_.filetype);
        return Fail(std::string(name ? name : "Mach-O file type " + std::to_string(header_.filetype)) +
                    ", not a bundle or dynamic library");
    }
    image_.filetype = header_.filetype;
    // Commands takes the end of the load commands from sizeofcmds and Platform walks the same
    // bytes again; this check keeps both walks inside the file.
    if (!FitsIn(sizeof header_, header_.sizeofcmds, image_.bytes.size()))
        return Fail("its load commands run past the end of the file");
    return true;
}

// Records where one of the linker's tables lies, checking only its place in the file and not its
// contents. An offset and size of 0 pass and leave the range empty, which is how an absent table
// looks. The sum in the message is done in 64 bits, so 0xFFFFFFF0 plus 0x20 does not wrap to 0x10.
bool Reader::Range(uint32_t offset, uint32_t size, const char* what, FileRange& out) {
    if (!FitsIn(offset, size, image_.bytes.size()))
        return Fail(std::string("its ") + what + " (bytes " + std::to_string(offset) + " to " +
                    std::to_string(uint64_t{offset} + size) + ") runs past the end of the file");
    out = {offset, size};
    return true;
}

// Expects cmdsize to be at least sizeof(segment_command_64) and the command to lie inside the
// file, both checked by Commands. That is why the results of ReadAt are not tested here and why
// the subtraction below cannot wrap.
bool Reader::Segment64(uint64_t at, uint32_t cmdsize) {
    segment_command_64 seg{};
    ReadAt(image_.bytes, at, seg);
    const std::string name = FixedName(seg.segname, sizeof seg.segname);
    // Dividing the space left avoids multiplying a count taken from the file. A command of 232
    // bytes has 160 after its 72-byte head, room for two 80-byte section entries, so nsects of 3
    // is refused.
    if (seg.nsects > (cmdsize - sizeof seg) / sizeof(section_64))
        return Fail("segment " + name + " lists more sections than its load command holds");
    if (!FitsIn(seg.fileoff, seg.filesize, image_.bytes.size()))
        return Fail("segment " + name + " runs past the end of the file");
    // BundleLibrary::Map copies filesize bytes to the segment's address, so a larger filesize
    // would write past its memory. A smaller one is normal: the rest stays zero, as in fresh
    // anonymous memory.
    if (seg.filesize > seg.vmsize) return Fail("segment " + name + " holds more of the file than its memory size");
    // Keeps the address and its end below 2^48, so later sums such as vmaddr + vmsize in Layout
    // cannot wrap.
    if (!FitsIn(seg.vmaddr, seg.vmsize, UINT64_MAX >> 16))
        return Fail("segment " + name + " lies outside the address range of a 64-bit process");
    // The loader sets each segment's protection with mprotect, which works on whole pages and
    // needs an aligned start. With aligned starts and no overlap, no two segments share a page.
    if (seg.vmaddr % kSegmentAlignment != 0 || seg.fileoff % kSegmentAlignment != 0)
        return Fail("segment " + name + " does not start on a 16 KiB page, as arm64 macOS requires");
    // BundleLibrary::Protect carries these bits over to the mapped pages, so a segment with both
    // would stay writable while its code runs.
    if ((seg.initprot & VM_PROT_WRITE) && (seg.initprot & VM_PROT_EXECUTE))
        return Fail("segment " + name + " is both writable and executable");
    // The linker's tables and the signature are data, and the signature's
    // own bytes are the one part of the file no page hash covers.
    if (name == SEG_LINKEDIT && (seg.initprot & VM_PROT_EXECUTE))
        return Fail("segment " + name + ", which holds the linker's tables and the code signature, is executable");
    // Every segment keeps its place: the linker's tables address them by index.
    image_.segments.push_back({name, seg.vmaddr, seg.vmsize, seg.fileoff, seg.filesize, seg.initprot, seg.flags});
    for (uint32_t i = 0; i < seg.nsects; ++i) {
        section_64 sect{};
        ReadAt(image_.bytes, at + sizeof seg + i * sizeof sect, sect);
        // The segment name comes from the enclosing command, not from the section's own copy of
        // it, so FindSection matches on where the section really is. The flags split into a low
        // byte and the rest: 0x80000400 gives type 0 and attributes 0x80000400, the two
        // instruction bits that EntersCode looks for.
        Section s{name, FixedName(sect.sectname, sizeof sect.sectname), sect.addr, sect.size, sect.flags & SECTION_TYPE,
                  sect.flags & SECTION_ATTRIBUTES};
        // The first comparison must come first: without it, an address below the segment would
        // wrap in the subtraction.
        if (sect.addr < seg.vmaddr || !FitsIn(sect.addr - seg.vmaddr, sect.size, seg.vmsize))
            return Fail("section " + name + "," + s.name + " lies outside its segment");
        if (const char* what = UnmodelledSection(s.type))
            return Fail(std::string("it has ") + what + " in section " + name + "," + s.name +
                        ", which the loader does not model");
        image_.sections.push_back(std::move(s));
    }
    return true;
}

// Appends one library. Binds name a library by its position in this list, counted from 1, so each
// command that reaches here must add exactly one entry, in file order; skipping one would shift
// every later ordinal.
bool Reader::Dylib(uint64_t at, uint32_t cmd, uint32_t cmdsize) {
    dylib_command dc{};
    if (cmdsize < sizeof dc) return Fail("a library's load command is too short");
    ReadAt(image_.bytes, at, dc);
    const uint32_t name_at = dc.dylib.name.offset;
    // The name has to start after the fixed fields and before the command's end. With a cmdsize of
    // 56 and a name at 24, at most 32 bytes are read, whether or not a NUL ends them.
    if (name_at < sizeof dc || name_at >= cmdsize) return Fail("a library's name lies outside its load command");
    const char* name = image_.bytes.data() + at + name_at;
    image_.dylibs.push_back({std::string(name, strnlen(name, cmdsize - name_at)), cmd == LC_LOAD_WEAK_DYLIB});
    return true;
}

// Walks the commands once, filling the segments, sections, libraries and table ranges. At the top
// of each pass, at is no greater than end, which keeps end - at from wrapping.
bool Reader::Commands() {
    uint64_t at = sizeof header_;
    const uint64_t end = at + header_.sizeofcmds;
    bool signed_file = false;
    for (uint32_t i = 0; i < header_.ncmds; ++i) {
        load_command lc{};
        if (end - at < sizeof lc || !ReadAt(image_.bytes, at, lc))
            return Fail("its load commands run past the space the header gives them");
        // A minimum of 8 bytes makes each pass advance, so a huge ncmds runs out of space and is
        // refused instead of looping for long. The last test keeps the next command's start at or
        // before end.
        if (lc.cmdsize < sizeof lc || lc.cmdsize % 8 != 0 || lc.cmdsize > end - at)
            return Fail("load command " + std::to_string(i) + " has a bad size (" + std::to_string(lc.cmdsize) + ")");
        switch (lc.cmd) {
            case LC_SEGMENT_64:
                if (lc.cmdsize < sizeof(segment_command_64)) return Fail("a segment's load command is too short");
                if (!Segment64(at, lc.cmdsize)) return false;
                break;
            // All four kinds take an ordinal, so all go into the same list, though only
            // LC_LOAD_WEAK_DYLIB marks its entry as weak.
            case LC_LOAD_DYLIB: case LC_LOAD_WEAK_DYLIB: case LC_LOAD_UPWARD_DYLIB: case LC_LAZY_LOAD_DYLIB:
                if (!Dylib(at, lc.cmd, lc.cmdsize)) return false;
                break;
            case LC_DYLD_INFO: case LC_DYLD_INFO_ONLY: {
                dyld_info_command info{};
                if (lc.cmdsize < sizeof info) return Fail("the dyld information command is too short");
                ReadAt(image_.bytes, at, info);
                // The ranges are checked in turn and the first bad one ends the chain, leaving its
                // message in error.
                if (!Range(info.rebase_off, info.rebase_size, "rebase information", image_.rebase) ||
                    !Range(info.bind_off, info.bind_size, "binding information", image_.bind) ||
                    !Range(info.weak_bind_off, info.weak_bind_size, "weak binding information", image_.weak_bind) ||
                    !Range(info.lazy_bind_off, info.lazy_bind_size, "lazy binding information", image_.lazy_bind) ||
                    !Range(info.export_off, info.export_size, "export information", image_.exports))
                    return false;
                break;
            }
            case LC_DYLD_EXPORTS_TRIE: case LC_DYLD_CHAINED_FIXUPS: case LC_CODE_SIGNATURE: {
                linkedit_data_command data{};
                if (lc.cmdsize < sizeof data) return Fail("a link-edit data command is too short");
                ReadAt(image_.bytes, at, data);
                if (lc.cmd == LC_CODE_SIGNATURE) {
                    if (!Range(data.dataoff, data.datasize, "code signature", image_.signature)) return false;
                    signed_file = true;
                } else if (lc.cmd == LC_DYLD_CHAINED_FIXUPS) {
                    if (!Range(data.dataoff, data.datasize, "chained fix-ups", image_.chained_fixups)) return false;
                } else if (!Range(data.dataoff, data.datasize, "export information", image_.exports)) {
                    // Exports fill the same field whether they come from this command or from the
                    // dyld information command above.
                    return false;
                }
                break;
            }
            case LC_ENCRYPTION_INFO_64: {
                encryption_info_command_64 enc{};
                if (lc.cmdsize < sizeof enc) return Fail("the encryption information command is too short");
                ReadAt(image_.bytes, at, enc);
                // The command may be present with a cryptid of 0, which means the code is stored
                // in the clear; such a file is accepted.
                if (enc.cryptid != 0) return Fail("its code is encrypted");
                break;
            }
            default:
                if (const char* what = Unmodelled(lc.cmd))
                    return Fail(std::string("it has ") + what + ", which the loader does not model");
                // LC_REQ_DYLD marks a command that a loader must understand to load the file
                // properly. An unknown 0x99 is passed over, while 0x80000099 is refused.
                if (!Informational(lc.cmd) && (lc.cmd & LC_REQ_DYLD))
                    return Fail("it needs load command " + Hex(lc.cmd) + ", which the loader does not know");
                break;  // an optional command dyld would skip too
        }
        at += lc.cmdsize;
    }
    if (!signed_file) return Fail("it carries no code signature, without which arm64 macOS runs no code");
    return true;
}

// The platform the file is built for must be macOS, as dyld requires of
// anything a macOS process loads: one of the platforms its load commands
// name (a "zippered" library names macOS and Mac Catalyst). A file that
// names none is taken for macOS, as dyld takes one on arm64. The commands'
// bounds were checked by Commands.
bool Reader::Platform() {
    uint64_t at = sizeof header_;
    // One mention of macOS is enough, wherever it comes among the commands. other keeps the first
    // different platform, only to name it in the refusal: Mac Catalyst followed by macOS passes,
    // iOS followed by tvOS is refused as iOS.
    bool macos = false;
    uint32_t other = 0;
    for (uint32_t i = 0; i < header_.ncmds; ++i) {
        load_command lc{};
        ReadAt(image_.bytes, at, lc);
        uint32_t platform = PlatformOf(lc.cmd);
        if (lc.cmd == LC_BUILD_VERSION) {
            build_version_command build{};
            if (lc.cmdsize < sizeof build) return Fail("its build version command is too short");
            ReadAt(image_.bytes, at, build);
            platform = build.platform;
        }
        if (platform == PLATFORM_MACOS) macos = true;
        else if (platform != 0 && other == 0) other = platform;
        at += lc.cmdsize;
    }
    if (macos || other == 0) return true;
    const char* name = PlatformName(other);
    return Fail(std::string("built for ") + (name ? name : "platform " + std::to_string(other)) + ", not macOS");
}

// Checks how the segments lie against each other and derives the span that the loader reserves. It
// sorts pointers and leaves image_.segments alone, because the linker's tables refer to segments
// by their index in the file. Segments of no memory size are left out, as BundleLibrary::Map skips
// them too.
bool Reader::Layout() {
    std::vector<const Segment*> by_address;
    for (const Segment& s : image_.segments)
        if (s.vmsize != 0) by_address.push_back(&s);
    if (by_address.empty()) return Fail("it has no segments");
    std::sort(by_address.begin(), by_address.end(), [](auto* a, auto* b) { return a->vmaddr < b->vmaddr; });
    // In address order, comparing neighbours is enough to find any overlap. A segment at 0 of size
    // 0x8000 clashes with one at 0x4000, but one at 0x8000 may follow it directly.
    for (std::size_t i = 1; i < by_address.size(); ++i)
        if (by_address[i - 1]->vmaddr + by_address[i - 1]->vmsize > by_address[i]->vmaddr)
            return Fail("segments " + by_address[i - 1]->name + " and " + by_address[i]->name + " overlap");
    // With no overlaps, the last segment by address is also the one that ends highest. Gaps
    // between segments count towards the span, since the loader reserves it in one piece.
    image_.vm_start = by_address.front()->vmaddr;
    image_.vm_end = by_address.back()->vmaddr + by_address.back()->vmsize;
    if (image_.vm_end - image_.vm_start > kLargestImage)
        return Fail("its segments span more than 1 GiB, far more than a plug-in needs");
    // The header and its load commands are part of the image, as dyld maps them.
    const uint64_t header_end = sizeof header_ + header_.sizeofcmds;
    // BundleLibrary takes the place where vm_start lands as the header's address and adds export
    // offsets to it, so file offset 0 must map exactly there. With sizeofcmds of 1000, the segment
    // must hold at least 1032 bytes of the file.
    const bool header_mapped = std::any_of(image_.segments.begin(), image_.segments.end(), [&](const Segment& s) {
        return s.fileoff == 0 && s.filesize >= header_end && s.vmaddr == image_.vm_start;
    });
    if (!header_mapped) return Fail("its first segment does not hold its header");
    return true;
}

}  // namespace

// Gives the first match in file order, or null. The pointer refers into sections and holds only
// while that vector is left unchanged.
const Section* ImageFile::FindSection(const char* segment, const char* name) const {
    for (const Section& s : sections)
        if (s.segment == segment && s.name == name) return &s;
    return nullptr;
}

// Subtracting after the first comparison avoids forming an end address. The end is exclusive: a
// segment at 0x4000 of size 0x4000 holds 0x7FFF but not 0x8000, and one of size 0 holds nothing.
const Segment* ImageFile::SegmentAt(uint64_t vmaddr) const {
    for (const Segment& s : segments)
        if (vmaddr >= s.vmaddr && vmaddr - s.vmaddr < s.vmsize) return &s;
    return nullptr;
}

const Section* ImageFile::SectionAt(uint64_t vmaddr) const {
    for (const Section& s : sections)
        if (vmaddr >= s.addr && vmaddr - s.addr < s.size) return &s;
    return nullptr;
}

// Takes a vm address of the file, so a caller with a mapped pointer subtracts the slide first, as
// Initialise does. The segment's protection alone would not do: __TEXT is executable but may also
// hold constant data such as strings, whose sections lack the instruction attributes.
bool ImageFile::EntersCode(uint64_t vmaddr) const {
    const Section* section = SectionAt(vmaddr);
    const Segment* segment = SegmentAt(vmaddr);
    return section != nullptr && (section->attributes & (S_ATTR_PURE_INSTRUCTIONS | S_ATTR_SOME_INSTRUCTIONS)) != 0 &&
           segment != nullptr && (segment->initprot & VM_PROT_EXECUTE) != 0;
}

bool ReadImageFile(std::string bytes, ImageFile& image, std::string& error) {
    // Starts from an empty image so that no segments or table ranges remain from an earlier read.
    // The bytes move in before the Reader starts, since it reads them only through the image.
    // After a failure the image may be partly filled and should not be used.
    image = ImageFile{};
    image.bytes = std::move(bytes);
    Reader reader(image, error);
    return reader.Header() && reader.Commands() && reader.Platform() && reader.Layout();
}

}  // namespace khost::platform::macho
