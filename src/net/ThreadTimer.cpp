#include "net/ThreadTimer.h"

#include <utility>

namespace quillo {

TThreadTimer::TThreadTimer(TComponent* AOwner) : TComponent(AOwner) {}

TThreadTimer::~TThreadTimer() {
    SetEnabled(false);
}

void TThreadTimer::SetEnabled(bool Value) {
    if (Value != enabled_) {
        enabled_ = Value;
        UpdateTimer();
    }
}

void TThreadTimer::SetInterval(std::uint32_t Value) {
    if (Value != interval_) {
        interval_ = Value;
        UpdateTimer();
    }
}

void TThreadTimer::SetOnTimer(TNotifyEvent Value) {
    onTimer_ = std::move(Value);
    UpdateTimer();
}

void TThreadTimer::UpdateTimer() {
    armed_ = false;
    if (interval_ != 0 && enabled_ && onTimer_) {
        armed_ = true;
        next_ = Clock::now() + std::chrono::milliseconds(interval_);
    }
}

void TThreadTimer::Restart() {
    if (armed_) next_ = Clock::now() + std::chrono::milliseconds(interval_);
}

bool TThreadTimer::DeliverDueTick(Clock::time_point Now) {
    if (!armed_ || Now < next_) return false;
    next_ = Now + std::chrono::milliseconds(interval_);
    Timer();
    return true;
}

void TThreadTimer::Timer() {
    // A tick runs inside some wait: an exception from its handler must not end that wait's
    // caller with a failure that has nothing to do with it.
    try {
        if (onTimer_) onTimer_(this);
    } catch (...) {
    }
}

} // namespace quillo
