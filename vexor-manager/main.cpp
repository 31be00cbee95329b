// The manager's process entry: the toolkit creates the application object
// (VEXORConfigApp) and runs start-up, the event loop and exit. A request for
// the usage is answered first: the toolkit's start needs a display.
#include <wx/app.h>

#include "vexorconfigapp.h"

int main(int argc, char** argv) {
  if (bPrintUsageIfAsked(argc, argv)) return 0;
  return wxEntry(argc, argv);
}
