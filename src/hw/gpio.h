// GPIO lines of the board through "/dev/gpio": one driver request per operation, no lock
// (the driver serialises). Failures are logged and give -1.
#pragma once

#define GPIO_DEVICE "/dev/gpio"

// Driver requests; the line number goes in bits 16 and up.
#define GPIO_REQ_ON 0x2000F101ul
#define GPIO_REQ_OFF 0x2000F102ul
#define GPIO_REQ_PULSE 0x2000F103ul
#define GPIO_REQ_GET 0x2000F104ul
#define GPIO_REQUEST(code, line) ((unsigned long)(line) << 16 | (code))

// Opens the device once, before the engine starts; -1 when already open or not opened.
int gpioCntlInit();
int gpioOn(int line);
int gpioOff(int line);
int gpioPulse(int line);
int gpioGet(int line);  // the level (0 or 1), or -1
