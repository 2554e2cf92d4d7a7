// Area CSV export: the files, their tiles and names, the numbers, the
// delimiter, and the choices that are refused.
#include "measure/AreaCsv.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using pyrtest::ReadFileBytes;
using pyrtest::TempDir;

// A 320 x 240 raw frame whose value at (x, y) is 1000 + x + 4 * y, and a table
// that reads raw v as v / 10 degrees.
struct Fixture {
    ImageBuffer raw;
    ThermoTable table;
    // Each pixel holds 1000 + x + 4 * y, so every value shows where it came from. In the default
    // 320 x 240 frame the values run from 1000 at (0, 0) to 1000 + 319 + 956 = 2275 at (319, 239),
    // all within the table.
    Fixture(int w = 320, int h = 240) {
        raw.CreateInMemory(w, h, 16);
        for (int y = 0; y < h; ++y) {
            // The frame was created with 16 bits per pixel, so each row from Row(y) is read as
            // uint16_t values.
            auto* row = reinterpret_cast<uint16_t*>(raw.Row(y));
            for (int x = 0; x < w; ++x) row[x] = uint16_t(1000 + x + 4 * y);
        }
        std::vector<ThermoPair> pairs;
        // There is one pair every 100 raw units, from 0 up to 16300, each giving raw / 10 degrees.
        // The expected texts need raw 1001, which lies between the pairs for 1000 and 1100, to
        // read as 100.1.
        for (int raw = 0; raw < 16384; raw += 100) pairs.push_back({raw, float(raw) / 10.0f});
        table.SetPairs(pairs.data(), pairs.size());
        table.BuildLookup(true);
    }
    // Gives the expected cell text for pixel (x, y) with one decimal. For (100, 50) the raw value
    // is 1000 + 100 + 200 = 1300, which gives "130.0".
    static std::string Value(int x, int y) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", (1000 + x + 4 * y) / 10.0);
        return text;
    }
};

// Splits on CR LF, the line end the export must write. Text after the last CR LF gets "<no line
// end>" appended, so a missing final line end fails a comparison instead of passing unseen. Text
// ending in CR LF gives no empty last line, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no line end>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Splits one line on a delimiter of any length. A line with no delimiter gives one cell, and two
// delimiters in a row give an empty cell, which is how the blank corner of the number row is
// checked.
std::vector<std::string> Cells(const std::string& line, const std::string& d) {
    std::vector<std::string> cells;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(d, start);
        cells.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + d.size();
    }
    return cells;
}

// A column limit of 101, less the row-number column, leaves 100 data columns per file. So 320
// columns become files of 100, 100, 100 and 20, and each file holds the number row plus all 240
// rows, 241 lines.
TEST(AreaCsv, TilesOfAHundredColumnsWithBothNumbersAndSemicolons) {
    TempDir dir;
    Fixture f;
    SaveCsvSettings s;
    s.MaxFlgX = 1;
    s.MaxSizeX = 101;  // the row number and 100 data columns
    s.NumberX = 1;
    s.NumberY = 1;
    s.Delimiter = ";";
    const AreaCsvResult result = ExportAreaCsv(dir.file("area.csv"), s, f.raw, f.table);
    ASSERT_TRUE(result.Ok());
    ASSERT_EQ(result.written.size(), 4u);
    const int widths[] = {100, 100, 100, 20};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        // A split names its files from the given path by putting _1, _2 and so on before the
        // extension, counting from 1.
        EXPECT_EQ(result.written[size_t(k)], dir.file("area_" + std::to_string(k + 1) + ".csv"));
        const std::vector<std::string> lines = Lines(ReadFileBytes(result.written[size_t(k)]));
        ASSERT_EQ(lines.size(), 241u);
        // The first frame column of tile k: 0, 100, 200 or 300.
        const int x0 = 100 * k;
        // The number row: an empty cell, then the column numbers.
        const std::vector<std::string> head = Cells(lines[0], ";");
        ASSERT_EQ(head.size(), size_t(widths[k] + 1));
        EXPECT_EQ(head[0], "");
        EXPECT_EQ(head[1], std::to_string(x0));
        EXPECT_EQ(head.back(), std::to_string(x0 + widths[k] - 1));
        for (int y : {0, 1, 239}) {
            const std::vector<std::string> cells = Cells(lines[size_t(y + 1)], ";");
            ASSERT_EQ(cells.size(), size_t(widths[k] + 1));
            EXPECT_EQ(cells[0], std::to_string(y));
            EXPECT_EQ(cells[1], Fixture::Value(x0, y));
            EXPECT_EQ(cells.back(), Fixture::Value(x0 + widths[k] - 1, y));
        }
    }
    // Once the area is split, the base path itself holds no data.
    EXPECT_TRUE(ReadFileBytes(dir.file("area.csv")).empty());
}

// Checks only the plan. c and r count a file's cells including the row-number column and the
// number row, so NumberY is taken from c and NumberX from r to get data columns and rows, and
// these must cover the 320 x 240 area exactly.
TEST(AreaCsv, SplitsWheneverAFileWouldLoseAColumnOrRow) {
    struct Case {
        const char* name;
        int maxFlgX, maxSizeX, maxFlgY, maxSizeY, numberX, numberY;
        std::vector<std::pair<int, int>> tiles;  // data columns and rows of each file
    };
    // In "both ways", 320 columns split into 200 and 120 and 240 rows into 100, 100 and 40. That
    // gives six tiles, ordered across before down. "limit off" ignores the sizes of 5 because both
    // flags are 0.
    const Case cases[] = {
        // 256 columns with the row number hold 255 data columns: 320 needs two files.
        {"row numbers, limit 256", 1, 256, 0, 0, 0, 1, {{255, 240}, {65, 240}}},
        // A limit as wide as the area with a row number would cut the last column.
        {"limit equal to the width", 1, 320, 0, 0, 0, 1, {{319, 240}, {1, 240}}},
        {"limit one above the width", 1, 321, 0, 0, 0, 1, {{320, 240}}},
        {"no numbers, limit equal", 1, 320, 0, 0, 0, 0, {{320, 240}}},
        {"limit off", 0, 5, 0, 5, 1, 1, {{320, 240}}},
        // Rows: 240 with the number row need 241 rows.
        {"rows equal with the number row", 0, 0, 1, 240, 1, 0, {{320, 239}, {320, 1}}},
        {"both ways", 1, 200, 1, 100, 0, 0, {{200, 100}, {120, 100}, {200, 100}, {120, 100}, {200, 40}, {120, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveCsvSettings s;
        s.MaxFlgX = c.maxFlgX;
        s.MaxSizeX = c.maxSizeX;
        s.MaxFlgY = c.maxFlgY;
        s.MaxSizeY = c.maxSizeY;
        s.NumberX = c.numberX;
        s.NumberY = c.numberY;
        const std::vector<AreaCsvTile> tiles = PlanAreaCsv("/d/a.csv", s, 320, 240);
        ASSERT_EQ(tiles.size(), c.tiles.size());
        int covered = 0;
        for (size_t k = 0; k < tiles.size(); ++k) {
            EXPECT_EQ(tiles[k].c - c.numberY, c.tiles[k].first) << k;
            EXPECT_EQ(tiles[k].r - c.numberX, c.tiles[k].second) << k;
            // A single tile keeps the given path unchanged; only a split numbers the files.
            EXPECT_EQ(tiles[k].path, tiles.size() == 1 ? "/d/a.csv" : "/d/a_" + std::to_string(k + 1) + ".csv");
            // The summed data cells must equal 320 * 240, so a tile that is dropped or too short
            // shows here.
            covered += (tiles[k].c - c.numberY) * (tiles[k].r - c.numberX);
        }
        EXPECT_EQ(covered, 320 * 240);
    }
}

// Right and Bottom are exclusive: 100..299 gives 200 columns and 50..199 gives 150 rows, which is
// 151 lines with the number row. The numbers are frame coordinates, not positions within the area,
// and the default delimiter is a comma.
TEST(AreaCsv, OneFileOfAnInnerAreaNumberedByAbsoluteCoordinates) {
    TempDir dir;
    Fixture f;
    SaveCsvSettings s;
    s.Left = 100;
    s.Top = 50;
    s.Right = 300;
    s.Bottom = 200;
    s.NumberX = 1;
    s.NumberY = 1;
    const AreaCsvResult result = ExportAreaCsv(dir.file("inner.csv"), s, f.raw, f.table);
    ASSERT_TRUE(result.Ok());
    ASSERT_EQ(result.written, std::vector<std::string>{dir.file("inner.csv")});
    const std::vector<std::string> lines = Lines(ReadFileBytes(dir.file("inner.csv")));
    ASSERT_EQ(lines.size(), 151u);
    const std::vector<std::string> head = Cells(lines[0], ",");
    ASSERT_EQ(head.size(), 201u);
    EXPECT_EQ(head[1], "100");
    EXPECT_EQ(head[200], "299");
    const std::vector<std::string> first = Cells(lines[1], ",");
    EXPECT_EQ(first[0], "50");
    EXPECT_EQ(first[1], Fixture::Value(100, 50));
    const std::vector<std::string> last = Cells(lines[150], ",");
    EXPECT_EQ(last[0], "199");
    EXPECT_EQ(last[200], Fixture::Value(299, 199));
}

TEST(AreaCsv, WithoutNumbersAndMissingTemperatures) {
    TempDir dir;
    Fixture f(4, 2);
    reinterpret_cast<uint16_t*>(f.raw.Row(1))[3] = 20000;  // above the table: no temperature
    const std::string path = dir.file("small.csv");
    // Called directly with both numbers off. Row 1 holds 1004..1007, and its last pixel, set to
    // 20000, lies beyond the table's last pair at 16300, so it is written as -999.0.
    ASSERT_TRUE(WriteAreaCsv(path, f.raw, 0, 0, 4, 2, 0, 0, ",", f.table));
    EXPECT_EQ(ReadFileBytes(path), "100.0,100.1,100.2,100.3\r\n100.4,100.5,100.6,-999.0\r\n");
}

// Each refused setting must return a failing Ok(), a problem code with non-empty text and an empty
// written list, with no file at the base path or at the first tile path.
TEST(AreaCsv, RefusedChoicesWriteNothing) {
    struct Case {
        const char* name;
        SaveCsvSettings s;
        SaveCsvProblem problem;
    };
    // Starts from the default settings, which export without trouble in the other tests, and
    // applies one change.
    auto with = [](auto change) {
        SaveCsvSettings s;
        change(s);
        return s;
    };
    // The column limit is on by default. So a MaxSizeX of 0, or of 1 with the row-number column
    // taking that one cell, leaves no room for data, and "outside the frame" asks for columns
    // 400..500 of a 320-wide frame.
    const Case cases[] = {
        {"empty delimiter", with([](SaveCsvSettings& s) { s.Delimiter.clear(); }), SaveCsvProblem::EmptyDelimiter},
        {"right at left", with([](SaveCsvSettings& s) { s.Right = s.Left; }), SaveCsvProblem::EmptyArea},
        {"bottom above top", with([](SaveCsvSettings& s) { s.Top = 100, s.Bottom = 50; }), SaveCsvProblem::EmptyArea},
        {"column limit of only the row number",
         with([](SaveCsvSettings& s) { s.MaxSizeX = 1, s.NumberY = 1; }), SaveCsvProblem::ColumnLimit},
        {"column limit 0", with([](SaveCsvSettings& s) { s.MaxSizeX = 0; }), SaveCsvProblem::ColumnLimit},
        {"negative row limit", with([](SaveCsvSettings& s) { s.MaxFlgY = 1, s.MaxSizeY = -3; }),
         SaveCsvProblem::RowLimit},
        {"row limit of only the number row", with([](SaveCsvSettings& s) { s.MaxFlgY = 1, s.MaxSizeY = 1, s.NumberX = 1; }),
         SaveCsvProblem::RowLimit},
        {"outside the frame", with([](SaveCsvSettings& s) { s.Left = 400, s.Right = 500; }),
         SaveCsvProblem::OutsideFrame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Fixture f;
        const AreaCsvResult result = ExportAreaCsv(dir.file("x.csv"), c.s, f.raw, f.table);
        EXPECT_EQ(result.problem, c.problem);
        EXPECT_FALSE(result.Ok());
        EXPECT_TRUE(result.written.empty());
        EXPECT_FALSE(SaveCsvProblemText(c.problem).empty());
        struct stat st;
        // stat fails when nothing exists at the path.
        EXPECT_NE(::stat(dir.file("x.csv").c_str(), &st), 0);
        EXPECT_NE(::stat(dir.file("x_1.csv").c_str(), &st), 0);
    }
}

// Left -3 is cut to 0, Right 50 to the width 10 and Bottom 99 to the height 5, leaving 10 columns
// of rows 2..4. Numbers are off by default, so the first cell is the value of (0, 2), raw 1008,
// read as "100.8".
TEST(AreaCsv, AnAreaReachingPastTheFrameIsCutToIt) {
    TempDir dir;
    Fixture f(10, 5);
    SaveCsvSettings s;
    s.Left = -3;
    s.Top = 2;
    s.Right = 50;
    s.Bottom = 99;
    s.MaxFlgX = 0;
    const AreaCsvResult result = ExportAreaCsv(dir.file("cut.csv"), s, f.raw, f.table);
    ASSERT_TRUE(result.Ok());
    const std::vector<std::string> lines = Lines(ReadFileBytes(dir.file("cut.csv")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Cells(lines[0], ",").size(), 10u);
    EXPECT_EQ(Cells(lines[0], ",")[0], Fixture::Value(0, 2));
}

TEST(AreaCsv, ATileThatCannotBeWrittenIsSkippedAndReported) {
    TempDir dir;
    Fixture f;
    // A folder where tile 2 would be written makes that one file fail to open.
    ASSERT_EQ(::mkdir(dir.file("t_2.csv").c_str(), 0755), 0);  // a folder where tile 2 goes
    SaveCsvSettings s;
    // With the default column limit on and no row numbers, 100 data columns per file give four
    // tiles.
    s.MaxSizeX = 100;
    const AreaCsvResult result = ExportAreaCsv(dir.file("t.csv"), s, f.raw, f.table);
    // A skipped tile makes the result fail while problem stays None, which tells a file that could
    // not be written from refused settings. The tiles after it are still written.
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(result.problem, SaveCsvProblem::None);
    EXPECT_EQ(result.skipped, std::vector<std::string>{dir.file("t_2.csv")});
    EXPECT_EQ(result.written,
              (std::vector<std::string>{dir.file("t_1.csv"), dir.file("t_3.csv"), dir.file("t_4.csv")}));
    // 240 lines, because there is no number row by default.
    EXPECT_EQ(Lines(ReadFileBytes(dir.file("t_4.csv"))).size(), 240u);
}

// Reading fills only the keys that are present and leaves defaults for the rest. Writing must keep
// the file's other sections, and a 40-character delimiter reads back cut to kCsvDelimiterChars.
TEST(SaveCsvSettings, DefaultsRoundTripAndTheDelimiterIsCut) {
    TempDir dir;
    const std::string ini = dir.file("Pyravelle.ini");
    // Only ImageSize.left is set in SaveCsv, so every other field must come back as its default.
    ASSERT_TRUE(pyrtest::WriteFileBytes(ini, "[Option]\r\nSelect=1\r\n[SaveCsv]\r\nImageSize.left=7\r\n"));
    SaveCsvSettings s;
    ReadSaveCsvSettings(ini, s);
    SaveCsvSettings expected;
    expected.Left = 7;
    EXPECT_EQ(s, expected);

    s.Top = -5;
    s.MaxFlgY = 1;
    s.MaxSizeY = 33;
    s.NumberX = 1;
    s.Delimiter = std::string(40, 't');
    ASSERT_TRUE(WriteSaveCsvSettings(ini, s));
    const std::string text = ReadFileBytes(ini);
    EXPECT_NE(text.find("[Option]\r\nSelect=1\r\n"), std::string::npos);
    EXPECT_NE(text.find("ImageSize.top=-5\r\n"), std::string::npos);
    EXPECT_NE(text.find("MaxSize.cy=33\r\n"), std::string::npos);
    SaveCsvSettings back;
    ReadSaveCsvSettings(ini, back);
    s.Delimiter.resize(kCsvDelimiterChars);
    EXPECT_EQ(back, s);
}

}  // namespace
