// The switching daemon's packet service of a unit root (sim-hsl DIR): the AF_UNIX stream
// socket DIR/tmp/.hsl_async that the unit's ESMC client registers on with {4, 10}, sends its
// ESMC messages to and receives the peers' PDUs from. Control DIR/sim/hsl.ctl:
//   rx                       the messages received since the last "rx", one a line
//                            "IFINDEX LENGTH SSM EVENT" (SSM/EVENT "-" for a message too
//                            short to hold them), then "."
//   pdu IFINDEX SSM [event]  a valid 70-byte ESMC message for the interface, repeated every
//                            engine second (QOMD_TIME_SCALE) as a peer sends its PDUs
//   raw HEX                  these bytes as they stand, once (stops the repeat)
//   close                    closes the client's connection
//   silent on|off            stops (resumes) the repeat of the last PDU
//   state                    "client 0|1 registrations N bad-registrations N messages N sent N"
// Integers of the header are in host byte order, as the unit writes them.
#include "control.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Hsl {
    int client = -1;
    bool registered = false;
    SimBytes in;  // bytes of the client not yet taken
    std::vector<std::string> received;
    unsigned registrations = 0, bad_registrations = 0, messages = 0, sent = 0;
    SimBytes repeat;
    bool silent = false;
    int64_t next_repeat = INT64_MAX;
};

constexpr size_t HEADER = 24, PDU = 46;

void drop_client(Hsl &h)
{
    if (h.client >= 0)
        close(h.client);
    h.client = -1;
    h.registered = false;
    h.in.clear();
}

void send_to_client(Hsl &h, const SimBytes &b)
{
    if (h.client < 0)
        return;
    if (send(h.client, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size()))
        h.sent++;
}

SimBytes esmc_message(uint32_t ifindex, unsigned ssm, unsigned event)
{
    SimBytes m(HEADER + PDU, 0);
    const uint8_t mac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x02};
    std::memcpy(m.data(), mac, sizeof mac);
    std::memcpy(m.data() + 12, &ifindex, 4);
    uint16_t one = 1;
    std::memcpy(m.data() + 16, &one, 2);
    uint32_t length = uint32_t(m.size());
    std::memcpy(m.data() + 20, &length, 4);
    const uint8_t head[14] = {0x0A, 0x00, 0x19, 0xA7, 0x00, 0x01, 0x10, 0, 0, 0, 0x01, 0x00, 0x04, 0x00};
    std::memcpy(m.data() + HEADER, head, sizeof head);
    m[HEADER + 6] = uint8_t(0x10 | (event != 0 ? 0x08 : 0));
    m[HEADER + 13] = uint8_t(ssm & 0x0F);
    return m;
}

// Takes the registration, then every whole message the client sent.
void take_input(Hsl &h)
{
    if (!h.registered) {
        if (h.in.size() < 4)
            return;
        uint16_t word = 0, protocol = 0;
        std::memcpy(&word, h.in.data(), 2);
        std::memcpy(&protocol, h.in.data() + 2, 2);
        h.in.erase(h.in.begin(), h.in.begin() + 4);
        if (word == 4 && protocol == 10) {
            h.registered = true;
            h.registrations++;
        } else {
            h.bad_registrations++;
            drop_client(h);
            return;
        }
    }
    while (h.in.size() >= HEADER) {
        uint32_t ifindex = 0, length = 0;
        std::memcpy(&ifindex, h.in.data() + 12, 4);
        std::memcpy(&length, h.in.data() + 20, 4);
        if (length < HEADER) {
            // Nothing to frame the stream on: the client is out of step.
            h.received.push_back(std::to_string(ifindex) + " " + std::to_string(length) + " - -");
            drop_client(h);
            return;
        }
        if (h.in.size() < length)
            return;
        std::string ssm = "-", event = "-";
        if (length >= HEADER + 14) {
            ssm = std::to_string(h.in[HEADER + 13] & 0x0F);
            event = std::to_string((h.in[HEADER + 6] >> 3) & 1);
        }
        h.received.push_back(std::to_string(ifindex) + " " + std::to_string(length) + " " + ssm + " " + event);
        h.messages++;
        h.in.erase(h.in.begin(), h.in.begin() + long(length));
    }
}

std::string command(Hsl &h, const std::string &line)
{
    char word[16] = "", arg[8] = "";
    unsigned a = 0, b = 0, c = 0;
    if (line == "rx") {
        std::string out;
        for (const auto &r : h.received)
            out += r + "\n";
        h.received.clear();
        return out + ".\n";
    }
    if (line == "state") {
        char text[160];
        std::snprintf(text, sizeof text, "client %d registrations %u bad-registrations %u messages %u sent %u\n",
                      h.client >= 0 && h.registered ? 1 : 0, h.registrations, h.bad_registrations, h.messages, h.sent);
        return text;
    }
    if (line == "close") {
        drop_client(h);
        return "ok\n";
    }
    if (std::sscanf(line.c_str(), "silent %7s", arg) == 1 && (std::strcmp(arg, "on") == 0 || std::strcmp(arg, "off") == 0)) {
        h.silent = std::strcmp(arg, "on") == 0;
        return "ok\n";
    }
    int n = std::sscanf(line.c_str(), "%15s %u %u %u", word, &a, &b, &c);
    if (n >= 3 && std::strcmp(word, "pdu") == 0) {
        h.repeat = esmc_message(a, b, n == 4 ? c : 0);
        send_to_client(h, h.repeat);
        // A repeat carries no event: only the first PDU of a change does.
        h.repeat[HEADER + 6] = 0x10;
        h.next_repeat = sim_now_us() + sim_engine_us(1000);
        return "ok\n";
    }
    if (line.rfind("raw ", 0) == 0) {
        SimBytes bytes;
        if (!sim_unhex(line.substr(4), &bytes))
            return "error hex\n";
        h.repeat.clear();
        h.next_repeat = INT64_MAX;
        send_to_client(h, bytes);
        return "ok\n";
    }
    return "error unknown command\n";
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sim-hsl DIR\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    sim_catch_stop_signals();
    std::string root = argv[1];
    mkdir((root + "/tmp").c_str(), 0755);
    mkdir((root + "/sim").c_str(), 0755);
    int listener = sim_listen_unix(root + "/tmp/.hsl_async", SOCK_STREAM);
    if (listener < 0) {
        std::perror("sim-hsl: packet socket");
        return 1;
    }
    SimControl control;
    if (control.open(root + "/sim/hsl.ctl") != 0) {
        std::perror("sim-hsl: control socket");
        return 1;
    }
    Hsl h;
    while (!sim_stop_requested()) {
        std::vector<struct pollfd> fds = {{listener, POLLIN, 0}, {h.client, POLLIN, 0}};
        control.add_to(&fds);
        int64_t wake = h.repeat.empty() || h.silent ? INT64_MAX : h.next_repeat;
        if (!sim_ppoll(&fds, wake))
            break;
        if (fds[0].revents & POLLIN) {
            int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                // One client at a time: a new connection replaces the old one.
                drop_client(h);
                h.client = c;
            }
        } else if (h.client >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            uint8_t buf[4096];
            ssize_t r = read(h.client, buf, sizeof buf);
            if (r <= 0) {
                drop_client(h);
            } else {
                h.in.insert(h.in.end(), buf, buf + r);
                take_input(h);
            }
        }
        control.serve(fds, 2, [&](const std::string &line) { return command(h, line); });
        if (!h.repeat.empty() && !h.silent && sim_now_us() >= h.next_repeat) {
            send_to_client(h, h.repeat);
            h.next_repeat = sim_now_us() + sim_engine_us(1000);
        }
    }
    drop_client(h);
    unlink((root + "/tmp/.hsl_async").c_str());
    unlink((root + "/sim/hsl.ctl").c_str());
    return 0;
}
