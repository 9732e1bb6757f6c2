// velmor-make-ico: the application icon of the Windows executables, made at
// build time from the toolbar pictures (PNG files). An icon file may hold
// PNG images as they are; each picture becomes one image of the icon.
//
//   velmor-make-ico OUT.ico IN.png [IN.png ...]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Icon fields are little-endian, so the low byte goes first: 0x0120 becomes 20 01. Put32 keeps the
// same order by writing its low half first.
void Put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
// PNG numbers are big-endian, the reverse of Put32. There is no bounds check: the caller must know
// that at + 3 lies inside b.
std::uint32_t Big32(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: velmor-make-ico OUT.ico IN.png [IN.png ...]\n");
        return 2;
    }
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<Bytes> images;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // 33 bytes are the 8-byte signature plus a whole IHDR chunk (length, type, 13 data bytes,
        // checksum). The size is tested first because the later tests and the Big32 reads at 16
        // and 20 rely on it. A file that can't be opened reads as empty and ends here too.
        if (png.size() < 33 || !std::equal(kSignature, kSignature + 8, png.begin()) ||
            std::string(png.begin() + 12, png.begin() + 16) != "IHDR") {
            std::fprintf(stderr, "velmor-make-ico: %s is no PNG file\n", argv[i]);
            return 1;
        }
        const std::uint32_t w = Big32(png, 16), h = Big32(png, 20);
        if (w == 0 || h == 0 || w > 256 || h > 256) {
            std::fprintf(stderr, "velmor-make-ico: %s: %ux%u is no icon size\n", argv[i], w, h);
            return 1;
        }
        images.push_back(std::move(png));
    }
    Bytes out;
    Put16(out, 0);
    Put16(out, 1);  // an icon
    Put16(out, static_cast<unsigned>(images.size()));
    // Image data starts behind the 6-byte header and one 16-byte entry per image. With two
    // pictures of 500 and 900 bytes the offsets are 38 and 538.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (const Bytes& png : images) {
        const std::uint32_t w = Big32(png, 16), h = Big32(png, 20);
        // The size field is one byte, so 256 is stored as 0; the check above has already refused a
        // real 0.
        out.push_back(static_cast<unsigned char>(w == 256 ? 0 : w));
        out.push_back(static_cast<unsigned char>(h == 256 ? 0 : h));
        out.push_back(0);  // no palette
        out.push_back(0);
        Put16(out, 1);   // planes
        Put16(out, 32);  // bits per pixel
        Put32(out, static_cast<std::uint32_t>(png.size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(png.size());
    }
    // The order must match the entries, whose offsets were summed in this sequence.
    for (const Bytes& png : images) out.insert(out.end(), png.begin(), png.end());
    std::ofstream f(argv[1], std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return f ? 0 : 1;
}
