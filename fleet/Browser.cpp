/*
 * Starts the desktop's handler for a URL; success says nothing of the page itself.
 */
#ifdef _WIN32
#include <windows.h>
#endif

#include "fleet/Browser.h"

#ifndef _WIN32
#include <QProcess>
#endif

namespace Browser {

bool Open(const QString& url) {
#ifdef _WIN32
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
        nullptr, L"open", reinterpret_cast<const wchar_t*>(url.utf16()), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports failure by a value of 32 or less.
    return result > 32;
#else
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url});
#endif
}

} // namespace Browser
