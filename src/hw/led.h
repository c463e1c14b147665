// Front-panel and port LEDs through "/dev/led": one driver request per operation, no lock.
// Failures are logged and give -1.
#pragma once

#define LED_DEVICE "/dev/led"

// Driver requests (the LED number is the argument). Unit LEDs take a colour, single-colour
// LEDs are switched on and off.
#define LED_REQ_OFF 0x2000F200ul
#define LED_REQ_GREEN 0x2000F201ul
#define LED_REQ_RED 0x2000F202ul
#define LED_REQ_YELLOW 0x2000F203ul
#define LED_REQ_SINGLE_OFF 0x2000F204ul
#define LED_REQ_SINGLE_ON 0x2000F205ul

// Opens the device once, before the engine starts; -1 when already open or not opened.
int ledCntlInit();
int ledSet(unsigned long request, int led);
int ledColorSet(unsigned long request, int led);
