// The navigation menu of the web and NMS front ends: one fixed tree of items, each shown or
// hidden at request time by its condition, some of them generating one entry per port,
// channel, queue or service of the unit's configuration.
#pragma once

#include <cstdint>

struct XML_MENU_ITEM;
// Nonzero shows the item with its sub-tree; conditions read the data model at the requesting
// session's rights.
typedef int (*XML_MENU_COND)(const XML_MENU_ITEM *item);

// The kinds of generator items; a fixed item has XML_MENU_FIXED.
enum XML_MENU_KIND {
    XML_MENU_FIXED = -1,
    XML_MENU_GEN_ETH_PORTS = 1,
    XML_MENU_GEN_E1T1_PORTS = 2,
    XML_MENU_GEN_STM1_PORTS = 4,
    XML_MENU_GEN_TDM_CHANNELS = 7,
    XML_MENU_GEN_QUEUES = 8,
    XML_MENU_GEN_PW_PORTS = 9,
    XML_MENU_GEN_PW_SERVICES = 10,
};

struct XML_MENU_ITEM {
    uint32_t id;
    const char *text;  // none on generator items
    int32_t ifidx;     // -1 on fixed items once linked
    int32_t kind;
    XML_MENU_ITEM *next;
    XML_MENU_ITEM *child;
    XML_MENU_COND cond;
};

// Links one branch: parent's first child, the children's siblings in array order; the
// children's own children are unlinked and fixed items get ifidx -1. parent may be none.
void XML_MENU_Link(XML_MENU_ITEM *parent, XML_MENU_ITEM *items, int count);
// Links the whole tree and publishes it, once for the process's life (a later call does
// nothing). The children of "PM & Counters"/"Radio" are linked only when the radio is
// operational then; otherwise that item stays a leaf.
void XML_MENU_Build();
// Start-up step of the XML side: builds the tree. 0.
int XML_MENU_Init();
// The first top-level item (none before the tree is built: the menu is then empty).
XML_MENU_ITEM *XML_MENU_Head();
// Writes the visible items from item on along its siblings, as "menu" elements nested as
// the tree is, to the requesting client.
void XML_print_menu_tree(const XML_MENU_ITEM *item);
// The whole menu of the requesting session.
void XML_print_menu();
// "-menu": starts the reply as a menu message unless it has been started, then writes the
// menu. 0.
struct XML_REQUEST;
int XML_HANDLER_MenuOption(XML_REQUEST *req, int code, int argc, char **argv, int a, int n);

// The row filter of the port views and families: flag 1 when the port's branch is not empty
// for the session and its "traffic_only" (read at privilege 4, the thread's privilege set
// back) is not 0, else 0. 0, or -1 when "traffic_only" is missing or cannot be read.
int XML_MENU_cond_traffic_only(uint32_t entity, int *flag);
