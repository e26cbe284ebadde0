// The program: command line, run pipeline and feature sequence.
#pragma once

// Runs the whole program; returns the exit status (0 after the PNG has been
// written). Every failure ends the run through the fatal handler.
int heatloom_main(int argc, char** argv);
