// What the files of the idc-board folder share: their parameter tables and the board's
// FPGA entity, which the tree builder reaches through IDC_Board.h.
#pragma once

#include "engine/vrex.h"

#include <cstddef>
#include <cstdint>

// One parameter of a table: an integer when int_desc is given, else a buffer; the viewer,
// when given, is attached after the creation.
struct IDCB_PARAM_ROW {
    const char *name;
    const char *info;
    uint32_t flags;
    int privilege;
    int instances;
    const DM_INT_DESC *int_desc;
    const DM_BUFFER_DESC *buf_desc;
    EnumCnv viewer;
};

// Creates the rows in order on the entity type; the first failure is logged and returned.
int IDCB_create_params(const char *type, const IDCB_PARAM_ROW *rows, size_t count);

// Logs a failed call in the module's form and gives -1.
int IDCB_unexpected(const char *call, const char *file, int line);
// A creation step's result, with the check line when it failed.
int IDCB_create_step(int rc, const char *what);
