// The driver's public control codes: each is the driver's device type with the
// function and transfer method the driver and its callers agree on.
#include "driver/public/CamDrvIoctl.h"

#include <gtest/gtest.h>

namespace {

// One row per public code: the macro's value, and the function number and transfer method it must
// be built from; name labels each failure message.
struct CodeCase {
    const char* name;
    uint32_t code;
    uint32_t function;
    uint32_t method;
};

// Function numbers run from 0x800 with gaps, and each public code appears in exactly one row.
constexpr CodeCase kCodes[] = {
    {"GET_PIPE_INFO", IOCTL_CAM_GET_PIPE_INFO, 0x800, camdrv::kMethodBuffered},
    {"GET_DEVICE_DESCRIPTOR", IOCTL_CAM_GET_DEVICE_DESCRIPTOR, 0x801, camdrv::kMethodBuffered},
    {"GET_CONFIG_DESCRIPTOR", IOCTL_CAM_GET_CONFIG_DESCRIPTOR, 0x802, camdrv::kMethodBuffered},
    {"VENDOR_REQUEST", IOCTL_CAM_VENDOR_REQUEST, 0x805, camdrv::kMethodBuffered},
    {"NOP", IOCTL_CAM_NOP, 0x806, camdrv::kMethodBuffered},
    {"DOWNLOAD_512", IOCTL_CAM_DOWNLOAD_512, 0x807, camdrv::kMethodBuffered},
    {"RESET_PORT", IOCTL_CAM_RESET_PORT, 0x80C, camdrv::kMethodInDirect},
    {"RESET_PIPE", IOCTL_CAM_RESET_PIPE, 0x80D, camdrv::kMethodInDirect},
    {"ABORT_PIPE", IOCTL_CAM_ABORT_PIPE, 0x80F, camdrv::kMethodInDirect},
    {"SET_INTERFACE", IOCTL_CAM_SET_INTERFACE, 0x810, camdrv::kMethodBuffered},
    {"GET_STRING_DESCRIPTOR", IOCTL_CAM_GET_STRING_DESCRIPTOR, 0x811, camdrv::kMethodBuffered},
    {"BULK_OUTDIRECT", IOCTL_CAM_BULK_OUTDIRECT, 0x813, camdrv::kMethodOutDirect},
    {"BULK_INDIRECT", IOCTL_CAM_BULK_INDIRECT, 0x814, camdrv::kMethodInDirect},
    {"GET_FRAME_NUMBER", IOCTL_CAM_GET_FRAME_NUMBER, 0x815, camdrv::kMethodBuffered},
    {"CLASS_VENDOR_REQUEST", IOCTL_CAM_CLASS_VENDOR_REQUEST, 0x816, camdrv::kMethodInDirect},
    {"GET_LAST_STATUS", IOCTL_CAM_GET_LAST_STATUS, 0x817, camdrv::kMethodBuffered},
    {"ISO_READ_OUTDIRECT", IOCTL_CAM_ISO_READ_OUTDIRECT, 0x819, camdrv::kMethodOutDirect},
    {"ISO_READ_INDIRECT", IOCTL_CAM_ISO_READ_INDIRECT, 0x81A, camdrv::kMethodInDirect},
    {"DOWNLOAD_64", IOCTL_CAM_DOWNLOAD_64, 0x81B, camdrv::kMethodInDirect},
    {"GET_DRIVER_VERSION", IOCTL_CAM_GET_DRIVER_VERSION, 0x81D, camdrv::kMethodBuffered},
    {"START_ISO_STREAM", IOCTL_CAM_START_ISO_STREAM, 0x81E, camdrv::kMethodBuffered},
    {"STOP_ISO_STREAM", IOCTL_CAM_STOP_ISO_STREAM, 0x81F, camdrv::kMethodBuffered},
    {"READ_ISO_STREAM", IOCTL_CAM_READ_ISO_STREAM, 0x820, camdrv::kMethodOutDirect},
    {"SET_FEATURE", IOCTL_CAM_SET_FEATURE, 0x821, camdrv::kMethodBuffered},
    {"SET_TIMEOUT", IOCTL_CAM_SET_TIMEOUT, 0x828, camdrv::kMethodBuffered},
    {"BULK_LARGE_OUTDIRECT", IOCTL_CAM_BULK_LARGE_OUTDIRECT, 0x829, camdrv::kMethodOutDirect},
    {"BULK_LARGE_INDIRECT", IOCTL_CAM_BULK_LARGE_INDIRECT, 0x82A, camdrv::kMethodInDirect},
};

} // namespace

TEST(PublicControlCodes, EachIsTheDriversTypeWithItsFunctionAndMethod) {
    for (const CodeCase& c : kCodes) {
        // Rebuilding each code through ControlCode ties the header macro to the helper, so a
        // change to either one alone fails here.
        EXPECT_EQ(c.code, camdrv::ControlCode(c.function, c.method)) << c.name;
        // The upper 16 bits must be 0x22, the driver's device type, for every row.
        EXPECT_EQ(c.code >> 16, 0x22u) << c.name;
        // The low two bits hold the transfer method, so each method value here must lie in 0..3.
        EXPECT_EQ(c.code & 3, c.method) << c.name;
    }
    // Every ordered pair of rows is checked, 27 × 26 = 702 comparisons, so a clash between two
    // codes is reported twice, once in each order. Rows are told apart by address, not by content,
    // so two identical rows are still compared with each other.
    for (const CodeCase& a : kCodes)
        for (const CodeCase& b : kCodes)
            if (&a != &b) {
                // Naming both rows shows which two codes collide.
                EXPECT_NE(a.code, b.code) << a.name << " and " << b.name;
            }
}
