// libcurl's entry points as the HTTP GET uses them. Where libcurl is a shared library of the
// system it is loaded with the first GET, not at start-up: it brings some thirty libraries of its
// own (TLS, Kerberos, LDAP, ...) that the window does not need to show.
#pragma once

#include <curl/curl.h>

namespace CurlLibrary {

struct Api {
    CURLcode (*globalInit)(long flags);
    CURL* (*easyInit)();
    void (*easyCleanup)(CURL* curl);
    CURLcode (*easySetopt)(CURL* curl, CURLoption option, ...);
    CURLcode (*easyPerform)(CURL* curl);
    CURLcode (*easyGetinfo)(CURL* curl, CURLINFO info, ...);
    const char* (*easyStrerror)(CURLcode code);
    curl_slist* (*slistAppend)(curl_slist* list, const char* text);
    void (*slistFreeAll)(curl_slist* list);
    curl_version_info_data* (*versionInfo)(CURLversion age);
};

// Loads and initialises libcurl once, from any thread; raises HttpError when it cannot.
const Api& Get();

} // namespace CurlLibrary
