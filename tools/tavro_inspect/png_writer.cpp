/*
 * Encodes RGB pixels as a PNG in memory and turns bytes into Base64 text. With zlib,
 * encode_png_rgb copies the rows into one buffer, compresses it in a single call and frames the
 * result through put_chunk. Without zlib the same functions exist but report no support and return
 * an empty string, so callers build either way. base64 does not depend on zlib.
 */
#include "png_writer.h"

#include <exception>
#include <vector>

#ifdef TAVRO_INSPECT_HAVE_ZLIB
#include <zlib.h>
#endif

namespace tavro_inspect {

namespace {

// Most significant byte first, as PNG requires, whatever the byte order of the host: 258 becomes
// 00 00 01 02.
void put_be32(std::string* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

#ifdef TAVRO_INSPECT_HAVE_ZLIB

bool png_supported() { return true; }

namespace {

// Length, type, data, CRC-32 of type and data.
void put_chunk(std::string* out, const char type[4], const std::string& data) {
    // The length counts the data alone, while the CRC below also covers the four type bytes.
    put_be32(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out->append(body);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    put_be32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::string encode_png_rgb(const uint8_t* rgb, int width, int height, int stride) {
    // The width bound is tested before 3 * width is computed, which keeps that product within int.
    if (rgb == nullptr || width <= 0 || height <= 0 || width > 1 << 16 || height > 1 << 16 || stride < 3 * width)
        return std::string();
    try {
        // Every row is preceded by its filter type; 0 (none) suits pictures
        // this small.
        const size_t row = static_cast<size_t>(width) * 3;
        // One extra byte per row holds the filter type: a 2x2 picture needs (6 + 1) * 2 = 14
        // bytes.
        std::vector<uint8_t> raw((row + 1) * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) {
            uint8_t* dst = raw.data() + (row + 1) * static_cast<size_t>(y);
            dst[0] = 0;
            // stride may exceed the row's own bytes; the padding is not copied.
            const uint8_t* src = rgb + static_cast<size_t>(stride) * y;
            for (size_t i = 0; i < row; ++i) dst[1 + i] = src[i];
        }
        // compressBound gives the worst case; compress2 then replaces packed_size with the real
        // length, to which the string is cut.
        uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
        std::string packed(packed_size, '\0');
        if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packed_size, raw.data(), static_cast<uLong>(raw.size()),
                      Z_BEST_COMPRESSION) != Z_OK)
            return std::string();
        packed.resize(packed_size);

        std::string header;
        put_be32(&header, static_cast<uint32_t>(width));
        put_be32(&header, static_cast<uint32_t>(height));
        // The explicit length keeps the zero bytes, which would end a plain C string.
        header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, filter 0, no interlace
        std::string png("\x89PNG\r\n\x1a\n", 8);
        put_chunk(&png, "IHDR", header);
        put_chunk(&png, "IDAT", packed);
        put_chunk(&png, "IEND", std::string());
        return png;
    } catch (const std::exception&) {
        return std::string();
    }
}

#else

bool png_supported() { return false; }

std::string encode_png_rgb(const uint8_t*, int, int, int) { return std::string(); }

#endif

std::string base64(const std::string& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The cast to uint8_t comes first: where char is signed, bytes above 127 would otherwise
        // spread sign bits over the whole word.
        const uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16 |
                           static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8 |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    // One leftover byte gives two digits and "==", two give three digits and "=". For example "M"
    // (77) yields 19 and 16, so "TQ==".
    if (i < bytes.size()) {
        uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace tavro_inspect
