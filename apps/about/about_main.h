// The About program's entry.
#pragma once

// Creates the application, loads translations and the proxy set-up, parses the arguments,
// shows the window and runs the event loop; returns the loop's result.
int aboutMain(int argc, char **argv);
