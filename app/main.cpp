#include "TessalyApp.h"

int main(int argc, char **argv)
{
    CTessalyApp app(argc, argv);
    return app.InitInstance();
}
