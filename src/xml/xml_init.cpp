// The XML side's start: the default viewer before the engine builds its tree, the rest once
// the engine runs.
#include "xml/xml.h"

#include "engine/vrex.h"
#include "xml/module_index.h"
#include "xml/xml_view.h"
#include "xml_app/xml_menu.h"
#include "xml_entity/nms_db.h"
#include "xml_entity/xml_interface.h"

// Hooks in the default viewer and loads the NMS data, then in a second step adds commands, the
// module index, the XML entity, viewers and the menu. Both steps return OK even when creating the
// entity fails.
int XML_HANDLER_Init()
{
    DM_SetCmdXmlHook(XML_view_default);
    NMS_DB_Load();
    return OK;
}

int XML_InitData()
{
    XML_HANDLER_AddCommands();
    MODULE_INDEX_Build();
    int err = XML_INTERFACE_create_entity();
    if (err != OK) {
        log_check("err != OK", DM_LOG_FILE, "XML_InitData", __LINE__);
    } else {
        // Init and both subscriptions need this id, so a negative one skips them; the viewers and
        // menu below are still set up.
        int id = XML_INTERFACE_create_instance(0);
        if (id < 0) {
            log_check("id < 0", DM_LOG_FILE, "XML_InitData", __LINE__);
        } else {
            DM_EntityInit(ENTITY_ID(id));
            DM_SubscribeGlobalSet(ENTITY_ID(id), 0, 0, "entity-state.inhibit", 0);
            XML_INTERFACE_init_subscribe(ENTITY_ID(id));
        }
    }
    XML_add_viewers();
    XML_MENU_Init();
    XML_INTERFACE_queue_inv();
    return OK;
}
