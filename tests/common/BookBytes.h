#pragma once

#include <QByteArray>

// Byte-level pieces shared by the parts of the test book writer.

inline void AppendBig16(QByteArray &out, quint16 value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xff));
}

inline void AppendBig32(QByteArray &out, quint32 value)
{
    AppendBig16(out, quint16(value >> 16));
    AppendBig16(out, quint16(value & 0xffff));
}

inline void PadTo4(QByteArray &out)
{
    while (out.size() % 4)
        out.append('\0');
}

// A number in 7-bit groups, most significant first, the last group marked
// with the high bit: how index entries store their tag values.
inline QByteArray ForwardVarlen(quint32 value)
{
    QByteArray out;
    do {
        out.prepend(char(value & 0x7f));
        value >>= 7;
    } while (value);
    out[out.size() - 1] = char(out[out.size() - 1] | 0x80);
    return out;
}

// Base 32 with the digits 0-9A-V, padded with zeros to width.
inline QByteArray Base32(quint32 value, int width)
{
    QByteArray out;
    do {
        const int digit = int(value % 32);
        out.prepend(char(digit < 10 ? '0' + digit : 'A' + digit - 10));
        value /= 32;
    } while (value);
    return out.rightJustified(width, '0');
}
