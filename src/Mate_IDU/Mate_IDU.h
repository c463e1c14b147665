// What other modules ask of the protection module (the mate unit, "platform/mate-idu").
#pragma once

// Applies the unit's radio features to protection (transmit mute, privileges of the standby
// unit's radio parameters): features_off 1 when the radio features are off, protection 1
// when protection is configured. 0 or -1.
int MATE_IDU_handle_radio_features_change(int features_off, int protection);
