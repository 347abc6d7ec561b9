// The program's entry point.
#include "window/quarvel.h"
#include "job/wxMorvanta.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv)
{
    // This changes the environment, so it runs before wxEntry can start threads.
    settleTimeZone();
    MyApp::keepCommandLine(argc, argv);
    return wxEntry(argc, argv);
}
