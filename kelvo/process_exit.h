#ifndef KELVO_PROCESS_EXIT_H
#define KELVO_PROCESS_EXIT_H

// Ends the process with the command's status. A unit of its own so that the fuzz build can link
// a stand-in that returns control to the fuzzer instead.
[[noreturn]] void endProcess(int status);

#endif
