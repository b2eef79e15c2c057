/*
 * Hands the arguments to run(), which ends the process itself.
 */
#include "desktop/desktop_app.h"

int main(int argc, char** argv)
{
    vexa::desktop::run(argc, argv);
}
