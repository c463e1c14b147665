// The board files an engine started inside a test program reads, written into the
// program's unit root: the two inventory files and the shipped description files.
#pragma once

#include "Inventory/Inventory.h"
#include "engine/persist.h"
#include "support/test_support.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

typedef std::vector<std::pair<const char *, uint32_t>> TestInventoryItems;

// A Berkeley DB inventory file of integer items (4 bytes most significant first).
inline void test_inventory_file(const char *file, const TestInventoryItems &items)
{
    unit_mkdirs(unit_path("/var/db/nvram"));
    PR_STORE *db = PR_Open(file, "w");
    ASSERT_NE(db, nullptr) << file;
    for (const auto &[name, value] : items) {
        uint8_t data[4];
        be_put32(data, value);
        EXPECT_EQ(PR_Write(db, name, data, 4), 0) << name;
    }
    PR_Close(db);
}

inline void test_inventory_files(const TestInventoryItems &hw, const TestInventoryItems &production = {})
{
    test_inventory_file(INVENTORY_HW_FILE, hw);
    test_inventory_file(INVENTORY_PRODUCTION_FILE, production);
}

// The alarm and error texts the unit ships.
inline void test_description_files()
{
    unit_mkdirs(unit_path("/usr/local/etc"));
    for (const char *f : {"alarms.xml", "errno.xml"})
        test_write_file(unit_path((std::string("/usr/local/etc/") + f).c_str()),
                        test_read_file(test_source_dir() + "/etc/usr/local/etc/" + f));
}
