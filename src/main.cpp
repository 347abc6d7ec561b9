// The program's entry point.
#include "quarvel.h"

wxIMPLEMENT_APP(MyApp);
