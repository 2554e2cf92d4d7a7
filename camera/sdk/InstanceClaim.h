// One owner's hold on one instance of a USB camera model (a live window's,
// from the decision to start its stream until it stops): taking it and
// finding the instance free are one step, so of owners that try at once
// exactly one gets it. An instance is free when no claim holds it and no
// camera object of this process streams from it. A camera object that found
// the instance free just before it was claimed may still be opening it
// (CQmxSdkLib::OpenFirstInstance): the owner waits for that open to end
// before it sends the camera anything. Defined beside the camera objects' streaming record
// (QmxSdkLib.cpp), whose lock guards the claims too.
//
// Threading: the process-wide claims are guarded by one lock; a claim object
// itself is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

namespace pyr {
class Event;
}

class CQmxSdkLib;

class InstanceClaim {
public:
    InstanceClaim() = default;
    ~InstanceClaim() { Release(); }
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;

    // Claims instance n of the camera's model; true when it is held now
    // (also when it already was). False when the instance is in use (or out
    // of range); nothing is held then.
    bool Take(const CQmxSdkLib& camera, int n);
    // Gives the instance back (nothing when none is held).
    void Release();
    bool Held() const { return !path_.empty(); }
    // Waits until no camera object is opening the held instance any more
    // (none can begin while it is held); true at once when none is, or when
    // nothing is held. False when `stop` (may be null) was set or timeoutMs
    // ran out first.
    bool WaitForOpens(pyr::Event* stop, uint32_t timeoutMs);
    // Owners waiting in WaitForOpens now, process-wide (tests).
    static int WaitingForOpens();

private:
    std::string path_;  // the claimed instance's device path; empty: none
};
