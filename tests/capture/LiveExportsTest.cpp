// The live exports' names and CSV files.
#include "capture/LiveExports.h"
#include "measure/AreaCsv.h"

#include "camera/thermo/DefaultTable.h"
#include "platform/FileAccess.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

// Each column gets the raw value DefaultCurveRaw gives for 20.0 plus 0.01 per column, so
// temperatures rise left to right and every row is alike; the whole-frame test expects the first
// pixel cell of row 0 to read 20.0.
ImageBuffer Frame(int w, int h) {
    ImageBuffer b;
    b.CreateInMemory(w, h, 16);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(b.Row(y));
        for (int x = 0; x < w; ++x) row[x] = uint16_t(DefaultCurveRaw(20.0 + x * 0.01));
    }
    return b;
}

// Every line must end in CRLF: text after the last CRLF, or a file with none, fails the
// expectation and is dropped, so LF-only endings are caught.
std::vector<std::string> Lines(const std::string& path) {
    std::string text;
    EXPECT_TRUE(pyr::ReadWholeFile(path, text));
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// The CSV dialog's choices as the live window's first export had them: the
// area, a header row, a row-number column and no limits.
SaveCsvSettings WholeAreaChoices(int left, int top, int right, int bottom) {
    SaveCsvSettings s;
    s.Left = left;
    s.Top = top;
    s.Right = right;
    s.Bottom = bottom;
    s.NumberX = 1;
    s.NumberY = 1;
    s.MaxFlgX = 0;
    s.MaxFlgY = 0;
    return s;
}

// 240 rows give 241 lines: a header row that opens with an empty cell for the row-number column
// and then lists the columns 0..319, followed by one line per row that starts with its row number.
TEST(LiveExports, CsvOfTheWholeFrameHasHeaderAndRowNumbers) {
    pyrtest::TempDir dir;
    ThermoTable table;
    const std::string bytes = DefaultTableFileBytes();
    ASSERT_TRUE(table.LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0));
    const ImageBuffer raw = Frame(320, 240);
    ASSERT_TRUE(ExportAreaCsv(dir.file("a.csv"), WholeAreaChoices(0, 0, 320, 240), raw, table).Ok());
    const std::vector<std::string> lines = Lines(dir.file("a.csv"));
    ASSERT_EQ(lines.size(), 241u);
    EXPECT_EQ(lines[0].substr(0, 3), ",0,");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 4), ",319");
    EXPECT_EQ(lines[1].substr(0, 7), "0,20.0,");
    EXPECT_EQ(lines[240].substr(0, 4), "239,");
}

TEST(LiveExports, ColumnLimitSplitsIntoTilesLeftToRight) {
    SaveCsvSettings o = WholeAreaChoices(0, 0, 320, 240);
    o.NumberY = 0;
    o.MaxFlgX = 1;
    o.MaxSizeX = 100;
    // With NumberY 0 there is no row-number column, so 320 columns split at 100 into tiles of 100,
    // 100, 100 and 20 at x 0, 100, 200, 300, named _1.._4 before the extension; r stays 241
    // because each tile keeps the header row.
    const std::vector<AreaCsvTile> tiles = PlanAreaCsv("t.csv", o, 320, 240);
    ASSERT_EQ(tiles.size(), 4u);
    const int columns[4] = {100, 100, 100, 20};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(tiles[i].c, columns[i]);
        EXPECT_EQ(tiles[i].x, int(i) * 100);
        EXPECT_EQ(tiles[i].path, "t_" + std::to_string(i + 1) + ".csv");
        EXPECT_EQ(tiles[i].r, 241);
    }
    pyrtest::TempDir dir;
    ThermoTable table;
    const std::string bytes = DefaultTableFileBytes();
    ASSERT_TRUE(table.LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0));
    ASSERT_TRUE(ExportAreaCsv(dir.file("t.csv"), o, Frame(320, 240), table).Ok());
    for (int n = 1; n <= 4; ++n) EXPECT_TRUE(std::filesystem::exists(dir.file("t_" + std::to_string(n) + ".csv")));
    // With the row-number column off, the last tile's header starts directly at column 300, with
    // no empty cell first.
    EXPECT_EQ(Lines(dir.file("t_4.csv"))[0], "300,301,302,303,304,305,306,307,308,309,310,311,312,313,314,315,316,317,318,319");
}

TEST(LiveExports, ALimitEqualToTheAreaWithRowNumbersStillWritesTheLastColumn) {
    SaveCsvSettings o = WholeAreaChoices(0, 0, 320, 240);
    o.MaxFlgX = 1;
    o.MaxSizeX = 320;  // with the row-number column a tile holds 319 pixel columns
    // c counts the row-number column, so a limit of 320 gives tile one the row numbers plus pixels
    // 0..318, and pixel 319 goes to a second tile at x 319 whose c of 2 is the row-number column
    // plus that one pixel.
    const std::vector<AreaCsvTile> tiles = PlanAreaCsv("t.csv", o, 320, 240);
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0].c, 320);
    EXPECT_EQ(tiles[1].x, 319);
    EXPECT_EQ(tiles[1].c, 2);
}

TEST(LiveExports, LimitsThatNeverAdvanceAreRefusedAndTheAreaIsClamped) {
    SaveCsvSettings o = WholeAreaChoices(0, 0, 320, 240);
    o.MaxFlgX = 1;
    o.MaxSizeX = 1;  // only the row-number column: no pixel per tile
    // A column limit of 1 leaves no room for a pixel after the row-number column, and a row limit
    // of 0 holds no row; in both cases the plan comes back empty instead of splitting without end.
    EXPECT_TRUE(PlanAreaCsv("a.csv", o, 320, 240).empty());
    SaveCsvSettings rows = WholeAreaChoices(0, 0, 320, 240);
    rows.MaxFlgY = 1;
    rows.MaxSizeY = 0;
    EXPECT_TRUE(PlanAreaCsv("a.csv", rows, 320, 240).empty());
    const std::vector<AreaCsvTile> clamped = PlanAreaCsv("a.csv", WholeAreaChoices(-10, -5, 900, 700), 320, 240);
    ASSERT_EQ(clamped.size(), 1u);
    EXPECT_EQ(clamped[0].x, 0);
    // -10..900 by -5..700 clamps to the 320x240 frame: c 321 is 320 pixel columns plus the
    // row-number column, and r 241 is 240 rows plus the header.
    EXPECT_EQ(clamped[0].c, 321);
    EXPECT_EQ(clamped[0].r, 241);
    // An area that starts to the right of the frame clamps to nothing and gets no tile.
    EXPECT_TRUE(PlanAreaCsv("a.csv", WholeAreaChoices(400, 0, 500, 10), 320, 240).empty());
}

TEST(LiveExports, NumberedNamesPassOverExistingFiles) {
    pyrtest::TempDir dir;
    ASSERT_TRUE(pyr::ReplaceFileContents(dir.file("p3.png"), "x"));
    ASSERT_TRUE(pyr::ReplaceFileContents(dir.file("p4.png"), "x"));
    int number = 3;
    // Starting from number 3, p3.png and p4.png already exist, so the path skips both, lands on
    // p5.png and writes 5 back through the pointer.
    const auto path = NextPicturePath(dir.path(), 1, "p", &number, ".png", pyr::SystemTime{});
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir.file("p5.png"));
    EXPECT_EQ(number, 5);
    pyr::SystemTime t;
    t.year = 2026, t.month = 1, t.day = 2, t.hour = 3, t.minute = 4, t.second = 5, t.milliseconds = 6;
    // Year, month, day, hour, minute and second are written at fixed width with no separators, and
    // milliseconds as three digits.
    EXPECT_EQ(pyr::FileTimeStamp(t), "20260102030405006");
    const std::string longBase(300, 'a');
    // A 300-character base name gives no path at all, not a shortened one.
    EXPECT_FALSE(NextPicturePath(dir.path(), 1, longBase, &number, ".png", t));
}

} // namespace
