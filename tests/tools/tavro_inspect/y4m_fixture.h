// Builds YUV4MPEG2 streams and I420 test frames in memory.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace tavro_test {

// A deterministic tightly packed I420 frame; `seed` varies the content.
inline std::vector<uint8_t> i420_pattern(int w, int h, int seed) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> f(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
    size_t i = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f[i++] = static_cast<uint8_t>(16 + (x * 3 + y * 5 + seed * 17) % 220);
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                f[i++] = static_cast<uint8_t>(p == 0 ? 40 + (x * 7 + seed * 29) % 180 : 220 - (y * 6 + seed * 13) % 180);
    return f;
}

// header line (without "\n"), then "FRAME<frame_params>\n" + data per frame.
inline std::string y4m_stream(const std::string& header, const std::vector<std::vector<uint8_t>>& frames,
                              const std::string& frame_params = "") {
    std::string s = header + "\n";
    for (const auto& f : frames) {
        s += "FRAME" + frame_params + "\n";
        s.append(reinterpret_cast<const char*>(f.data()), f.size());
    }
    return s;
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tavro_test
