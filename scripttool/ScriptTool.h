// velora-script's commands (encode, check, keygen, sign, verify, help), run on given arguments and
// a console, so that tests run them in-process as the executable does.
#pragma once

#include "platform/CommandHelp.h"
#include "scripttool/Console.h"

#include <QStringList>

namespace ScriptTool {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1; // the check or the signature did not pass, a refusal, or out of memory
constexpr int ExitUsage = 2;
constexpr int ExitFile = 3; // a file could not be read or written

// The arguments after the program's name.
int Run(const QStringList& arguments, Console& console);

// Every command's help: the --help texts and, through velora-script-manpage, the manual page.
const CommandHelp::Tool& Help();

} // namespace ScriptTool
