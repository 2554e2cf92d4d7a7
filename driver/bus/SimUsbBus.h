// A simulated USB bus: one physical device object per simulated camera, at
// the bottom of the camera's device stack. It answers plug-and-play, power
// and capability requests and the USB request blocks, completing them on
// bus threads (at dispatch level, as the hardware's completions would), and
// keeps a trace of every request it is sent, in the order they arrive.
//
// Isochronous transfers complete when a test delivers them (DeliverIso), or,
// on a paced bus, as a real high-speed camera sends them: one packet per
// interval of the endpoint's alternate setting (125 us x 2^(bInterval - 1)),
// each transfer after the one queued before it.
#pragma once

#include "driver/bus/SimCamera.h"
#include "driver/bus/UsbBus.h"
#include "driver/kernel/Usb.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pyr::usbsim {

class SimUsbBus : public UsbBus {
public:
    // completionThreads bus threads complete requests (at least 1); a paced
    // bus also delivers isochronous packets by itself.
    explicit SimUsbBus(unsigned completionThreads = 1, bool pacedIso = false);
    ~SimUsbBus() override;
    SimUsbBus(const SimUsbBus&) = delete;
    SimUsbBus& operator=(const SimUsbBus&) = delete;

    // A physical device object for a newly plugged camera.
    DEVICE_OBJECT* CreatePdo(std::shared_ptr<SimCamera> camera);
    void DeletePdo(DEVICE_OBJECT* pdo) override;
    void Unplug(DEVICE_OBJECT* pdo) override;

    SimCamera* Camera(DEVICE_OBJECT* pdo) const;
    // The requests the bus was sent for this device, oldest first.
    std::vector<std::string> Trace(DEVICE_OBJECT* pdo) const;
    void ClearTrace(DEVICE_OBJECT* pdo);
    // Reads waiting on a pipe of the current interface; and the most that
    // ever waited at once since the last ClearTrace.
    size_t PendingReads(DEVICE_OBJECT* pdo, unsigned pipe) const;
    size_t MostPendingReads(DEVICE_OBJECT* pdo, unsigned pipe) const;
    // While held, IN data is kept back and reads wait.
    void HoldIn(DEVICE_OBJECT* pdo, bool hold);
    // Completes up to n isochronous transfers waiting on the pipe, oldest
    // first, each as its own piece of work for the bus threads (so with
    // several threads they complete at the same time). Returns how many.
    size_t DeliverIso(DEVICE_OBJECT* pdo, unsigned pipe, size_t n);
    // Waits (bounded) until at least n reads wait on the pipe.
    bool WaitPendingReads(DEVICE_OBJECT* pdo, unsigned pipe, size_t n, unsigned timeoutMs) const;

    struct PdoState;

private:
    static NTSTATUS DispatchPnp(DEVICE_OBJECT* device, IRP* irp);
    static NTSTATUS DispatchPower(DEVICE_OBJECT* device, IRP* irp);
    static NTSTATUS DispatchInternal(DEVICE_OBJECT* device, IRP* irp);
    static void CancelRead(DEVICE_OBJECT* device, IRP* irp);

    void Post(std::function<void()> work);
    void WorkerLoop();
    void ProcessPnp(PdoState* pdo, IRP* irp);
    void ProcessUrb(PdoState* pdo, IRP* irp);
    void ProcessPortRequest(PdoState* pdo, IRP* irp, ULONG code);
    void CompleteIso(PdoState* pdo, IRP* irp, uint32_t firstSequence);
    void PaceLoop();

    DRIVER_OBJECT driver_{};
    mutable std::mutex mutex_;   // guards every PdoState and its pipes
    mutable std::condition_variable changed_;
    std::mutex workMutex_;
    std::condition_variable workCv_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::vector<PdoState*> pdos_;   // under mutex_
    bool pacerStop_ = false;        // under mutex_
    std::condition_variable pacerCv_;
    std::thread pacer_;
};

} // namespace pyr::usbsim
