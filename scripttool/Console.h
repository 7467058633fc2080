// Where a command writes: its results, its messages and progress, and whether a person watches the
// messages (then large files show their progress unasked).
#pragma once

#include <QTextStream>

struct Console {
    QTextStream& out;
    QTextStream& err;
    bool errIsTerminal = false;
};
