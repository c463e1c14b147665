// The unit's enterprise object identifier prefix, shared by the SNMP agent's sysObjectID
// and the NMS's interface object identifiers.
#pragma once

inline constexpr const char *ENTERPRISE_OID = "1.3.6.1.4.1.31926";
