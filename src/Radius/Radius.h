// RADIUS authentication of management logins: the "radius" entity under mng-services and
// the client file "/etc/radius/radius.conf" that the operating system's RADIUS PAM module
// reads. Functions return 0, or -1 with the failure logged.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

#define RADIUS_CONF_FILE "/etc/radius/radius.conf"
#define RADIUS_MAX_SERVERS 16
#define RADIUS_SECRET_MAX 64

struct radius_server {
    uint32_t address;  // network byte order
    int32_t port;
    char secret[68];   // NUL-terminated, at most RADIUS_SECRET_MAX characters
    int32_t attempts;
    int32_t timeout;   // seconds
};

struct radius_config {
    int32_t vendor_id;
    radius_server servers[RADIUS_MAX_SERVERS];
    int32_t count;  // servers in use
};

int RADIUS_create_entity();
int RADIUS_create_instance(ENTITY_ID parent);
// Replaces the file by the record, written beside it and renamed into place (mode 0600);
// the old file stays whole when any step fails.
int RADIUS_write_config(const radius_config *config);
// Clears the record and reads the file under an exclusive lock; -1 when it cannot be opened
// or locked. Reading stops at the first line that is not a comment, a vendor-id line or a
// valid server line.
int RADIUS_read_config(radius_config *config);
