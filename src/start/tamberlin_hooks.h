// The board functions the alarm service uses for the external (dry-contact) alarms: the
// tree builder gives them to SM_AS_SetExternalHooks.
#pragma once

// Input 1..5: 1 active, 0 inactive; never fails (a failed read gives a defined state).
int TAMBERLIN_external_input_get(int input);
// The one output (its number is not looked at): value 0 "off", 1 "on", 2 "on-test". The
// GPIO call's result, or 0 for another value.
int TAMBERLIN_external_output_set(int output, int value);
