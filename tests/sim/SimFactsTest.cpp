// The simulator keeps its own tables of what the cameras are; the program's
// camera layer keeps its own. Each side is written from the cameras'
// description on its own, and here the two must agree, entry by entry.
#include "camera/device/CameraKind.h"
#include "camera/net/NetProtocol.h"
#include "camera/sdk/CameraPipe.h"
#include "camera/sdk/Microbolometer.h"
#include "sim/SimFacts.h"
#include "sim/SimModels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace pyrsim;

TEST(SimFacts, CommandCodesAndPipesAgreeWithTheCameraLayer) {
    // Each row pairs the simulator's command code with the camera layer's constant; the name only
    // labels a failing row.
    const struct {
        const char* name;
        uint8_t sim, client;
    } codes[] = {
        {"init", SimCmd::Init, CMD_INIT},
        {"start frame", SimCmd::StartFrame, CMD_START_FRAME},
        {"frame queued", SimCmd::FrameQueued, CMD_FRAME_QUEUED},
        {"write bus", SimCmd::WriteBus, CMD_WRITE_BUS},
        {"read word", SimCmd::ReadWord, CMD_READ_WORD},
        {"reset", SimCmd::Reset, CMD_RESET},
        {"set frame size", SimCmd::SetFrameSize, CMD_SET_FRAME_SIZE},
        {"set bit depth", SimCmd::SetBitDepth, CMD_SET_BIT_DEPTH},
        {"read param", SimCmd::ReadParam, CMD_READ_PARAM},
        {"write register", SimCmd::WriteRegister, CMD_WRITE_REGISTER},
        {"read register", SimCmd::ReadRegister, CMD_READ_REGISTER},
        {"set output", SimCmd::SetOutput, CMD_SET_OUTPUT},
        {"camera param", SimCmd::CameraParam, CMD_CAMERA_PARAM},
    };
    // The name is streamed into the failure message so a mismatch points at its row, and the loop
    // still checks the other rows.
    for (const auto& c : codes) EXPECT_EQ(c.sim, c.client) << c.name;
    // The pipe identifiers must match too, since both sides open the same pipes by these values.
    EXPECT_EQ(kSimCommandPipe, kCommandPipe);
    EXPECT_EQ(kSimReplyPipe, kReplyPipe);
    EXPECT_EQ(kSimFramePipe, kFramePipe);
}

TEST(SimFacts, EveryUsbTypeHasTheCameraLayersNameSensorAndFrame) {
    // With equal counts, one loop over the type numbers walks both tables at once.
    EXPECT_EQ(kSimCameraTypeCount, kCameraTypeCount);
    // The loop starts at -1 and ends at kCameraTypeCount, one past each end of the range, so
    // out-of-range types are checked as well.
    for (int32_t type = -1; type <= kCameraTypeCount; ++type) {
        SCOPED_TRACE(type);
        const CameraModelInfo* client = CameraModelForType(type);
        const SimTypeFacts* sim = SimTypeFactsFor(type);
        const bool usb = client && client->transport == CameraTransport::Usb && client->kind != CameraKindNone;
        // The simulator has facts exactly where the camera layer has a USB model of some kind. A
        // type with no model, a network model or a model of kind none must get null.
        ASSERT_EQ(sim != nullptr, usb);
        if (!sim) continue;
        EXPECT_EQ(std::string(sim->baseName), std::string(client->baseName));
        // Width and height start as the camera layer's sensor size, and the row count sent per
        // frame starts as the height; the cases below may replace them.
        int32_t width = client->sensorWidth, height = client->sensorHeight;
        int32_t rows = height;
        switch (client->kind) {
        case CameraKindPelund: {
            // For this kind the size class's defaults replace the sensor fields: th and tv give
            // the converter's width and rows, and ehs, evs, eh, ev give the picture inside them.
            const CameraSize s = SizeClassInfo(client->sizeClass).defaults;
            width = s.th;
            height = rows = s.tv;
            EXPECT_EQ(sim->family, SimFamily::Converter);
            // The picture the program takes out of the converter's rows.
            EXPECT_EQ(sim->pictureX, s.ehs);
            EXPECT_EQ(sim->pictureY, s.evs);
            EXPECT_EQ(sim->pictureWidth, s.eh);
            EXPECT_EQ(sim->pictureHeight, s.ev);
            break;
        }
        case CameraKindTolvexK25:
        case CameraKindTolvexK27:
            EXPECT_EQ(sim->family, SimFamily::Thermal);
            // Thermal types must have a picture width of zero.
            EXPECT_EQ(sim->pictureWidth, 0);
            break;
        default: {
            // This is an ASSERT because the micro model read next is only checked for this family.
            ASSERT_EQ(sim->family, SimFamily::Microbolometer);
            const MicroModel m = sim->micro;
            EXPECT_EQ(std::string(MicroBaseName(m)), std::string(client->baseName));
            EXPECT_EQ(SensorWidthOf(m), width);
            EXPECT_EQ(SensorHeightOf(m), height);
            // The transfer row count replaces the height as the frame's row count, so a frame's
            // height may differ from the sensor's.
            rows = TransferRowsOf(m);
            const SimMicroFacts& f = SimMicroFactsOf(m);
            EXPECT_EQ(std::string(f.baseName), std::string(MicroBaseName(m)));
            EXPECT_EQ(f.width, SensorWidthOf(m));
            EXPECT_EQ(f.height, SensorHeightOf(m));
            EXPECT_EQ(f.transferRows, TransferRowsOf(m));
            EXPECT_EQ(f.firstGeneration, IsFirstGeneration(m));
            // The type must take a data set exactly when its model is first generation.
            EXPECT_EQ(SimTypeTakesDataSet(type), IsFirstGeneration(m));
        }
        }
        EXPECT_EQ(sim->sensorWidth, width);
        EXPECT_EQ(sim->sensorHeight, height);
        EXPECT_EQ(SimUsbFrameSize(type).width, width);
        EXPECT_EQ(SimUsbFrameSize(type).height, rows);
    }
    // Reference sizes, independent of both tables.
    EXPECT_EQ(SimUsbFrameSize(0).width, 388);
    EXPECT_EQ(SimUsbFrameSize(1).height, 525);
    EXPECT_EQ(SimUsbFrameSize(11).height, 481);
    EXPECT_EQ(SimUsbFrameSize(12).width, 384);
}

TEST(SimFacts, NetworkCamerasAgreeWithTheCameraLayer) {
    EXPECT_EQ(SimNet::kStreamPort, kLanStreamPort);
    EXPECT_EQ(SimNet::kCommandPort, kLanCommandPort);
    EXPECT_EQ(SimNet::kFrameWidth, kNetFrameWidth);
    EXPECT_EQ(SimNet::kFrameHeight, kNetFrameHeight);
    EXPECT_EQ(SimNet::kFrameBytes, kNetFrameBytes);
    // The start and query commands are compared as four raw bytes.
    EXPECT_EQ(std::memcmp(SimNet::kStartCommand, kLanStartCommand, 4), 0);
    EXPECT_EQ(std::memcmp(SimNet::kQueryCommand, kLanQueryCommand, 4), 0);
    EXPECT_EQ(SimNet::kCommandTag, kLanCommandTag);
    EXPECT_EQ(SimNet::kCommandBytes, kLanCommandBytes);
    EXPECT_EQ(SimNet::kModeBytes, kLanModeBytes);
    EXPECT_EQ(SimNet::kHeaderBytes, kNetHeaderBytes);
    EXPECT_EQ(SimNet::kTypeFrame, kNetTypeFrame);
    EXPECT_EQ(SimNet::kTypeCommand, kNetTypeCommand);
    EXPECT_EQ(SimNet::kTypeTemperature, kNetTypeTemperature);
    EXPECT_EQ(SimNet::kTemperatureBytes, kNetTemperatureBytes);
    EXPECT_EQ(SimNet::kMaxFrameMessage, kNetMaxFrameMessage);
    uint8_t b[4];
    // The value is written most significant byte first, so 0x01020304 gives bytes 1, 2, 3, 4, and
    // reading it back must return the same value.
    SimNet::WriteU32BE(b, 0x01020304u);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(SimNet::ReadU32BE(b), 0x01020304u);
}
