// Lookups with getaddrinfo, announced through an eventfd.
#include "net/HostLookup.h"

#include "net/posix/SocketErrno.h"
#include "platform/FileIo.h"

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace quillo {

// Runs getaddrinfo for an IPv4 address on a detached thread and returns at once. The thread stores
// the result under mutex_ and then adds 1 to the eventfd, so a poll for reading on event_ shows
// when Take can be called. Returns nullptr when no eventfd or thread can be made.
std::shared_ptr<THostLookup> THostLookup::Start(const std::string& Name) {
    std::shared_ptr<THostLookup> lookup(new THostLookup);
    const int event = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event < 0) return nullptr;
    lookup->event_ = event;
    try {
        // The thread holds its own shared_ptr, so the object and its eventfd outlive a caller that
        // drops the lookup first.
        std::thread([lookup, Name] {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* result = nullptr;
            const int rc = ::getaddrinfo(Name.c_str(), nullptr, &hints, &result);
            const int error = rc != 0 ? WinsockLookupErrorOf(rc, errno) : 0;
            const std::string reason = rc == 0            ? std::string()
                                       : rc == EAI_SYSTEM ? ErrorText(errno)
                                                          : ::gai_strerror(rc);
            std::uint32_t address = 0;
            if (rc == 0) {
                // Only the first result is used; with AF_INET hints it is a sockaddr_in, and the
                // address stays in network byte order.
                address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
                ::freeaddrinfo(result);
            }
            {
                std::lock_guard lock(lookup->mutex_);
                lookup->error_ = error;
                lookup->address_ = address;
                lookup->reason_ = reason;
                lookup->temporary_ = rc == EAI_AGAIN;
            }
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(static_cast<int>(lookup->event_), &one, sizeof one);
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    return lookup;
}

THostLookup::~THostLookup() {
    if (event_ >= 0) ::close(static_cast<int>(event_));
}

bool THostLookup::Pending() {
    std::lock_guard lock(mutex_);
    return pending_;
}

int THostLookup::Take() {
    std::uint64_t value;
    // Reading the eventfd clears its counter, so it stops showing as readable.
    [[maybe_unused]] auto n = ::read(static_cast<int>(event_), &value, sizeof value);
    std::lock_guard lock(mutex_);
    pending_ = false;
    return error_;
}

std::uint32_t THostLookup::Address() {
    std::lock_guard lock(mutex_);
    return address_;
}

} // namespace quillo
