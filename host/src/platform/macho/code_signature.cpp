// The embedded code signature: a big-endian super blob that indexes code
// directories (one per hash type) and the blobs they seal. Darwin's headers
// in the pinned toolchain do not carry the code-signing formats, so their
// few fields are spelled out here; the magic numbers and slot numbers are
// the code-signing ABI's.
#include "platform/macho/code_signature.h"

#include <mach-o/loader.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace khost::platform::macho {

namespace {

constexpr uint32_t kSuperBlobMagic = 0xfade0cc0;      // CSMAGIC_EMBEDDED_SIGNATURE
constexpr uint32_t kCodeDirectoryMagic = 0xfade0c02;  // CSMAGIC_CODEDIRECTORY
constexpr uint32_t kSlotCodeDirectory = 0;
constexpr uint32_t kSlotAlternateFirst = 0x1000;  // CSSLOT_ALTERNATE_CODEDIRECTORIES
constexpr uint32_t kSlotAlternateLast = 0x1004;
constexpr uint32_t kSlotCms = 0x10000;  // CSSLOT_SIGNATURESLOT
constexpr uint32_t kFlagAdHoc = 0x2;    // CS_ADHOC
// An empty blob: its magic and length and nothing after them.
constexpr uint32_t kEmptyBlob = 8;
// Code directory versions that added the fields read here.
constexpr uint32_t kVersionScatter = 0x20100;
constexpr uint32_t kVersionTeam = 0x20200;
// A field newer than the directory's version is not looked at, since in an older directory those
// bytes can belong to something else.
constexpr uint32_t kVersionCodeLimit64 = 0x20300;

// A code directory's fixed part, as offsets into it.
constexpr std::size_t kCdFlags = 12;
constexpr std::size_t kCdHashOffset = 16;
constexpr std::size_t kCdIdentOffset = 20;
constexpr std::size_t kCdSpecialSlots = 24;
constexpr std::size_t kCdCodeSlots = 28;
constexpr std::size_t kCdCodeLimit = 32;
constexpr std::size_t kCdHashSize = 36;
constexpr std::size_t kCdHashType = 37;
constexpr std::size_t kCdPageShift = 39;
constexpr std::size_t kCdScatterOffset = 44;
constexpr std::size_t kCdTeamOffset = 48;
constexpr std::size_t kCdCodeLimit64 = 56;

// The page sizes the kernel takes of a code directory on arm64, as powers
// of two: from 4 KiB to its own 16 KiB pages.
constexpr uint8_t kSmallestPageShift = 12;
constexpr uint8_t kLargestPageShift = 14;

// Ties a directory's hash type byte to the digest that computes it. The size must equal the hash
// size the directory states, and is also the distance between stored hashes.
struct HashKind {
    uint8_t type;
    const char* name;
    const EVP_MD* (*md)();
    uint8_t size;  // bytes kept of the digest
};
// Types 2 and 3 run the same digest and differ only in how much is kept: 32 bytes or the first 20.
const HashKind kHashKinds[] = {
    {1, "SHA-1", EVP_sha1, 20},
    {2, "SHA-256", EVP_sha256, 32},
    {3, "truncated SHA-256", EVP_sha256, 20},
    {4, "SHA-384", EVP_sha384, 48},
};

// What a special slot the loader checks seals, by its number.
const char* SpecialSlotName(uint32_t slot) {
    switch (slot) {
        case 2: return "its requirements";
        case 4: return "application data";
        case 5: return "its entitlements";
        case 7: return "its DER entitlements";
        default: return "an unknown special slot";
    }
}

// Special slots that seal files beside the binary in its bundle (its
// Info.plist, its resource folder): dyld does not check them at load, and a
// binary taken out of its bundle has no such files to check them against.
bool SealsFileBesideIt(uint32_t slot) { return slot == 1 || slot == 3; }

// Bytes of the signature blob, read big-endian with bounds.
class Blob {
public:
    // A view that owns nothing: the bytes must outlive it. The U readers check bounds and leave
    // out unchanged on failure, while At checks nothing, so its callers must have proved the range
    // first.
    Blob(const char* data, std::size_t size) : data_(data), size_(size) {}
    bool U32(std::size_t at, uint32_t& out) const {
        // Written as a subtraction so that a huge offset cannot wrap. With 10 bytes and at 7, 10 -
        // 7 leaves 3, too few for a 4-byte read.
        if (at > size_ || size_ - at < 4) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(data_ + at);
        out = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        return true;
    }
    bool U64(std::size_t at, uint64_t& out) const {
        uint32_t high = 0, low = 0;
        if (!U32(at, high) || !U32(at + 4, low)) return false;
        out = (uint64_t{high} << 32) | low;
        return true;
    }
    bool U8(std::size_t at, uint8_t& out) const {
        if (at >= size_) return false;
        out = static_cast<uint8_t>(data_[at]);
        return true;
    }
    const char* At(std::size_t at) const { return data_ + at; }
    std::size_t Size() const { return size_; }

private:
    const char* data_;
    std::size_t size_;
};

// Writes kind.size bytes to out, which must have room for them; the callers pass EVP_MAX_MD_SIZE.
// A digest shorter than kind.size is a failure, because the copy would take bytes that were never
// set.
bool Digest(const HashKind& kind, const char* data, std::size_t size, unsigned char* out) {
    unsigned char full[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, full, &length, kind.md(), nullptr) != 1 || length < kind.size) return false;
    std::memcpy(out, full, kind.size);
    return true;
}

class Verifier {
public:
    Verifier(const ImageFile& image, std::string& error)
        : image_(image), error_(error),
          blob_(image.bytes.data() + image.signature.offset, static_cast<std::size_t>(image.signature.size)) {}

    bool Run();

private:
    bool Fail(std::string text) {
        error_ = "its code signature " + std::move(text);
        return false;
    }
    bool Directory(std::size_t at);
    bool SpecialSlots(std::size_t at, const HashKind& kind, uint32_t hash_offset, uint32_t count);
    bool PageSize(uint8_t page_shift);
    bool Identifiers(const Blob& cd, uint32_t version);
    bool AdHocOrSigned(const Blob& cd);
    bool CoveredBySignature(uint64_t code_limit);
    // The embedded blob of a slot type: its offset and length, false when absent.
    bool FindBlob(uint32_t type, std::size_t& at, uint32_t& length) const;

    const ImageFile& image_;
    std::string& error_;
    Blob blob_;
    // Entries in the index, set and bounded by Run. FindBlob depends on it and finds nothing while
    // it is 0.
    uint32_t count_ = 0;
};

// The first entry of the type decides, and later duplicates are not tried. A blob's length counts
// its own 8 bytes of magic and length, so a smaller one is refused; the caller sees that as absent
// too.
bool Verifier::FindBlob(uint32_t type, std::size_t& at, uint32_t& length) const {
    for (uint32_t i = 0; i < count_; ++i) {
        uint32_t t = 0, offset = 0;
        blob_.U32(12 + 8 * i, t);
        blob_.U32(16 + 8 * i, offset);
        if (t != type) continue;
        if (!blob_.U32(offset + 4, length) || length < 8 || length > blob_.Size() - offset) return false;
        at = offset;
        return true;
    }
    return false;
}

bool Verifier::Run() {
    uint32_t magic = 0, length = 0;
    if (!blob_.U32(0, magic) || magic != kSuperBlobMagic) return Fail("is not an embedded signature");
    // Reading the count at 8 proves there are 12 bytes, so the subtraction cannot wrap. The count
    // is then held to what fits: a 52-byte blob has room for (52 - 12) / 8 = 5 entries. That is
    // why the loops over the index ignore the results of their reads.
    if (!blob_.U32(4, length) || length > blob_.Size() || !blob_.U32(8, count_) ||
        count_ > (blob_.Size() - 12) / 8)
        return Fail("has a bad index of blobs");
    int directories = 0;
    for (uint32_t i = 0; i < count_; ++i) {
        uint32_t type = 0, offset = 0;
        blob_.U32(12 + 8 * i, type);
        blob_.U32(16 + 8 * i, offset);
        // Other blobs are passed over here and looked up by SpecialSlots when a directory seals
        // them.
        if (type != kSlotCodeDirectory && (type < kSlotAlternateFirst || type > kSlotAlternateLast)) continue;
        if (!Directory(offset)) return false;
        ++directories;
    }
    // Without this, an index that names no directory would pass with nothing hashed.
    if (directories == 0) return Fail("holds no code directory");
    return true;
}

bool Verifier::Directory(std::size_t at) {
    uint32_t magic = 0, length = 0, version = 0, hash_offset = 0, special = 0, slots = 0, limit32 = 0;
    uint8_t hash_size = 0, hash_type = 0, page_shift = 0;
    if (!blob_.U32(at, magic) || magic != kCodeDirectoryMagic || !blob_.U32(at + 4, length) ||
        length > blob_.Size() - at || length < kCdScatterOffset)
        return Fail("has a damaged code directory");
    const Blob cd(blob_.At(at), length);
    cd.U32(8, version);
    cd.U32(kCdHashOffset, hash_offset);
    cd.U32(kCdSpecialSlots, special);
    cd.U32(kCdCodeSlots, slots);
    cd.U32(kCdCodeLimit, limit32);
    cd.U8(kCdHashSize, hash_size);
    cd.U8(kCdHashType, hash_type);
    cd.U8(kCdPageShift, page_shift);
    uint64_t limit = limit32;
    uint32_t scatter = 0;
    if (version >= kVersionScatter && cd.U32(kCdScatterOffset, scatter) && scatter != 0)
        return Fail("uses scatter lists, which the loader does not model");
    uint64_t limit64 = 0;
    if (version >= kVersionCodeLimit64 && cd.U64(kCdCodeLimit64, limit64) && limit64 != 0) limit = limit64;

    const HashKind* kind = nullptr;
    for (const HashKind& k : kHashKinds)
        if (k.type == hash_type) kind = &k;
    if (kind == nullptr) return Fail("uses hash type " + std::to_string(hash_type) + ", which the loader does not know");
    if (hash_size != kind->size) return Fail(std::string("gives ") + kind->name + " hashes a wrong size");
    if (!PageSize(page_shift) || !Identifiers(cd, version) || !AdHocOrSigned(cd) || !CoveredBySignature(limit))
        return false;
    const uint64_t page = uint64_t{1} << page_shift;
    if (slots != (limit + page - 1) / page) return Fail("does not hash every page up to its code limit");
    if (hash_offset < uint64_t{special} * hash_size || hash_offset > length ||
        uint64_t{slots} * hash_size > length - hash_offset)
        return Fail("has its hashes outside its code directory");
    if (!SpecialSlots(at, *kind, hash_offset, special)) return false;

    unsigned char digest[EVP_MAX_MD_SIZE];
    for (uint32_t n = 0; n < slots; ++n) {
        const uint64_t from = n * page;
        const uint64_t to = std::min(from + page, limit);
        if (!Digest(*kind, image_.bytes.data() + from, static_cast<std::size_t>(to - from), digest))
            return Fail("cannot be checked: the digest failed");
        if (std::memcmp(digest, cd.At(hash_offset + std::size_t{n} * hash_size), hash_size) != 0) {
            error_ = "page " + std::to_string(n) + " (bytes " + std::to_string(from) + " to " + std::to_string(to - 1) +
                     ") does not match its hash in the code signature";
            return false;
        }
    }
    return true;
}

// A page size of 0 is Apple's "one page for the whole file", which the
// kernel does not take for a Mach-O file, nor any size but 4 KiB to 16 KiB.
bool Verifier::PageSize(uint8_t page_shift) {
    if (page_shift == 0) return Fail("hashes the whole file as one page, which macOS does not take");
    if (page_shift < kSmallestPageShift || page_shift > kLargestPageShift)
        return Fail("has pages of 2^" + std::to_string(page_shift) + " bytes, and macOS takes only 2^" +
                    std::to_string(kSmallestPageShift) + " to 2^" + std::to_string(kLargestPageShift) +
                    " (4 KiB to 16 KiB)");
    return true;
}

// The identifier, and from version 0x20200 the team identifier: each, when
// its offset is not 0, a string that starts and ends inside the directory,
// as the kernel requires.
bool Verifier::Identifiers(const Blob& cd, uint32_t version) {
    const struct {
        std::size_t field;
        uint32_t since;
        const char* name;
        const char* article;
    } kStrings[] = {{kCdIdentOffset, 0, "identifier", "an "}, {kCdTeamOffset, kVersionTeam, "team identifier", "a "}};
    for (const auto& s : kStrings) {
        uint32_t offset = 0;
        if (version < s.since || !cd.U32(s.field, offset) || offset == 0) continue;
        if (offset >= cd.Size()) return Fail(std::string("has its ") + s.name + " outside its code directory");
        if (std::memchr(cd.At(offset), 0, cd.Size() - offset) == nullptr)
            return Fail(std::string("has ") + s.article + s.name + " that does not end inside its code directory");
    }
    return true;
}

// A directory not marked ad hoc stands on a CMS signature, which macOS
// requires of it; that one is there, not empty, is checked, and not the
// certificate it holds.
bool Verifier::AdHocOrSigned(const Blob& cd) {
    uint32_t flags = 0;
    cd.U32(kCdFlags, flags);
    std::size_t at = 0;
    uint32_t length = 0;
    if ((flags & kFlagAdHoc) != 0 || (FindBlob(kSlotCms, at, length) && length > kEmptyBlob)) return true;
    return Fail("is not ad hoc and carries no CMS signature, which macOS requires of one that is not");
}

bool Verifier::SpecialSlots(std::size_t at, const HashKind& kind, uint32_t hash_offset, uint32_t count) {
    const Blob cd(blob_.At(at), blob_.Size() - at);
    unsigned char digest[EVP_MAX_MD_SIZE];
    for (uint32_t slot = 1; slot <= count; ++slot) {
        const char* want = cd.At(hash_offset - std::size_t{slot} * kind.size);
        if (SealsFileBesideIt(slot) || std::all_of(want, want + kind.size, [](char c) { return c == 0; })) continue;
        std::size_t blob_at = 0;
        uint32_t blob_length = 0;
        if (!FindBlob(slot, blob_at, blob_length))
            return Fail(std::string("seals ") + SpecialSlotName(slot) + ", which the file does not carry");
        if (!Digest(kind, blob_.At(blob_at), blob_length, digest) || std::memcmp(digest, want, kind.size) != 0)
            return Fail(std::string("does not match ") + SpecialSlotName(slot));
    }
    return true;
}

// The signature covers the file up to where it starts; every segment's bytes
// and the linker's tables must lie in that, except for the signature itself
// at the end of the segment that holds it. What is mapped executable must be
// covered whole: every byte of it from the file, and hashed.
bool Verifier::CoveredBySignature(uint64_t code_limit) {
    if (code_limit != image_.signature.offset) return Fail("does not end its code limit where the signature starts");
    const uint64_t signature_end = image_.signature.offset + image_.signature.size;
    for (const Segment& s : image_.segments) {
        const uint64_t end = s.fileoff + s.filesize;
        // A segment larger in memory than in the file has a tail with no file bytes, which no page
        // hash could vouch for.
        if ((s.initprot & VM_PROT_EXECUTE) && (end > code_limit || s.filesize < s.vmsize))
            return Fail("does not cover all of segment " + s.name + ", which is executable");
        // With a signature at 8000 of 500 bytes, a segment from 6000 may end at exactly 8500;
        // ending at 8600 would leave 100 unhashed bytes, and is refused.
        const bool holds_signature = s.fileoff <= image_.signature.offset && end >= signature_end;
        if (end > code_limit && !(holds_signature && end == signature_end))
            return Fail("does not cover segment " + s.name);
    }
    // An absent table has size 0 and is skipped, whatever its offset.
    for (const FileRange* r : {&image_.rebase, &image_.bind, &image_.weak_bind, &image_.lazy_bind, &image_.exports})
        if (r->size != 0 && r->offset + r->size > code_limit) return Fail("does not cover the loader's tables");
    return true;
}

}  // namespace

bool VerifyCodeSignature(const ImageFile& image, std::string& error) {
    // Checked first, so that a missing signature gets its own message instead of failing as a bad
    // magic.
    if (image.signature.size == 0) {
        error = "it carries no code signature, without which arm64 macOS runs no code";
        return false;
    }
    return Verifier(image, error).Run();
}

}  // namespace khost::platform::macho
