// The protection module's answer to the radio-features flag.
#include "Mate_IDU/Mate_IDU.h"

// The features act on the transmitter and on the radio parameters of a standby unit; a
// unit without the protection and radio modules has neither, so there is nothing to apply.
int MATE_IDU_handle_radio_features_change(int, int) { return 0; }
