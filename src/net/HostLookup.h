// One name lookup on a worker thread, announced through an event the transport's waits watch
// (WaitForEvents, Socket.h). The system's own files (posix/, win/) implement it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace quillo {

// The system's lookup blocks and cannot be cancelled, so each lookup runs on a detached thread
// of its own. The worker keeps its own reference to the lookup, so a transport that is gone (or
// has started another lookup) is never touched; the event lives as long as the last reference.
class THostLookup {
public:
    // Starts looking up the IPv4 address of Name; nullptr when no event or thread can be had.
    static std::shared_ptr<THostLookup> Start(const std::string& Name);
    ~THostLookup();
    THostLookup(const THostLookup&) = delete;
    THostLookup& operator=(const THostLookup&) = delete;

    // Reports weRead to WaitForEvents once the answer is in.
    std::intptr_t Event() const { return event_; }
    // True until the answer has been taken.
    bool Pending();
    // Takes the answer once Event is readable: the socket error number of the failure
    // (see SocketErrors.h), 0 when an address was found.
    int Take();
    // The address found, in network byte order; 0 before the answer.
    std::uint32_t Address();
    // The resolver's own words for a failed lookup ("Name or service not known"), and
    // whether asking again later may help (a temporary failure); empty before the answer.
    std::string Reason() {
        std::lock_guard lock(mutex_);
        return reason_;
    }
    bool Temporary() {
        std::lock_guard lock(mutex_);
        return temporary_;
    }

private:
    THostLookup() = default;

    std::intptr_t event_ = -1;
    std::mutex mutex_;
    int error_ = 0;
    std::uint32_t address_ = 0;
    std::string reason_;
    bool temporary_ = false;
    bool pending_ = true;
};

} // namespace quillo
