// Opens a page in the desktop's browser, as the window does, from a program without a window.
#pragma once

#include <QString>

namespace Browser {

// Hands url to the system's handler (ShellExecute on Windows, xdg-open elsewhere) as one argument,
// never through a shell; false when the handler could not be started.
bool Open(const QString& url);

} // namespace Browser
