// The NMS value map: the text the web and NMS front ends show for an internal value text
// (an enumeration's value name, an interface-type text). Pairs come from the unit's value
// file at start; any other text gets a default made from itself.
#pragma once

constexpr const char *NMS_DB_FILE = "/usr/local/etc/Parameters_Values.xml";

// Creates the map (2048 buckets) and reads the value file of the unit's root into it.
// 0, or -1 when the map cannot be made or the file cannot be opened or parsed (the pairs
// read before a parse error stay). Runs once at start, before any other thread.
int NMS_DB_Load();
// Reads a value file into the map (NMS_DB_Load's work, for the path given as it is).
int NMS_DB_LoadFile(const char *path);
// The display text of an internal text, owned by the map: its file pair, or the default
// ("-" as blanks, a lower-case first letter raised), stored on first use. NULL for NULL or
// when memory is short (the caller keeps its own text).
const char *NMS_DB_GetValue(const char *text);
