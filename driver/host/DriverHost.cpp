#include "driver/host/DriverHost.h"

#include "driver/CamDrv.h"
#include "platform/DeviceWire.h"
#include "platform/Text.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace pyr::usbsim {

// One published device: every client connection is one open handle on the
// driver's device. A client that hangs up cancels its requests in the
// driver, as closing a handle does on Windows.
class DriverHost::Device : public pyr::DeviceHandler {
public:
    Device(std::string name, std::u16string link) : name_(std::move(name)), link_(std::move(link)) {}
    ~Device() override {
        for (auto& [conn, h] : handles_)
            if (h.handle)
                pyr::kern::CloseDevice(h.handle);
    }

    const std::string& name() const { return name_; }

    void OnOpen(uint64_t connection) override {
        Open h;
        h.status = pyr::kern::OpenDevice(link_, &h.handle);
        std::lock_guard<std::mutex> lock(mutex_);
        handles_[connection] = h;
    }

    void OnClose(uint64_t connection) override {
        Open h;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = handles_.find(connection);
            if (it == handles_.end())
                return;
            h = it->second;
            handles_.erase(it);
        }
        if (h.handle)
            pyr::kern::CloseDevice(h.handle);
    }

    void OnHangUp(uint64_t connection) override {
        // Under the lock, so the handle cannot be closed meanwhile.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handles_.find(connection);
        if (it != handles_.end() && it->second.handle)
            pyr::kern::CancelIo(it->second.handle);
    }

    void OnControl(pyr::DeviceCall& call) override {
        Open h;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = handles_.find(call.connection());
            if (it != handles_.end())
                h = it->second;
        }
        if (h.handle == nullptr) {
            call.status = static_cast<uint32_t>(NT_SUCCESS(h.status) ? STATUS_INVALID_DEVICE_REQUEST : h.status);
            call.bytesReturned = 0;
            return;
        }
        std::span<const uint8_t> in = call.input();
        std::span<uint8_t> out = call.output();
        ULONG bytes = 0;
        NTSTATUS status = pyr::kern::DeviceIoControl(h.handle, call.code(), in.empty() ? nullptr : in.data(),
                                                     static_cast<ULONG>(in.size()), out.empty() ? nullptr : out.data(),
                                                     static_cast<ULONG>(out.size()), &bytes);
        call.status = static_cast<uint32_t>(status);
        call.bytesReturned = std::min<uint32_t>(bytes, static_cast<uint32_t>(out.size()));
        if (call.code() == IOCTL_CAM_SET_INTERFACE)
            ForgetPipes();
        // With the direct methods the driver works in the caller's own buffer,
        // so all of it goes back (an isochronous read fills it and returns a
        // count of 0); a pipe write only takes bytes from it: none go back.
        if (call.outputSent()) {
            const bool write =
                IsPipeTransfer(call.code()) && in.size() >= 4 && PipeIsOut(h.handle, pyr::wire::GetU32(in.data()));
            call.SetReplyBytes(write ? 0 : static_cast<uint32_t>(out.size()));
        } else if (!NT_SUCCESS(status)) {
            // A failed buffered control copied nothing into the output, so
            // none of it may travel, whatever count the driver left.
            call.SetReplyBytes(0);
        }
    }

private:
    struct Open {
        pyr::kern::Handle* handle = nullptr;
        NTSTATUS status = STATUS_UNSUCCESSFUL;
    };

    static bool IsPipeTransfer(uint32_t code) {
        return code == IOCTL_CAM_BULK_OUTDIRECT || code == IOCTL_CAM_BULK_INDIRECT ||
               code == IOCTL_CAM_BULK_LARGE_OUTDIRECT || code == IOCTL_CAM_BULK_LARGE_INDIRECT;
    }

    void ForgetPipes() {
        std::lock_guard<std::mutex> lock(pipesMutex_);
        pipesKnown_ = false;
    }

    // Whether the pipe's endpoint is an OUT endpoint, as the driver reports
    // its pipes; learnt once and again after the alternate setting changes.
    bool PipeIsOut(pyr::kern::Handle* handle, uint32_t pipe) {
        std::lock_guard<std::mutex> lock(pipesMutex_);
        if (!pipesKnown_) {
            std::vector<uint64_t> info(512);   // aligned room for the interface and its pipes
            const ULONG room = static_cast<ULONG>(info.size() * sizeof(uint64_t));
            ULONG n = 0;
            std::vector<bool> out;
            if (NT_SUCCESS(pyr::kern::DeviceIoControl(handle, IOCTL_CAM_GET_PIPE_INFO, nullptr, 0, info.data(), room,
                                                      &n)) &&
                n >= sizeof(USBD_INTERFACE_INFORMATION)) {
                auto* iface = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(info.data());
                const size_t pipes = iface->NumberOfPipes;
                if (pipes <= 32 && GET_USBD_INTERFACE_SIZE(pipes) <= n) {
                    for (size_t i = 0; i < pipes; ++i)
                        out.push_back(!USB_ENDPOINT_DIRECTION_IN(UsbdPipe(iface, i)->EndpointAddress));
                    pipeOut_ = std::move(out);
                    pipesKnown_ = true;
                }
            }
            if (!pipesKnown_)
                return false;   // asked again next time
        }
        return pipe < pipeOut_.size() && pipeOut_[pipe];
    }

    std::string name_;
    std::u16string link_;
    std::mutex mutex_;
    std::map<uint64_t, Open> handles_;
    std::mutex pipesMutex_;
    bool pipesKnown_ = false;
    std::vector<bool> pipeOut_;
};

DriverHost::DriverHost(const HostOptions& options) : options_(options) {}

DriverHost::~DriverHost() { Stop(); }

bool DriverHost::Start(std::string* error) {
    if (driver_ != nullptr)
        return true;
    driver_ = pyr::kern::LoadDriver(DriverEntry, u"TolvexK08Drv");
    if (driver_ == nullptr) {
        if (error)
            *error = "the driver did not load";
        return false;
    }
    // Isochronous packets come at the endpoint's interval, as from a real camera.
    bus_ = std::make_unique<SimUsbBus>(options_.busThreads, true);
    pnp_ = std::make_unique<PnpManager>(*bus_, driver_);
    unsigned cameras = std::min(options_.cameras, kCamDrvMaxDevices);
    for (unsigned i = 0; i < cameras; ++i) {
        int node;
        pnp_->Attach(bus_->CreatePdo(std::make_shared<SimCamera>()), &node);
    }
    server_ = std::make_unique<pyr::DeviceServer>();
    const std::u16string prefix = u"\\DosDevices\\";
    std::vector<std::u16string> links = pyr::kern::Links();
    std::sort(links.begin(), links.end());
    for (const std::u16string& link : links) {
        if (link.rfind(prefix, 0) != 0)
            continue;
        std::string name = pyr::Utf16ToUtf8(link.substr(prefix.size()));
        auto device = std::make_unique<Device>(name, link);
        if (server_->Publish(name, *device))
            devices_.push_back(std::move(device));
    }
    if (devices_.empty() && cameras > 0) {
        if (error)
            *error = "no device could be published";
        Stop();
        return false;
    }
    return true;
}

void DriverHost::Stop() {
    // The cameras go first: their removal ends every control still waiting
    // in the driver (a one-shot isochronous read has no time-out), so the
    // server's connection threads can then finish.
    pnp_.reset();
    if (server_)
        server_->RemoveAll();
    devices_.clear();
    server_.reset();
    bus_.reset();
    if (driver_) {
        pyr::kern::UnloadDriver(driver_);
        driver_ = nullptr;
    }
}

std::vector<std::string> DriverHost::Published() const {
    std::vector<std::string> names;
    for (const auto& d : devices_)
        names.push_back(d->name());
    return names;
}

} // namespace pyr::usbsim
