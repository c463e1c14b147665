// The XML side's start: the default viewer before the engine builds its tree, the rest once
// the engine runs.
#include "xml/xml.h"

#include "engine/vrex.h"
#include "xml/module_index.h"
#include "xml/xml_view.h"
#include "xml_app/xml_menu.h"
#include "xml_entity/nms_db.h"
#include "xml_entity/xml_port_lists.h"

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
    XML_ETH_BuildPortLists();
    XML_add_viewers();
    XML_MENU_Init();
    return OK;
}
