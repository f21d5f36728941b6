// Mach-O files made and damaged as an attacker would, then signed again (an
// ad-hoc signature is only page hashes), for the loader's tests and the
// fuzz target's seeds: a small bundle that the reader takes whole, and the
// shapes of damage the loader must refuse, applied to it or to the shipped
// library alike.
#pragma once

#include <mach-o/loader.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace macho_edit {

template <typename T>
T Get(const std::string& bytes, std::size_t at) {
    if (at > bytes.size() || bytes.size() - at < sizeof(T)) throw std::out_of_range("read past the end of the file");
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}
template <typename T>
void Put(std::string& bytes, std::size_t at, const T& value) {
    if (at > bytes.size() || bytes.size() - at < sizeof(T)) throw std::out_of_range("write past the end of the file");
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// A segment's or section's name: NUL-padded to 16 bytes, not ended when it fills them.
inline void SetName(char (&field)[16], const char* name) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, name, std::min(std::strlen(name), sizeof field));
}

// The signature's fields are big-endian.
inline uint32_t Be32(const std::string& bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void PutBe32(std::string& bytes, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
}

inline void Uleb(std::string& out, uint64_t value) {
    do {
        const auto low = static_cast<unsigned char>(value & 0x7f);
        value >>= 7;
        out += static_cast<char>(value != 0 ? (low | 0x80) : low);
    } while (value != 0);
}

// Where the load command cmd (or the segment named segment) is in the file.
inline std::size_t Command(const std::string& bytes, uint32_t cmd, const char* segment = nullptr) {
    const auto header = Get<mach_header_64>(bytes, 0);
    std::size_t at = sizeof header;
    for (uint32_t i = 0; i < header.ncmds; ++i) {
        const auto lc = Get<load_command>(bytes, at);
        if (lc.cmd == cmd && (segment == nullptr || std::strncmp(Get<segment_command_64>(bytes, at).segname, segment, 16) == 0))
            return at;
        at += lc.cmdsize;
    }
    throw std::runtime_error("the file has no such load command");
}

// Where in the file the first section of a type lies, by its section_64.
inline section_64 SectionOfType(const std::string& bytes, uint32_t type) {
    const auto header = Get<mach_header_64>(bytes, 0);
    std::size_t at = sizeof header;
    for (uint32_t i = 0; i < header.ncmds; ++i) {
        const auto lc = Get<load_command>(bytes, at);
        if (lc.cmd == LC_SEGMENT_64) {
            const auto seg = Get<segment_command_64>(bytes, at);
            for (uint32_t n = 0; n < seg.nsects; ++n) {
                const auto sect = Get<section_64>(bytes, at + sizeof seg + n * sizeof(section_64));
                if ((sect.flags & SECTION_TYPE) == type) return sect;
            }
        }
        at += lc.cmdsize;
    }
    throw std::runtime_error("the file has no section of that type");
}

// Signs the file again as it is now: each code directory's page hashes, up
// to its code limit, made anew.
inline void ReSign(std::string& bytes) {
    const auto cs = Get<linkedit_data_command>(bytes, Command(bytes, LC_CODE_SIGNATURE));
    const std::size_t blob = cs.dataoff;
    const uint32_t count = Be32(bytes, blob + 8);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t type = Be32(bytes, blob + 12 + 8 * i);
        if (type != 0 && (type < 0x1000 || type > 0x1004)) continue;  // not a code directory
        const std::size_t cd = blob + Be32(bytes, blob + 16 + 8 * i);
        const uint32_t hashes = Be32(bytes, cd + 16), slots = Be32(bytes, cd + 28), limit = Be32(bytes, cd + 32);
        const auto size = static_cast<unsigned char>(bytes[cd + 36]), kind = static_cast<unsigned char>(bytes[cd + 37]);
        // A page size of 0 is one page for the whole of the code.
        const auto shift = static_cast<unsigned char>(bytes[cd + 39]);
        const uint64_t page = shift == 0 ? std::max<uint64_t>(limit, 1) : uint64_t{1} << shift;
        const EVP_MD* md = kind == 1 ? EVP_sha1() : kind == 4 ? EVP_sha384() : EVP_sha256();
        for (uint32_t n = 0; n < slots; ++n) {
            const uint64_t from = n * page, to = std::min<uint64_t>(from + page, limit);
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            EVP_Digest(bytes.data() + from, to - from, digest, &length, md, nullptr);
            std::memcpy(bytes.data() + cd + hashes + std::size_t{n} * size, digest, size);
        }
    }
}

// The signature taken apart into its blobs, each with its slot type, and
// put back: laid out anew after its index, each blob's length set to its
// size, the file, LC_CODE_SIGNATURE and __LINKEDIT sized to it (the
// signature ends the file), then the pages signed again.
struct SuperBlob {
    std::vector<std::pair<uint32_t, std::string>> blobs;

    explicit SuperBlob(const std::string& bytes) {
        const auto cs = Get<linkedit_data_command>(bytes, Command(bytes, LC_CODE_SIGNATURE));
        const std::string all = bytes.substr(cs.dataoff, cs.datasize);
        for (uint32_t i = 0, count = Be32(all, 8); i < count; ++i) {
            const uint32_t at = Be32(all, 16 + 8 * i);
            blobs.emplace_back(Be32(all, 12 + 8 * i), all.substr(at, Be32(all, at + 4)));
        }
    }
    void WriteTo(std::string& bytes) const {
        std::string all(12 + 8 * blobs.size(), '\0');
        PutBe32(all, 0, 0xfade0cc0);
        PutBe32(all, 8, static_cast<uint32_t>(blobs.size()));
        for (std::size_t i = 0; i < blobs.size(); ++i) {
            PutBe32(all, 12 + 8 * i, blobs[i].first);
            PutBe32(all, 16 + 8 * i, static_cast<uint32_t>(all.size()));
            std::string blob = blobs[i].second;
            PutBe32(blob, 4, static_cast<uint32_t>(blob.size()));
            all += blob;
        }
        PutBe32(all, 4, static_cast<uint32_t>(all.size()));
        const std::size_t cs_at = Command(bytes, LC_CODE_SIGNATURE);
        auto cs = Get<linkedit_data_command>(bytes, cs_at);
        bytes.resize(cs.dataoff);
        bytes += all;
        cs.datasize = static_cast<uint32_t>(all.size());
        Put(bytes, cs_at, cs);
        const std::size_t seg_at = Command(bytes, LC_SEGMENT_64, SEG_LINKEDIT);
        auto seg = Get<segment_command_64>(bytes, seg_at);
        seg.filesize = bytes.size() - seg.fileoff;
        seg.vmsize = std::max<uint64_t>(seg.vmsize, (seg.filesize + 0x3fff) & ~uint64_t{0x3fff});
        Put(bytes, seg_at, seg);
        ReSign(bytes);
    }
};

// A code directory's fields, as offsets into it (big-endian words).
namespace cd {
constexpr std::size_t kFlags = 12, kHashOffset = 16, kIdentOffset = 20, kSpecialSlots = 24, kCodeSlots = 28,
                      kCodeLimit = 32, kHashSize = 36, kPageShift = 39, kTeamOffset = 48;
}

// Every code directory changed by edit (given its bytes), and the file
// signed again.
template <typename F>
void EditDirectories(std::string& bytes, F&& edit) {
    SuperBlob signature(bytes);
    for (auto& [type, blob] : signature.blobs)
        if (type == 0 || (type >= 0x1000 && type <= 0x1004)) edit(blob);
    signature.WriteTo(bytes);
}

// Pages of 2^shift bytes (0: one page for the whole of the code), each hashed.
inline void SetPageShift(std::string& bytes, unsigned char shift) {
    EditDirectories(bytes, [&](std::string& d) {
        const uint64_t limit = Be32(d, cd::kCodeLimit);
        const uint64_t page = shift == 0 ? limit : uint64_t{1} << shift;
        const auto slots = static_cast<uint32_t>((limit + page - 1) / page);
        d[cd::kPageShift] = static_cast<char>(shift);
        PutBe32(d, cd::kCodeSlots, slots);
        d.resize(Be32(d, cd::kHashOffset) + std::size_t{slots} * static_cast<unsigned char>(d[cd::kHashSize]));
    });
}

// Special slots sealed: room for them made before the code hashes, and each
// given a hash of nothing in the file (the sealed files are not there).
inline void SealSpecialSlots(std::string& bytes, std::vector<uint32_t> slots) {
    EditDirectories(bytes, [&](std::string& d) {
        const uint32_t size = static_cast<unsigned char>(d[cd::kHashSize]), had = Be32(d, cd::kSpecialSlots);
        const uint32_t want = std::max(had, *std::max_element(slots.begin(), slots.end()));
        const uint32_t hashes = Be32(d, cd::kHashOffset);
        d.insert(hashes - had * size, std::string((want - had) * size, '\0'));
        PutBe32(d, cd::kHashOffset, hashes + (want - had) * size);
        PutBe32(d, cd::kSpecialSlots, want);
        for (uint32_t slot : slots) std::fill_n(d.begin() + (hashes + (want - had) * size - slot * size), size, '\x5a');
    });
}

// A blob of the given slot type (0x10000: the CMS signature) added to the signature.
inline void AddBlob(std::string& bytes, uint32_t type, const std::string& content) {
    SuperBlob signature(bytes);
    std::string blob(8, '\0');
    PutBe32(blob, 0, type == 0x10000 ? 0xfade0b01 : 0xfade0c01);  // a wrapper, or a blob of requirements
    signature.blobs.emplace_back(type, blob + content);
    signature.WriteTo(bytes);
}

// The platform LC_BUILD_VERSION names, signed again.
inline void SetPlatform(std::string& bytes, uint32_t platform) {
    const std::size_t at = Command(bytes, LC_BUILD_VERSION);
    auto build = Get<build_version_command>(bytes, at);
    build.platform = platform;
    Put(bytes, at, build);
    ReSign(bytes);
}

// LC_BUILD_VERSION written as the older command of a platform
// (LC_VERSION_MIN_MACOSX, LC_VERSION_MIN_IPHONEOS, ...), signed again.
inline void AsVersionMin(std::string& bytes, uint32_t cmd) {
    const std::size_t at = Command(bytes, LC_BUILD_VERSION);
    const auto build = Get<build_version_command>(bytes, at);
    version_min_command min{};
    min.cmd = cmd;
    min.cmdsize = build.cmdsize;
    min.version = build.minos;
    min.sdk = build.sdk;
    Put(bytes, at, min);
    ReSign(bytes);
}

// arm64 `ret`: what the bytes that no hash covers hold, so that a loader
// which ran them would come back and load the file, and the test would see
// it accepted.
constexpr uint32_t kReturn = 0xd65f03c0;
constexpr uint64_t kTail = 0x4000;

// The executable tail: __LINKEDIT made readable and executable, it, the
// signature's range and the file grown by 16 KiB of instructions after the
// signature, and the first initialiser pointed at them; then signed again,
// which leaves the new bytes outside every page hash. With a name, the
// segment is renamed too, so that only the signature's cover refuses it.
inline void ExecutableTail(std::string& bytes, const char* rename = nullptr) {
    const std::size_t at = Command(bytes, LC_SEGMENT_64, SEG_LINKEDIT);
    auto seg = Get<segment_command_64>(bytes, at);
    const uint64_t tail = seg.vmaddr + seg.filesize;
    if (seg.fileoff + seg.filesize != bytes.size()) throw std::runtime_error("__LINKEDIT does not end the file");
    seg.filesize += kTail;
    seg.vmsize = std::max(seg.vmsize, seg.filesize);
    seg.initprot = seg.maxprot = VM_PROT_READ | VM_PROT_EXECUTE;
    if (rename != nullptr) SetName(seg.segname, rename);
    Put(bytes, at, seg);
    const std::size_t cs_at = Command(bytes, LC_CODE_SIGNATURE);
    auto cs = Get<linkedit_data_command>(bytes, cs_at);
    cs.datasize += static_cast<uint32_t>(kTail);
    Put(bytes, cs_at, cs);
    for (uint64_t i = 0; i < kTail; i += 4) bytes.append(reinterpret_cast<const char*>(&kReturn), 4);
    Put<uint64_t>(bytes, SectionOfType(bytes, S_MOD_INIT_FUNC_POINTERS).offset, tail);
    ReSign(bytes);
}

// The first initialiser pointed at vmaddr, signed again.
inline void PointFirstInitialiser(std::string& bytes, uint64_t vmaddr) {
    Put<uint64_t>(bytes, SectionOfType(bytes, S_MOD_INIT_FUNC_POINTERS).offset, vmaddr);
    ReSign(bytes);
}
// Where __TEXT ends: its last four bytes lie past its last section.
inline uint64_t EndOfText(const std::string& bytes) {
    const auto seg = Get<segment_command_64>(bytes, Command(bytes, LC_SEGMENT_64, SEG_TEXT));
    return seg.vmaddr + seg.vmsize - 4;
}

enum class Table { kRebase, kBind, kLazyBind };

// The index of the first writable segment, and its command.
inline unsigned char FirstWritableSegment(const std::string& bytes, segment_command_64* found = nullptr) {
    const auto header = Get<mach_header_64>(bytes, 0);
    std::size_t at = sizeof header;
    unsigned char index = 0;
    for (uint32_t i = 0; i < header.ncmds; ++i) {
        const auto lc = Get<load_command>(bytes, at);
        if (lc.cmd == LC_SEGMENT_64) {
            const auto seg = Get<segment_command_64>(bytes, at);
            if (seg.initprot & VM_PROT_WRITE) {
                if (found != nullptr) *found = seg;
                return index;
            }
            ++index;
        }
        at += lc.cmdsize;
    }
    throw std::runtime_error("the file has no writable segment");
}

// ops written over the first bytes of a table; signed again.
inline void OverwriteTable(std::string& bytes, Table table, const std::string& ops) {
    const auto info = Get<dyld_info_command>(bytes, Command(bytes, LC_DYLD_INFO_ONLY));
    const uint32_t offset = table == Table::kRebase ? info.rebase_off : table == Table::kBind ? info.bind_off : info.lazy_bind_off;
    const uint32_t size = table == Table::kRebase ? info.rebase_size : table == Table::kBind ? info.bind_size : info.lazy_bind_size;
    if (ops.size() > size) throw std::runtime_error("the table is too small for the opcodes");
    bytes.replace(offset, ops.size(), ops);
    ReSign(bytes);
}

// A table whose one repeating opcode would set the same pointer forever if
// its offset wrapped: a count of 2^62 and a skip of 2^64 - 8, written over
// the table's first bytes, in the first writable segment; signed again.
inline void WrappingLoop(std::string& bytes, Table table) {
    const unsigned char writable = FirstWritableSegment(bytes);
    std::string ops;
    auto op = [&](int code) { ops += static_cast<char>(code); };
    if (table == Table::kRebase) {
        op(REBASE_OPCODE_SET_TYPE_IMM | REBASE_TYPE_POINTER);
        op(REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | writable);
        Uleb(ops, 0);
        op(REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB);
    } else {
        op(BIND_OPCODE_SET_DYLIB_ORDINAL_IMM | 1);
        op(BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM);
        ops.append("_free", 6);
        op(BIND_OPCODE_SET_TYPE_IMM | BIND_TYPE_POINTER);
        op(BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | writable);
        Uleb(ops, 0);
        op(BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB);
    }
    Uleb(ops, uint64_t{1} << 62);
    Uleb(ops, ~uint64_t{0} - 7);
    op(0);  // DONE, in both tables
    OverwriteTable(bytes, table, ops);
}

// The rebase table made one pointer that starts before the end of the
// first writable segment, back bytes before it; signed again.
inline void RebaseNearSegmentEnd(std::string& bytes, uint64_t back) {
    segment_command_64 seg{};
    const unsigned char writable = FirstWritableSegment(bytes, &seg);
    std::string ops;
    ops += static_cast<char>(REBASE_OPCODE_SET_TYPE_IMM | REBASE_TYPE_POINTER);
    ops += static_cast<char>(REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | writable);
    Uleb(ops, seg.vmsize - back);
    ops += static_cast<char>(REBASE_OPCODE_DO_REBASE_IMM_TIMES | 1);
    ops += static_cast<char>(REBASE_OPCODE_DONE);
    OverwriteTable(bytes, Table::kRebase, ops);
}

// A section of the small bundles, as bytes to follow its segment's command.
inline std::string SectionCommand(const char* segment, const char* name, uint64_t addr, uint64_t offset, uint64_t size,
                                  uint32_t flags) {
    section_64 s{};
    SetName(s.segname, segment);
    SetName(s.sectname, name);
    s.addr = addr;
    s.offset = static_cast<uint32_t>(offset);
    s.size = size;
    s.flags = flags;
    return std::string(reinterpret_cast<const char*>(&s), sizeof s);
}
// A segment of the small bundles, size bytes of the file at fileoff mapped at vmaddr.
inline segment_command_64 SegmentCommand(const char* name, uint64_t vmaddr, uint64_t fileoff, uint64_t size, int prot,
                                         uint32_t nsects) {
    segment_command_64 s{};
    s.cmd = LC_SEGMENT_64;
    s.cmdsize = static_cast<uint32_t>(sizeof s + nsects * sizeof(section_64));
    SetName(s.segname, name);
    s.vmaddr = vmaddr;
    s.fileoff = fileoff;
    s.vmsize = s.filesize = size;
    s.maxprot = s.initprot = prot;
    s.nsects = nsects;
    return s;
}

// An ad-hoc signature of the small bundles, to lie at code_limit: a super
// blob with one SHA-256 code directory of 4 KiB pages, its hashes filled in
// by ReSign.
inline std::string AdHocSignature(uint32_t code_limit) {
    const uint32_t slots = (code_limit + 4095) / 4096;
    constexpr uint32_t kFixed = 88, kHashes = kFixed + 8;
    const uint32_t cd_length = kHashes + 32 * slots, blob_length = 20 + cd_length;
    std::string blob(blob_length, '\0');
    PutBe32(blob, 0, 0xfade0cc0);
    PutBe32(blob, 4, blob_length);
    PutBe32(blob, 8, 1);
    PutBe32(blob, 12, 0);   // the code directory's slot
    PutBe32(blob, 16, 20);  // and where it is
    PutBe32(blob, 20, 0xfade0c02);
    PutBe32(blob, 24, cd_length);
    PutBe32(blob, 28, 0x20400);
    PutBe32(blob, 32, 2);  // ad hoc
    PutBe32(blob, 36, kHashes);
    PutBe32(blob, 40, kFixed);  // the identifier
    PutBe32(blob, 48, slots);
    PutBe32(blob, 52, code_limit);
    blob[20 + 36] = 32;  // hash size
    blob[20 + 37] = 2;   // SHA-256
    blob[20 + 39] = 12;  // 4 KiB pages
    blob.replace(20 + kFixed, 5, "seed", 5);
    return blob;
}

// The load command of libSystem, and its name padded to 8 bytes after it.
inline std::pair<dylib_command, std::string> LibSystemCommand() {
    const std::string name("/usr/lib/libSystem.B.dylib\0\0\0\0\0", 32);
    dylib_command dylib{};
    dylib.cmd = LC_LOAD_DYLIB;
    dylib.cmdsize = static_cast<uint32_t>(sizeof dylib + name.size());
    dylib.dylib.name.offset = sizeof dylib;
    return {dylib, name};
}

// A small arm64 bundle's bytes, size long: its header over ncmds load
// commands, the commands, and code (each word a return) from code to end.
inline std::string BundleBytes(uint32_t ncmds, const std::string& commands, std::size_t size, uint64_t code,
                               uint64_t end) {
    mach_header_64 header{};
    header.magic = MH_MAGIC_64;
    header.cputype = CPU_TYPE_ARM64;
    header.cpusubtype = CPU_SUBTYPE_ARM64_ALL;
    header.filetype = MH_BUNDLE;
    header.ncmds = ncmds;
    header.sizeofcmds = static_cast<uint32_t>(commands.size());
    header.flags = MH_DYLDLINK | MH_TWOLEVEL;
    std::string bytes(size, '\0');
    Put(bytes, 0, header);
    bytes.replace(sizeof header, commands.size(), commands);
    for (uint64_t at = code; at < end; at += 4) Put(bytes, at, kReturn);
    return bytes;
}

// A small signed bundle that the reader takes whole: __TEXT with two
// instructions near its end (then padding) and the export _c4d_main, __DATA with an initialiser (rebased),
// a pointer bound at load and one bound lazily (both from libSystem), and
// __LINKEDIT with the tables, each with room for a loop, and the signature;
// built for macOS 11 (LC_BUILD_VERSION).
inline std::string SmallBundle() {
    constexpr uint64_t kPage = 0x4000, kCode = kPage - 0x10;
    constexpr uint32_t kTableRoom = 48;
    std::string commands;
    uint32_t ncmds = 0;
    auto add = [&](const auto& command, const std::string& after = {}) {
        commands.append(reinterpret_cast<const char*>(&command), sizeof command);
        commands += after;
        ++ncmds;
    };
    // The file mapped as it lies: each address its offset.
    auto section = [](const char* segment, const char* name, uint64_t addr, uint64_t size, uint32_t flags) {
        return SectionCommand(segment, name, addr, addr, size, flags);
    };
    auto segment = [](const char* name, uint64_t at, uint64_t size, int prot, uint32_t nsects) {
        return SegmentCommand(name, at, at, size, prot, nsects);
    };

    // The tables, in __LINKEDIT from its start.
    std::string rebase, bind, lazy, exports;
    rebase += static_cast<char>(REBASE_OPCODE_SET_TYPE_IMM | REBASE_TYPE_POINTER);
    rebase += static_cast<char>(REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | 1);
    Uleb(rebase, 0);
    rebase += static_cast<char>(REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB);
    Uleb(rebase, 2);
    Uleb(rebase, 8);  // the initialiser and the lazy pointer
    bind += static_cast<char>(BIND_OPCODE_SET_DYLIB_ORDINAL_IMM | 1);
    bind += static_cast<char>(BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM);
    bind.append("_free", 6);
    bind += static_cast<char>(BIND_OPCODE_SET_TYPE_IMM | BIND_TYPE_POINTER);
    bind += static_cast<char>(BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | 1);
    Uleb(bind, 8);
    bind += static_cast<char>(BIND_OPCODE_DO_BIND);
    lazy += static_cast<char>(BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | 1);
    Uleb(lazy, 16);
    lazy += static_cast<char>(BIND_OPCODE_SET_DYLIB_ORDINAL_IMM | 1);
    lazy += static_cast<char>(BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM);
    lazy.append("_malloc", 8);
    lazy += static_cast<char>(BIND_OPCODE_DO_BIND);
    // The export trie: a root with one edge, _c4d_main, to a node that
    // exports the code's start.
    exports.append("\0\1_c4d_main\0\15", 13);
    exports += '\3';
    exports += '\0';
    Uleb(exports, kCode);
    exports += '\0';
    for (std::string* table : {&rebase, &bind, &lazy}) table->resize(kTableRoom, '\0');  // DONE
    const uint64_t linkedit = 2 * kPage;
    const uint32_t rebase_at = static_cast<uint32_t>(linkedit), bind_at = rebase_at + kTableRoom,
                   lazy_at = bind_at + kTableRoom, exports_at = lazy_at + kTableRoom;
    const uint32_t signature_at = (exports_at + static_cast<uint32_t>(exports.size()) + 15) & ~15u;

    const std::string blob = AdHocSignature(signature_at);
    const auto blob_length = static_cast<uint32_t>(blob.size());

    const uint64_t linkedit_size = signature_at + blob_length - linkedit;
    add(segment(SEG_TEXT, 0, kPage, VM_PROT_READ | VM_PROT_EXECUTE, 1),
        section(SEG_TEXT, SECT_TEXT, kCode, 8, S_REGULAR | S_ATTR_PURE_INSTRUCTIONS | S_ATTR_SOME_INSTRUCTIONS));
    add(segment(SEG_DATA, kPage, kPage, VM_PROT_READ | VM_PROT_WRITE, 3),
        section(SEG_DATA, "__mod_init_func", kPage, 8, S_MOD_INIT_FUNC_POINTERS) +
            section(SEG_DATA, "__got", kPage + 8, 8, S_NON_LAZY_SYMBOL_POINTERS) +
            section(SEG_DATA, "__la_symbol_ptr", kPage + 16, 8, S_LAZY_SYMBOL_POINTERS));
    segment_command_64 tables = segment(SEG_LINKEDIT, linkedit, kPage, VM_PROT_READ, 0);
    tables.filesize = linkedit_size;
    add(tables);
    dyld_info_command info{};
    info.cmd = LC_DYLD_INFO_ONLY;
    info.cmdsize = sizeof info;
    info.rebase_off = rebase_at;
    info.bind_off = bind_at;
    info.lazy_bind_off = lazy_at;
    info.export_off = exports_at;
    info.rebase_size = info.bind_size = info.lazy_bind_size = kTableRoom;
    info.export_size = static_cast<uint32_t>(exports.size());
    add(info);
    const auto [dylib, libsystem] = LibSystemCommand();
    add(dylib, libsystem);
    build_version_command build{};
    build.cmd = LC_BUILD_VERSION;
    build.cmdsize = sizeof build;
    build.platform = PLATFORM_MACOS;
    build.minos = build.sdk = 0xb0000;  // 11.0
    add(build);
    linkedit_data_command signature{};
    signature.cmd = LC_CODE_SIGNATURE;
    signature.cmdsize = sizeof signature;
    signature.dataoff = signature_at;
    signature.datasize = blob_length;
    add(signature);

    std::string bytes = BundleBytes(ncmds, commands, linkedit + linkedit_size, kCode, kPage);
    Put<uint64_t>(bytes, kPage, kCode);  // the initialiser
    bytes.replace(rebase_at, kTableRoom, rebase);
    bytes.replace(bind_at, kTableRoom, bind);
    bytes.replace(lazy_at, kTableRoom, lazy);
    bytes.replace(exports_at, exports.size(), exports);
    bytes.replace(signature_at, blob_length, blob);
    ReSign(bytes);
    return bytes;
}

}  // namespace macho_edit
