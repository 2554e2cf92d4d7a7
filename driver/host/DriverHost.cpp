#include "driver/host/DriverHost.h"

#include "driver/CamDrv.h"
#include "platform/Text.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace pyr::usbsim {

// One published device: every client connection is one open handle on the
// driver's device.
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
    }

private:
    struct Open {
        pyr::kern::Handle* handle = nullptr;
        NTSTATUS status = STATUS_UNSUCCESSFUL;
    };
    std::string name_;
    std::u16string link_;
    std::mutex mutex_;
    std::map<uint64_t, Open> handles_;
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
    bus_ = std::make_unique<SimUsbBus>(options_.busThreads);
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
