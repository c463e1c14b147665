// The "xml-interface" entity: keeps the NMS report files in "/srv/www/web_data" up to date
// (the inventory and trail reports at most once in ten seconds after a change they show, the
// PM reports once in each quarter hour), publishes the unit's object identifier and the web
// application version, and builds the bridge port lists (xml_entity/xml_ports.h).
#pragma once

#include "engine/vrex.h"

// The entity type and its parameters; 0, or -1 (logged) at the first row not made. The tree
// builder makes it with the other types, so the description files describe it; a second
// call finds it made and gives 0.
int XML_INTERFACE_create_entity();
// Instance 0 under the root; its id, or -1.
int XML_INTERFACE_create_instance(int instance);
// Subscribes the instance to what the reports show; the last subscription's result.
int XML_INTERFACE_init_subscribe(ENTITY_ID id);
int XML_INTERFACE_Init(ENTITY_ID id);
int XML_INTERFACE_compute(ENTITY_ID id);
int XML_INTERFACE_notifications(ENTITY_ID dst, ENTITY_ID sender, const char *param_name, int index, uint32_t cookie,
                                int type, void *data);

// The writers (job functions; the argument is not used). Each builds its document and
// replaces the file whole, so a reader sees the old or the new file, never a part. 0, or -1
// (logged) when the file cannot be written.
int XML_INTERFACE_write_inv(void *);
int XML_INTERFACE_write_trails_inv(void *);
int XML_INTERFACE_write_trails_statuses(void *);
int XML_INTERFACE_write_pm_files(void *);

struct XML_REPORT_PARAM;
// The inventory report's rows in report order (entity path and parameter of each; the
// writer's last texts), and their count.
const XML_REPORT_PARAM *XML_INTERFACE_InventoryRows(int *count);

// Queues the inventory writer unless one is queued or running already; 0 or -1.
int XML_INTERFACE_queue_inv();

// The report files.
inline constexpr const char *XML_REPORT_DIR = "/srv/www/web_data";
