#pragma once
// Waits in a test for something another thread or process brings about.
#include <functional>

// true as soon as done() holds; false after timeoutMs. Checks every 2 ms.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000);
