// The text of a measurement file of many points, for tests of large shapes.
// Any thread (plain text, no shared state).
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace pyrtest {

// A measurement file of n points on a grid over a picture of w x h.
inline std::string PointsFileText(int n, int w, int h) {
    std::string text = "[Chart]\r\nType=0\r\n[Dot]\r\nCount=" + std::to_string(n) + "\r\n";
    const int side = int(std::ceil(std::sqrt(double(n))));
    for (int i = 0; i < n; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "Pos.x_%d=%f\r\nPos.y_%d=%f\r\n", i, (i % side + 0.5) * w / side, i,
                      (i / side + 0.5) * h / side);
        text += line;
    }
    return text;
}

}  // namespace pyrtest
