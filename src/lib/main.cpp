// The process entry: command-line arguments are ignored.

#include "lib/app_host.hpp"

int main() { qavo::run(); }
