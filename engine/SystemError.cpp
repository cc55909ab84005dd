#include "SystemError.h"

#include <cstring>

QString SystemErrorText(int error)
{
    char buffer[256];
    // The GNU strerror_r, which may return a constant text instead of buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}
