// Compares a committed picture with the one the host has just drawn, as the
// docs.current tests do: equal files pass; otherwise it says which picture
// differs and how (for a PNG its size and the share of pixels that differ,
// read with cairo; for another file its length and the first byte that
// differs), where the new one is, and the command that redraws the
// committed pictures.
//
//   kestrel_picture_diff COMMITTED DRAWN REDRAW
//
// Exit status 0 when the files are the same, 1 when they differ, 2 when one
// cannot be read.
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

namespace {

std::optional<std::string> Bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A PNG's pixels, or null when cairo cannot read it as one.
struct Image {
    cairo_surface_t* surface = nullptr;
    explicit Image(const char* path) {
        surface = cairo_image_surface_create_from_png(path);
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            surface = nullptr;
            return;
        }
        cairo_surface_flush(surface);
    }
    ~Image() {
        if (surface) cairo_surface_destroy(surface);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    int Width() const { return cairo_image_surface_get_width(surface); }
    int Height() const { return cairo_image_surface_get_height(surface); }
    // The pixel at (x, y) as 32 bits; every format cairo reads a PNG into
    // (ARGB32, RGB24) has four bytes a pixel.
    uint32_t At(int x, int y) const {
        const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        uint32_t p = 0;
        std::copy_n(row + 4 * x, 4, reinterpret_cast<unsigned char*>(&p));
        return p;
    }
};

std::string Size(const Image& i) { return std::to_string(i.Width()) + " x " + std::to_string(i.Height()); }

std::string Share(long long part, long long whole) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %%", whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: kestrel_picture_diff COMMITTED DRAWN REDRAW\n";
        return 2;
    }
    const char* committed = argv[1];
    const char* drawn = argv[2];
    const std::optional<std::string> a = Bytes(committed), b = Bytes(drawn);
    if (!a || !b) {
        std::cerr << "cannot read " << (a ? drawn : committed) << "\n";
        return 2;
    }
    if (*a == *b) return 0;
    std::cout << "the committed picture " << committed << " is not what the host draws now:\n";
    const Image before(committed), after(drawn);
    if (before.surface && after.surface) {
        std::cout << "  committed " << Size(before) << "  " << committed << "\n"
                  << "  drawn     " << Size(after) << "  " << drawn << " (the new one)\n";
        const int w = std::min(before.Width(), after.Width()), h = std::min(before.Height(), after.Height());
        long long differ = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) differ += before.At(x, y) != after.At(x, y) ? 1 : 0;
        const long long all = static_cast<long long>(std::max(before.Width(), after.Width())) *
                              std::max(before.Height(), after.Height());
        // What only one of them covers differs too.
        differ += all - static_cast<long long>(w) * h;
        std::cout << "  " << Share(differ, all) << " of the pixels differ (" << differ << " of " << all << ")"
                  << (before.Width() != after.Width() || before.Height() != after.Height() ? ", and the size" : "")
                  << "\n";
    } else {
        const std::size_t n = std::min(a->size(), b->size());
        const std::size_t first = static_cast<std::size_t>(
            std::mismatch(a->begin(), a->begin() + static_cast<std::ptrdiff_t>(n), b->begin()).first - a->begin());
        std::cout << "  committed " << a->size() << " bytes  " << committed << "\n"
                  << "  drawn     " << b->size() << " bytes  " << drawn << " (the new one)\n"
                  << "  they differ from byte " << first << " on\n";
    }
    std::cout << "If the change is meant, redraw the committed pictures, look at them, and commit them:\n  " << argv[3]
              << "\n";
    return 1;
}
