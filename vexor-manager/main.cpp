// The manager's process entry: the toolkit creates the application object
// (VEXORConfigApp) and runs start-up, the event loop and exit.
#include <wx/app.h>

int main(int argc, char** argv) { return wxEntry(argc, argv); }
