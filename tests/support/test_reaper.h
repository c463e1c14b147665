// The reaper of a test program: what is left when the program does not end normally.
#pragma once

#include <string>

// Starts the program's reaper (once, before any thread or unit): a process of its own that
// waits for this program's end, however it comes (ctest stops a test that overruns with
// SIGKILL), and then stops the simulated units, their switching daemons and peers still up in
// the folders made by test_make_dir or named to test_reap_on_exit, and removes those folders.
// test_remove_tree takes a folder off the list: a program that ends normally has removed
// its folders already, and the reaper then does nothing.
void test_start_reaper();
void test_reap_on_exit(const std::string &dir);
