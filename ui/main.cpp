// zelk_ip: the windowed server, started in its application folder.
#include "ui/zelk_ip.h"

int main(int argc, char** argv) { return RunZelkIp(argc, argv); }
