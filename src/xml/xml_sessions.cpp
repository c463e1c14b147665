// Sessions of the XML back ends: a transaction a connection opened, collected over several
// ".xmlset" lines and applied at "-close_session". A client that never closes its sessions
// holds the engine's few transactions only until it leaves, lets them idle or their lifetime
// ends, and a client that is not trusted only its share of them.
#include "xml/xml_internal.h"

#include "engine/engine.h"
#include "engine/transaction.h"
#include "engine/users.h"
#include "engine/vrex.h"
#include "engine/vrex_server.h"

#include <map>
#include <mutex>
#include <vector>

namespace {

struct Session {
    uint64_t connection;
    uint32_t opened, last_used;
    uint32_t account;  // the client uid of a peer that is not trusted
    bool trusted;
    bool held;
};

std::mutex sessions_mutex;
std::map<uint32_t, Session> sessions;

// Takes out of the table the sessions that match; the caller discards them outside the lock.
template <class Match> std::vector<uint32_t> take_matching(Match match)
{
    std::vector<uint32_t> gone;
    for (auto it = sessions.begin(); it != sessions.end();) {
        if (!it->second.held && match(it->second)) {
            gone.push_back(it->first);
            it = sessions.erase(it);
        } else {
            ++it;
        }
    }
    return gone;
}

void discard(const std::vector<uint32_t> &ids)
{
    for (uint32_t id : ids)
        DM_DiscardTransaction(id);
}

void drop_idle()
{
    std::vector<uint32_t> gone;
    {
        std::lock_guard<std::mutex> g(sessions_mutex);
        uint32_t now = uint32_t(DM_GetTimeMs());
        gone = take_matching([now](const Session &s) {
            return now - s.last_used >= XML_SESSION_IDLE_MS || now - s.opened >= XML_SESSION_LIFETIME_MS;
        });
    }
    discard(gone);
}

void drop_connection(uint64_t connection)
{
    std::vector<uint32_t> gone;
    {
        std::lock_guard<std::mutex> g(sessions_mutex);
        gone = take_matching([connection](const Session &s) { return s.connection == connection; });
    }
    discard(gone);
}

// The session's entry when it is the calling connection's, else none (sessions_mutex held).
Session *own(int id)
{
    auto it = id > 0 ? sessions.find(uint32_t(id)) : sessions.end();
    if (it == sessions.end() || it->second.connection != DM_GetConnectionId())
        return nullptr;
    return &it->second;
}

int refuse(int id)
{
    log_err("XML session %d is not open on this connection.", id);
    return -1;
}

}  // namespace

int XML_SESSION_Open()
{
    static std::once_flag hooked;
    std::call_once(hooked, [] {
        if (DM_AddConnectionCloseHook(drop_connection) != 0)
            log_err("XML sessions: no connection close hook, sessions end only when idle");
    });
    drop_idle();
    bool trusted = DM_PeerTrusted() == 1;
    uint32_t account = DM_GetClientUid();
    // One open at a time, so that the shares counted are the shares taken; the engine's lock
    // comes after this one and never before it.
    static std::mutex opening;
    std::lock_guard<std::mutex> one(opening);
    if (!trusted) {
        int own = 0, untrusted = 0;
        {
            std::lock_guard<std::mutex> g(sessions_mutex);
            for (const auto &[sid, s] : sessions)
                if (!s.trusted) {
                    untrusted++;
                    own += s.account == account ? 1 : 0;
                }
        }
        if (own >= XML_SESSIONS_PER_ACCOUNT || untrusted >= XML_SESSIONS_UNTRUSTED) {
            LOG_REPEATED_FOR(LOG_USER | LOG_ERR, account,
                             "XML session refused to uid %u: %d of its own open, %d of untrusted peers", account, own,
                             untrusted);
            return -1;
        }
    }
    uint32_t id = 0;
    if (DM_CreateTransaction(&id) != 0)
        return -1;
    uint32_t now = uint32_t(DM_GetTimeMs());
    std::lock_guard<std::mutex> g(sessions_mutex);
    sessions[id] = Session{DM_GetConnectionId(), now, now, account, trusted, false};
    return int(id);
}

int XML_SESSION_Hold(int id)
{
    drop_idle();
    std::lock_guard<std::mutex> g(sessions_mutex);
    Session *s = own(id);
    if (s == nullptr || s->held)
        return refuse(id);
    s->held = true;
    return 0;
}

void XML_SESSION_Unhold(int id)
{
    std::lock_guard<std::mutex> g(sessions_mutex);
    if (Session *s = own(id); s != nullptr) {
        s->held = false;
        s->last_used = uint32_t(DM_GetTimeMs());
    }
}

int XML_SESSION_Take(int id)
{
    drop_idle();
    std::lock_guard<std::mutex> g(sessions_mutex);
    Session *s = own(id);
    if (s == nullptr || s->held)
        return refuse(id);
    sessions.erase(uint32_t(id));
    return 0;
}
