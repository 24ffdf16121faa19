// The entry of the program's body (program.cpp), which the program (main.cpp) loads from its
// library once the command line says to start.
#pragma once

// What the program looks the entry up by in the library.
inline constexpr const char* kProgramEntry = "marrowlight_computer_run";

// Runs the program until it quits; returns its exit status. The arguments are the program's,
// already read.
extern "C" int marrowlight_computer_run(int argc, char** argv);
