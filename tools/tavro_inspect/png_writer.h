// Small PNG images for the HTML report: 8-bit RGB, deflated by zlib, framed
// here (signature, IHDR, one IDAT, IEND), and Base64 for data URIs.
#pragma once

#include <cstdint>
#include <string>

namespace tavro_inspect {

// True when this build has zlib (TAVRO_INSPECT_HAVE_ZLIB) and so can write PNGs.
bool png_supported();

// A PNG of `width` x `height` packed RGB pixels (rows `stride` bytes apart).
// Empty on failure (no zlib, a non-positive size, out of memory).
std::string encode_png_rgb(const uint8_t* rgb, int width, int height, int stride);

// RFC 4648 Base64 with padding.
std::string base64(const std::string& bytes);

}  // namespace tavro_inspect
