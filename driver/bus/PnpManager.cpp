/*
 * Drives a driver's device stacks the way a plug-and-play manager would. Each physical device
 * object that is added gets a node, and the node's number is its index in nodes_. Add calls the
 * driver's AddDevice and records the device now on top of the stack. Later calls send
 * plug-and-play or power requests to the physical object and wait for their status. Node numbers
 * are never reused: a removed node stays in the list marked removed, so later calls on it get
 * STATUS_NO_SUCH_DEVICE or null. mutex_ guards only the list and is released before any request is
 * sent.
 */
#include "driver/bus/PnpManager.h"

namespace pyr::usbsim {

PnpManager::PnpManager(UsbBus& bus, DRIVER_OBJECT* driver) : bus_(bus), driver_(driver) {}

// Removes every node not yet removed, in index order. The lock is taken only briefly for each step
// because Remove takes it itself.
PnpManager::~PnpManager() {
    size_t n;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        n = nodes_.size();
    }
    for (size_t i = 0; i < n; ++i) {
        bool removed;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            removed = nodes_[i].removed;
        }
        if (!removed)
            Remove(static_cast<int>(i));
    }
}

NTSTATUS PnpManager::Attach(DEVICE_OBJECT* pdo, int* node) {
    NTSTATUS status = Add(pdo, node);
    if (!NT_SUCCESS(status))
        return status;
    return Start(*node);
}

// node is set to -1 first, so it stays -1 when AddDevice fails. In that case the bus's physical
// object is deleted and must not be used again.
NTSTATUS PnpManager::Add(DEVICE_OBJECT* pdo, int* node) {
    *node = -1;
    NTSTATUS status = driver_->DriverExtension->AddDevice(driver_, pdo);
    if (!NT_SUCCESS(status)) {
        bus_.DeletePdo(pdo);
        return status;
    }
    Node n;
    n.pdo = pdo;
    // After a successful AddDevice, the top of the stack is taken as the driver's device; Fdo
    // returns it until the node is removed.
    n.fdo = IoGetAttachedDevice(pdo);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        nodes_.push_back(n);
        *node = static_cast<int>(nodes_.size() - 1);
    }
    return STATUS_SUCCESS;
}

// Looks up the physical object under the lock, then sends the request with the lock released and
// returns the status it finished with. caps is passed only for capability queries and is null
// otherwise.
NTSTATUS PnpManager::Pnp(int node, UCHAR minor, DEVICE_CAPABILITIES* caps) {
    DEVICE_OBJECT* pdo;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (node < 0 || static_cast<size_t>(node) >= nodes_.size() || nodes_[node].removed)
            return STATUS_NO_SUCH_DEVICE;
        pdo = nodes_[node].pdo;
    }
    pyr::kern::SystemRequest r;
    r.major = IRP_MJ_PNP;
    r.minor = minor;
    r.params.Parameters.DeviceCapabilities.Capabilities = caps;
    return pyr::kern::SendRequestAndWait(pdo, r).Status;
}

NTSTATUS PnpManager::Start(int node) { return Pnp(node, IRP_MN_START_DEVICE); }
NTSTATUS PnpManager::Stop(int node) { return Pnp(node, IRP_MN_STOP_DEVICE); }
NTSTATUS PnpManager::SendPnp(int node, UCHAR minor) { return Pnp(node, minor); }

// Unless the node is unknown or already removed, it is marked removed and its physical object
// deleted whatever status the driver returned, and that status is passed back.
NTSTATUS PnpManager::Remove(int node) {
    NTSTATUS status = Pnp(node, IRP_MN_REMOVE_DEVICE);
    if (status == STATUS_NO_SUCH_DEVICE)
        return status;
    DEVICE_OBJECT* pdo;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        nodes_[node].removed = true;
        nodes_[node].fdo = nullptr;
        pdo = nodes_[node].pdo;
    }
    bus_.DeletePdo(pdo);
    return status;
}

NTSTATUS PnpManager::SurpriseRemove(int node) {
    DEVICE_OBJECT* pdo = Pdo(node);
    if (pdo == nullptr)
        return STATUS_NO_SUCH_DEVICE;
    // The bus is unplugged before the surprise-removal request, so reads still waiting on the
    // device complete as not connected first. The surprise-removal status is ignored; only
    // Remove's status is returned.
    bus_.Unplug(pdo);
    Pnp(node, IRP_MN_SURPRISE_REMOVAL);
    return Remove(node);
}

NTSTATUS PnpManager::QueryCapabilities(int node, USHORT version, DEVICE_CAPABILITIES* caps) {
    *caps = DEVICE_CAPABILITIES{};
    // The structure is zeroed and given its size and the requested version before the query, so
    // any field the stack leaves alone reads as zero.
    caps->Size = sizeof(DEVICE_CAPABILITIES);
    caps->Version = version;
    return Pnp(node, IRP_MN_QUERY_CAPABILITIES, caps);
}

// Sends a device power-state request that starts out with a success status, rather than the status
// the plug-and-play path begins with.
NTSTATUS PnpManager::SetPower(int node, DEVICE_POWER_STATE state) {
    DEVICE_OBJECT* pdo = Pdo(node);
    if (pdo == nullptr)
        return STATUS_NO_SUCH_DEVICE;
    pyr::kern::SystemRequest r;
    r.major = IRP_MJ_POWER;
    r.minor = IRP_MN_SET_POWER;
    r.params.Parameters.Power.Type = DevicePowerState;
    r.params.Parameters.Power.State = static_cast<ULONG>(state);
    r.initialStatus = STATUS_SUCCESS;
    return pyr::kern::SendRequestAndWait(pdo, r).Status;
}

DEVICE_OBJECT* PnpManager::Pdo(int node) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (node < 0 || static_cast<size_t>(node) >= nodes_.size() || nodes_[node].removed)
        return nullptr;
    return nodes_[node].pdo;
}

DEVICE_OBJECT* PnpManager::Fdo(int node) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (node < 0 || static_cast<size_t>(node) >= nodes_.size() || nodes_[node].removed)
        return nullptr;
    return nodes_[node].fdo;
}

} // namespace pyr::usbsim
