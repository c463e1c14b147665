// The XML side's start once the engine runs.
#include "xml/xml.h"

#include "engine/vrex.h"

int XML_InitData()
{
    XML_HANDLER_AddCommands();
    return OK;
}
