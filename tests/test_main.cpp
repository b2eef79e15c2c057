// The entry of every test program. Each test process runs with HOME and the XDG folders in a
// temporary folder of its own, removed when it ends, so that nothing a test leaves behind (a
// crash report of a thread broken off on purpose, a log, a library) lands in the folders of
// whoever runs the tests, where the application would later show it as its own. A test that
// needs fresh folders of its own still makes a ScopedXdg.
#include <gtest/gtest.h>

#include "test_support.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const vexa::test::ScopedXdg folders;
    return RUN_ALL_TESTS();
}
