#include "TessalyApp.h"
#include "ToolGuard.h"

int main(int argc, char **argv)
{
    StartToolGuard();
    CTessalyApp app(argc, argv);
    return app.InitInstance();
}
