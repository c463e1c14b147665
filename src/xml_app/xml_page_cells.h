// The literal cells of the bridge's pages: one "cell" holding one read-only param of a text,
// an integer or an enumeration value shown in its NMS display form; and the info text of a
// bridge parameter as the help of a page's columns.
#pragma once

#include "engine/vrex.h"

#include <cstdint>

void XML_PAGE_TextCell(int32_t num, const char *text);
void XML_PAGE_IntCell(int32_t num, int32_t value);
void XML_PAGE_EnumCell(int32_t num, const char *text);

// The info text of "<instance>/<param>" (the bridge's by default); get() is NULL when it
// cannot be read.
struct XML_PAGE_BRIDGE_HELP {
    char text[MAX_PATH_LEN + 1] = "";
    explicit XML_PAGE_BRIDGE_HELP(const char *param, const char *instance = "/interfaces/ethernet/bridge");
    const char *get() const { return text[0] != '\0' ? text : nullptr; }
};
