// The far side of a unit's serial management line, shared by the peer simulators: a pty
// whose slave becomes the unit's device node, the line's framing (on "/dev/rfu" END/ESC
// framing with two Fletcher check bytes; on "/dev/remote" one frame per read and write) and
// the peer's side of the reliable link (frames whose first byte is an address 1..3; the
// others belong to the connectionless link), with the faults of the sim-link commands.
#pragma once

#include "control.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The outdoor unit's line framing: END, the escaped bytes, with two check bytes unless
// checked is false, END.
SimBytes sim_rfu_encode(const SimBytes &data, bool checked = true);

// Makes a pty whose slave is linked at path (raw, no echo; the slave stays open for the
// line's life so the unit may reopen its side); the master, or -1.
int sim_make_pty(const std::string &path, int *slave_out);
// The line DIR/dev/DEVICE for a peer simulator: the one sim-line keeps for the unit when it
// runs (DIR/sim/DEVICE.line; the line then outlives this process, and *kept is set, *again
// too when an earlier simulator had it), else a pty of this process's own (sim_make_pty).
// The master, or -1 (a kept line held by another simulator is refused).
int sim_take_line(const std::string &root, const std::string &device, int *slave_out, bool *kept, bool *again);
// Removes the device node of a line that ends, when it still names that line's pty.
void sim_drop_line_node(const std::string &path, int slave);

// The far-end line carries no framing: each write of the unit is one frame, but a pty may
// hand one write over in pieces or two in one read. Frames are cut again by what they hold:
// a reliable-link control frame is 2 bytes; a remote-unit message (version byte 1 after the
// reliable link's 2 bytes and the SAP byte, or after the SAP byte alone) carries its total
// length; anything else is taken as it came. Bytes that stay incomplete for a second go
// as they are (a loaded machine may hand a frame over in pieces far apart).
struct RemoteDeframer {
    SimBytes pending;
    int64_t since = 0;
    // Appends a read; the complete frames, in order.
    std::vector<SimBytes> feed(const uint8_t *p, size_t n);
    // What waited too long, or nothing.
    std::vector<SimBytes> expire();
    int64_t next_wake() const;
};

struct SerialPeer {
    static constexpr int MODULO = 7;
    static constexpr uint32_t REPEAT_MS = 3000;  // engine ms before an unacknowledged frame goes again

    bool framed = true;  // "rfu"
    int master = -1, slave = -1;

    // Reliable link, the peer's side.
    bool connected = false, sabm_sent = false;
    uint8_t vs = 0, vr = 0;
    std::optional<SimBytes> outstanding;
    int64_t repeat_at = 0;
    int repeats = 0;
    std::deque<SimBytes> queue;

    // Faults.
    int drop = 0, corrupt = 0;
    uint32_t delay_ms = 0;
    bool refuse = false, hold = false;
    // The peer behind the line has no reliable link now (a unit in its bootloader): its
    // frames are recorded and not answered, and nothing of it is sent.
    bool link_off = false;

    std::vector<std::string> log;  // what "rx" reports

    // What the peer behind the line does with what arrives: an information frame's data
    // (in sequence, once), a connectionless frame, line bytes while the line is taken out
    // of framing (raw_in).
    std::function<void(const SimBytes &)> on_info, on_connectionless, on_raw;
    bool raw_in = false;

    void emit(const SimBytes &frame, bool checked = true);  // one frame as the line frames it
    void send_raw(const SimBytes &bytes);
    void send_info(const SimBytes &data);                    // queued, numbered, repeated
    void start_link();                                       // the peer asks for the link (SABM)
    void reset();                                            // disconnected, faults off, records cleared

    void on_line_bytes(const uint8_t *p, size_t n);
    void on_timer();
    void flush_out();
    int64_t next_wake() const;
    // The sim-link commands; "" for a word it does not know.
    std::string command(const std::string &line);

private:
    struct Deframer {
        SimBytes frame;
        bool escape = false;
        void feed(const uint8_t *p, size_t n, std::vector<std::pair<bool, SimBytes>> *out);
    } deframer_;
    RemoteDeframer unframed_;
    std::deque<std::pair<int64_t, SimBytes>> out_;
    bool pacing_ = false, paced_seen_ = false;
    bool watch_tried_ = false, watched_ = false;  // the slave's signal of bytes taken in
    uint32_t paced_mark_ = 0;                      // its count when the frame was written
    int64_t paced_since_ = 0;
    int64_t paced_check_us_ = 0;  // the wait before the next look at the unit's side

    bool paced_frame_taken(int64_t now);
    int64_t paced_unseen_us() const;

    void write_all(const SimBytes &b);
    void next_info();
    void transmit_outstanding();
    void acknowledge(uint8_t nr);
    void on_lapb(const SimBytes &f);
    void on_frame(bool ok, const SimBytes &f);
};

// Reads what the line's master holds (it was found readable), handing each read to take.
void sim_read_line(int master, const std::function<void(const uint8_t *, size_t)> &take);

// Runs the peer on its line and its control socket until a stop signal; extra is called
// after every wake (timers of the peer behind the line) and gives its next wake time.
int sim_serial_peer_run(SerialPeer &peer, SimControl &control, const SimControl::Handler &handler,
                        const std::function<int64_t()> &extra = {});
