// The far side of a unit's serial management line ("/dev/rfu" to the outdoor unit,
// "/dev/remote" to the far-end unit): a pty whose slave becomes DIR/dev/<device> and whose
// master this program drives with the real wire format (on "rfu" END/ESC framing with two
// Fletcher check bytes; on "remote" one frame per read and write) and the peer's side of
// the reliable link protocol. Frames without a reliable-link address (first byte other than
// 1..3) belong to the connectionless link and are only recorded.
//
//   sim-link DIR rfu|remote
//
// Commands, one line each on the stream socket DIR/sim/<device>.ctl; each answers "ok",
// "error ..." or lines ending with ".":
//   send HEX        one frame as the device frames it
//   raw HEX         bytes on the line as they are, no framing
//   send-i HEX      an information frame of the reliable link (numbered, repeated until
//                   acknowledged every 3000 engine ms)
//   rx              what arrived since the last "rx": "SABM a", "UA a", "RR a nr",
//                   "I a ns nr HEX", "DUP a ns nr HEX", "CTL a c", "CL HEX", "BAD HEX", then "."
//   state           "connected=C vs=S vr=R outstanding=O queued=Q repeats=N"
//   drop N          the next N frames from the unit are lost on the line
//   corrupt N       the next N frames to the unit go out with a wrong check byte
//   delay MS        every frame to the unit leaves MS engine ms late (0 ends it)
//   refuse on|off   no answer to anything of the reliable link
//   hold on|off     received information frames are not acknowledged
//   reset           back to disconnected, faults off, records cleared
// Engine milliseconds follow QOMD_TIME_SCALE like the unit's own clock.
#include "serial_peer.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

int main(int argc, char **argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "rfu") != 0 && std::strcmp(argv[2], "remote") != 0)) {
        std::fprintf(stderr, "usage: sim-link DIR rfu|remote\n");
        return 2;
    }
    std::string root = argv[1], device = argv[2];
    mkdir((root + "/dev").c_str(), 0755);
    mkdir((root + "/sim").c_str(), 0755);
    SerialPeer peer;
    peer.framed = device == "rfu";
    peer.master = sim_make_pty(root + "/dev/" + device, &peer.slave);
    if (peer.master < 0) {
        std::perror("sim-link: pty");
        return 1;
    }
    SimControl control;
    if (control.open(root + "/sim/" + device + ".ctl") != 0) {
        std::perror("sim-link: control socket");
        return 1;
    }
    return sim_serial_peer_run(peer, control, [&](const std::string &line) {
        std::string r = peer.command(line);
        return r.empty() ? std::string("error unknown command\n") : r;
    });
}
