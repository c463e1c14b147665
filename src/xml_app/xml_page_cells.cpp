// The literal cells of the bridge's pages.
#include "xml_app/xml_page_cells.h"

#include "xml/xml_printer.h"
#include "xml/xml_view.h"

#include <string>

// Prints single cells, each opened, given one param and closed in that order, and reads a bridge
// parameter's info text into a buffer that the help object owns.
void XML_PAGE_TextCell(int32_t num, const char *text)
{
    XML_start_print_cell(num);
    XML_print_text_param(nullptr, nullptr, text);
    XML_end_print_cell();
}

void XML_PAGE_IntCell(int32_t num, int32_t value)
{
    XML_start_print_cell(num);
    XML_print_int_param(nullptr, nullptr, value);
    XML_end_print_cell();
}

void XML_PAGE_EnumCell(int32_t num, const char *text)
{
    XML_start_print_cell(num);
    XML_print_literal_enum_param(nullptr, nullptr, XML_TYPE_TEXT, text);
    XML_end_print_cell();
}

XML_PAGE_BRIDGE_HELP::XML_PAGE_BRIDGE_HELP(const char *param, const char *instance)
{
    std::string path = std::string(instance) + "/" + param;
    // Clearing the text on failure makes get() return NULL, whatever the call left in the buffer.
    if (DM_GetParamInfo(path.c_str(), text) != OK)
        text[0] = '\0';
}
