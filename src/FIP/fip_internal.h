// What the two floating-address entities share inside this folder.
#pragma once

#include <cstdint>
#include <string>

extern const char *const FIP_FLOATING_IP_PATH;  // the viewer every address text goes through

namespace fip {

// Runs the interface program argv (through the machine-command seam) and leaves the line
// it stands for ("/sbin/ifconfig eth1:1 ...") in line for the logs. The exit status, -1
// when it did not run.
int run(const char *const argv[], std::string *line);

// The address as dotted text through the floating address's viewer; 0 or -1.
int to_text(uint32_t address, std::string *text);

// Protection admins that carry a floating address: 1+1 and 2+0.
inline bool carries(uint32_t admin) { return admin == 2 || admin == 5; }

}  // namespace fip
