// Generates the three built-in colour tables as C++ source.
//
//   pyr_colortool <out.cpp>
//
// Each table is a smooth ramp through its key colours: every channel follows a
// monotone cubic (Hermite with Fritsch-Carlson slopes) through the entries
// fixed below. The curve passes through each fixed entry exactly, never
// overshoots between two of them, and flattens where a channel turns, so the
// colours change slowly near a key colour and fastest between two.
#include "res/ColorTableData.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kEntries = 360;

struct Fixed {
    int entry;
    int r, g, b;
};

// Table 157: black, blue, green, yellow, red, near white.
const std::vector<Fixed> kTable157 = {
    {0, 0, 0, 0},       {30, 0, 0, 113},    {60, 0, 0, 237},     {71, 0, 0, 255},
    {72, 0, 0, 255},    {73, 0, 0, 255},    {90, 0, 48, 224},    {120, 0, 173, 91},
    {146, 0, 255, 0},   {150, 9, 255, 0},   {180, 118, 255, 0},  {210, 235, 255, 0},
    {218, 255, 255, 0}, {219, 255, 255, 0}, {240, 255, 183, 0},  {270, 255, 45, 0},
    {290, 255, 0, 0},   {291, 255, 0, 0},   {300, 255, 8, 21},   {330, 255, 123, 138},
    {359, 255, 244, 245},
};

// Table 158: black, magenta, blue, green, yellow, red, near white.
const std::vector<Fixed> kTable158 = {
    {0, 0, 0, 0},        {30, 150, 0, 134},   {58, 255, 0, 255},   {60, 254, 0, 255},
    {90, 133, 0, 255},   {119, 0, 0, 255},    {120, 0, 3, 252},    {150, 0, 131, 124},
    {180, 0, 255, 0},    {210, 134, 255, 0},  {238, 255, 255, 0},  {240, 255, 249, 0},
    {270, 255, 101, 0},  {297, 255, 0, 0},    {298, 255, 0, 0},    {299, 255, 0, 0},
    {300, 255, 0, 3},    {330, 255, 115, 131}, {359, 255, 252, 253},
};

// Table 159: black, blue, magenta, orange, yellow, near white.
const std::vector<Fixed> kTable159 = {
    {0, 0, 0, 0},        {30, 0, 0, 241},     {33, 0, 0, 255},     {60, 88, 0, 255},
    {90, 212, 0, 255},   {106, 255, 0, 255},  {120, 255, 17, 216}, {150, 255, 74, 89},
    {178, 255, 129, 0},  {180, 255, 131, 0},  {210, 255, 164, 0},  {240, 255, 200, 0},
    {270, 255, 231, 0},  {300, 255, 253, 0},  {302, 255, 255, 0},  {330, 255, 255, 117},
    {359, 255, 255, 252},
};

[[noreturn]] void Fail(const std::string& what) {
    std::cerr << "pyr_colortool: " << what << "\n";
    std::exit(1);
}

// One channel over all entries: monotone cubic Hermite through (x[i], y[i]).
std::array<int, kEntries> Channel(const std::vector<int>& x, const std::vector<double>& y) {
    const size_t n = x.size();
    std::vector<double> h(n - 1), delta(n - 1), m(n, 0.0);
    for (size_t i = 0; i + 1 < n; ++i) {
        h[i] = x[i + 1] - x[i];
        delta[i] = (y[i + 1] - y[i]) / h[i];
    }
    for (size_t i = 1; i + 1 < n; ++i) {
        if (delta[i - 1] == 0 || delta[i] == 0 || (delta[i - 1] > 0) != (delta[i] > 0)) continue;
        const double w1 = 2 * h[i] + h[i - 1], w2 = h[i] + 2 * h[i - 1];
        m[i] = (w1 + w2) / (w1 / delta[i - 1] + w2 / delta[i]);
    }
    // The ends start flat: black and near white are key colours too.
    std::array<int, kEntries> out{};
    for (size_t i = 0; i + 1 < n; ++i) {
        for (int e = x[i]; e <= x[i + 1]; ++e) {
            const double t = (e - x[i]) / h[i];
            const double t2 = t * t, t3 = t2 * t;
            const double v = (2 * t3 - 3 * t2 + 1) * y[i] + (t3 - 2 * t2 + t) * h[i] * m[i] +
                             (-2 * t3 + 3 * t2) * y[i + 1] + (t3 - t2) * h[i] * m[i + 1];
            out[e] = static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
        }
    }
    return out;
}

std::array<unsigned char, pyrres::kColorTableResourceBytes> Build(const std::vector<Fixed>& fixed) {
    if (fixed.front().entry != 0 || fixed.back().entry != kEntries - 1) Fail("table must span 0..359");
    std::vector<int> x;
    std::vector<double> r, g, b;
    for (const Fixed& f : fixed) {
        if (!x.empty() && f.entry <= x.back()) Fail("entries out of order");
        x.push_back(f.entry);
        r.push_back(f.r);
        g.push_back(f.g);
        b.push_back(f.b);
    }
    const auto R = Channel(x, r), G = Channel(x, g), B = Channel(x, b);
    std::array<unsigned char, pyrres::kColorTableResourceBytes> bytes{};
    for (int e = 0; e < kEntries; ++e) {
        bytes[4 * e] = static_cast<unsigned char>(R[e]);
        bytes[4 * e + 1] = static_cast<unsigned char>(G[e]);
        bytes[4 * e + 2] = static_cast<unsigned char>(B[e]);
        bytes[4 * e + 3] = 0;
    }
    for (const Fixed& f : fixed) {
        const unsigned char* p = &bytes[4 * f.entry];
        if (p[0] != f.r || p[1] != f.g || p[2] != f.b) Fail("entry " + std::to_string(f.entry) + " missed");
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) Fail("usage: pyr_colortool <out.cpp>");
    const std::vector<Fixed>* tables[] = {&kTable157, &kTable158, &kTable159};
    static_assert(std::size(tables) == pyrres::kColorTableResourceCount);
    std::ostringstream s;
    s << "// Generated by pyr_colortool; do not edit.\n"
         "#include \"res/ColorTableData.h\"\n\nnamespace pyrres {\n\n"
         "const unsigned char kColorTableData[kColorTableResourceCount][kColorTableResourceBytes] = {\n";
    for (const auto* table : tables) {
        const auto bytes = Build(*table);
        s << "  {";
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (i % 16 == 0) s << "\n   ";
            s << ' ' << static_cast<unsigned>(bytes[i]) << ',';
        }
        s << "\n  },\n";
    }
    s << "};\n\n} // namespace pyrres\n";
    const std::string path = argv[1];
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << s.str();
        if (!out) Fail("cannot write " + temp);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) Fail("cannot rename to " + path);
    return 0;
}
