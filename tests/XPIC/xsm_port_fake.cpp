/*
 * Stands in for the hardware side of the XPIC machines: reads are answered from one static world,
 * and actions are appended to its log as text, except event texts, which go to a list of their
 * own. A test installs the port, changes the world through fake(), drives a machine and takes the
 * log to compare it. Since there is a single world, installing again discards earlier settings and
 * lines.
 */
#include "XPIC/xsm_port_fake.h"

#include <cstdio>

namespace {

FakeWorld world;

// A negative second argument means that there is none, so the format must then hold one conversion
// only.
void note(const char *fmt, int a, int b = -1)
{
    char line[64];
    if (b < 0)
        std::snprintf(line, sizeof line, fmt, a);
    else
        std::snprintf(line, sizeof line, fmt, a, b);
    world.log.push_back(line);
}

int modem_enable(uint32_t ch) { note("modem-enable %d", int(ch)); return 0; }
int modem_disable(uint32_t ch) { note("modem-disable %d", int(ch)); return 0; }
void xpi(int on) { note("xpi %d", on); }
void pvg(int on) { note("pvg %d", on); }
int user_mute(uint32_t ch, int *v)
{
    if (world.user_read_fails != 0)
        return -1;
    *v = world.user_mute[ch];
    return 0;
}
int rfu_mute(uint32_t ch, int *v)
{
    *v = world.rfu_mute[ch];
    return 0;
}
int set_rfu(uint32_t ch, int v)
{
    world.rfu_mute[ch] = v;
    note("rfu %d %d", int(ch), v);
    return 0;
}
int lop(uint32_t ch, uint32_t *v)
{
    *v = world.lop[ch];
    return 0;
}
int send(uint32_t type, uint32_t status)
{
    world.log.push_back(std::string("send ") + (type == 0 ? "S " : "R ") + std::to_string(status));
    return 0;
}
int sw() { return world.sw_comm; }
int event(const char *text)
{
    world.events.emplace_back(text);
    return 0;
}
// A precision of zero prints nothing for the value 0, so the argument that note() requires leaves
// no trace in the line.
int slave_enable() { note("slave-modem-enable%.0d", 0); return 0; }
int slave_disable() { note("slave-modem-disable%.0d", 0); return 0; }
int slave_xpi(int s) { note("slave-xpi %d", s); return 0; }
int sync(uint32_t e, uint32_t r, uint32_t m, uint32_t rf, uint32_t lb)
{
    world.log.push_back("sync " + std::to_string(e) + " " + std::to_string(r) + " " + std::to_string(m) + " " +
                        std::to_string(rf) + " " + std::to_string(lb));
    return 0;
}

// The table is filled by position, so its order must follow the members of XSM_PORT.
const XSM_PORT port = {modem_enable, modem_disable, xpi,  pvg,          user_mute,     rfu_mute,  set_rfu, lop,
                       send,         sw,            event, slave_enable, slave_disable, slave_xpi, sync};

}  // namespace

FakeWorld &fake() { return world; }

void fake_install()
{
    world = FakeWorld{};
    XSM_SetPort(&port);
    XSM_HOST_Init(0);
    XSM_SLAVE_InitData();
}

void fake_remove() { XSM_SetPort(nullptr); }

std::vector<std::string> fake_take()
{
    std::vector<std::string> out;
    // Swapping with an empty vector returns the lines and clears the log in one step.
    out.swap(world.log);
    return out;
}
