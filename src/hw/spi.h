// The two SPI ports of the board: the modem ASIC on "/dev/spidev0.2" and the RF
// transceiver on "/dev/spidev0.1". One driver request per operation and no lock: callers
// that need a sequence to stay whole hold their own. Failures are logged and give -1.
// While a port's simulation file is open its writes do nothing and its reads give zeros.
#pragma once

#include <cstdint>

#define PVG_DEVICE "/dev/spidev0.2"
#define RFIC_DEVICE "/dev/spidev0.1"

// Open the port once; -1 when already open or not opened.
int pvgAccessInit();
int rficAccessInit();

// Writes the buffer to the modem port in one write.
int pvgBufWrite(const uint8_t *buf, int len);
// One SPI message: with cmd_len above 0, cmd_len bytes of tx are sent, then the rx_len
// bytes that follow them in tx are sent while rx_len bytes are received into rx (tx holds
// cmd_len + rx_len bytes); with cmd_len 0 one transfer sends rx_len bytes of tx while
// receiving into rx.
int pvgBufRead(const uint8_t *tx, int cmd_len, uint8_t *rx, int rx_len);
// Dumps every modem write and every received buffer on standard error.
void pvgAccessTraceOn();
void pvgAccessTraceOff();
// ">>>>> PREFIX pBuff len-N [" and up to limit bytes in hexadecimal on standard error.
void pvgBufDump(const char *prefix, const uint8_t *buf, int len, int limit);

// Writes {reg, value}, or the buffer, to the RF transceiver port in one write.
int rficRegWrite(uint8_t reg, uint8_t value);
int rficBufWrite(const uint8_t *buf, int len);

// Simulation file of a port (read-write, created with mode when missing, synchronous
// writes): -1 without a path or when one is open. Closing without one open gives 0.
int pvgSimOpen(const char *path, int mode);
int pvgSimClose();
int rficSimOpen(const char *path, int mode);
int rficSimClose();
