/*
 * Checks the static camera tables and conversions: the mapping from type number to model info and
 * kind, the size-class defaults and their setting keys, and the first-generation temperature
 * formulas. It also checks the half-degree word conversions against the simulator's inverse
 * helpers, and which frame sizes each type accepts. Each test walks a table of cases, with
 * SCOPED_TRACE naming the entry that fails.
 */
#include "camera/device/CameraKind.h"
#include "sim/SimFacts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct TypeCase {
    int32_t type;
    CameraKind kind;
    const char* baseName;
    int32_t width, height;
    CameraSizeClass sizeClass;
};

// Types 0 to 13 all have model info. Types 2 to 7 have no created kind and an empty base name,
// while types 0 and 1 share the Pelund kind but differ in size class.
TEST(CameraKind, EveryCameraTypeMapsToItsKindClassAndSizes) {
    const TypeCase cases[] = {
        {0, CameraKindPelund, "DvikK30", 0, 0, CameraSizeClass::A},
        {1, CameraKindPelund, "DvikK30", 0, 0, CameraSizeClass::B},
        {2, CameraKindNone, "", 0, 0, CameraSizeClass::A},
        {3, CameraKindNone, "", 0, 0, CameraSizeClass::B},
        {4, CameraKindNone, "", 0, 0, CameraSizeClass::A},
        {5, CameraKindNone, "", 0, 0, CameraSizeClass::B},
        {6, CameraKindNone, "", 0, 0, CameraSizeClass::A},
        {7, CameraKindNone, "", 0, 0, CameraSizeClass::B},
        {8, CameraKindTolvexK25, "TvexK25", 320, 240, CameraSizeClass::A},
        {9, CameraKindTolvexK27, "TvexK27", 640, 480, CameraSizeClass::C},
        {10, CameraKindTolvexK15, "TvexK16", 384, 288, CameraSizeClass::D},
        {11, CameraKindTolvexK24, "TvexK24", 640, 480, CameraSizeClass::C},
        {12, CameraKindTolvexK17, "TvexK17", 384, 288, CameraSizeClass::D},
        {13, CameraKindTolvexK23, "TvexK23", 640, 480, CameraSizeClass::C},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.type);
        const CameraModelInfo* m = CameraModelForType(c.type);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->cameraType, c.type);
        EXPECT_EQ(CameraKindForType(c.type), c.kind);
        EXPECT_EQ(m->baseName, c.baseName);
        EXPECT_EQ(m->sensorWidth, c.width);
        EXPECT_EQ(m->sensorHeight, c.height);
        EXPECT_EQ(m->sizeClass, c.sizeClass);
        // A model counts as USB exactly when its type has a created kind.
        EXPECT_EQ(m->transport == CameraTransport::Usb, c.kind != CameraKindNone);
        if (c.kind != CameraKindNone) {
            EXPECT_EQ(DeviceBaseNameOfKind(c.kind), c.baseName);
        }
    }
    EXPECT_EQ(CameraModelForType(2)->name, "TOLVEX-K26 Lan2");
    EXPECT_EQ(CameraModelForType(10)->name, "TOLVEX-K16");
    for (int32_t t : {-1, 14, 1000}) {
        EXPECT_EQ(CameraModelForType(t), nullptr);
        EXPECT_EQ(CameraKindForType(t), CameraKindNone);
    }
    // Kind numbers outside the created range are not created kinds and have no base name.
    for (int32_t k : {0, 2, 18, 26, 27, -1}) {
        EXPECT_FALSE(IsCreatedCameraKind(k));
        EXPECT_EQ(DeviceBaseNameOfKind(k), "");
    }
}

// CameraSize fields run th, eh, ehs, tv, ev, evs. Class B is therefore 780 by 525 in total, with a
// 640 by 480 effective area at offsets 12 and 5.
TEST(CameraKind, SizeClassesHoldTheirDefaultsAndKeys) {
    EXPECT_EQ(SizeClassInfo(CameraSizeClass::A).defaults, (CameraSize{388, 320, 0, 263, 240, 5}));
    EXPECT_EQ(SizeClassInfo(CameraSizeClass::B).defaults, (CameraSize{780, 640, 12, 525, 480, 5}));
    EXPECT_EQ(SizeClassInfo(CameraSizeClass::C).defaults, (CameraSize{640, 640, 0, 480, 480, 0}));
    EXPECT_EQ(SizeClassInfo(CameraSizeClass::D).defaults, (CameraSize{384, 384, 0, 288, 288, 0}));
    const CameraSizeKeys b = SizeClassKeys(CameraSizeClass::B);
    const CameraSizeKeys c = SizeClassKeys(CameraSizeClass::C);
    EXPECT_STREQ(b.th, "Size_640_TH");
    EXPECT_STREQ(c.evs, "Size_640_EVS");
    const CameraSizeKeys d = SizeClassKeys(CameraSizeClass::D);
    EXPECT_STREQ(d.ehs, "Size_384_EHS");
    EXPECT_STREQ(d.tv, "Size_384_TV");
    const CameraSizeKeys a = SizeClassKeys(CameraSizeClass::A);
    EXPECT_STREQ(a.eh, "Size_320_EH");
    EXPECT_STREQ(a.ev, "Size_320_EV");
}

TEST(CameraKind, FirstGenerationTemperatureWords) {
    // Kind 22: v * 3.3 / 4096 * -206.685 + 473.847; kind 23: (2.1284 - v * 3.3 / 4096) / 0.00552.
    struct Case { int32_t kind; uint16_t word; double expected; } cases[] = {
        {CameraKindTolvexK15, 0, 473.847},
        {CameraKindTolvexK15, 2048, 1.65 * -206.685 + 473.847},
        {CameraKindTolvexK15, 2700, 2700 * 3.3 / 4096 * -206.685 + 473.847},
        {CameraKindTolvexK24, 0, 2.1284 / 0.00552},
        {CameraKindTolvexK24, 2600, (2.1284 - 2600 * 3.3 / 4096) / 0.00552},
        {CameraKindTolvexK17, 2700, 0.0},
        {CameraKindTolvexK23, 2700, 0.0},
        {CameraKindTolvexK25, 2700, 0.0},
        {CameraKindNone, 2700, 0.0},
    };
    // Only K15 and K24 convert, and every other kind returns 0. For K15, word 2048 gives 2048 *
    // 3.3 / 4096 = 1.65, so the result is about 132.82.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.word);
        EXPECT_FLOAT_EQ(SensorTemperatureOfKind(c.kind, c.word), static_cast<float>(c.expected));
    }
}

TEST(CameraKind, HalfDegreeWordsOfTheThermalCameras) {
    // The sensor word is shifted right by 7 before the conversion.
    struct Case { uint16_t word; float celsius; } cases[] = {
        {0x1E00, 30.0f}, {0xF600, -10.0f}, {0x0000, 0.0f}, {0x0080, 0.5f},
        {0x7F80, 127.5f}, {0x8000, -128.0f}, {0xFF80, -0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        // The shifted value is a 9-bit two's-complement count of half degrees: 0xF600 >> 7 is 492,
        // minus 512 gives -20, or -10 degrees. SensorWordForTemperature is the inverse conversion.
        EXPECT_EQ(HalfDegreeTemperature(c.word >> 7), c.celsius);
        EXPECT_EQ(pyrsim::SensorWordForTemperature(c.celsius), c.word);
    }
    // Temperatures out of range clamp to the largest and smallest words, 127.5 and -128 degrees.
    EXPECT_EQ(pyrsim::SensorWordForTemperature(500.0), 0x7F80);   // limited to the word's range
    EXPECT_EQ(pyrsim::SensorWordForTemperature(-500.0), 0x8000);
    // Converter register 256: unsigned half degrees.
    EXPECT_EQ(ConverterSensorTemperature(0x1E00), 30.0f);
    // The converter reads the same shifted count as unsigned, so 0xF600 gives 492 / 2 = 246
    // instead of -10. Its inverse clamps input below zero to 0 and large input to 511 half
    // degrees, which is 255.5.
    EXPECT_EQ(ConverterSensorTemperature(0xF600), 246.0f);
    EXPECT_EQ(pyrsim::ConverterWordForTemperature(30.0), 0x1E00);
    EXPECT_EQ(pyrsim::ConverterWordForTemperature(-5.0), 0);
    EXPECT_EQ(ConverterSensorTemperature(pyrsim::ConverterWordForTemperature(1000.0)), 255.5f);
}

} // namespace

// The frame sizes each camera type delivers as set: the fixed-sensor cameras
// only rows of their whole width (they are told only a byte count), the
// microbolometers any window of an even width within the sensor (they are
// told half the width; any height), the converter cameras an
// effective area within the total one; other types take any.
TEST(CameraKind, FrameSizesTheCamerasGive) {
    struct Case {
        int type;
        CameraSize size;  // th, eh, ehs, tv, ev, evs
        bool given;
    } cases[] = {
        {8, {320, 320, 0, 240, 240, 0}, true},    {8, {320, 320, 0, 120, 120, 0}, true},
        {8, {100, 100, 0, 100, 100, 0}, false},   {8, {320, 320, 0, 241, 241, 0}, false},
        {8, {320, 320, 0, 2, 2, 0}, false},       {9, {640, 640, 0, 480, 480, 0}, true},
        {9, {320, 320, 0, 240, 240, 0}, false},   {12, {384, 384, 0, 288, 288, 0}, true},
        {12, {100, 100, 0, 50, 50, 0}, true},     {12, {385, 385, 0, 288, 288, 0}, false},
        {13, {3, 3, 0, 480, 480, 0}, false},      {10, {201, 201, 0, 150, 150, 0}, false},
        {11, {639, 639, 0, 480, 480, 0}, false},  {10, {200, 200, 0, 151, 151, 0}, true},
        {13, {4, 4, 0, 3, 3, 0}, true},           {0, {388, 320, 0, 263, 240, 5}, true},
        {0, {388, 320, 69, 263, 240, 5}, false},  {1, {780, 640, 12, 525, 480, 46}, false},
        {1, {780, 640, 12, 525, 480, 45}, true},  {2, {1, 4000, 0, 1, 3000, 0}, true},
        {7, {0, 0, 0, 0, 0, 0}, true},
    };
    // Type 0 fails with offset 69 because 69 + 320 exceeds the total of 388. Type 1 fails when 480
    // + 46 exceeds 525 and passes at 45. Type 10 rejects the odd width 201 but accepts height 151,
    // and type 9 rejects 320 by 240 because it needs its whole 640-wide rows.
    for (const Case& c : cases)
        EXPECT_EQ(CameraGivesFrameSize(c.type, c.size), c.given)
            << c.type << ": " << c.size.eh << "x" << c.size.ev << " in " << c.size.th << "x" << c.size.tv;
}
