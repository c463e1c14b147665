/*
 * Answers remote sets and reads from a small script that the test changes while the server runs.
 * The handlers and the test's calls share that script and the records under one mutex, so a change
 * applies to requests handled after it. sets() and reads() return copies, which later requests do
 * not alter.
 */
#include "support/rm_peer.h"

#include "client/vrex_client.h"
#include "support/test_support.h"
#include "util/time_scale.h"
#include "util/vrex_proto.h"

FakeRemoteUnit::FakeRemoteUnit()
{
    engine_.on(FID_DM_Nop, [](FakeConn &, const FakeRequest &) { return FakeReply(); });
    engine_.on(FID_DM_IntSet, [this](FakeConn &, const FakeRequest &req) {
        uint32_t wait_ms;
        FakeReply reply;
        {
            std::lock_guard<std::mutex> g(mu_);
            // Recorded before the delay and even when refused, so wait_sets() can see a set whose
            // answer is still held back.
            sets_.push_back({req.str(0), req.u32(1), req.u32(2)});
            wait_ms = delay_ms_;
            reply = refuse_ ? FakeReply::fail(dm_errno_) : FakeReply();
            if (!refuse_)
                reply.retval = result_;
        }
        // The sleep is outside the lock; otherwise the test could not read the records or change
        // the script during a delay.
        if (wait_ms > 0)
            util_scaled_sleep_ms(wait_ms);
        return reply;
    });
    engine_.on(FID_DM_IntGet, [this](FakeConn &, const FakeRequest &req) {
        uint32_t wait_ms;
        FakeReply reply;
        {
            std::lock_guard<std::mutex> g(mu_);
            reads_.push_back(req.str(0));
            wait_ms = delay_ms_;
            auto known = values_.find(req.str(0));
            if (refuse_ || known == values_.end()) {
                // A refusal wins over a missing value: its own error code is sent, and 6 only when
                // the path is unknown.
                reply = FakeReply::fail(refuse_ ? dm_errno_ : 6);
            } else {
                reply.retval = result_;
                reply.u32(1, known->second);
            }
        }
        if (wait_ms > 0)
            util_scaled_sleep_ms(wait_ms);
        return reply;
    });
}

void FakeRemoteUnit::value(const std::string &path, uint32_t v)
{
    std::lock_guard<std::mutex> g(mu_);
    values_[path] = v;
}

std::vector<std::string> FakeRemoteUnit::reads()
{
    std::lock_guard<std::mutex> g(mu_);
    return reads_;
}

int FakeRemoteUnit::listen(const std::string &address) { return engine_.listen_tcp(address, VREX_CLIENT_TCP_PORT); }

void FakeRemoteUnit::answer(int32_t result)
{
    std::lock_guard<std::mutex> g(mu_);
    result_ = result;
}

void FakeRemoteUnit::refuse(bool on, uint32_t dm_errno)
{
    std::lock_guard<std::mutex> g(mu_);
    refuse_ = on;
    dm_errno_ = dm_errno;
}

void FakeRemoteUnit::delay(uint32_t engine_ms)
{
    std::lock_guard<std::mutex> g(mu_);
    delay_ms_ = engine_ms;
}

std::vector<FakeRemoteUnit::Set> FakeRemoteUnit::sets()
{
    std::lock_guard<std::mutex> g(mu_);
    return sets_;
}

bool FakeRemoteUnit::wait_sets(size_t n, int timeout_ms)
{
    // Each check takes the mutex through sets(), so the caller must not hold it.
    return test_wait_for([&] { return sets().size() >= n; }, timeout_ms);
}
