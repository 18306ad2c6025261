#pragma once
// Names of the UECP message element codes as logs and filters print them.
// No state; any thread.
#include <string>

// "PI", "PS", "TA/TP", ... for the named MECs, else the MEC as "%02X".
std::string MecName(int mec);
