// The check macOS makes of a Mach-O file's embedded code signature before
// any of its code runs: every code directory's hash of each page of the file
// up to its code limit must match the file as it is, and nothing the loader
// maps or reads may lie outside what is signed. Each directory's fields are
// held to what the kernel takes: pages of 4 KiB to 16 KiB, an identifier and
// a team identifier that start and end inside it. Its special slots are
// checked against the blobs the signature carries (requirements,
// entitlements, ...), except the Info.plist's and the resource folder's
// (slots 1 and 3), which seal files beside the binary that dyld does not
// check at load. A directory not marked ad hoc must come with a CMS
// signature that is not empty; the certificate in it is not verified.
#pragma once

#include "platform/macho/image_file.h"

#include <string>

namespace khost::platform::macho {

// False with one sentence naming what does not match (the page, for a page).
bool VerifyCodeSignature(const ImageFile& image, std::string& error);

}  // namespace khost::platform::macho
