// The key order of the XML tables: shorter keys first, keys of one length byte by byte.
#pragma once

// Negative, zero or positive, as strcmp; a null text orders before any other.
int XML_CompareKeys(const char *first, const char *second);
