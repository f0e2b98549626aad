// The suite's program entry.
#pragma once

class SuiteApp;

// The body of the program's main function: single instance and hand-over, shared look,
// proxy, the one SuiteApp, then routing only or the window. Returns the exit code.
int suiteMain(int argc, char **argv);

// Installs the application-wide filter that routes every FileOpen event, whatever object
// receives it, to the suite (once: it consumes the event).
void installFileOpenFilter(SuiteApp *app);
