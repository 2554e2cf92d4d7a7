/*
 * Tests the built-in colour tables and their level helpers. LoadColorTable fills a ColorTable and
 * returns 1 for types 0 to 2, and refuses the grey types and unknown types. Each table is checked
 * for spot rows, key colours and the size of steps between neighbouring entries. Then
 * NextColorTableType, ColorOfLevel, ColorTableLevels and the defaults of a new ColorTableState are
 * checked.
 */
#include "app/ColorTable.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct Rgb {
    int r, g, b;
};

// Casts each channel to a byte for MakeRgb.
ColorRef Ref(Rgb c) { return MakeRgb(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)); }

ColorTable Load(int type) {
    // Zero-filled, so a refused load leaves a known table.
    ColorTable t{};
    // The table is returned even when loading fails; the EXPECT marks the failure.
    EXPECT_EQ(LoadColorTable(t, type), 1) << type;
    return t;
}

// The rows every built-in table must hit: entry, then type 0, 1 and 2.
struct Row {
    int entry;
    Rgb colour[3];
};
// Spot rows every 30 entries, plus the last one, 359.
const Row kRows[] = {
    {0, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
    {30, {{0, 0, 113}, {150, 0, 134}, {0, 0, 241}}},
    {60, {{0, 0, 237}, {254, 0, 255}, {88, 0, 255}}},
    {90, {{0, 48, 224}, {133, 0, 255}, {212, 0, 255}}},
    {120, {{0, 173, 91}, {0, 3, 252}, {255, 17, 216}}},
    {150, {{9, 255, 0}, {0, 131, 124}, {255, 74, 89}}},
    {180, {{118, 255, 0}, {0, 255, 0}, {255, 131, 0}}},
    {210, {{235, 255, 0}, {134, 255, 0}, {255, 164, 0}}},
    {240, {{255, 183, 0}, {255, 249, 0}, {255, 200, 0}}},
    {270, {{255, 45, 0}, {255, 101, 0}, {255, 231, 0}}},
    {300, {{255, 8, 21}, {255, 0, 3}, {255, 253, 0}}},
    {330, {{255, 123, 138}, {255, 115, 131}, {255, 255, 117}}},
    {359, {{255, 244, 245}, {255, 252, 253}, {255, 255, 252}}},
};

TEST(ColorTable, BuiltInTablesHitEveryGivenRow) {
    for (int type = 0; type < 3; ++type) {
        const ColorTable t = Load(type);
        for (const Row& row : kRows)
            EXPECT_EQ(ColorRef(t[row.entry]), Ref(row.colour[type])) << "type " << type << " entry " << row.entry;
    }
}

TEST(ColorTable, BuiltInTablesHoldTheirKeyColours) {
    constexpr Rgb blue{0, 0, 255}, green{0, 255, 0}, yellow{255, 255, 0}, red{255, 0, 0}, magenta{255, 0, 255},
        orange{255, 129, 0};
    struct Key {
        int type, first, last;
        Rgb colour;
    };
    // Runs of entries holding a pure colour, from first to last inclusive.
    const Key keys[] = {
        {0, 71, 73, blue},     {0, 146, 146, green},  {0, 218, 219, yellow}, {0, 290, 291, red},
        {1, 58, 58, magenta},  {1, 119, 119, blue},   {1, 180, 180, green},  {1, 238, 238, yellow},
        {1, 297, 299, red},    {2, 33, 33, blue},     {2, 106, 106, magenta}, {2, 178, 178, orange},
        {2, 302, 302, yellow},
    };
    for (const Key& k : keys) {
        const ColorTable t = Load(k.type);
        for (int e = k.first; e <= k.last; ++e)
            EXPECT_EQ(ColorRef(t[e]), Ref(k.colour)) << "type " << k.type << " entry " << e;
    }
}

TEST(ColorTable, BuiltInTablesChangeSmoothlyWithAZeroFourthByte) {
    for (int type = 0; type < 3; ++type) {
        const ColorTable t = Load(type);
        for (int e = 0; e < kColorTableEntries; ++e) {
            // The bits above the three colour bytes must stay zero.
            EXPECT_EQ(ColorRef(t[e]) >> 24, 0u);
            if (e == 0) continue;
            const ColorRef a = t[e - 1], b = t[e];
            const int steps[] = {std::abs(RedOf(a) - RedOf(b)), std::abs(GreenOf(a) - GreenOf(b)),
                                 std::abs(BlueOf(a) - BlueOf(b))};
            // No channel may change by more than 12 between neighbouring entries.
            for (int s : steps) EXPECT_LE(s, 12) << "type " << type << " entry " << e;
        }
    }
}

TEST(ColorTable, GreyAndUnknownTypesLeaveTheDestinationAlone) {
    ColorTable t = Load(1);
    // A copy taken before the refused loads; none of them may change any entry.
    const ColorTable before = t;
    for (int type : {3, 4, 5, 157, -1}) {
        EXPECT_EQ(LoadColorTable(t, type), 0) << type;
        for (int e = 0; e < kColorTableEntries; ++e) ASSERT_EQ(ColorRef(t[e]), ColorRef(before[e])) << type;
    }
}

TEST(ColorTable, NextTypeWrapsFromFourToZero) {
    // Types past 4 and negative types start again at 0.
    const int cases[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}, {5, 0}, {-1, 0}};
    for (const auto& c : cases) EXPECT_EQ(NextColorTableType(c[0]), c[1]) << c[0];
}

TEST(ColorTable, ColourOfALevelForEachColouring) {
    const ColorTable t = Load(0);
    // Level 30 of type 0 is the table's entry 30; levels outside 0 to 359 are clamped to the ends.
    EXPECT_EQ(ColorOfLevel(t, 0, 30), MakeRgb(0, 0, 113));
    EXPECT_EQ(ColorOfLevel(t, 0, 400), ColorRef(t[359]));  // clamped
    EXPECT_EQ(ColorOfLevel(t, 0, -3), ColorRef(t[0]));
    EXPECT_EQ(ColorOfLevel(t, 3, 0), MakeRgb(0, 0, 0));
    // Type 3 is grey with the level in each channel, up to 254; type 4 is 255 minus the level.
    EXPECT_EQ(ColorOfLevel(t, 3, 200), MakeRgb(200, 200, 200));
    EXPECT_EQ(ColorOfLevel(t, 3, 300), MakeRgb(254, 254, 254));
    EXPECT_EQ(ColorOfLevel(t, 4, 0), MakeRgb(255, 255, 255));
    EXPECT_EQ(ColorOfLevel(t, 4, 254), MakeRgb(1, 1, 1));
    // Colour tables have 360 levels and grey types 255.
    EXPECT_EQ(ColorTableLevels(2), 360);
    EXPECT_EQ(ColorTableLevels(4), 255);
}

TEST(ColorTable, NewStateHasTheWindowDefaultsAndTypeZeroColours) {
    const ColorTableState s;
    EXPECT_EQ(s.Auto, 1);
    EXPECT_EQ(s.Type, 0);
    EXPECT_EQ(s.ResetTimer, 30);
    EXPECT_EQ(s.SensorMax, 1800);
    EXPECT_EQ(s.SensorMin, 0);
    EXPECT_EQ(s.SensorCelsiusMax, 30.0f);
    EXPECT_EQ(s.SensorCelsiusMin, 18.0f);
    EXPECT_EQ(s.TargetMax, 180);
    EXPECT_EQ(s.TargetMin, 150);
    EXPECT_EQ(s.TargetCelsiusMax, 40.0f);
    EXPECT_EQ(s.TargetCelsiusMin, 30.0f);
    EXPECT_EQ(ColorRef(s.Palette[60]), MakeRgb(0, 0, 237));
    for (int k = 0; k < kColorTableEntries; ++k) EXPECT_EQ(s.Histogram[k], 0);
    // Copies carry every value.
    ColorTableState c = s;
    c.SensorMax = 5;
    EXPECT_EQ(s.SensorMax, 1800);
    EXPECT_EQ(ColorRef(c.Palette[60]), MakeRgb(0, 0, 237));
}

} // namespace
