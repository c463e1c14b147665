// Captures what the engine sends to the calling thread's client: the thread's client
// socket is one end of a socket pair and the test reads the replies from the other.
#pragma once

#include "engine/vrex.h"
#include "util/bytes.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace capture {

struct Reply {
    uint32_t type;
    std::string data;
};

// A client connection of the calling thread: the engine end is the thread's client socket.
struct Client {
    int engine_fd = -1, client_fd = -1;
    Client()
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        engine_fd = sv[0];
        client_fd = sv[1];
        DM_SetClientSocket(engine_fd);
        DM_SetMsgId(77);
    }
    ~Client()
    {
        DM_SetClientSocket(0);
        if (engine_fd >= 0)
            close(engine_fd);
        close(client_fd);
    }
    // Every reply written so far (the engine end is closed first).
    std::vector<Reply> replies()
    {
        DM_SetClientSocket(0);
        close(engine_fd);
        engine_fd = -1;
        std::string all;
        char buf[4096];
        ssize_t n;
        while ((n = read(client_fd, buf, sizeof buf)) > 0)
            all.append(buf, size_t(n));
        std::vector<Reply> out;
        size_t at = 0;
        while (at + 48 <= all.size()) {
            auto *h = reinterpret_cast<const uint8_t *>(all.data() + at);
            EXPECT_EQ(be_get32(h + 4), 0x6F79696Eu);
            EXPECT_EQ(be_get32(h + 8), 77u);
            uint32_t len = be_get32(h + 12);
            out.push_back({be_get32(h), all.substr(at + 48, len)});
            at += 48 + len;
        }
        EXPECT_EQ(at, all.size());
        return out;
    }
    std::string text()
    {
        std::string t;
        for (auto &r : replies())
            if (r.type == 1)
                t += r.data;
        return t;
    }
};

}  // namespace capture
