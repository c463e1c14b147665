// The bridge's switch-management handle, shared with the modules that send switch requests.
#include "Bridge/Bridge/Bridge.h"

smi_api_client *azg = nullptr;
