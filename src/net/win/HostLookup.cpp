// Lookups with getaddrinfo on a worker thread, announced through an event object.
#include "net/HostLookup.h"

#include "net/SocketErrors.h"
#include "net/win/Winsock.h"

#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace quillo {

namespace {

// Function-local statics, so the registry exists on first use whatever the order of static
// initialisation; this one mutex guards every access to the set.
std::mutex& EventsMutex() {
    static std::mutex m;
    return m;
}

// The event handles, as integers, of each lookup that Start has registered and whose destructor
// has not yet run.
std::set<std::intptr_t>& LiveEvents() {
    static std::set<std::intptr_t> events;
    return events;
}

} // namespace

// True only for a handle registered by Start whose lookup still exists, so a caller can tell a
// lookup's event apart from other handles it waits on.
bool IsLookupEvent(std::intptr_t Id) {
    std::lock_guard lock(EventsMutex());
    return LiveEvents().count(Id) != 0;
}

std::shared_ptr<THostLookup> THostLookup::Start(const std::string& Name) {
    if (!win::StartWinsock()) return nullptr;
    std::shared_ptr<THostLookup> lookup(new THostLookup);
    // Manual reset: it stays signalled until the answer is taken.
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return nullptr;
    lookup->event_ = reinterpret_cast<std::intptr_t>(event);
    {
        std::lock_guard lock(EventsMutex());
        LiveEvents().insert(lookup->event_);
    }
    try {
        // The worker holds its own copy of the shared pointer, so the lookup, its mutex and its
        // event stay alive until the worker has signalled, even if every other owner has let go;
        // the thread is detached and never joined.
        std::thread([lookup, Name] {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* result = nullptr;
            // Its failures are Winsock's own numbers (11001 host not found, ...).
            const int rc = ::getaddrinfo(Name.c_str(), nullptr, &hints, &result);
            std::uint32_t address = 0;
            if (rc == 0) {
                // Only the first answer's IPv4 address is kept, in network byte order as sin_addr
                // holds it.
                address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
                ::freeaddrinfo(result);
            }
            {
                std::lock_guard lock(lookup->mutex_);
                lookup->error_ = rc;
                lookup->address_ = address;
                const char* why = rc != 0 ? SocketErrorMessage(rc) : nullptr;
                lookup->reason_ = why ? why : "";
                // The results are written under mutex_ before SetEvent, so a waiter woken by the
                // event reads them complete.
                lookup->temporary_ = rc == WSATRY_AGAIN;
            }
            ::SetEvent(reinterpret_cast<HANDLE>(lookup->event_));
        }).detach();
    } catch (const std::system_error&) {
        // std::thread throws system_error when no thread can be started; the local shared pointer
        // then drops the lookup, and its destructor unregisters and closes the event.
        return nullptr;
    }
    return lookup;
}

THostLookup::~THostLookup() {
    // An event_ of -1 has nothing registered and no handle to close.
    if (event_ == -1) return;
    {
        std::lock_guard lock(EventsMutex());
        LiveEvents().erase(event_);
    }
    ::CloseHandle(reinterpret_cast<HANDLE>(event_));
}

bool THostLookup::Pending() {
    std::lock_guard lock(mutex_);
    return pending_;
}

// The manual-reset event is made unsignalled again here, so a wait on it blocks until the next
// SetEvent; the result is the getaddrinfo code, 0 on success.
int THostLookup::Take() {
    ::ResetEvent(reinterpret_cast<HANDLE>(event_));
    std::lock_guard lock(mutex_);
    pending_ = false;
    return error_;
}

std::uint32_t THostLookup::Address() {
    std::lock_guard lock(mutex_);
    return address_;
}

} // namespace quillo
