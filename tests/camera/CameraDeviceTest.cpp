/*
 * Drives CameraDevice, the record that dispatches camera operations by its Kind, against simulated
 * cameras published in a scoped device folder. Each test checks both the answers and the commands
 * the simulators log. A shared operations table holds, for each operation, the fixed answer given
 * when no camera object serves it and the created kinds that lack it. The dispatch tests replay
 * that table on empty records and on filled ones. The parameterized suite fills one record per
 * created kind after publishing its simulator, then checks which operations reach the class and
 * the leading bytes they send, the preview capture, release, and that a second record leaves a
 * running stream alone. The probe tests cover instance enumeration and the time spent when a
 * server stops answering.
 */
#include "camera/device/CameraDevice.h"
#include "camera/sdk/QmxSdkLib.h"
#include "sim/DataSetWriter.h"
#include "sim/SimMicrobolometer.h"
#include "sim/SimPlainCameras.h"

#include "platform/Text.h"
#include "support/TempDir.h"

#include "support/Env.h"

#include <gtest/gtest.h>

#include "camera/sdk/PelundLib.h"
#include "platform/DeviceIo.h"
#include "platform/Sync.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstdio>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using pyrsim::SimCamera;
using pyrsim::SimCameraConfig;
using pyrsim::SimPelundCamera;
using pyrsim::SimTolvexThermalCamera;

namespace {

// One dispatched operation, the answer of a kind that lacks it, and the
// created kinds that lack it.
struct Operation {
    const char* name;
    std::function<double(CameraDevice&)> call;
    // Compared by EXPECT_EQ with the double the call returns, so integer and boolean results are
    // widened to double before the comparison.
    double fixedAnswer;
    // Kind numbers of created records that must return fixedAnswer and send no command; an empty
    // set means every created kind handles the operation.
    std::set<int32_t> lackingKinds;
};

// LoadDataSet must fail on this path. It is a static wide string, so the pointer from c_str()
// stays valid inside every lambda call.
const std::u16string kNoFile = u"/nonexistent/dataset.cds";

// Builds a new table on each call. The lambdas capture nothing, so the same entries can run on any
// record.
std::vector<Operation> Operations() {
    // Static, so GetPreviewImage always gets a pointer that outlives the call; it holds the same
    // 640 by 481 element count as the frame vector in the preview checks.
    static uint16_t buffer[640 * 481];
    return {
        {"GetMaxDevices", [](CameraDevice& d) { return d.GetMaxDevices(); }, 0, {}},
        {"IsDevicePresent", [](CameraDevice& d) { return d.IsDevicePresent(0); }, 0, {}},
        {"GetDeviceIndex", [](CameraDevice& d) { return d.GetDeviceIndex(); }, -1, {}},
        {"SetGeometry", [](CameraDevice& d) { return d.SetGeometry(388, 0, 320, 263, 5, 240, 10); }, 1,
         {20, 21, 22, 23, 24, 25}},
        {"SetWindow", [](CameraDevice& d) { return d.SetWindow(0, 0, 64, 48, 0); }, 1, {19}},
        {"SetMirror", [](CameraDevice& d) { return d.SetMirror(0); }, 0, {19, 20, 21, 22, 23, 24, 25}},
        {"SetMirrorOn", [](CameraDevice& d) { return d.SetMirror(1); }, 0, {19, 20, 21, 22, 23, 24, 25}},
        {"SetDigitalOutput", [](CameraDevice& d) { return d.SetDigitalOutput(1); }, 0, {20, 21, 22, 23, 24, 25}},
        {"ReadRegister", [](CameraDevice& d) { return d.ReadRegister(256); }, 0, {22, 23, 24, 25}},
        {"WriteRegister", [](CameraDevice& d) { return d.WriteRegister(7, 1); }, 0, {}},
        {"GetSensorRaw", [](CameraDevice& d) { uint16_t v = 0; return d.GetSensorRaw(&v); }, 0, {19}},
        {"GetSensorTemperature", [](CameraDevice& d) { return d.GetSensorTemperature(); }, 0, {19, 20, 21, 24, 25}},
        {"LoadDataSet", [](CameraDevice& d) { return d.LoadDataSet(kNoFile.c_str()); }, 0, {19, 20, 21, 24, 25}},
        {"StartNuc", [](CameraDevice& d) { return d.StartNuc(); }, 0, {19, 20, 21}},
        {"SelectNucTable", [](CameraDevice& d) { return d.SelectNucTable(0); }, 0, {19, 20, 21}},
        {"GetPreviewImage", [](CameraDevice& d) { return d.GetPreviewImage(buffer, 0, 0, 1, 0); }, 1, {}},
        {"GetPreviewStat", [](CameraDevice& d) { return d.GetPreviewStat(); }, 1, {}},
        {"StartPreview", [](CameraDevice& d) { return d.StartPreview(); }, 1, {}},
        {"StopPreview", [](CameraDevice& d) { return d.StopPreview(); }, 1, {}},
        {"Open", [](CameraDevice& d) { return d.Open(0, 1); }, 1, {}},
        {"SetTransferBits", [](CameraDevice& d) { return d.SetTransferBits(1); }, 0, {}},
    };
}

// Kind 0, values outside the created range, 2 to 18, and 19, 20 and 25 (which have no camera
// object here) are set directly on a default record. Every operation must then give its fixed
// answer, and Release must return 1 and reset Kind to 0 with no camera.
TEST(CameraDeviceDispatch, KindsWithoutACameraGiveTheFixedAnswers) {
    std::vector<int32_t> kinds = {0, 26, 27, -1, 19, 20, 25};  // 19 to 25 here without an object
    for (int32_t k = 2; k <= 18; ++k) kinds.push_back(k);
    for (int32_t kind : kinds) {
        for (const Operation& op : Operations()) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " " << op.name);
            // Each operation runs on its own new record, so no call sees state left by an earlier
            // one.
            CameraDevice d;
            d.Kind = kind;
            EXPECT_EQ(op.call(d), op.fixedAnswer);
        }
        CameraDevice d;
        d.Kind = kind;
        EXPECT_EQ(d.Release(), 1);
        EXPECT_EQ(d.Kind, 0);
        EXPECT_EQ(d.camera, nullptr);
    }
}

// Type numbers without a created kind (2 to 7, 14 and -1) must leave the record empty:
// FillForCameraType returns false, Kind stays 0 and no camera exists.
TEST(CameraDeviceDispatch, NetworkAndUnknownTypesCreateNothing) {
    pyrtest::ScopedDeviceFolder folder;
    for (int32_t type : {2, 3, 4, 5, 6, 7, 14, -1}) {
        CameraDevice d;
        EXPECT_FALSE(d.FillForCameraType(type)) << type;
        EXPECT_EQ(d.Kind, 0);
        EXPECT_FALSE(d.HasCamera());
    }
}

// Every created kind, with a simulated camera of its model on instance 0.
struct KindCase {
    int32_t kind;
    // Type number passed to FillForCameraType; CameraKindTest maps these same numbers to the kinds
    // listed with them.
    int32_t cameraType;
    // Takes the config by value. The thermal-camera simulators take the whole config, while the
    // microbolometer one takes only the instance and frame rate.
    std::function<std::unique_ptr<SimCamera>(SimCameraConfig)> makeSim;
};

// Every simulator runs at 200 frames per second with a 300 ms reply limit. The instance keeps its
// default, which the kind tests expect to be 0.
SimCameraConfig SimConfig() {
    SimCameraConfig c;
    c.framesPerSecond = 200;
    c.replyTimeoutMs = 300;
    return c;
}

// Temperature word reported by every microbolometer simulator. First-generation GetSensorRaw
// returns it unchanged, and GetSensorTemperature converts it to about 224.07 for K15 and about
// 166.65 for K24.
constexpr uint16_t kMicroTemperatureWord = 1500;

// The microbolometer simulator gets its options, instance and frame rate rather than the whole
// config, so replyTimeoutMs is not passed on.
std::unique_ptr<SimCamera> MakeMicro(MicroModel model, const SimCameraConfig& c) {
    pyrsim::MicroSimOptions o;
    o.model = model;
    o.temperatureWord = kMicroTemperatureWord;
    return std::make_unique<pyrsim::SimMicrobolometer>(o, c.instance, c.framesPerSecond);
}

std::vector<KindCase> KindCases() {
    return {
        {CameraKindPelund, 0, [](SimCameraConfig c) { return std::make_unique<SimPelundCamera>(0, c); }},
        {CameraKindTolvexK25, 8,
         [](SimCameraConfig c) {
             return std::make_unique<SimTolvexThermalCamera>(SimTolvexThermalCamera::Model::K25, c);
         }},
        {CameraKindTolvexK27, 9,
         [](SimCameraConfig c) {
             return std::make_unique<SimTolvexThermalCamera>(SimTolvexThermalCamera::Model::K27, c);
         }},
        {CameraKindTolvexK15, 10, [](SimCameraConfig c) { return MakeMicro(MicroModel::Tolvex15, c); }},
        {CameraKindTolvexK24, 11, [](SimCameraConfig c) { return MakeMicro(MicroModel::Tolvex24, c); }},
        {CameraKindTolvexK17, 12, [](SimCameraConfig c) { return MakeMicro(MicroModel::Tolvex17, c); }},
        {CameraKindTolvexK23, 13, [](SimCameraConfig c) { return MakeMicro(MicroModel::Tolvex23, c); }},
    };
}

class CameraDeviceKindTest : public ::testing::TestWithParam<KindCase> {
protected:
    // The simulator is published before the fill, because filling opens instance 0. The log is
    // cleared afterwards, so only commands sent by the test itself are counted.
    void SetUp() override {
        sim_ = GetParam().makeSim(SimConfig());
        ASSERT_TRUE(sim_->Publish());
        ASSERT_TRUE(device_.FillForCameraType(GetParam().cameraType));
        ASSERT_EQ(device_.Kind, GetParam().kind);
        sim_->ClearCommands();
    }

    // Declared first, so the folder is built before the simulator and the record and is destroyed
    // after them.
    pyrtest::ScopedDeviceFolder folder_;
    std::unique_ptr<SimCamera> sim_;
    CameraDevice device_;
};

// For each table operation whose lacking set holds this kind, the filled record must return the
// fixed answer and log no command. The log is cleared only in SetUp, so a command from any earlier
// operation also fails every later check.
TEST_P(CameraDeviceKindTest, OperationsTheKindLacksGiveTheFixedAnswerAndSendNothing) {
    for (const Operation& op : Operations()) {
        if (!op.lackingKinds.count(GetParam().kind)) continue;
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.call(device_), op.fixedAnswer);
        EXPECT_TRUE(sim_->Commands().empty());
    }
}

TEST_P(CameraDeviceKindTest, OperationsTheKindHasReachItsClass) {
    // A newly filled record has selected instance 0 of its model.
    EXPECT_EQ(device_.GetMaxDevices(), 8);
    EXPECT_EQ(device_.GetDeviceIndex(), 0);
    EXPECT_EQ(device_.IsDevicePresent(0), 1);
    EXPECT_EQ(device_.IsDevicePresent(1), 0);
    EXPECT_EQ(device_.IsDevicePresent(8), 0);

    struct Reach {
        const char* name;
        std::function<double(CameraDevice&)> call;
        double answer;
        std::vector<uint8_t> firstBlock;  // the leading bytes of the first block sent; empty: nothing sent
    };
    const int32_t kind = GetParam().kind;
    auto readRegister = [](CameraDevice& d) { return d.ReadRegister(256); };
    auto sensorRaw = [](CameraDevice& d) { uint16_t v = 0; return d.GetSensorRaw(&v) ? v : -1.0; };
    auto temperature = [](CameraDevice& d) { return d.GetSensorTemperature(); };
    auto nuc = [](CameraDevice& d) { return d.StartNuc(); };
    auto table0 = [](CameraDevice& d) { return d.SelectNucTable(0); };
    auto table1 = [](CameraDevice& d) { return d.SelectNucTable(1); };
    // Open and SetTransferBits reach every kind. Open(0, 1) returns 0 and begins with a bit-depth
    // command, and SetTransferBits(1) returns 1 and sends depth 1.
    std::vector<Reach> reaches = {
        {"Open", [](CameraDevice& d) { return d.Open(0, 1); }, 0, {CMD_SET_BIT_DEPTH}},
        {"SetTransferBits", [](CameraDevice& d) { return d.SetTransferBits(1); }, 1, {CMD_SET_BIT_DEPTH, 1}},
    };
    switch (kind) {
    case CameraKindPelund:
        reaches.push_back({"SetGeometry", [](CameraDevice& d) { return d.SetGeometry(388, 0, 320, 263, 5, 240, 10); },
                           0, {CMD_SET_FRAME_SIZE}});
        // Address 0x107 goes out as high byte 1 and low byte 7, followed by the value 1 as bytes 0
        // and 1.
        reaches.push_back({"WriteRegister", [](CameraDevice& d) { return d.WriteRegister(0x107, 1); }, 1,
                           {CMD_WRITE_BUS, 1, 7, 0, 1}});
        reaches.push_back({"SetDigitalOutput", [](CameraDevice& d) { return d.SetDigitalOutput(3); }, 1,
                           {CMD_SET_OUTPUT, 3}});
        // Register 256 is 0x100 and is sent as bytes 1 and 0. The simulator answers 0x1E00, which
        // ConverterSensorTemperature reads as 30 degrees.
        reaches.push_back({"ReadRegister", readRegister, 0x1E00, {CMD_READ_WORD, 1, 0}});
        break;
    case CameraKindTolvexK25:
    case CameraKindTolvexK27:
        reaches.push_back({"SetWindow", [](CameraDevice& d) { return d.SetWindow(0, 0, 64, 48, 0); }, 0,
                           {CMD_SET_FRAME_SIZE}});
        reaches.push_back({"WriteRegister", [](CameraDevice& d) { return d.WriteRegister(7, 1); }, 1,
                           {CMD_WRITE_BUS, 0, 7, 0, 1}});
        reaches.push_back({"ReadRegister", readRegister, 0x1E00, {CMD_READ_WORD, 1, 0}});
        // 60 is 0x1E00 shifted right by 7, the half-degree count for 30 degrees.
        reaches.push_back({"GetSensorRaw", sensorRaw, 60, {CMD_READ_WORD, 1, 0}});
        break;
    default: {
        // The microbolometer cameras.
        const bool firstGen = kind == CameraKindTolvexK15 || kind == CameraKindTolvexK24;
        reaches.push_back({"SetWindow", [](CameraDevice& d) { return d.SetWindow(0, 0, 64, 48, 17); }, 0,
                           {CMD_SET_FRAME_SIZE}});
        // The class-level write sends nothing.
        reaches.push_back({"WriteRegister", [](CameraDevice& d) { return d.WriteRegister(7, 1); }, 1, {}});
        if (firstGen) {
            reaches.push_back({"GetSensorRaw", sensorRaw, kMicroTemperatureWord, {CMD_READ_REGISTER, 44}});
            // With word 1500, 1500 * 3.3 / 4096 is about 1.2085. That gives about 224.07 for K15,
            // and (2.1284 - 1.2085) / 0.00552, about 166.65, for K24; the value is narrowed to
            // float so the exact comparison matches a float result.
            const double t = kind == CameraKindTolvexK15
                                 ? kMicroTemperatureWord * 3.3 / 4096 * -206.685 + 473.847
                                 : (2.1284 - kMicroTemperatureWord * 3.3 / 4096) / 0.00552;
            reaches.push_back({"GetSensorTemperature", temperature, static_cast<float>(t), {CMD_READ_REGISTER, 44}});
            reaches.push_back({"StartNuc", nuc, 1, {CMD_WRITE_REGISTER, 80, 32}});
            // First-generation SelectNucTable(0) returns 0 and sends nothing.
            reaches.push_back({"SelectNucTable", table0, 0, {}});
        } else {
            reaches.push_back({"GetSensorRaw", sensorRaw, kMicroTemperatureWord, {CMD_READ_PARAM, 32}});
            reaches.push_back({"StartNuc", nuc, 1, {CMD_CAMERA_PARAM, 0x65, 3, 6, 0, 1}});
            // K23 inverts the table index: table 0 sends 1 and table 1 sends 0 in the last byte,
            // while K17 sends 1 for table 1.
            if (kind == CameraKindTolvexK23) {
                reaches.push_back({"SelectNucTable(0)", table0, 1, {CMD_CAMERA_PARAM, 0x65, 3, 7, 0, 1}});
                reaches.push_back({"SelectNucTable(1)", table1, 1, {CMD_CAMERA_PARAM, 0x65, 3, 7, 0, 0}});
            } else {
                reaches.push_back({"SelectNucTable(1)", table1, 1, {CMD_CAMERA_PARAM, 0x65, 3, 7, 0, 1}});
            }
        }
        break;
    }
    }
    // Each reach starts from an empty log, so front() is the first command that call sent. Only
    // the listed leading bytes are compared.
    for (const Reach& r : reaches) {
        SCOPED_TRACE(r.name);
        sim_->ClearCommands();
        EXPECT_EQ(r.call(device_), r.answer);
        const auto log = sim_->Commands();
        if (r.firstBlock.empty()) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_FALSE(log.empty());
        for (size_t i = 0; i < r.firstBlock.size(); ++i) EXPECT_EQ(log.front()[i], r.firstBlock[i]) << "byte " << i;
    }

    // The preview runs the base class's capture.
    if (GetParam().kind == CameraKindPelund) {
        // Only Pelund is given a geometry before the preview: the class A defaults, 388 by 263 in
        // total with a 320 by 240 effective area.
        ASSERT_EQ(device_.SetGeometry(388, 0, 320, 263, 5, 240, 10), 0);
    }
    ASSERT_EQ(device_.StartPreview(), 0);
    ASSERT_TRUE(sim_->WaitFramesDelivered(2, 5000));
    int stat = 2;
    // Reads the status up to five times until it reports 3. Starting from 2 makes the loop run at
    // least once.
    for (int tries = 0; tries < 5 && stat != 3; ++tries) stat = device_.GetPreviewStat();
    EXPECT_EQ(stat, 3);
    std::vector<uint16_t> frame(640 * 481, 0xFFFF);
    EXPECT_EQ(device_.GetPreviewImage(frame.data(), 0, 0, 1, 0), 0);
    // Relies on the four microbolometer kinds being numbered from K15 upward. Only the 64 by 48
    // window set earlier is examined, and 16383 is the largest 14-bit value.
    if (kind >= CameraKindTolvexK15) {
        // The microbolometer classes deliver corrected 14-bit frames.
        EXPECT_LE(*std::max_element(frame.begin(), frame.begin() + 64 * 48), 16383);
    }
    // A null buffer must return 14.
    EXPECT_EQ(device_.GetPreviewImage(nullptr, 0, 0, 1, 0), 14);
    EXPECT_EQ(device_.StopPreview(), 0);
    EXPECT_EQ(device_.GetPreviewStat(), 0);
    EXPECT_GT(sim_->StartFrameCount(), 0u);

    // Release returns the record to its empty state: Kind 0, no camera and device index -1.
    EXPECT_EQ(device_.Release(), 1);
    EXPECT_EQ(device_.Kind, 0);
    EXPECT_FALSE(device_.HasCamera());
    EXPECT_EQ(device_.GetDeviceIndex(), -1);
}

// Release is called while frames are still arriving, and it must still return 1 and drop the
// camera.
TEST_P(CameraDeviceKindTest, ReleaseStopsARunningPreviewFirst) {
    if (GetParam().kind == CameraKindPelund) {
        ASSERT_EQ(device_.SetGeometry(388, 0, 320, 263, 5, 240, 10), 0);
    }
    ASSERT_EQ(device_.StartPreview(), 0);
    ASSERT_TRUE(sim_->WaitFramesDelivered(1, 5000));
    EXPECT_EQ(device_.Release(), 1);
    EXPECT_FALSE(device_.HasCamera());
}

// A second window of the same model fills its own record while the first
// streams from instance 0: the new object must not open (reset, change the
// depth of) the instance being streamed. Once the stream stops, a new record
// opens instance 0 again as usual.
TEST_P(CameraDeviceKindTest, ASecondRecordLeavesTheStreamedInstanceAlone) {
    if (GetParam().kind == CameraKindPelund) {
        ASSERT_EQ(device_.SetGeometry(388, 0, 320, 263, 5, 240, 10), 0);
    }
    // Depth 1 makes the simulator report SixteenBit. A reset or a depth change caused by the
    // second record would show there.
    ASSERT_EQ(device_.SetTransferBits(1), 1);
    ASSERT_EQ(device_.StartPreview(), 0);
    ASSERT_TRUE(sim_->WaitFramesDelivered(2, 5000));
    ASSERT_TRUE(sim_->SixteenBit());
    sim_->ClearCommands();

    // The second fill must select instance 0 and see it present, yet log no command and keep the
    // 16-bit depth.
    CameraDevice second;
    ASSERT_TRUE(second.FillForCameraType(GetParam().cameraType));
    EXPECT_EQ(second.GetDeviceIndex(), 0);
    EXPECT_EQ(second.IsDevicePresent(0), 1);
    EXPECT_TRUE(sim_->Commands().empty());
    EXPECT_TRUE(sim_->SixteenBit());
    // The first record's stream goes on and delivers frames.
    const uint64_t delivered = sim_->FramesDelivered();
    ASSERT_TRUE(sim_->WaitFramesDelivered(delivered + 2, 5000));
    EXPECT_NE(device_.GetPreviewStat(), 1);
    EXPECT_EQ(second.Release(), 1);

    // After the stream stops, a third record's fill sends commands again, so the open is skipped
    // only while the instance streams.
    EXPECT_EQ(device_.StopPreview(), 0);
    sim_->ClearCommands();
    CameraDevice third;
    ASSERT_TRUE(third.FillForCameraType(GetParam().cameraType));
    EXPECT_FALSE(sim_->Commands().empty());
}

// Each case is named Kind followed by its kind number.
INSTANTIATE_TEST_SUITE_P(Kinds, CameraDeviceKindTest, ::testing::ValuesIn(KindCases()),
                         [](const auto& info) { return "Kind" + std::to_string(info.param.kind); });

// Only K15 and K24 are checked. Each simulator is published before Fill, and the data set file is
// written at that model's sensor size.
TEST(CameraDeviceDataSet, FirstGenerationKindsLoadADataSetByWidePath) {
    pyrtest::ScopedDeviceFolder folder;
    pyrtest::TempDir dir;
    struct Case { int32_t kind; MicroModel model; int32_t w, h; } cases[] = {
        {CameraKindTolvexK15, MicroModel::Tolvex15, 384, 288},
        {CameraKindTolvexK24, MicroModel::Tolvex24, 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto sim = MakeMicro(c.model, SimConfig());
        ASSERT_TRUE(sim->Publish());
        const std::string path = dir.file("set-" + std::to_string(c.kind) + ".cds");
        ASSERT_TRUE(pyrsim::WriteDataSetFile(path, pyrsim::MakeSimulatedDataSet(c.w, c.h, 7)));
        // LoadDataSet takes a UTF-16 path, so the UTF-8 temporary path is converted. The same
        // record then returns 0 for a missing file and for null.
        const std::u16string wide = pyr::Utf8ToUtf16(path);
        CameraDevice d;
        // Fill takes the kind number directly instead of a camera type.
        ASSERT_TRUE(d.Fill(c.kind));
        EXPECT_EQ(d.LoadDataSet(wide.c_str()), 1);
        EXPECT_EQ(d.LoadDataSet(kNoFile.c_str()), 0);
        EXPECT_EQ(d.LoadDataSet(nullptr), 0);
        d.Release();
    }
}

TEST(CameraDeviceProbe, ListsThePresentInstancesOfAModel) {
    // The selection dialogs' probe: instances 1 and 3 attached.
    pyrtest::ScopedDeviceFolder folder;
    SimCameraConfig c1 = SimConfig(), c3 = SimConfig();
    c1.instance = 1;
    c3.instance = 3;
    // Only instances 1 and 3 of K27 are published; instance 0 is absent.
    SimTolvexThermalCamera one(SimTolvexThermalCamera::Model::K27, c1), three(SimTolvexThermalCamera::Model::K27, c3);
    ASSERT_TRUE(one.Publish());
    ASSERT_TRUE(three.Publish());
    CameraDevice d;
    ASSERT_TRUE(d.FillForCameraType(9));
    std::vector<int> present;
    // GetMaxDevices bounds the probe; for these classes it is 8.
    for (int i = 0; i < d.GetMaxDevices(); ++i)
        if (d.IsDevicePresent(i)) present.push_back(i);
    EXPECT_EQ(present, (std::vector<int>{1, 3}));
    EXPECT_TRUE(one.Commands().empty());  // the constructor opened absent instance 0
    // Open(3, 1) switches the record to instance 3 and sends it commands, while instance 1 stays
    // untouched.
    EXPECT_EQ(d.Open(3, 1), 0);
    EXPECT_EQ(d.GetDeviceIndex(), 3);
    EXPECT_FALSE(three.Commands().empty());
    EXPECT_TRUE(one.Commands().empty());
    d.Release();
}

// A camera server that stopped (its sockets listen, but it takes and answers
// nothing): making the camera object enumerates eight instances and opens one,
// and every operation gives up at one time limit for all its commands, not
// one device wait per command.
TEST(CameraDeviceProbe, AStoppedServerCostsOneLimitPerOperation) {
    pyrtest::ScopedDeviceFolder folder;
    std::vector<int> listeners;
    // One listening socket per instance, named by the Pelund base name and the instance number.
    // Connects reach the backlog, but nothing is ever accepted or answered.
    for (int i = 0; i < kQmxMaxDevices; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = folder.file(std::string(kPelundBaseName) + "-" + std::to_string(i));
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(fd, 64), 0);
        listeners.push_back(fd);
    }
    CameraDevice d;
    uint64_t start = pyr::TickCount64();
    // Type 0 creates the Pelund kind, whose construction enumerates and opens against these
    // sockets.
    ASSERT_TRUE(d.FillForCameraType(0));
    EXPECT_LT(pyr::TickCount64() - start, pyr::kDeviceOpenTimeoutMs + 2000);  // one wait, not nine of 5 s
    {
        // A caller's shorter limit bounds a whole run of operations.
        start = pyr::TickCount64();
        // The 200 ms limit in this scope bounds the three following operations together, and the
        // failed read returns 0.
        const pyr::DeviceCallLimit limit(200);
        d.WriteRegister(7, 1);
        d.WriteRegister(0, 0);
        EXPECT_EQ(d.ReadRegister(256), 0);
        EXPECT_LT(pyr::TickCount64() - start, 2000u);
    }
    d.Release();
    for (int fd : listeners) ::close(fd);
}

} // namespace
