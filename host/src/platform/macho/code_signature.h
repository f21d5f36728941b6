// The check macOS makes of a Mach-O file's embedded code signature before
// any of its code runs: every code directory's hash of each page of the file
// up to its code limit must match the file as it is, and nothing the loader
// maps or reads may lie outside what is signed. Only the hashes are checked:
// an ad-hoc signature has nothing more, and the certificate of a signed file
// (its CMS blob) is not verified.
#pragma once

#include "platform/macho/image_file.h"

#include <string>

namespace khost::platform::macho {

// False with one sentence naming what does not match (the page, for a page).
bool VerifyCodeSignature(const ImageFile& image, std::string& error);

}  // namespace khost::platform::macho
