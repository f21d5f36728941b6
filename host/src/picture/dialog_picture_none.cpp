// Builds without cairo (the cross builds) draw no pictures, and say so.
#include "dialog_picture.h"

namespace khost::picture {

namespace {
const char* kWhy = "this build of kestrel-host draws no pictures: cairo is not part of it";
}

bool Available(std::string& why) {
    why = kWhy;
    return false;
}
bool LayOut(const DialogObj&, Layout&, std::string& error) {
    error = kWhy;
    return false;
}
bool DrawPng(const DialogObj&, const std::filesystem::path&, Layout&, std::string& error) {
    error = kWhy;
    return false;
}
bool DrawPdf(const DialogObj&, const std::filesystem::path&, Layout&, std::string& error) {
    error = kWhy;
    return false;
}

}  // namespace khost::picture
