#include "process_exit.h"

#include <cstdlib>

void endProcess(int status) { std::exit(status); }
