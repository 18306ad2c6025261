#pragma once
// Thread names, as ps, top -H and /proc/<pid>/task/<tid>/comm show them, so
// that a worker's CPU can be told from another's (bench_full groups by them).
// The names in use: "in-recv" (an input link's receive thread), "in-work" (an
// input worker), "out-send" (an output sender), "out-recv" (an output link's
// receive thread); the GUI thread keeps the program's name.
namespace platform {

// Names the calling thread. The kernel holds 15 characters: a longer name is
// cut. Any thread; a failure leaves the old name.
void NameThisThread(const char* name);

} // namespace platform
