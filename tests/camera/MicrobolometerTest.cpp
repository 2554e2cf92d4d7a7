// The microbolometer models' shared logic against the simulated sensor, with
// the command blocks carried directly (no device in between).
#include "camera/device/CameraKind.h"
#include "camera/sdk/Microbolometer.h"
#include "sim/DataSetWriter.h"
#include "sim/MicrobolometerSim.h"
#include "support/TempDir.h"
#include "MicroCommandBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using pyrsim::CommandRecord;
using pyrsim::MicroSensorSim;
using pyrsim::MicroSimOptions;

// Carries blocks straight to the simulated sensor and records the pauses.
class DirectLink : public SensorLink {
public:
    explicit DirectLink(MicroSensorSim& sim) : sim_(sim) {}
    bool SendCommand(const uint8_t* block) override {
        if (failAll) return false;
        return sim_.OnCommand(block, kCommandBlockBytes);
    }
    bool QueryCommand(uint8_t* block) override {
        if (failAll) return false;
        bool failRead = failQuery && failQuery(block);
        if (!sim_.OnCommand(block, kCommandBlockBytes)) return false;
        sim_.OnReplyRead(block, kCommandBlockBytes);
        bool ok = sim_.OnReplyRead(block, kCommandBlockBytes);
        return ok && !failRead;
    }
    void Pause(uint32_t ms) override {
        pauses.push_back(ms);
        if (onPause) onPause(ms);
    }

    bool failAll = false;
    // Runs in every pause: what another thread might do meanwhile.
    std::function<void(uint32_t)> onPause;
    std::function<bool(const uint8_t*)> failQuery;
    std::vector<uint32_t> pauses;

private:
    MicroSensorSim& sim_;
};

using namespace microtest;

CommandRecord Param(uint8_t id, uint16_t v) {
    return Blk({64, 0x65, 3, id, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}
CommandRecord ReadParam(uint8_t id) { return Blk({12, id}); }

std::string Describe(const std::vector<CommandRecord>& v) {
    std::string s;
    for (const auto& r : v) {
        s += "{";
        for (int i = 0; i < 6; ++i) s += std::to_string(r[i]) + (i < 5 ? "," : "");
        s += "} ";
    }
    return s;
}

void ExpectCommands(const MicroSensorSim& sim, const std::vector<CommandRecord>& want) {
    std::vector<CommandRecord> got = sim.Commands();
    EXPECT_EQ(got, want) << "got:  " << Describe(got) << "\nwant: " << Describe(want);
}

void Append(std::vector<CommandRecord>& v, std::initializer_list<CommandRecord> more) { v.insert(v.end(), more); }

// The sequences written out from the camera's documented start-up.
std::vector<CommandRecord> Startup384(bool reprogram) {
    std::vector<CommandRecord> v = {ReadBus(0), ReadBus(1), ReadBus(2), ReadBus(3),
                                    Reg(84, 0), Reg(80, 0), Reg(80, 16), Reg(80, 0),
                                    ReadBus(0xF7), ReadBus(0xF8), ReadBus(0xF9), ReadReg(46)};
    if (reprogram) Append(v, {Bus(0x5C, 0), Bus(0x41, 0x20), Bus(0x5B, 0x33), Bus(0x8B, 0x03), Bus(0x5C, 5)});
    Append(v, {ReadBus(0xF7), ReadBus(0xF8), ReadBus(0xF9),
               // settings 1 to 4: 272, 3, 336, 177
               Bus(0x5C, 0), Bus(0x50, 16), Bus(0x4F, 1), Bus(0x5C, 5),
               Bus(0x5C, 0), ReadBus(0x40), Bus(0x40, 0x30), Bus(0x5C, 5),
               Bus(0x5C, 0), Bus(0x4D, 80), Bus(0x4C, 1), Bus(0x5C, 5),
               Bus(0x5C, 0), Bus(0x4B, 177), Bus(0x5C, 5),
               ReadBus(0x40), Bus(0x40, 0x32), ReadBus(0x40), Bus(0x40, 0x33),
               Bus(0x41, 0x60)});
    return v;
}

TEST(MicrobolometerStartup, Sensor384MatchingIdentification) {
    MicroSensorSim sim(MicroSimOptions{});
    DirectLink link(sim);
    MicrobolometerCore core(MicroModel::Tolvex15, link);
    core.SensorStartup();
    ExpectCommands(sim, Startup384(false));
    EXPECT_EQ(link.pauses, (std::vector<uint32_t>{22, 22, 100, 100, 100}));
    EXPECT_EQ(core.SensorSettings(), (std::array<int32_t, 8>{272, 3, 336, 177, 1660, 3459, 2220, 2854}));
    EXPECT_FALSE(core.QuarterNuc());
    EXPECT_EQ(sim.BusRegister(0x41), 0x60);
}

TEST(MicrobolometerStartup, Sensor384ReprogramsAForeignIdentification) {
    for (auto id : {std::array<uint8_t, 3>{0x55, 0xC6, 0xC8}, std::array<uint8_t, 3>{0, 0, 0}}) {
        MicroSimOptions o;
        o.identification = id;
        o.mode = 1;
        MicroSensorSim sim(o);
        DirectLink link(sim);
        MicrobolometerCore core(MicroModel::Tolvex15, link);
        core.SensorStartup();
        ExpectCommands(sim, Startup384(true));
        EXPECT_TRUE(core.QuarterNuc());
        EXPECT_EQ(sim.BusRegister(0x5B), 0x33);
    }
}

TEST(MicrobolometerStartup, Sensor640) {
    MicroSensorSim sim(MicroSimOptions{MicroModel::Tolvex24});
    DirectLink link(sim);
    MicrobolometerCore core(MicroModel::Tolvex24, link);
    core.SensorStartup();
    // Register 7 reads 0x85, 50 reads 0x83, 48 reads 3.
    ExpectCommands(sim, {ReadReg(7), Reg(7, 0x05), ReadReg(7),
                         Reg(84, 0), Reg(80, 0), Reg(80, 16), Reg(80, 0),
                         ReadReg(50), Reg(49, 14), Reg(50, 0x81),
                         ReadReg(48), Reg(48, 0x00),
                         Reg(40, 0x08), Reg(41, 7), Reg(42, 0x11), Reg(43, 4), Reg(64, 0x7C), Reg(65, 6),
                         Reg(66, 0x83), Reg(67, 0x0D), Reg(68, 0xAC), Reg(69, 8), Reg(70, 0x26), Reg(71, 0x0B),
                         ReadReg(48), Reg(48, 0x04), ReadReg(48), Reg(48, 0x0C)});
    EXPECT_EQ(link.pauses, (std::vector<uint32_t>{22, 22}));
    EXPECT_EQ(core.SensorSettings(), (std::array<int32_t, 8>{270, 0, 1800, 1041, 1660, 3459, 2220, 2854}));
}

TEST(MicrobolometerStartup, Sensor640SkipsWritesAfterFailedReads) {
    MicroSensorSim sim(MicroSimOptions{MicroModel::Tolvex24});
    DirectLink link(sim);
    link.failQuery = [](const uint8_t*) { return true; };
    MicrobolometerCore core(MicroModel::Tolvex24, link);
    core.SensorStartup();
    ExpectCommands(sim, {ReadReg(7), Reg(84, 0), Reg(80, 0), Reg(80, 16), Reg(80, 0), ReadReg(50), ReadReg(48),
                         Reg(40, 0x08), Reg(41, 7), Reg(42, 0x11), Reg(43, 4), Reg(64, 0x7C), Reg(65, 6),
                         Reg(66, 0x83), Reg(67, 0x0D), Reg(68, 0xAC), Reg(69, 8), Reg(70, 0x26), Reg(71, 0x0B),
                         ReadReg(48), ReadReg(48)});
    EXPECT_EQ(core.SensorSettings(), (std::array<int32_t, 8>{636, 2, 1800, 1041, 1660, 3459, 2220, 2854}));
}

TEST(MicrobolometerWindow, RegistersAndFrameSize) {
    {
        MicroSensorSim sim(MicroSimOptions{});
        DirectLink link(sim);
        MicrobolometerCore core(MicroModel::Tolvex15, link);
        EXPECT_FALSE(core.SendWindowRegisters(SensorWindow{0, 0, 384, 288}, 110592));
        ExpectCommands(sim, {Bus(0x5C, 0), Bus(0x47, 0), Bus(0x48, 0), Bus(0x43, 0), Bus(0x44, 0), Bus(0x49, 0),
                             Bus(0x4A, 192), Bus(0x45, 0), Bus(0x46, 143), Bus(0x56, 1), Bus(0x62, 0),
                             Reg(0, 255), Reg(1, 0xB0), Reg(2, 0x01), Reg(3, 0), Reg(0, 0)});
        EXPECT_EQ(sim.FrameSizeRegister(), 110592u);
        EXPECT_EQ(link.pauses, std::vector<uint32_t>{100});
    }
    {
        MicroSensorSim sim(MicroSimOptions{MicroModel::Tolvex23});
        DirectLink link(sim);
        MicrobolometerCore core(MicroModel::Tolvex23, link);
        EXPECT_TRUE(core.SendWindowRegisters(SensorWindow{10, 20, 100, 50}, 3072000));
        ExpectCommands(sim, {Reg(16, 5), Reg(17, 10), Reg(18, 50), Reg(19, 24), Reg(0, 255), Reg(1, 0xE0),
                             Reg(2, 0x2E), Reg(3, 0), Reg(0, 0)});
        EXPECT_FALSE(core.SendWindowRegisters(SensorWindow{0, 0, 640, 480}, 3072000 - 1));
    }
}

TEST(MicrobolometerWindow, AcceptedWindows) {
    struct Case {
        MicroModel m;
        int32_t x, y, w, h, binning;
        bool ok;
    };
    const Case cases[] = {
        {MicroModel::Tolvex15, 0, 0, 384, 288, 0, true},   {MicroModel::Tolvex15, 0, 0, 384, 288, 17, true},
        {MicroModel::Tolvex15, 0, 0, 384, 288, 18, true},  {MicroModel::Tolvex15, 0, 0, 384, 288, 3, true},
        {MicroModel::Tolvex15, 0, 0, 384, 288, 4, false},  {MicroModel::Tolvex15, 0, 0, 384, 288, 16, false},
        {MicroModel::Tolvex15, 0, 0, 384, 288, 19, false}, {MicroModel::Tolvex15, 0, 0, 384, 288, -1, false},
        {MicroModel::Tolvex15, 1, 0, 384, 288, 0, false},  {MicroModel::Tolvex15, 0, 1, 384, 288, 0, false},
        {MicroModel::Tolvex15, -1, 0, 8, 8, 0, false},     {MicroModel::Tolvex15, 0, 0, 3, 8, 0, false},
        {MicroModel::Tolvex15, 0, 0, 4, 3, 0, true},       {MicroModel::Tolvex15, 0, 0, 4, 2, 0, false},
        {MicroModel::Tolvex23, 0, 0, 640, 480, 0, true},   {MicroModel::Tolvex23, 0, 0, 641, 480, 0, false},
        {MicroModel::Tolvex23, 0x7FFFFFFF, 0, 8, 8, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MicroWindowAccepted(c.m, c.x, c.y, c.w, c.h, c.binning), c.ok)
            << c.x << "," << c.y << " " << c.w << "x" << c.h << " b" << c.binning;
    }
}

TEST(MicrobolometerSettings, WritesAndKeepsOnlyWhatWasSent) {
    MicroSensorSim sim(MicroSimOptions{});
    DirectLink link(sim);
    MicrobolometerCore core(MicroModel::Tolvex15, link);
    EXPECT_EQ(core.SetSetting(2, 13), 1);  // only the low 3 bits
    EXPECT_EQ(core.SensorSettings()[1], 5);
    EXPECT_EQ(sim.BusRegister(0x40), 0x50);
    EXPECT_EQ(core.SetSetting(1, 0x3FFF), 1);
    EXPECT_EQ(sim.BusRegister(0x50), 0xFF);
    EXPECT_EQ(sim.BusRegister(0x4F), 0x3F);
    EXPECT_EQ(core.SetSetting(9, 1), 0);
    EXPECT_EQ(core.SetSetting(0, 1), 0);

    link.failAll = true;
    EXPECT_EQ(core.SetSetting(3, 400), 0);
    EXPECT_EQ(core.SensorSettings()[2], 2098);
    link.failAll = false;
    // A setter whose read fails writes nothing to that register.
    link.failQuery = [](const uint8_t* b) { return b[0] == 12; };
    sim.ClearCommands();
    EXPECT_EQ(core.SetSetting(2, 1), 0);
    EXPECT_EQ(core.SensorSettings()[1], 5);
    ExpectCommands(sim, {Bus(0x5C, 0), ReadBus(0x40), Bus(0x5C, 5)});

    MicroSensorSim wide(MicroSimOptions{MicroModel::Tolvex24});
    DirectLink wlink(wide);
    MicrobolometerCore w(MicroModel::Tolvex24, wlink);
    wide.SetRegister(50, 0xFF);
    EXPECT_EQ(w.SetSetting(1, 0x1234), 1);
    EXPECT_EQ(wide.Register(49), 0x34);
    EXPECT_EQ(wide.Register(50), 0x92);  // bit 7 kept, bits 8..15 of the value
    wide.SetRegister(48, 0xF1);
    EXPECT_EQ(w.SetSetting(2, 6), 1);
    EXPECT_EQ(wide.Register(48), 0xF2);
    EXPECT_EQ(w.SensorSettings()[1], 6);
    EXPECT_EQ(w.SetSetting(8, 0xFFFF), 1);
    EXPECT_EQ(wide.Register(71), 0x0F);
}

TEST(MicrobolometerTemperature, WordsAndDegrees) {
    MicroSimOptions o;
    o.temperatureWord = 0x0A2B;
    MicroSensorSim sim(o);
    DirectLink link(sim);
    MicrobolometerCore k15(MicroModel::Tolvex15, link);
    EXPECT_EQ(k15.ReadTemperatureWord(), 0x0A2B);
    // A failed byte counts 0 on the 384 x 288 model, the whole word on the 640 x 480.
    link.failQuery = [](const uint8_t* b) { return b[0] == 38 && b[1] == 45; };
    EXPECT_EQ(k15.ReadTemperatureWord(), 0x002B);
    MicroSensorSim sim24(MicroSimOptions{MicroModel::Tolvex24, {}, 0, 0x0A2B});
    DirectLink link24(sim24);
    MicrobolometerCore k24(MicroModel::Tolvex24, link24);
    EXPECT_EQ(k24.ReadTemperatureWord(), 0x0A2B);
    link24.failQuery = link.failQuery;
    EXPECT_EQ(k24.ReadTemperatureWord(), 0);

    MicroSensorSim sim17(MicroSimOptions{MicroModel::Tolvex17, {}, 0, 0x1234});
    DirectLink link17(sim17);
    MicrobolometerCore k17(MicroModel::Tolvex17, link17);
    uint16_t raw = 0;
    EXPECT_EQ(k17.GetSensorRaw(&raw), 1);
    EXPECT_EQ(raw, 0x1234);
    link17.failAll = true;
    EXPECT_EQ(k17.GetSensorRaw(&raw), 0);
    EXPECT_EQ(raw, 0);

    EXPECT_NEAR(MicrobolometerTemperature(10, 1500), 1500 * 3.3 / 4096 * -206.685 + 473.847, 1e-9);
    EXPECT_NEAR(MicrobolometerTemperature(11, 1500), (2.1284 - 1500 * 3.3 / 4096) / 0.00552, 1e-9);
    EXPECT_NEAR(MicrobolometerTemperature(12, 20000), 20000 * 3.6 / 32767 * -206.685 + 473.874, 1e-9);
    EXPECT_NEAR(MicrobolometerTemperature(13, 20000), 20000 * 3.0 / 32767 * -207.9 + 478.17, 1e-9);
    EXPECT_EQ(MicrobolometerTemperature(9, 20000), 0.0);
}

TEST(MicrobolometerNuc, SecondGenerationCommands) {
    struct Case {
        MicroModel m;
        int flag;
        uint16_t written;
        bool readBack;
    };
    const Case cases[] = {
        {MicroModel::Tolvex17, 1, 1, true}, {MicroModel::Tolvex17, 0, 0, true},
        {MicroModel::Tolvex23, 0, 1, false}, {MicroModel::Tolvex23, 5, 0, false},
    };
    for (const Case& c : cases) {
        MicroSensorSim sim(MicroSimOptions{c.m});
        DirectLink link(sim);
        MicrobolometerCore core(c.m, link);
        EXPECT_EQ(core.SelectNucTable(c.flag), 1);
        std::vector<CommandRecord> want = {Param(7, c.written)};
        if (c.readBack) want.push_back(ReadParam(7));
        ExpectCommands(sim, want);
        EXPECT_EQ(sim.CameraParam(7), c.written);
        EXPECT_EQ(core.StartNuc(20), 1);
        EXPECT_EQ(sim.Commands().back(), Param(6, 1));
        EXPECT_EQ(sim.CameraNucCount(), 1);
        EXPECT_FALSE(core.NucRunning());
    }
    // The 384 x 288 model answers 1 only when the value reads back.
    MicroSimOptions o{MicroModel::Tolvex17};
    MicroSensorSim sim(o);
    DirectLink link(sim);
    MicrobolometerCore core(MicroModel::Tolvex17, link);
    link.failQuery = [](const uint8_t*) { return true; };
    EXPECT_EQ(core.SelectNucTable(1), 0);
    link.failAll = true;
    EXPECT_EQ(core.StartNuc(20), 0);
    EXPECT_EQ(core.SelectNucTable(1), 0);
    // First-generation models select nothing.
    MicrobolometerCore first(MicroModel::Tolvex15, link);
    EXPECT_EQ(first.SelectNucTable(1), 0);
}

TEST(MicrobolometerCorrection, SecondGenerationOnlyClamps) {
    MicroSensorSim sim(MicroSimOptions{MicroModel::Tolvex23});
    DirectLink link(sim);
    MicrobolometerCore core(MicroModel::Tolvex23, link);
    core.WriteRegister(6, 1);
    std::vector<uint16_t> f = {0, 16383, 16384, 65535, 1234};
    const std::vector<uint16_t> camera = f;
    std::vector<uint16_t> into(f.size(), 7);
    core.CorrectFrame(f.data(), SensorWindow{0, 0, 5, 1});
    EXPECT_EQ(f, (std::vector<uint16_t>{0, 16383, 16383, 16383, 1234}));
    core.CorrectFrame(into.data(), camera.data(), SensorWindow{0, 0, 5, 1});
    EXPECT_EQ(into, f);
}

// A first-generation camera over accumulated frames of its simulated sensor.
struct NucRig {
    explicit NucRig(MicroSimOptions o) : sim(o), link(sim), core(o.model, link) {}
    std::vector<uint16_t> Frame() { return sim.Picture(); }
    SensorWindow Whole() const { return SensorWindow{0, 0, core.SensorWidth(), core.SensorHeight()}; }
    // Feeds frames until the NUC ends; answers how many it took.
    int RunNuc(int limit = 100) {
        int n = 0;
        while (core.NucRunning() && n < limit) {
            std::vector<uint16_t> f = Frame();
            core.CorrectFrame(f.data(), Whole());
            ++n;
        }
        return n;
    }
    MicroSensorSim sim;
    DirectLink link;
    MicrobolometerCore core;
};

TEST(MicrobolometerNuc, OffsetNucFlattensADriftingSensor) {
    MicroSimOptions o;
    o.driftAmplitude = 300;
    NucRig rig(o);
    std::vector<uint16_t> before = rig.Frame();
    rig.core.CorrectFrame(before.data(), rig.Whole());
    auto [lo, hi] = std::minmax_element(before.begin(), before.end());
    EXPECT_GT(*hi - *lo, 400);

    rig.sim.ClearCommands();
    EXPECT_EQ(rig.core.StartNuc(20), 1);
    ExpectCommands(rig.sim, {Reg(80, 32), Reg(80, 0), Reg(80, 32), Reg(80, 0)});
    EXPECT_EQ(rig.link.pauses, (std::vector<uint32_t>{40, 10, 20, 50}));
    EXPECT_EQ(rig.core.NucFrames(), 20);
    rig.sim.ClearCommands();
    rig.link.pauses.clear();
    EXPECT_EQ(rig.RunNuc(), 20);
    // Level 6000 equals the reference: no setting change, only the closing pulses.
    ExpectCommands(rig.sim, {Reg(80, 16), Reg(80, 0), Reg(80, 16), Reg(80, 0)});
    EXPECT_EQ(rig.link.pauses, (std::vector<uint32_t>{40, 10, 22}));
    EXPECT_EQ(rig.core.NucCount(), 0);

    std::vector<uint16_t> after = rig.Frame();
    rig.core.CorrectFrame(after.data(), rig.Whole());
    for (size_t i = 0; i < after.size(); ++i) ASSERT_NEAR(after[i], 6000, 1) << i;
}

// A frame corrected on its way into another buffer (as the camera's read
// does) is the frame corrected in place, through a whole NUC and after it, and
// the camera's frame is left as it came.
TEST(MicrobolometerNuc, CorrectionIntoAnotherBufferEqualsTheInPlaceOne) {
    MicroSimOptions o;
    o.driftAmplitude = 300;
    NucRig inPlace(o), into(o);
    ASSERT_EQ(inPlace.core.StartNuc(6), 1);
    ASSERT_EQ(into.core.StartNuc(6), 1);
    for (int n = 0; n < 9; ++n) {
        SCOPED_TRACE(n);
        std::vector<uint16_t> a = inPlace.Frame();
        const std::vector<uint16_t> camera = into.Frame();
        ASSERT_EQ(a, camera);
        const std::vector<uint16_t> kept = camera;
        std::vector<uint16_t> b(camera.size(), 1);
        inPlace.core.CorrectFrame(a.data(), inPlace.Whole());
        into.core.CorrectFrame(b.data(), camera.data(), into.Whole());
        EXPECT_EQ(a, b);
        EXPECT_EQ(camera, kept);
        EXPECT_EQ(inPlace.core.NucRunning(), into.core.NucRunning());
    }
    EXPECT_FALSE(into.core.NucRunning());
}

TEST(MicrobolometerNuc, QuarterFramesAndRestart) {
    MicroSimOptions o;
    o.mode = 1;
    NucRig rig(o);
    rig.core.SensorStartup();
    ASSERT_TRUE(rig.core.QuarterNuc());
    rig.core.StartNuc(20);
    EXPECT_EQ(rig.core.NucFrames(), 5);
    // A restart in the middle begins again from zero frames.
    std::vector<uint16_t> f = rig.Frame();
    rig.core.CorrectFrame(f.data(), rig.Whole());
    rig.core.CorrectFrame(f.data(), rig.Whole());
    EXPECT_EQ(rig.core.NucCount(), 2);
    rig.core.StartNuc(20);
    EXPECT_EQ(rig.core.NucCount(), 0);
    EXPECT_EQ(rig.RunNuc(), 5);
    // Fewer than four frames asked for still ends after one frame.
    rig.core.StartNuc(3);
    EXPECT_EQ(rig.core.NucFrames(), 1);
    EXPECT_EQ(rig.RunNuc(), 1);

    // The 640 x 480 first-generation model ignores the mode.
    MicroSimOptions w;
    w.model = MicroModel::Tolvex24;
    w.mode = 1;
    NucRig wide(w);
    wide.core.StartNuc(20);
    EXPECT_EQ(wide.core.NucFrames(), 20);
    // The class-level register write with index 6 starts accumulating without pulses.
    NucRig plain(MicroSimOptions{});
    plain.core.WriteRegister(0x106, 0);
    EXPECT_TRUE(plain.core.NucRunning());
    EXPECT_TRUE(plain.sim.Commands().empty());
    EXPECT_EQ(plain.RunNuc(), 30);
}

// The user starts a NUC while the previous one sends its closing pulses (the
// correction holds the lock, StartNuc takes none): the new NUC must still run
// over its own frames instead of being cleared by the end of the old one.
TEST(MicrobolometerNuc, StartDuringTheFinishOfAnotherIsKept) {
    MicroSimOptions o;
    o.driftAmplitude = 300;
    NucRig rig(o);
    ASSERT_EQ(rig.core.StartNuc(4), 1);
    bool started = false;
    rig.link.onPause = [&](uint32_t ms) {
        if (started || ms != 40) return;  // the first closing pause of the first NUC
        started = true;
        EXPECT_EQ(rig.core.StartNuc(8), 1);
    };
    rig.sim.ClearCommands();
    EXPECT_EQ(rig.RunNuc(), 4 + 8);
    EXPECT_TRUE(started);
    EXPECT_FALSE(rig.core.NucRunning());
    EXPECT_EQ(rig.core.NucFrames(), 8);
    // Both NUCs finished: two sets of closing pulses.
    const auto cmds = rig.sim.Commands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), Reg(80, 16)), 4);
    std::vector<uint16_t> after = rig.Frame();
    rig.core.CorrectFrame(after.data(), rig.Whole());
    for (size_t i = 0; i < after.size(); ++i) ASSERT_NEAR(after[i], 6000, 1) << i;

    // The class-level register write does not restart a running NUC.
    rig.link.onPause = nullptr;
    rig.core.StartNuc(3);
    std::vector<uint16_t> f = rig.Frame();
    rig.core.CorrectFrame(f.data(), rig.Whole());
    rig.core.WriteRegister(6, 0);
    EXPECT_EQ(rig.core.NucCount(), 1);
    EXPECT_EQ(rig.RunNuc(), 2);
}

// A pixel as the correction makes it from a raw value, written out here on
// its own: (raw x gain + offset + nuc) x factor, 0 below 0, 16383 above it,
// else truncated.
uint16_t Corrected(double raw, double gain, double offset, double nuc, double factor) {
    const double v = (raw * gain + offset + nuc) * factor;
    if (!(v > 0.0)) return 0;
    if (v > 16383.0) return 16383;
    return static_cast<uint16_t>(v);
}

// Every pixel of got equals want; else where the first one differs and the
// largest difference.
::testing::AssertionResult SamePixels(const std::vector<uint16_t>& got, const std::vector<uint16_t>& want) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes " << got.size() << ", " << want.size();
    size_t first = got.size(), differ = 0;
    int largest = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const int d = std::abs(int(got[i]) - int(want[i]));
        if (d == 0) continue;
        if (first == got.size()) first = i;
        ++differ;
        largest = std::max(largest, d);
    }
    if (differ == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differ << " pixels differ, up to " << largest << "; first pixel " << first
                                         << ": " << got[first] << " instead of " << want[first];
}

// After an offset NUC a first-generation camera delivers each raw pixel as
// its correction with the NUC value the NUC measured: the reference level
// less the pixel's mean over the NUC's raw frames times its gain. So the
// mean shutter frame comes out at the reference level plus the data set's
// offset, times its factor: those two stay applied, the data set's own NUC
// values are replaced, and a second NUC depends on its own frames only. The
// raw frames are made here, so every expected pixel is known.
TEST(MicrobolometerNuc, PixelsAfterAnOffsetNucAreTheCorrectionWithTheMeanOfItsRawFrames) {
    struct Case {
        const char* what;
        MicroModel model;
        bool gainAndOffset;
        bool factorAndNuc;     // a factor other than 1 and NUC values in the data set
        int32_t reference;     // of the data set; 0: the first NUC measures it
    };
    const Case cases[] = {
        {"identity", MicroModel::Tolvex15, false, false, 6000},
        {"gain and offset", MicroModel::Tolvex15, true, false, 6000},
        {"gain, offset, factor and NUC values", MicroModel::Tolvex24, true, true, 6000},
        {"measured reference, 640 x 480", MicroModel::Tolvex24, true, true, 0},
        {"measured reference, 384 x 288", MicroModel::Tolvex15, true, false, 0},
    };
    constexpr int32_t kFrames = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MicroSimOptions o;
        o.model = c.model;
        NucRig rig(o);
        const SensorWindow whole = rig.Whole();
        const size_t n = whole.PixelCount();
        DataSet ds;
        ds.version = kReferenceLevelVersion;
        ds.referenceLevel = c.reference;
        ds.calibration.Reset(whole.width, whole.height);
        PixelCalibration& cal = ds.calibration;
        for (size_t i = 0; i < n; ++i) {
            if (c.gainAndOffset) {
                cal.gain[i] = 0.9 + 0.2 * double((i * 7919) % 1000) / 1000.0;
                cal.offset[i] = double(int((i * 104729) % 81) - 40) + 0.25 * double(i % 4);
            }
            if (c.factorAndNuc) {
                cal.factor[i] = 0.98 + 0.04 * double((i * 6007) % 100) / 100.0;
                cal.nuc[i] = double(int((i * 3331) % 201) - 100);
            }
        }
        ASSERT_EQ(rig.core.ApplyDataSet(ds), 1);

        // The NUC's raw frames: a level of its own per pixel, 3 higher in
        // every second frame, so the mean lies between two raw values.
        std::vector<uint16_t> level(n);
        for (size_t i = 0; i < n; ++i) level[i] = uint16_t(5000 + (i * 37) % 1500);
        // A later raw frame: the levels moved by up to 600 either way, and the
        // ends of the raw range.
        std::vector<uint16_t> scene(n);
        for (size_t i = 0; i < n; ++i) scene[i] = uint16_t(int(level[i]) + int((i * 131) % 1201) - 600);
        scene[0] = 0;
        scene[1] = 65535;
        std::vector<uint16_t> out(n);
        int32_t reference = c.reference;

        // Runs a NUC over frames of level + shift (+3 in every second one),
        // checks the frame that finishes it and a later one, and answers the
        // NUC values the correction must have used.
        auto nucOver = [&](int shift) -> std::vector<double> {
            EXPECT_EQ(rig.core.StartNuc(kFrames), 1);
            std::vector<uint16_t> raw(n);
            for (int32_t k = 0; k < kFrames; ++k) {
                for (size_t i = 0; i < n; ++i) raw[i] = uint16_t(level[i] + shift + 3 * (k % 2));
                rig.core.CorrectFrame(out.data(), raw.data(), whole);
            }
            EXPECT_FALSE(rig.core.NucRunning());
            if (reference == 0) {
                // The first NUC takes the mean level (each pixel's mean as an
                // integer, over the rows, then over the columns) as reference.
                uint64_t total = 0;
                for (size_t i = 0; i < n; ++i) total += (uint64_t(kFrames) * (level[i] + shift) + 3 * (kFrames / 2)) / kFrames;
                reference = int32_t(total / uint64_t(whole.height) / uint64_t(whole.width));
            }
            EXPECT_EQ(rig.core.ReferenceLevel(), reference);
            std::vector<double> nuc(n);
            for (size_t i = 0; i < n; ++i) {
                const double mean = double(kFrames * (level[i] + shift) + 3 * (kFrames / 2)) / kFrames;
                nuc[i] = reference - mean * cal.gain[i];
            }
            std::vector<uint16_t> want(n);
            for (size_t i = 0; i < n; ++i) want[i] = Corrected(raw[i], cal.gain[i], cal.offset[i], nuc[i], cal.factor[i]);
            EXPECT_TRUE(SamePixels(out, want)) << "the frame that finishes the NUC";
            rig.core.CorrectFrame(out.data(), scene.data(), whole);
            for (size_t i = 0; i < n; ++i) want[i] = Corrected(scene[i], cal.gain[i], cal.offset[i], nuc[i], cal.factor[i]);
            EXPECT_TRUE(SamePixels(out, want)) << "a frame after the NUC";
            // In place as into another buffer.
            std::vector<uint16_t> inPlace = scene;
            rig.core.CorrectFrame(inPlace.data(), whole);
            EXPECT_TRUE(SamePixels(inPlace, want)) << "corrected in place";
            return nuc;
        };
        nucOver(0);
        // The mean shutter frame at the reference level plus the offset.
        // (The frame of level + 1 lies half a raw count below that mean.)
        if (!c.factorAndNuc) {
            std::vector<uint16_t> belowMean(n);
            for (size_t i = 0; i < n; ++i) belowMean[i] = uint16_t(level[i] + 1);
            rig.core.CorrectFrame(out.data(), belowMean.data(), whole);
            for (size_t i = 0; i < n; ++i) {
                const double v = reference + cal.offset[i] - 0.5 * cal.gain[i];
                ASSERT_LE(std::fabs(out[i] - v), 1.0) << "pixel " << i;
            }
        }
        // Another shutter level: the second NUC's values are its own.
        nucOver(450);
    }
}

TEST(MicrobolometerNuc, ReferenceLevelAndSetting3Correction) {
    struct Case {
        MicroModel m;
        double scene;
        int32_t reference;
        int32_t setting3;      // expected after the NUC
        int32_t newReference;  // expected after the NUC
    };
    const Case cases[] = {
        {MicroModel::Tolvex15, 6000, 0, 2098, 6000},      // first NUC: reference measured
        {MicroModel::Tolvex15, 7001, 6000, 2097, 6000},   // d 1001: one down
        {MicroModel::Tolvex15, 4999, 6000, 2099, 6000},   // d -1001: one up
        {MicroModel::Tolvex15, 6900, 6000, 2098, 6000},
        {MicroModel::Tolvex24, 6150, 6000, 2099, 6000},   // d 150: +1
        {MicroModel::Tolvex24, 8001, 6000, 2118, 6000},   // d 2001: +20
        {MicroModel::Tolvex24, 5400, 6000, 2093, 6000},   // d -600: -5
        {MicroModel::Tolvex24, 6100, 6000, 2098, 6000},   // d 100: none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        MicroSimOptions o;
        o.model = c.m;
        o.sceneLevel = c.scene;
        NucRig rig(o);
        rig.core.SetReferenceLevel(c.reference);
        rig.core.StartNuc(4);
        rig.sim.ClearCommands();
        rig.RunNuc();
        EXPECT_EQ(rig.core.SensorSettings()[2], c.setting3);
        EXPECT_EQ(rig.core.ReferenceLevel(), c.reference == 0 ? static_cast<int32_t>(c.scene) : c.newReference);
        // Without a correction only the four closing pulses go out.
        bool changed = c.setting3 != 2098;
        EXPECT_EQ(rig.sim.Commands().size() > 4, changed);
        if (changed && IsWideSensor(c.m)) {
            EXPECT_EQ(rig.sim.Register(40), static_cast<uint8_t>(c.setting3));
            EXPECT_EQ(rig.sim.Register(41), c.setting3 >> 8);
        }
    }
}

TEST(MicrobolometerDataSet, LoadAppliesEverythingAndWritesTheSettings) {
    pyrtest::TempDir dir;
    DataSet ds = pyrsim::MakeSimulatedDataSet(384, 288, 5);
    ds.sensorSettings = {300, 4, 350, 180, 11, 12, 13, 14};
    ds.spareSetting = 77;
    ds.referenceLevel = 5500;
    ASSERT_TRUE(pyrsim::WriteDataSetFile(dir.file("k15.dat"), ds));

    MicroSimOptions o;
    o.dataSetSeed = 5;
    NucRig rig(o);
    EXPECT_EQ(rig.core.LoadDataSet(dir.file("k15.dat").c_str()), 1);
    EXPECT_EQ(rig.core.SensorSettings(), (std::array<int32_t, 8>{300, 4, 350, 180, 11, 12, 13, 14}));
    EXPECT_EQ(rig.core.SpareSetting(), 77);
    EXPECT_EQ(rig.core.ReferenceLevel(), 5500);
    EXPECT_EQ(rig.core.Defects(), ds.defects);
    EXPECT_EQ(rig.core.Table().temperatures, ds.table.temperatures);
    EXPECT_EQ(rig.core.NucTables().tables, ds.nucTables.tables);
    EXPECT_EQ(rig.link.pauses.back(), 100u);
    // Settings 1 to 4 went to the sensor's bus registers.
    EXPECT_EQ(rig.sim.BusRegister(0x50), 300 & 0xFF);
    EXPECT_EQ(rig.sim.BusRegister(0x4B), 180);

    // The corrected picture is flat and the defects are replaced.
    std::vector<uint16_t> f = rig.Frame();
    rig.core.CorrectFrame(f.data(), rig.Whole());
    for (auto [row, col] : rig.sim.DefectPositions()) {
        EXPECT_NE(rig.Frame()[static_cast<size_t>(row) * 384 + col], f[static_cast<size_t>(row) * 384 + col]);
    }
    for (size_t i = 0; i < f.size(); ++i) ASSERT_NEAR(f[i], 6000, 1) << i;

    // A refused or missing file changes nothing; a wide path works too.
    std::vector<uint8_t> img = pyrsim::WriteDataSetImage(pyrsim::MakeSimulatedDataSet(384, 288, 9));
    img.resize(img.size() / 2);
    std::string bad(img.begin(), img.end());
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("bad.dat"), bad));
    rig.sim.ClearCommands();
    EXPECT_EQ(rig.core.LoadDataSet(dir.file("bad.dat").c_str()), 0);
    EXPECT_EQ(rig.core.LoadDataSet(dir.file("none.dat").c_str()), 0);
    EXPECT_EQ(rig.core.LoadDataSet(""), 0);
    EXPECT_EQ(rig.core.LoadDataSet(nullptr), 0);
    EXPECT_TRUE(rig.sim.Commands().empty());
    EXPECT_EQ(rig.core.Defects(), ds.defects);
    EXPECT_EQ(rig.core.ReferenceLevel(), 5500);

    std::u16string wide = u"";
    for (char ch : dir.file("k15.dat")) wide.push_back(static_cast<char16_t>(ch));
    EXPECT_EQ(rig.core.LoadDataSetW(wide.c_str()), 1);
    std::u16string tooLong(1100, u'a');
    EXPECT_EQ(rig.core.LoadDataSetW(tooLong.c_str()), 0);
    std::u16string broken = wide + u"\xD800";
    EXPECT_EQ(rig.core.LoadDataSetW(broken.c_str()), 0);
}

TEST(MicrobolometerDataSet, SettingOrderAndVersion) {
    pyrtest::TempDir dir;
    DataSet ds = pyrsim::MakeSimulatedDataSet(640, 480, 6);
    ds.sensorSettings = {0x101, 1, 0x203, 0x304, 0x405, 0x506, 0x607, 0x708};
    ds.referenceLevel = 4321;
    pyrsim::DataSetLayout old;
    old.versionText = "1010";
    ASSERT_TRUE(pyrsim::WriteDataSetFile(dir.file("k24.dat"), ds, old));

    NucRig rig(MicroSimOptions{MicroModel::Tolvex24});
    rig.core.SetReferenceLevel(0);  // as after a first NUC that has not run
    EXPECT_EQ(rig.core.LoadDataSet(dir.file("k24.dat").c_str()), 1);
    ExpectCommands(rig.sim, {ReadReg(50), Reg(49, 1), Reg(50, 0x81), ReadReg(48), Reg(48, 0x01),
                             Reg(40, 3), Reg(41, 2), Reg(42, 4), Reg(43, 3), Reg(64, 5), Reg(65, 4),
                             Reg(66, 6), Reg(67, 5), Reg(68, 7), Reg(69, 6), Reg(70, 8), Reg(71, 7)});
    // Before version 1011 the reference level is the default.
    EXPECT_EQ(rig.core.ReferenceLevel(), 6000);
    EXPECT_EQ(rig.core.SensorSettings()[7], 0x708);

    // Second-generation models take no data set.
    NucRig second(MicroSimOptions{MicroModel::Tolvex23});
    EXPECT_EQ(second.core.LoadDataSet(dir.file("k24.dat").c_str()), 0);
}

// What the sensor sends for a scene: each level through the data set's
// pattern (a model that carries one; its offsets left out for the closed
// shutter), else the level itself, plus the drift, clamped; defects send
// their fixed value. Checked against the pattern of the
// same data set applied pixel by pixel, for every kind of sensor.
TEST(MicrobolometerSensorRaw, ScenesComeOutThroughThePatternTheDriftAndTheDefects) {
    struct Case {
        const char* what;
        MicroModel model;
        uint32_t seed;
        int32_t drift;
    };
    const Case cases[] = {
        {"first generation, no data set", MicroModel::Tolvex15, 0, 0},
        {"first generation, no data set, drift", MicroModel::Tolvex24, 0, 300},
        {"first generation, data set", MicroModel::Tolvex15, 7, 0},
        {"first generation, data set and drift", MicroModel::Tolvex15, 7, 300},
        {"second generation ignores the seed", MicroModel::Tolvex17, 7, 300},
    };
    for (const Case& c : cases) {
        MicroSimOptions o;
        o.model = c.model;
        o.dataSetSeed = c.seed;
        o.driftAmplitude = c.drift;
        MicroSensorSim sim(o);
        const int32_t w = sim.Width(), h = sim.Height(), rows = sim.TransferRows();
        // Every level from the floor to the top, the extremes included.
        std::vector<uint16_t> scene(size_t(w) * size_t(rows));
        for (size_t k = 0; k < scene.size(); ++k) scene[k] = uint16_t((k * 40503u) % 65536u);
        scene[0] = 0;
        scene[1] = 65535;
        std::vector<uint16_t> out(scene.size(), 1), shutter(scene.size(), 1);
        sim.ToSensorRaw(scene.data(), out.data(), w, rows);
        sim.ToSensorRaw(scene.data(), shutter.data(), w, rows, true);

        PixelCalibration pattern;
        pattern.Reset(w, h);
        const bool carriesDataSet = c.seed != 0 && c.model != MicroModel::Tolvex17;
        if (carriesDataSet) pattern = pyrsim::MakeSimulatedDataSet(w, h, c.seed).calibration;
        std::vector<uint8_t> defect(size_t(w) * size_t(h), 0);
        for (auto [row, col] : sim.DefectPositions()) defect[size_t(row) * size_t(w) + size_t(col)] = 1;
        EXPECT_EQ(!sim.DefectPositions().empty(), carriesDataSet) << c.what;
        // The drift is what a flat zero-offset scene of a mid level shows beside it.
        std::vector<uint16_t> mid(scene.size(), 30000), midOut(scene.size());
        sim.ToSensorRaw(mid.data(), midOut.data(), w, rows);
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t x = 0; x < w; ++x) {
                const size_t k = size_t(r) * size_t(w) + size_t(x);
                if (r >= h) {
                    ASSERT_EQ(out[k], 0) << c.what << " row " << r;
                    ASSERT_EQ(shutter[k], 0) << c.what << " row " << r;
                    continue;
                }
                if (defect[k]) {
                    ASSERT_EQ(out[k], MicroSensorSim::kDefectRaw) << c.what << " " << k;
                    ASSERT_EQ(shutter[k], MicroSensorSim::kDefectRaw) << c.what << " " << k;
                    continue;
                }
                const int64_t drift = int64_t(midOut[k]) - int64_t(pyrsim::RawForLevel(pattern, k, 30000));
                ASSERT_LE(std::abs(drift), c.drift) << c.what << " " << k;
                const int64_t want =
                    std::clamp<int64_t>(int64_t(pyrsim::RawForLevel(pattern, k, scene[k])) + drift, 0, 65535);
                ASSERT_EQ(out[k], want) << c.what << " pixel " << k << " level " << scene[k];
                // The closed shutter is seen without the data set's offsets.
                const int64_t wantShutter =
                    std::clamp<int64_t>(int64_t(pyrsim::ShutterRawForLevel(pattern, k, scene[k])) + drift, 0, 65535);
                ASSERT_EQ(shutter[k], wantShutter) << c.what << " pixel " << k << " level " << scene[k];
            }
        }
    }
}

// Every window size a live window may set on a microbolometer (the sizes
// its frame-size check lets through) reaches the simulated sensor as the
// program tells it (window registers of halves, low bytes only, and the
// frame size), and the sensor reads out rows of that very width from the
// window's corner: the 640-pixel sensors' widths above 510 included, whose
// half does not fit its byte.
TEST(MicrobolometerWindow, TheSensorReadsOutRowsOfEveryWindowTheProgramMaySet) {
    const struct {
        int32_t type;
        MicroModel model;
    } types[] = {{10, MicroModel::Tolvex15}, {11, MicroModel::Tolvex24}, {12, MicroModel::Tolvex17},
                 {13, MicroModel::Tolvex23}};
    for (const auto& t : types) {
        SCOPED_TRACE(t.type);
        MicroSensorSim sim(MicroSimOptions{t.model});
        DirectLink link(sim);
        MicrobolometerCore core(t.model, link);
        const int32_t sensorWidth = core.SensorWidth(), sensorHeight = core.SensorHeight();
        size_t sizes = 0;
        for (int32_t w = 1; w <= sensorWidth + 1; ++w) {
            for (int32_t h = 1; h <= sensorHeight + 1; ++h) {
                if (!CameraGivesFrameSize(t.type, CameraSize{w, w, 0, h, h, 0})) continue;
                ++sizes;
                // The frame size the program tells: the window's pixels rounded
                // up to a multiple of 1024.
                const uint32_t frameBytes = uint32_t((int64_t{w} * h + 1023) / 1024 * 1024);
                core.SendWindowRegisters(SensorWindow{0, 0, w, h}, frameBytes);
                sim.ClearCommands();
                link.pauses.clear();
                const pyrsim::SimReadoutWindow got = sim.ReadoutWindow();
                if (got != pyrsim::SimReadoutWindow{0, 0, w}) {
                    ADD_FAILURE() << w << " x " << h << " read out as " << got.width << " columns from "
                                  << got.x << ", " << got.y;
                    return;
                }
            }
        }
        // Every even width from 4 to the sensor's, every height from 3.
        EXPECT_EQ(sizes, size_t(sensorWidth / 2 - 1) * size_t(sensorHeight - 2));
    }
}

} // namespace
