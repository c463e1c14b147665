/*
 * Serves the request protocol to clients under test and answers from handlers that the test
 * registers by function id. An accept thread starts one thread per connection, which reads a
 * request, logs it, runs its handler and sends the final reply; the log and the handler table are
 * shared under the engine's mutex. A handler may also talk to the client through FakeConn before
 * it returns. FakeModel holds a tree of instances with parameters and commands, and install()
 * registers handlers that answer from it.
 */
#include "support/fake_engine.h"

#include "util/bytes.h"
#include "util/vrex_proto.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Loops because a stream may deliver a message in pieces. False means the stream ended or failed,
// even if some of the n bytes had arrived.
bool recv_all(int fd, void *buf, size_t n)
{
    uint8_t *p = static_cast<uint8_t *>(buf);
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Gives up silently when the peer is gone; the connection's thread finds that out at its next
// read.
void send_all(int fd, const void *buf, size_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    while (n > 0) {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return;
        p += r;
        n -= size_t(r);
    }
}

// The terminating zero is part of the value: "" takes one byte and "ok" three.
std::vector<uint8_t> text_bytes(const std::string &t)
{
    std::vector<uint8_t> v(t.begin(), t.end());
    v.push_back(0);
    return v;
}

}  // namespace

// Reads the bytes as big-endian: 00 00 01 02 gives 258. No data gives 0, and of more than four
// bytes only the last four count.
uint32_t FakeParam::u32() const
{
    uint32_t v = 0;
    for (uint8_t b : data)
        v = (v << 8) | b;
    return v;
}

// Cuts at the first zero byte, so a padded fixed-size buffer gives just its text.
std::string FakeParam::str() const
{
    std::string s(data.begin(), data.end());
    size_t nul = s.find('\0');
    return nul == std::string::npos ? s : s.substr(0, nul);
}

// The index is the parameter's position in the request, inputs included, and not its rank among
// the outputs.
void FakeReply::text(size_t i, const std::string &t) { outs[i] = text_bytes(t); }
void FakeReply::u32(size_t i, uint32_t v)
{
    std::vector<uint8_t> b(4);
    be_put32(b.data(), v);
    outs[i] = b;
}
// A retval of -1 also makes serve() leave out all output data, so only the header with dm_errno
// reaches the client.
FakeReply FakeReply::fail(uint32_t dm_errno)
{
    FakeReply r;
    r.retval = -1;
    r.dm_errno = dm_errno;
    return r;
}

// Sends a reply from inside a handler, ahead of the final one that serve() writes. The id and the
// magic can be replaced so that a test can send a header that does not match the request.
void FakeConn::reply(uint32_t type, const std::string &data, uint32_t retval, uint32_t id_override, uint32_t magic)
{
    VREX_REPLY_HEADER h{};
    h.type = type;
    h.magic = magic;
    // ~0u stands for the request's own id, so that value cannot itself be sent as an override.
    h.msg_id = id_override == ~0u ? msg_id : id_override;
    h.data_len = uint32_t(data.size());
    h.retval = retval;
    std::vector<uint8_t> buf(VREX_REPLY_HEADER_SIZE);
    vrex_put_reply_header(buf.data(), h);
    buf.insert(buf.end(), data.begin(), data.end());
    send_all(fd, buf.data(), buf.size());
}

// Sends a prompt and reads the answer from the same socket the request came on. This works because
// serve() reads nothing while the handler runs. The answer is a big-endian length of four bytes,
// then that many bytes of text, cut at the first zero.
std::string FakeConn::input(const std::string &prompt, bool hidden)
{
    reply(3, prompt + std::string(1, '\0'), hidden ? 1 : 0);
    uint8_t len[4];
    if (!recv_all(fd, len, 4))
        return "<none>";
    uint32_t n = be_get32(len);
    // Checked before the string is allocated, since the length comes straight from the client.
    if (n > 65536)
        return "<bad>";
    std::string line(n, '\0');
    if (n > 0 && !recv_all(fd, line.data(), n))
        return "<none>";
    size_t nul = line.find('\0');
    return nul == std::string::npos ? line : line.substr(0, nul);
}

void FakeConn::raw(const void *bytes, size_t n) { send_all(fd, bytes, n); }

FakeEngine::~FakeEngine() { stop(); }

int FakeEngine::listen_unix(const std::string &path)
{
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, so that the zeroed structure still ends it with a
    // zero byte.
    if (listen_fd_ < 0 || path.size() >= sizeof a.sun_path)
        return -1;
    std::memcpy(a.sun_path, path.data(), path.size());
    // A socket file left by an earlier run would make bind() fail.
    unlink(path.c_str());
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_fd_, 8) != 0)
        return -1;
    // Set only once the socket listens, so stop() removes no file after a failed start.
    path_ = path;
    acceptor_ = std::thread([this] { accept_loop(); });
    return 0;
}

int FakeEngine::listen_tcp(const std::string &addr, int port)
{
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets the port be bound again while connections of an earlier listener are still in
    // TIME_WAIT.
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_fd_, 8) != 0)
        return -1;
    acceptor_ = std::thread([this] { accept_loop(); });
    return 0;
}

// A second call for the same id replaces the handler. serve() takes a copy for each request, so a
// call already running finishes with the old one.
void FakeEngine::on(uint32_t func_id, FakeHandler handler)
{
    std::lock_guard<std::mutex> g(mu_);
    handlers_[func_id] = std::move(handler);
}

// Wakes the blocked threads first and then joins them. The mutex is released before the joins
// because both accept_loop() and serve() need it to finish. A second call returns at once, so the
// destructor may follow an explicit stop().
void FakeEngine::stop()
{
    {
        std::lock_guard<std::mutex> g(mu_);
        if (stopping_)
            return;
        stopping_ = true;
        for (int fd : conn_fds_)
            shutdown(fd, SHUT_RDWR);
    }
    if (listen_fd_ >= 0)
        shutdown(listen_fd_, SHUT_RDWR);
    // The acceptor is joined before the connection threads because it is the one that adds to
    // conns_; after this the list no longer changes.
    if (acceptor_.joinable())
        acceptor_.join();
    for (std::thread &t : conns_)
        if (t.joinable())
            t.join();
    // Closed only after the join, so the acceptor never calls accept on a descriptor number that
    // has been given to something else.
    if (listen_fd_ >= 0)
        close(listen_fd_);
    if (!path_.empty())
        unlink(path_.c_str());
}

// Returns a copy, so the caller can go through it while further requests are being logged.
std::vector<FakeRequest> FakeEngine::requests()
{
    std::lock_guard<std::mutex> g(mu_);
    return log_;
}

size_t FakeEngine::count(uint32_t func_id)
{
    std::lock_guard<std::mutex> g(mu_);
    size_t n = 0;
    for (const FakeRequest &r : log_)
        n += r.func_id == func_id;
    return n;
}

void FakeEngine::accept_loop()
{
    for (;;) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // The flag is read under the same lock that stop() sets it under. A connection accepted
        // just as stop() begins is therefore closed here and does not get a thread that nobody
        // would wake.
        std::lock_guard<std::mutex> g(mu_);
        if (fd < 0 || stopping_) {
            if (fd >= 0)
                close(fd);
            return;
        }
        conn_fds_.push_back(fd);
        conns_.emplace_back([this, fd] { serve(fd); });
    }
}

// Handles the requests of one connection in turn, until the client closes or sends sizes that
// cannot be right; the connection is then dropped without a reply.
void FakeEngine::serve(int fd)
{
    std::vector<uint8_t> buf(SERVER_BUFFER_SIZE);
    for (;;) {
        uint8_t head[4];
        if (!recv_all(fd, head, 4))
            break;
        uint32_t hsize = be_get32(head);
        // The first word is the header's own size, so headers longer than the minimum are taken
        // too. The upper limit keeps the reads inside buf.
        if (hsize < VREX_REQ_HEADER_MIN || hsize > SERVER_BUFFER_SIZE)
            break;
        // The size word is part of the header, so it goes back in front before the header is
        // decoded.
        std::memcpy(buf.data(), head, 4);
        if (!recv_all(fd, buf.data() + 4, hsize - 4))
            break;
        VREX_REQ_HEADER h{};
        vrex_get_req_header(buf.data(), hsize, &h);
        // total_len counts the header as well: a total equal to the header size means no parameter
        // bytes, and one 12 higher means 12 more to read.
        if (h.total_len < hsize || h.total_len > SERVER_BUFFER_SIZE)
            break;
        if (h.total_len > hsize && !recv_all(fd, buf.data() + hsize, h.total_len - hsize))
            break;
        FakeRequest req;
        req.header_size = h.header_size;
        req.msg_id = h.msg_id;
        req.total_len = h.total_len;
        req.func_id = h.func_id;
        req.privilege = h.privilege;
        req.uid = h.uid;
        req.priority = h.priority;
        req.magic = h.magic;
        req.client_kind = h.client_kind;
        uint32_t off = hsize;
        // Each parameter is a kind byte and a two-byte size, followed by data only for the kinds
        // up to PRM_IN. An input of four bytes thus moves off by 7. A count larger than the bytes
        // can hold ends the loop early.
        for (uint32_t i = 0; i < h.param_count && off + 3 <= h.total_len; ++i) {
            FakeParam p;
            p.kind = buf[off];
            p.size = be_get16(&buf[off + 1]);
            off += 3;
            if (p.kind <= PRM_IN) {
                // A parameter that would run past the message is dropped with all that follow it,
                // but the request is still logged and handled.
                if (off + p.size > h.total_len)
                    break;
                p.data.assign(buf.begin() + off, buf.begin() + off + p.size);
                off += p.size;
            }
            // Parameters without data are kept too, so that positions match the handler's outs and
            // the declared size is known for the reply.
            req.params.push_back(p);
        }
        FakeHandler handler;
        {
            // Logged before the handler runs, so a test can see a request whose handler is still
            // waiting. The handler is copied and called without the lock, because it may block on
            // the client for long.
            std::lock_guard<std::mutex> g(mu_);
            log_.push_back(req);
            auto it = handlers_.find(req.func_id);
            if (it != handlers_.end())
                handler = it->second;
        }
        FakeConn conn{fd, req.msg_id};
        FakeReply r;
        if (handler)
            r = handler(conn, req);
        else
            r.result = RES_NO_FUNCTION;
        // The handler wants no final reply, and the connection goes on to the next request.
        if (!r.send)
            continue;
        std::string data;
        // Output data goes only with a successful result; after a failure the client gets the
        // header alone.
        if (r.result == RES_OK && r.retval != -1) {
            for (size_t i = 0; i < req.params.size(); ++i) {
                const FakeParam &p = req.params[i];
                auto it = r.outs.find(i);
                // These have a fixed size in the reply: a shorter value is filled with zeros and a
                // longer one cut. "ok" in a parameter of 64 bytes gives 3 bytes and 61 zeros. One
                // the handler did not set returns the data its request carried.
                if (p.kind == PRM_IO || p.kind == PRM_OUT) {
                    std::vector<uint8_t> v = it != r.outs.end() ? it->second : p.data;
                    v.resize(p.size);
                    data.append(v.begin(), v.end());
                } else if (p.kind == PRM_OSTR) {
                    // A string goes out at its own length, and its terminating zero is what
                    // separates it from the next output. One that was not set still sends that
                    // single zero.
                    std::vector<uint8_t> v = it != r.outs.end() ? it->second : std::vector<uint8_t>{0};
                    data.append(v.begin(), v.end());
                }
            }
        }
        VREX_REPLY_HEADER rh{};
        rh.type = REPLY_FINAL;
        rh.magic = VREX_MAGIC;
        rh.msg_id = req.msg_id;
        rh.data_len = uint32_t(data.size());
        rh.result = r.result;
        // A retval of -1 travels as 0xFFFFFFFF.
        rh.retval = uint32_t(r.retval);
        rh.dm_errno = r.dm_errno;
        std::vector<uint8_t> out(VREX_REPLY_HEADER_SIZE);
        vrex_put_reply_header(out.data(), rh);
        out.insert(out.end(), data.begin(), data.end());
        send_all(fd, out.data(), out.size());
    }
    close(fd);
}

// ---------------------------------------------------------------------------------------
// FakeModel

FakeModel::FakeModel() { instances[0] = Instance{}; }

// Ids start from the number of instances, so the first one added beside the root gets 1. The loop
// skips ids already taken: with 0 and 2 present, the size 2 is in use and 3 is given.
uint32_t FakeModel::add(uint32_t parent, const std::string &name, const std::string &info)
{
    uint32_t id = uint32_t(instances.size());
    while (instances.count(id))
        ++id;
    Instance in;
    in.name = name;
    in.info = info;
    in.parent = parent;
    instances[id] = in;
    return id;
}

// Climbs to the root, whose path is empty, so "b" under "a" gives "a/b" with no leading slash. The
// id and each parent above it must exist, as at() throws otherwise.
std::string FakeModel::path(uint32_t id) const
{
    if (id == 0)
        return "";
    const Instance &in = instances.at(id);
    std::string up = path(in.parent);
    return up.empty() ? in.name : up + "/" + in.name;
}

// Walks down from the root one name at a time. A leading slash and empty elements are ignored, so
// "/a//b/" finds the same instance as "a/b", and an empty path finds the root. *id is written only
// on success.
int FakeModel::find(const std::string &p, uint32_t *id) const
{
    std::string s = p;
    if (!s.empty() && s[0] == '/')
        s.erase(0, 1);
    uint32_t cur = 0;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t slash = s.find('/', pos);
        std::string elem = s.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        pos = slash == std::string::npos ? s.size() : slash + 1;
        if (elem.empty())
            continue;
        bool found = false;
        for (const auto &[cid, in] : instances) {
            if (cid != 0 && in.parent == cur && in.name == elem) {
                cur = cid;
                found = true;
                break;
            }
        }
        if (!found)
            return -1;
    }
    *id = cur;
    return 0;
}

// Splits at the last slash into instance and parameter. The pointer leads into the instance's own
// list, so it holds only until that list changes; the handlers use it under the model's lock.
FakeModel::Param *FakeModel::param(const std::string &p)
{
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "" : p.substr(0, slash);
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    size_t br = name.find('[');
    // Drops an index in brackets, so "speed[2]" finds the parameter "speed" and all its indexes
    // share one value. Without a closing bracket the rest of the name goes.
    if (br != std::string::npos)
        name = name.substr(0, br) + name.substr(name.find(']', br) == std::string::npos ? name.size() : name.find(']', br) + 1);
    uint32_t id;
    if (find(dir, &id) != 0)
        return nullptr;
    for (Param &pr : instances[id].params)
        if (pr.name == name)
            return &pr;
    return nullptr;
}

// The handlers keep a pointer to this model, so it must outlive every request the engine serves.
void FakeModel::install(FakeEngine &engine)
{
    // Every handler below runs under the model's lock.
    struct Locked {
        FakeModel *model;
        FakeEngine &engine;
        void on(uint32_t id, FakeHandler handler)
        {
            // The model pointer is copied into the handler because this helper object is gone once
            // install() returns.
            engine.on(id, [m = model, handler](FakeConn &c, const FakeRequest &q) {
                auto g = m->hold();
                return handler(c, q);
            });
        }
    } e{this, engine};
    // For the calls whose text answer is parameter 1.
    auto text_of = [](const std::string &t) {
        FakeReply r;
        r.text(1, t);
        return r;
    };
    e.on(FID_DM_EntityFind, [this](FakeConn &, const FakeRequest &q) {
        uint32_t id;
        if (find(q.str(0), &id) != 0)
            return FakeReply::fail(7);
        FakeReply r;
        r.u32(1, id);
        return r;
    });
    e.on(FID_DM_GetEntityPath, [this, text_of](FakeConn &, const FakeRequest &q) {
        if (!instances.count(q.u32(0)))
            return FakeReply::fail(7);
        return text_of(path(q.u32(0)));
    });
    e.on(FID_DM_GetEntityFullName, [this, text_of](FakeConn &, const FakeRequest &q) {
        if (!instances.count(q.u32(0)))
            return FakeReply::fail(7);
        return text_of(instances[q.u32(0)].name);
    });
    e.on(FID_DM_GetEntityName, [this, text_of](FakeConn &, const FakeRequest &q) {
        // Cuts the index off, so "port[3]" gives "port"; a name without a bracket stays whole. An
        // unknown id gives an empty text and not a failure.
        std::string n = instances.count(q.u32(0)) ? instances[q.u32(0)].name : "";
        return text_of(n.substr(0, n.find('[')));
    });
    e.on(FID_DM_GetEntityInfo, [this, text_of](FakeConn &, const FakeRequest &q) {
        return text_of(instances.count(q.u32(0)) ? instances[q.u32(0)].info : "");
    });
    e.on(FID_DM_GetEntityParent, [this](FakeConn &, const FakeRequest &q) {
        // The root has no parent to report, so it fails like an unknown id.
        if (q.u32(0) == 0 || !instances.count(q.u32(0)))
            return FakeReply::fail(7);
        FakeReply r;
        r.u32(1, instances[q.u32(0)].parent);
        return r;
    });
    // Hands out the next id of a listing and returns 1, or 0 when the list is used up, which also
    // ends the session. An unknown session looks like an empty one and gives 0. The caller holds
    // mu_.
    auto next_child = [this](int session, FakeReply &r, size_t out) {
        auto &v = child_sessions_[session];
        if (v.empty()) {
            child_sessions_.erase(session);
            r.retval = 0;
            return;
        }
        r.u32(out, v.front());
        v.erase(v.begin());
        r.retval = 1;
    };
    e.on(FID_DM_GetEntityFirstChild, [this, next_child](FakeConn &, const FakeRequest &q) {
        std::lock_guard<std::mutex> g(mu_);
        int s = next_session_++;
        // The children are collected now, so instances added during the listing do not appear in
        // it.
        for (const auto &[id, in] : instances)
            if (id != 0 && in.parent == q.u32(0))
                child_sessions_[s].push_back(id);
        FakeReply r;
        // One reply carries both the session number for the later calls and, at position 1, the
        // first child.
        r.u32(2, uint32_t(s));
        next_child(s, r, 1);
        return r;
    });
    e.on(FID_DM_GetEntityNextChild, [this, next_child](FakeConn &, const FakeRequest &q) {
        std::lock_guard<std::mutex> g(mu_);
        FakeReply r;
        next_child(int(q.u32(0)), r, 1);
        return r;
    });
    e.on(FID_DM_EntityHidden, [this](FakeConn &, const FakeRequest &q) {
        FakeReply r;
        r.retval = instances.count(q.u32(0)) && instances[q.u32(0)].hidden ? 1 : 0;
        return r;
    });
    e.on(FID_DM_GetParam, [this](FakeConn &, const FakeRequest &q) {
        Param *p = param(q.str(0));
        if (!p)
            return FakeReply::fail(6);
        FakeReply r;
        r.text(2, p->value);
        return r;
    });
    e.on(FID_DM_SetParam, [this](FakeConn &, const FakeRequest &q) {
        Param *p = param(q.str(0));
        if (!p)
            return FakeReply::fail(6);
        // An empty list of values means that any value is accepted.
        if (!p->values.empty() &&
            std::find(p->values.begin(), p->values.end(), q.str(2)) == p->values.end())
            return FakeReply::fail(1);
        p->value = q.str(2);
        // Only accepted sets are recorded, with the path as the client wrote it.
        sets.push_back(q.str(0) + "=" + q.str(2));
        return FakeReply{};
    });
    e.on(FID_DM_GetParamType, [this](FakeConn &, const FakeRequest &q) {
        Param *p = param(q.str(0));
        if (!p)
            return FakeReply::fail(6);
        FakeReply r;
        r.u32(1, uint32_t(p->type));
        return r;
    });
    e.on(FID_DM_GetParamInfo, [this, text_of](FakeConn &, const FakeRequest &q) {
        Param *p = param(q.str(0));
        return p ? text_of(p->info) : FakeReply::fail(6);
    });
    e.on(FID_DM_GetParamConfirmationText, [this](FakeConn &, const FakeRequest &q) {
        // As the engine: -1 when the set would be refused, else 0 and the text (empty
        // when no confirmation is needed).
        Param *p = param(q.str(0));
        if (!p)
            return FakeReply::fail(6);
        if (!p->values.empty() &&
            std::find(p->values.begin(), p->values.end(), q.str(1)) == p->values.end())
            return FakeReply::fail(1);
        FakeReply r;
        r.text(2, p->confirm);
        return r;
    });
    // The client holds the position: it sends an index and gets back the next one with the value.
    // With two values, indexes 0 and 1 succeed and 2 fails, which ends the listing.
    e.on(FID_DM_GetNextVal, [this](FakeConn &, const FakeRequest &q) {
        Param *p = param(q.str(0));
        uint32_t i = q.u32(2);
        if (!p || i >= p->values.size())
            return FakeReply::fail();
        FakeReply r;
        r.u32(2, i + 1);
        r.text(3, p->values[i]);
        return r;
    });
    // The session keeps an instance id and a position and reads the live parameter list, unlike
    // the listing of children. It must exist, so the callers check or create it first.
    auto next_param = [this](int s, FakeReply &r, size_t name_out, size_t count_out) {
        auto it = param_sessions_.find(s);
        const auto &ps = instances[it->second.first].params;
        if (it->second.second >= ps.size()) {
            param_sessions_.erase(it);
            r.retval = 0;
            return;
        }
        const Param &p = ps[it->second.second++];
        r.text(name_out, p.name);
        r.u32(count_out, uint32_t(p.instances));
        r.retval = 1;
    };
    e.on(FID_DM_GetFirstParam, [this, next_param](FakeConn &, const FakeRequest &q) {
        std::lock_guard<std::mutex> g(mu_);
        // Checked before a session is made, because looking up an unknown id with [] would add an
        // instance.
        if (!instances.count(q.u32(0)))
            return FakeReply::fail(7);
        int s = next_session_++;
        param_sessions_[s] = {q.u32(0), 0};
        FakeReply r;
        r.u32(3, uint32_t(s));
        next_param(s, r, 1, 2);
        return r;
    });
    e.on(FID_DM_GetNextParam, [this, next_param](FakeConn &, const FakeRequest &q) {
        std::lock_guard<std::mutex> g(mu_);
        if (!param_sessions_.count(int(q.u32(0))))
            return FakeReply::fail();
        FakeReply r;
        next_param(int(q.u32(0)), r, 1, 2);
        return r;
    });
    e.on(FID_DM_CanSet, [this](FakeConn &, const FakeRequest &q) {
        FakeReply r;
        r.retval = 0;
        for (const Param &p : instances[q.u32(0)].params)
            if (p.name == q.str(1))
                r.retval = p.settable ? 1 : 0;
        return r;
    });
    auto find_cmd = [this](uint32_t id, const std::string &name) -> Command * {
        for (Command &c : instances[id].commands)
            if (c.name == name)
                return &c;
        return nullptr;
    };
    // A word with a slash names the instance too: from the instance at "a", "b/run" means "run" in
    // "a/b", while "/b/run" starts at the root. A plain word is tried in the given instance first
    // and then in the root, whose commands thus work everywhere.
    auto resolve_cmd = [this, find_cmd](uint32_t id, const std::string &word) -> Command * {
        size_t s = word.rfind('/');
        if (s != std::string::npos) {
            uint32_t inst;
            std::string dir = word.substr(0, s);
            if (!dir.empty() && dir[0] != '/' && id != 0)
                dir = path(id) + "/" + dir;
            if (find(dir, &inst) != 0)
                return nullptr;
            return find_cmd(inst, word.substr(s + 1));
        }
        Command *c = find_cmd(id, word);
        return c ? c : find_cmd(0, word);
    };
    // Registered on the engine directly, without the model's lock around the whole call: a command
    // may wait for the user's input, and other connections must still be able to query the model
    // meanwhile.
    engine.on(FID_CMD_ExecCommand, [this, resolve_cmd](FakeConn &c, const FakeRequest &q) {
        std::function<int(FakeConn &, const std::string &)> run;
        {
            auto g = hold();
            Command *cmd = resolve_cmd(q.u32(0), q.str(1));
            if (!cmd)
                return FakeReply::fail(15);
            executed.push_back(q.str(2));
            // Copied under the lock, as the pointer to the command may not be used after it is
            // released.
            run = cmd->run;
        }
        FakeReply r;
        r.retval = run ? run(c, q.str(2)) : 0;
        // A command reports its failure by returning -1, which needs an error number with it. One
        // without a function just succeeds with 0.
        if (r.retval == -1)
            r.dm_errno = 1000;
        return r;
    });
    e.on(FID_CMD_GetCommandConfirmationText, [resolve_cmd](FakeConn &, const FakeRequest &q) {
        Command *cmd = resolve_cmd(q.u32(0), q.str(1));
        // No text needed is a failure here, whereas the parameter's counterpart succeeds with an
        // empty text.
        if (!cmd || cmd->confirm.empty())
            return FakeReply::fail();
        FakeReply r;
        r.text(3, cmd->confirm);
        return r;
    });
    auto next_cmd = [this](int s, FakeReply &r) {
        auto it = cmd_sessions_.find(s);
        const auto &cs = instances[it->second.first].commands;
        // Hidden commands (a dot in the name) are not listed.
        while (it->second.second < cs.size() && cs[it->second.second].name.find('.') != std::string::npos)
            ++it->second.second;
        // Tested after the skip, since the last commands of the list may be hidden ones.
        if (it->second.second >= cs.size()) {
            cmd_sessions_.erase(it);
            r.retval = 0;
            return;
        }
        const Command &c = cs[it->second.second++];
        r.text(1, c.name);
        r.text(2, c.info);
        r.retval = 1;
    };
    e.on(FID_CMD_GetFirstCommand, [this, next_cmd](FakeConn &, const FakeRequest &q) {
        std::lock_guard<std::mutex> g(mu_);
        int s = next_session_++;
        cmd_sessions_[s] = {q.u32(0), 0};
        FakeReply r;
        r.u32(3, uint32_t(s));
        next_cmd(s, r);
        return r;
    });
    e.on(FID_CMD_GetNextCommand, [this, next_cmd](FakeConn &, const FakeRequest &q) {
        std::lock_guard<std::mutex> g(mu_);
        if (!cmd_sessions_.count(int(q.u32(0))))
            return FakeReply::fail();
        FakeReply r;
        next_cmd(int(q.u32(0)), r);
        return r;
    });
    // Looks in the given instance alone: neither a path nor the root's commands count.
    e.on(FID_CMD_IsCommand, [find_cmd](FakeConn &, const FakeRequest &q) {
        FakeReply r;
        r.retval = find_cmd(q.u32(0), q.str(1)) ? 1 : 0;
        return r;
    });
    e.on(FID_CMD_GetCmdOption, [resolve_cmd](FakeConn &, const FakeRequest &q) {
        Command *cmd = resolve_cmd(q.u32(0), q.str(1));
        // The same client-held index as for parameter values, with the option's text at position
        // 4.
        uint32_t i = q.u32(2);
        if (!cmd || i >= cmd->options.size())
            return FakeReply::fail();
        FakeReply r;
        r.u32(2, i + 1);
        r.text(4, cmd->options[i]);
        return r;
    });
    e.on(FID_DM_GetEnv, [this, text_of](FakeConn &, const FakeRequest &q) {
        auto it = env.find(q.str(0));
        return it == env.end() ? FakeReply::fail() : text_of(it->second);
    });
    e.on(FID_DM_GetStrErr, [this](FakeConn &, const FakeRequest &q) {
        auto it = errors.find(int(q.u32(0)));
        if (it == errors.end())
            return FakeReply::fail();
        FakeReply r;
        r.text(2, it->second);
        return r;
    });
    e.on(FID_DM_GetHostName, [this](FakeConn &, const FakeRequest &) {
        FakeReply r;
        r.text(0, host);
        return r;
    });
    e.on(FID_DM_GetPrivilegeLevel, [this](FakeConn &, const FakeRequest &) {
        FakeReply r;
        r.u32(1, uint32_t(level));
        return r;
    });
    // Gets a default reply, and the model keeps nothing of the request.
    e.on(FID_DM_SetClientIp, [](FakeConn &, const FakeRequest &) { return FakeReply{}; });
    // Looks up the name alone; a user missing from user_levels fails.
    e.on(FID_DM_GetUserCred, [this](FakeConn &, const FakeRequest &q) {
        auto it = user_levels.find(q.str(0));
        if (it == user_levels.end())
            return FakeReply::fail();
        FakeReply r;
        r.u32(2, uint32_t(it->second));
        return r;
    });
    e.on(FID_DM_LoginUser, [](FakeConn &, const FakeRequest &) { return FakeReply{}; });
}
