// The interfaces pages: one row per interface of every kind (radio, auxiliary channels, the
// card's clock ports, STM-1, E1/T1, the card's TDM ports, Ethernet ports and LAGs, the
// card's Ethernet port), with the interfaces-table columns the module index computes.
#pragma once

#include "xml_app/xml_view_engine.h"
#include "xml_entity/xml_dispatch.h"

// One column's param of a module (columns 0-21, and 22-40) or of a numbered port of the card.
// The module index's result.
int VIEW_cell_if_value(ENTITY_ID id, int column);
int VIEW_cell_ifx_value(ENTITY_ID id, int column);
int VIEW_cell_port_if_value(ENTITY_ID id, int column, int port, int index, int type);
// Caption, type and access of a column into param (columns 0-21, and 22-40); -1 outside.
int VIEW_if_column_text(int column, XML_PARAM *param);
int VIEW_ifx_column_text(int column, XML_PARAM *param);
// The whole table of every interface in its fixed group order. 0.
int XML_VIEW_InterfacesRows(const char *caption, const char *name, XML_VIEW_MODULE_TABLE table,
                            const XML_VIEW_COLUMN *columns, int count);

// "INTERFACES_TABLE", "REDUCED_INTERFACES_TABLE", "INTERFACES_X_TABLE".
void VIEW_interfaces_table(const XML_TABLE_REQUEST *request);
void VIEW_reduced_interfaces_table(const XML_TABLE_REQUEST *request);
void VIEW_interfaces_x_table(const XML_TABLE_REQUEST *request);
