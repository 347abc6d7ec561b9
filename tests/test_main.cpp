// Test entry point: the toolkit is initialised without a window for the engine tests.
#include <gtest/gtest.h>
#include <wx/init.h>

#include "engine/Placement.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 2;
    keepFileNameBytes();
    return RUN_ALL_TESTS();
}
