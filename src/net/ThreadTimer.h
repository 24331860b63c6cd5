// The transport's time-out timer: a deadline, no thread.
#pragma once

#include "platform/Classes.h"

#include <chrono>
#include <cstdint>

namespace quillo {

// The time-out timer. It runs no thread: it only holds a deadline, and the transport's waits
// deliver its tick (OnTimer) when the deadline has passed, on the transport's own thread, so
// a handler never races the transport. It ticks every Interval milliseconds while Enabled,
// Interval is not 0 and OnTimer is set.
class TThreadTimer : public TComponent {
public:
    using Clock = std::chrono::steady_clock;

    explicit TThreadTimer(TComponent* AOwner = nullptr);
    ~TThreadTimer() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool Value);
    std::uint32_t Interval() const { return interval_; }
    void SetInterval(std::uint32_t Value);
    const TNotifyEvent& OnTimer() const { return onTimer_; }
    void SetOnTimer(TNotifyEvent Value);

    // True while a tick is scheduled; NextTick() is then its time.
    bool Armed() const { return armed_; }
    Clock::time_point NextTick() const { return next_; }
    // Delivers the tick when it is due at Now (then schedules the next one); true if it did.
    bool DeliverDueTick(Clock::time_point Now = Clock::now());
    // Calls OnTimer (Sender = this).
    void Timer();
    // Starts the running interval afresh (a wait made progress); nothing when not armed.
    void Restart();

private:
    // Stops the schedule and starts it again when the timer can tick. Arming a deadline
    // cannot fail, so there is nothing to report.
    void UpdateTimer();

    bool enabled_ = true;
    std::uint32_t interval_ = 1000;
    TNotifyEvent onTimer_;
    bool armed_ = false;
    Clock::time_point next_{};
};

} // namespace quillo
