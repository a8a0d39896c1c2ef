// --help and --version are answered without a display: a program with
// windows looks at its arguments before it touches the window system.
#pragma once

#include <QByteArray>

inline bool onlyText(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "-h" || a == "--help" || a == "-?" || a == "--help-all" || a == "-v" || a == "--version")
            return true;
    }
    return false;
}
