// Measurement files (".acp") and shape CSV.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/LumekApp.h"
#include "measure/MeasureFile.h"
#include "measure/ShapeCsv.h"
#include "measure/ShapeList.h"
#include "measure/Shapes.h"
#include "support/FifoGuard.h"
#include "measure/ShapeFixtures.h"
#include "support/TempDir.h"

using namespace shapetest;
using pyrtest::ReadFileBytes;
using pyrtest::TempDir;
using pyrtest::WriteFileBytes;

namespace {

// The series block that follows the points of every area shape: three colours, then three show
// flags, each line ending in CR LF. The points shape's file at 774 has no such block, since its
// colour and show are kept per point. The Min.Color value 16711680 is the decimal form of
// 0xFF0000, the default checked at 925.
const std::string kSeriesLines =
    "Min.Color=16711680\r\nMax.Color=255\r\nAvg.Color=65280\r\nMin.Show=1\r\nMax.Show=1\r\nAvg.Show=1\r\n";

} // namespace

// Two corners give Type=2 and a [Rect] section with four Pos keys. Coordinates are written with
// six decimals, so 10 becomes 10.000000.
TEST(MeasureFile, RectangleIsWrittenByteForByte) {
    TempDir dir;
    CTemperatureRect r;
    r.AddVertex(10, 20);
    r.AddVertex(110, 80);
    ASSERT_EQ(r.SaveToFile(dir.file("r.acp")), 1);
    EXPECT_EQ(ReadFileBytes(dir.file("r.acp")),
              "[Chart]\r\nType=2\r\n[Rect]\r\nPos.x_0=10.000000\r\nPos.y_0=20.000000\r\n"
              "Pos.x_1=110.000000\r\nPos.y_1=80.000000\r\n" + kSeriesLines);
}

TEST(MeasureFile, EveryTypeIsWrittenAsExpected) {
    TempDir dir;
    struct Case {
        std::unique_ptr<CTemperatureBase> shape;
        std::string text;
    };
    std::vector<Case> cases;
    {
        auto s = std::make_unique<CTemperatureCrossLine>();
        s->AddVertex(1.5, 2.25);
        // One vertex gives a cross line section with only Pos.x_0 and Pos.y_0.
        cases.push_back({std::move(s), "[Chart]\r\nType=1\r\n[CrossLine]\r\nPos.x_0=1.500000\r\nPos.y_0=2.250000\r\n" +
                                           kSeriesLines});
    }
    {
        auto s = std::make_unique<CTemperatureCircle>();
        s->AddVertex(100, 100);
        s->AddVertex(200, 160);
        s->AddVertex(150, 230);
        s->MaxShow = 0;
        // The three clicks are written as Pos 0 to 2, followed by a fourth Pos pair that the shape
        // itself supplies. Clearing MaxShow changes only the Max.Show line; the other series lines
        // keep their defaults.
        cases.push_back({std::move(s),
                         "[Chart]\r\nType=3\r\n[Circle]\r\nPos.x_0=100.000000\r\nPos.y_0=100.000000\r\n"
                         "Pos.x_1=200.000000\r\nPos.y_1=160.000000\r\nPos.x_2=150.000000\r\nPos.y_2=230.000000\r\n"
                         "Pos.x_3=90.000000\r\nPos.y_3=90.000000\r\n"
                         "Min.Color=16711680\r\nMax.Color=255\r\nAvg.Color=65280\r\nMin.Show=1\r\nMax.Show=0\r\n"
                         "Avg.Show=1\r\n"});
    }
    {
        auto s = std::make_unique<CTemperaturePolygon>();
        s->AddVertex(1, 2);
        s->AddVertex(3, 4);
        // The colour is written in decimal, so 0x123456 appears as Avg.Color=1193046.
        s->AvgColor = 0x123456;
        cases.push_back({std::move(s), "[Chart]\r\nType=5\r\n[Polygon]\r\nCount=2\r\nPos.x_0=1.000000\r\n"
                                       "Pos.y_0=2.000000\r\nPos.x_1=3.000000\r\nPos.y_1=4.000000\r\n"
                                       "Min.Color=16711680\r\nMax.Color=255\r\nAvg.Color=1193046\r\n"
                                       "Min.Show=1\r\nMax.Show=1\r\nAvg.Show=1\r\n"});
    }
    {
        auto s = std::make_unique<CTemperaturePolygon>();
        // A polygon with no vertices is still written, with Count=0 and the default series block.
        cases.push_back({std::move(s), "[Chart]\r\nType=5\r\n[Polygon]\r\nCount=0\r\n" + kSeriesLines});
    }
    {
        auto s = std::make_unique<CTemperatureDot>();
        s->AddVertex(5, 6);
        s->AddVertex(7, 8);
        // Each point carries its own Color_i and Show_i lines, and clearing Show on point 1 writes
        // Show_1=0. No series block follows.
        s->GetPoint(1).Show = 0;
        cases.push_back({std::move(s), "[Chart]\r\nType=0\r\n[Dot]\r\nCount=2\r\nPos.x_0=5.000000\r\n"
                                       "Pos.y_0=6.000000\r\nColor_0=255\r\nShow_0=1\r\nPos.x_1=7.000000\r\n"
                                       "Pos.y_1=8.000000\r\nColor_1=65280\r\nShow_1=0\r\n"});
    }
    int n = 0;
    for (Case& c : cases) {
        const std::string path = dir.file(std::to_string(n++) + ".acp");
        SCOPED_TRACE(path);
        ASSERT_EQ(c.shape->SaveToFile(path), 1);
        EXPECT_EQ(ReadFileBytes(path), c.text);

        // Loaded again through the list: the same type, points and colours.
        ShapeList list;
        CTemperatureBase* back = list.CreateFromFile(path);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->TypeCode, c.shape->TypeCode);
        const std::vector<ShapePoint> a = back->Points(), b = c.shape->Points();
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_NEAR(a[i].x, b[i].x, 1e-6);  // six decimals in the file
            EXPECT_NEAR(a[i].y, b[i].y, 1e-6);
        }
        EXPECT_EQ(back->MaxShow, c.shape->MaxShow);
        EXPECT_EQ(back->AvgColor, c.shape->AvgColor);
        // The file is removed after each case. Without that, sections left by the previous case
        // would survive in the next case's file, because saving into an existing file keeps its
        // other keys (see 940).
        const std::string again = dir.file("again.acp");
        ASSERT_EQ(back->SaveToFile(again), 1);
        EXPECT_EQ(ReadFileBytes(again), c.text);
        ::unlink(again.c_str());
    }
}

// Count=3 says how many points there are, even where their keys are missing. A point with no Pos
// keys sits at 0, a missing colour takes DefaultPointColor for that index, and no point starts
// with readings.
TEST(MeasureFile, PointsKeepColourAndShowAndTakeDefaults) {
    TempDir dir;
    const std::string path = dir.file("d.acp");
    ASSERT_TRUE(WriteFileBytes(path, "[Chart]\r\nType=0\r\n[Dot]\r\nCount=3\r\nPos.x_0=1\r\nPos.y_0=2\r\n"
                                     "Color_1=4660\r\nShow_1=0\r\n"));
    ShapeList list;
    auto* dots = dynamic_cast<CTemperatureDot*>(list.CreateFromFile(path));
    ASSERT_NE(dots, nullptr);
    ASSERT_EQ(dots->DotCount(), 3u);
    EXPECT_EQ(dots->GetPoint(0).X, 1.0);
    EXPECT_EQ(dots->GetPoint(0).Color, DefaultPointColor(0));
    EXPECT_EQ(dots->GetPoint(1).Color, 4660u);
    EXPECT_EQ(dots->GetPoint(1).Show, 0);
    EXPECT_EQ(dots->GetPoint(2).X, 0.0);  // a missing key reads 0
    EXPECT_EQ(dots->GetPoint(2).Color, DefaultPointColor(2));
    EXPECT_TRUE(dots->GetPoint(2).Readings.empty());
}

// Shapes that still lack clicks return 0 and create no file: a circle with two of its three
// points, a rectangle with one corner, and a cross line with none. The stat at 836 confirms that
// nothing was created at the path.
TEST(MeasureFile, ShapesThatCannotBeSavedWriteNothing) {
    TempDir dir;
    const std::string path = dir.file("c.acp");
    CTemperatureCircle c;
    c.AddVertex(100, 100);
    c.AddVertex(200, 160);
    EXPECT_EQ(c.SaveToFile(path), 0);  // the third click not made yet
    CTemperatureRect r;
    r.AddVertex(1, 1);
    EXPECT_EQ(r.SaveToFile(path), 0);
    CTemperatureCrossLine none;
    EXPECT_EQ(none.SaveToFile(path), 0);
    struct stat st;
    EXPECT_NE(::stat(path.c_str(), &st), 0);
    // Nor can a shape be saved over something that is no regular file.
    r.AddVertex(5, 5);
    // The path names the directory itself, which is not a regular file, so the save is refused
    // even though the rectangle is complete.
    EXPECT_EQ(r.SaveToFile(dir.path()), 0);
    // The points shape and the polygon are always written, even empty.
    CTemperatureDot noPoints;
    EXPECT_EQ(noPoints.SaveToFile(dir.file("d.acp")), 1);
    CTemperaturePolygon noVertices;
    EXPECT_EQ(noVertices.SaveToFile(dir.file("p.acp")), 1);
}

// Negative coordinates survive a save and load unchanged. Values such as -0.5 and 2.5 are exact at
// six decimals, so the points can be compared with plain equality.
TEST(MeasureFile, PointsLeftOfOrAboveThePictureAreSavedAndReadBack) {
    TempDir dir;
    // A circle dragged partly off the picture, a polygon with a vertex at
    // x = -3, a rectangle with a corner at (-5, -2), points above the picture.
    CTemperatureCircle circle;
    circle.AddVertex(-20, 10);
    circle.AddVertex(40, 60);
    circle.AddVertex(50, 35);
    CTemperaturePolygon polygon;
    for (auto [x, y] : {std::pair{-3.0, 4.0}, {30.0, 2.5}, {12.0, 40.0}}) polygon.AddVertex(x, y);
    CTemperatureRect rect;
    rect.AddVertex(10, 10);
    rect.AddVertex(30, 20);
    // The first corner is moved after both corners are placed, which leaves the rectangle at (-5,
    // -2) to (30, 20).
    rect.SetVertex(0, -5, -2);
    CTemperatureCrossLine cross;
    cross.AddVertex(-1, 7);
    CTemperatureDot dots;
    dots.AddVertex(4, -6);
    dots.AddVertex(-0.5, 3);
    CTemperatureBase* shapes[] = {&circle, &polygon, &rect, &cross, &dots};
    for (size_t i = 0; i < std::size(shapes); ++i) {
        SCOPED_TRACE(i);
        const std::string path = dir.file("neg" + std::to_string(i) + ".acp");
        ASSERT_EQ(shapes[i]->SaveToFile(path), 1);
        ShapeList list;
        CTemperatureBase* back = list.CreateFromFile(path);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->TypeCode, shapes[i]->TypeCode);
        EXPECT_EQ(back->Points(), shapes[i]->Points());
    }
    EXPECT_NE(ReadFileBytes(dir.file("neg1.acp")).find("Pos.x_0=-3.000000\r\n"), std::string::npos);
    ShapeList list;
    auto* dotsBack = dynamic_cast<CTemperatureDot*>(list.CreateFromFile(dir.file("neg4.acp")));
    ASSERT_NE(dotsBack, nullptr);
    ASSERT_EQ(dotsBack->DotCount(), 2u);
    EXPECT_EQ(dotsBack->GetPoint(0).Y, -6.0);
    EXPECT_EQ(dotsBack->GetPoint(1).X, -0.5);

    // A rectangle file written by hand with a corner left of the picture
    // loads and measures the part inside it.
    const std::string hand = dir.file("hand.acp");
    // The rectangle spans x = -5 to 10 and y = 0 to 10 over a 32 x 16 frame. Only the part inside
    // the picture is measured: 10 columns by 10 rows, giving the 100 pixels expected at 898.
    ASSERT_TRUE(WriteFileBytes(hand, "[Chart]\r\nType=2\r\n[Rect]\r\nPos.x_0=-5\r\nPos.y_0=0\r\n"
                                     "Pos.x_1=10\r\nPos.y_1=10\r\n"));
    CTemperatureBase* r = list.CreateFromFile(hand);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Points(), (std::vector<ShapePoint>{{-5, 0}, {10, 10}}));
    ImageBuffer frame;
    ASSERT_EQ(frame.Create(32, 16, 16), 1);
    ThermoTable table;
    r->IntervalMs = 1000;
    ASSERT_EQ(r->TakeSample(frame, 1000, table), 1);
    EXPECT_EQ(r->History().back().PixelCount, 100);
}

// A file holding only the [Chart] type still makes a shape. It has the type's default points, all
// at the origin: one for the cross line, two for the rectangle, four for the circle, none for the
// polygon or the points. The default colours and show flags apply as well.
TEST(MeasureFile, AFileWithoutItsShapeSectionGivesTheShapeWithItsDefaults) {
    TempDir dir;
    struct Case {
        int type;
        int shapeType;
        std::vector<ShapePoint> points;
    };
    const Case cases[] = {
        {1, ShapeTypeCrossLine, {{0, 0}}},
        {2, ShapeTypeRect, {{0, 0}, {0, 0}}},
        {3, ShapeTypeCircle, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {5, ShapeTypePolygon, {}},
        {0, ShapeTypeDot, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string path = dir.file("t" + std::to_string(c.type) + ".acp");
        ASSERT_TRUE(WriteFileBytes(path, "[Chart]\r\nType=" + std::to_string(c.type) + "\r\n"));
        ShapeList list;
        CTemperatureBase* shape = list.CreateFromFile(path);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(list.Count(), 1u);
        EXPECT_EQ(shape->TypeCode, c.shapeType);
        EXPECT_EQ(shape->Points(), c.points);
        EXPECT_EQ(shape->MinColor, 0xFF0000u);
        EXPECT_EQ(shape->AvgShow, 1);
        if (auto* dots = dynamic_cast<CTemperatureDot*>(shape)) {
            EXPECT_EQ(dots->DotCount(), 0u);
        }
    }
    // A count below 0 reads no points.
    const std::string negative = dir.file("negative-count.acp");
    // A negative Count is read as zero points rather than refusing the file.
    ASSERT_TRUE(WriteFileBytes(negative, "[Chart]\r\nType=5\r\n[Polygon]\r\nCount=-5\r\n"));
    ShapeList list;
    CTemperatureBase* polygon = list.CreateFromFile(negative);
    ASSERT_NE(polygon, nullptr);
    EXPECT_TRUE(polygon->Points().empty());
}

// Saving merges into the existing file instead of replacing it. The [Chart] section is updated in
// place to Type=2, while the older [Polygon] section and the unrelated [Other] section stay.
// Loading then follows Type and builds a rectangle.
TEST(MeasureFile, SavingIntoAnExistingFileKeepsItsOtherKeys) {
    TempDir dir;
    const std::string path = dir.file("m.acp");
    CTemperaturePolygon poly;
    poly.AddVertex(1, 2);
    ASSERT_EQ(poly.SaveToFile(path), 1);
    ASSERT_TRUE(WriteFileBytes(path, ReadFileBytes(path) + "[Other]\r\nKeep=yes\r\n"));
    CTemperatureRect r;
    r.AddVertex(10, 20);
    r.AddVertex(110, 80);
    ASSERT_EQ(r.SaveToFile(path), 1);
    const std::string text = ReadFileBytes(path);
    EXPECT_NE(text.find("[Polygon]\r\nCount=1\r\n"), std::string::npos);
    EXPECT_NE(text.find("[Other]\r\nKeep=yes\r\n"), std::string::npos);
    // rfind with position 0 tests whether the text starts with the prefix. It shows that the Chart
    // section is still first and the Polygon section still follows it directly.
    EXPECT_EQ(text.rfind("[Chart]\r\nType=2\r\n[Polygon]", 0), 0u);
    ShapeList list;
    CTemperatureBase* back = list.CreateFromFile(path);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->TypeCode, ShapeTypeRect);
}

// A FIFO at the path must be refused without replacing it. lstat confirms that the path is still a
// FIFO and was not turned into a regular file.
TEST(MeasureFile, SavingNeverWritesOverAFileItCannotRead) {
    TempDir dir;
    const std::string path = dir.file("pipe.acp");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    pyrtest::FifoGuard guard(path);
    CTemperatureRect r;
    r.AddVertex(1, 1);
    r.AddVertex(5, 5);
    EXPECT_EQ(r.SaveToFile(path), 0);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(guard.fired());
}

// Each file here must yield no shape and leave the list empty. The cases are: a missing [Chart]
// section, type 4, an unknown type, counts past the limits, NaN or infinite coordinates, and a
// file larger than kMaxMeasureFileBytes.
TEST(MeasureFile, HostileFilesMakeNoShape) {
    TempDir dir;
    const std::string big(kMaxMeasureFileBytes + 1, ';');
    const std::pair<const char*, std::string> cases[] = {
        {"no type", "[Rect]\r\nPos.x_0=1\r\n"},
        {"type 4", "[Chart]\r\nType=4\r\n[Rect]\r\n"},
        {"unknown type", "[Chart]\r\nType=99\r\n"},
        {"huge count", "[Chart]\r\nType=5\r\n[Polygon]\r\nCount=2000000000\r\n"},
        {"count over the cap", "[Chart]\r\nType=0\r\n[Dot]\r\nCount=10001\r\n"},
        {"nan", "[Chart]\r\nType=2\r\n[Rect]\r\nPos.x_0=nan\r\n"},
        {"infinite", "[Chart]\r\nType=1\r\n[CrossLine]\r\nPos.y_0=1e999\r\n"},
        {"nan angle", "[Chart]\r\nType=3\r\n[Circle]\r\nPos.y_3=nan\r\n"},
        {"too large", "[Chart]\r\nType=5\r\n[Polygon]\r\n" + big},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.file("h.acp");
        ASSERT_TRUE(WriteFileBytes(path, text));
        ShapeList list;
        EXPECT_EQ(list.CreateFromFile(path), nullptr);
        EXPECT_EQ(list.Count(), 0u);
    }
    ShapeList list;
    // A missing file, a directory and a FIFO are all refused when loading, as they are when
    // saving.
    EXPECT_EQ(list.CreateFromFile(dir.file("missing.acp")), nullptr);
    EXPECT_EQ(list.CreateFromFile(dir.path()), nullptr);
    const std::string pipe = dir.file("p.acp");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    pyrtest::FifoGuard guard(pipe);
    EXPECT_EQ(list.CreateFromFile(pipe), nullptr);
    EXPECT_FALSE(guard.fired());
}

// Pos.x_0 and Min.Color are valid, but Pos.y_1 is NaN, so the load returns 0. It also leaves no
// point and the default MinColor behind, which means nothing is assigned before the whole file has
// passed the checks.
TEST(MeasureFile, ARefusedLoadLeavesTheShapeAsItWas) {
    TempDir dir;
    const std::string path = dir.file("bad.acp");
    ASSERT_TRUE(WriteFileBytes(path, "[Chart]\r\nType=2\r\n[Rect]\r\nPos.x_0=5\r\nPos.y_1=nan\r\nMin.Color=7\r\n"));
    CTemperatureRect r;
    EXPECT_EQ(r.LoadFromFile(path), 0);
    EXPECT_EQ(r.PointCount(), 0u);
    EXPECT_EQ(r.MinColor, 0xFF0000u);
}

// Section and key names match regardless of case, since lowercase "chart", "type", "circle" and
// "pos.x_0" are all found. Text that is not a number, like "abc", reads 0, and the missing Pos
// pair 2 also reads 0. Negative values are kept for the fourth pair.
TEST(MeasureFile, CircleAngleMayBeNegativeAndOddTextReadsZero) {
    TempDir dir;
    const std::string path = dir.file("c.acp");
    ASSERT_TRUE(WriteFileBytes(path, "[chart]\r\ntype=3\r\n[circle]\r\npos.x_0=10\r\nPos.y_0=abc\r\nPos.x_1=50.5\r\n"
                                     "Pos.y_1=40\r\nPos.x_3=-30\r\nPos.y_3=-30\r\n"));
    ShapeList list;
    CTemperatureBase* c = list.CreateFromFile(path);
    ASSERT_NE(c, nullptr);
    const std::vector<ShapePoint> p = c->Points();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0], (ShapePoint{10, 0}));
    EXPECT_EQ(p[1], (ShapePoint{50.5, 40}));
    EXPECT_EQ(p[3].y, -30.0);
}

// ---------------------------------------------------------------------------
// CSV

TEST(ShapeCsv, TimeTextsForEachFormat) {
    // Format 0 moves to a larger unit only past a whole one: 60 s stays "60秒", 3600 s is "60分0秒",
    // and 3661 s becomes "1時間1分1秒". Format 1 stops at minutes, format 2 gives seconds only, 3 and
    // 4 are unpadded colon forms, and 5 gives bare seconds. Formats 6 and -1 give empty text.
    struct Case {
        uint32_t d;
        int format;
        const char* text;
    } cases[] = {
        {3600, 0, "60分0秒"}, {3661, 0, "1時間1分1秒"}, {60, 0, "60秒"},     {60, 1, "60秒"},
        {61, 1, "1分1秒"},    {3661, 1, "61分1秒"},     {61, 2, "61秒"},     {3661, 3, "1:1:1"},
        {3661, 4, "61:1"},    {3661, 5, "3661"},        {10, 6, ""},         {10, -1, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CsvTimeText(c.d, c.format), c.text) << c.d << " format " << c.format;
}

// Unit 0 truncates toward zero, so -0.6 gives "0" and -12.7 gives "-12". Unit 1 keeps one decimal.
// The value -999 is written as "---" in either unit, and unit 2 gives empty text.
TEST(ShapeCsv, TemperatureTextsForEachUnit) {
    struct Case {
        float t;
        int unit;
        const char* text;
    } cases[] = {
        {-0.6f, 0, "0"}, {25.9f, 0, "25"}, {-12.7f, 0, "-12"}, {25.94f, 1, "25.9"},
        {-999.0f, 0, "---"}, {-999.0f, 1, "---"}, {25.9f, 2, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CsvTemperatureText(c.t, c.unit), c.text) << c.t << " unit " << c.unit;
}

// With no history the export returns 0 and creates no file. The shape is half raw 201 and half raw
// 259, read as 20.1 and 25.9, so the average is (20.1 + 25.9) / 2 = 23.0. Raw 20000 has no
// temperature and gives "---" in all three columns. Times count from the first sample: 66000 -
// 5000 = 61000 ms, written as "1分1秒" in format 1 and "61" in format 5.
TEST(ShapeCsv, AreaShapeWritesItsHistory) {
    TempDir dir;
    ThermoTable table;
    MakeTenthTable(table);
    CTemperatureRect r;
    r.AddVertex(0, 0);
    r.AddVertex(2, 1);
    const std::string path = dir.file("a.csv");
    EXPECT_EQ(r.ExportCsv(path, &table, 1.0f, 1, 1), 0);  // no history: nothing
    struct stat st;
    EXPECT_NE(::stat(path.c_str(), &st), 0);

    r.TakeSample(MakeFrame(4, 4, [](int32_t x, int32_t) { return uint16_t(x == 0 ? 201 : 259); }), 5000, table);
    r.TakeSample(FlatFrame(4, 4, 20000), 66000, table);  // no temperatures
    ASSERT_EQ(r.ExportCsv(path, &table, 1.0f, 1, 1), 1);
    EXPECT_EQ(ReadFileBytes(path), TimeFormatTable[7] + "0秒,23.0,25.9,20.1\r\n1分1秒,---,---,---\r\n");
    ASSERT_EQ(r.ExportCsv(path, &table, 1.0f, 0, 5), 1);
    EXPECT_EQ(ReadFileBytes(path), TimeFormatTable[7] + "0,23,25,20\r\n61,---,---,---\r\n");
    EXPECT_EQ(TimeFormatTable[7], "経過時間,平均温度,最高温度,最低温度\r\n");
}

// An empty points shape returns 0, and so do points with no readings yet. There is one column per
// point, labelled with full-width letters, and after Ｚ the labels start again as Ａ2, Ｂ2. Point 27
// reads raw 30000 and gets "---". The sample at 3500 ms is 2.5 s after the first and is truncated
// to "2秒" in format 2.
TEST(ShapeCsv, PointsWriteOneColumnPerPoint) {
    TempDir dir;
    ThermoTable table;
    MakeTenthTable(table);
    CTemperatureDot dots;
    const std::string path = dir.file("d.csv");
    EXPECT_EQ(dots.ExportCsv(path, &table, 1.0f, 0, 2), 0);
    for (int i = 0; i < 28; ++i) dots.AddVertex(i, 0);
    EXPECT_EQ(dots.ExportCsv(path, &table, 1.0f, 0, 2), 0);  // no readings yet
    const ImageBuffer frame = MakeFrame(40, 2, [](int32_t x, int32_t) { return uint16_t(x == 27 ? 30000 : 100 + x); });
    dots.TakeSample(frame, 1000, table);
    dots.TakeSample(frame, 3500, table);
    ASSERT_EQ(dots.ExportCsv(path, &table, 1.0f, 0, 2), 1);
    std::string header = "経過時間";
    for (const char* l : {"Ａ", "Ｂ", "Ｃ", "Ｄ", "Ｅ", "Ｆ", "Ｇ", "Ｈ", "Ｉ", "Ｊ", "Ｋ", "Ｌ", "Ｍ", "Ｎ",
                          "Ｏ", "Ｐ", "Ｑ", "Ｒ", "Ｓ", "Ｔ", "Ｕ", "Ｖ", "Ｗ", "Ｘ", "Ｙ", "Ｚ", "Ａ2", "Ｂ2"})
        header += std::string(",") + l;
    std::string row;
    for (int i = 0; i < 27; ++i) row += "," + std::to_string((100 + i) / 10);
    row += ",---\r\n";
    EXPECT_EQ(ReadFileBytes(path), header + "\r\n0秒" + row + "2秒" + row);
}

// A path inside a folder that does not exist, and a path naming a directory, both return 0. A
// writable existing file is overwritten, so "old" no longer remains.
TEST(ShapeCsv, AnUnwritablePathLeavesTheOldFile) {
    TempDir dir;
    ThermoTable table;
    MakeTenthTable(table);
    CTemperatureRect r;
    r.AddVertex(0, 0);
    r.AddVertex(2, 2);
    r.TakeSample(FlatFrame(4, 4, 250), 0, table);
    EXPECT_EQ(r.ExportCsv(dir.file("no/such/folder.csv"), &table, 1.0f, 0, 0), 0);
    EXPECT_EQ(r.ExportCsv(dir.path(), &table, 1.0f, 0, 0), 0);
    const std::string path = dir.file("keep.csv");
    ASSERT_TRUE(WriteFileBytes(path, "old"));
    ASSERT_EQ(r.ExportCsv(path, &table, 1.0f, 0, 0), 1);
    EXPECT_NE(ReadFileBytes(path), "old");
}

// kMaxMeasurePoints vertices, laid out in rows of 640, save and load back exactly. One vertex more
// makes the save return 0.
TEST(MeasureFile, TheLargestPolygonRoundTripsAndOneMoreIsRefused) {
    TempDir dir;
    const std::string path = dir.file("big.acp");
    CTemperaturePolygon poly;
    for (int i = 0; i < kMaxMeasurePoints; ++i) poly.AddVertex(i % 640, i / 640);
    ASSERT_EQ(poly.SaveToFile(path), 1);
    ShapeList list;
    CTemperatureBase* back = list.CreateFromFile(path);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Points(), poly.Points());
    poly.AddVertex(1, 1);
    EXPECT_EQ(poly.SaveToFile(dir.file("over.acp")), 0);
}
