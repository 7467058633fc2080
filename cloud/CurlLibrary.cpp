#include "cloud/CurlLibrary.h"

#include "cloud/HttpError.h"

#ifdef VELORA_CURL_LOADED
#include <dlfcn.h>
#endif

namespace CurlLibrary {

namespace {

#ifdef VELORA_CURL_LOADED

// The soname of libcurl 7 and 8; the program was built against its headers.
constexpr const char* kLibrary = "libcurl.so.4";

template <typename Function> void Bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (!function)
        throw HttpError(QStringLiteral("libcurl lacks %1").arg(QLatin1String(name)));
}

Api Load() {
    // Never unloaded: the handles it gives out may live until the program ends.
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw HttpError(QStringLiteral("cannot load %1: %2")
                            .arg(QLatin1String(kLibrary), QString::fromLocal8Bit(dlerror())));
    Api api{};
    Bind(library, "curl_global_init", api.globalInit);
    Bind(library, "curl_easy_init", api.easyInit);
    Bind(library, "curl_easy_cleanup", api.easyCleanup);
    Bind(library, "curl_easy_setopt", api.easySetopt);
    Bind(library, "curl_easy_perform", api.easyPerform);
    Bind(library, "curl_easy_getinfo", api.easyGetinfo);
    Bind(library, "curl_easy_strerror", api.easyStrerror);
    Bind(library, "curl_slist_append", api.slistAppend);
    Bind(library, "curl_slist_free_all", api.slistFreeAll);
    Bind(library, "curl_version_info", api.versionInfo);
    return api;
}

#else

// Linked in (the Windows build links libcurl statically): the addresses are there already.
Api Load() {
    return Api{&curl_global_init,    &curl_easy_init,    &curl_easy_cleanup,  &curl_easy_setopt,
               &curl_easy_perform,   &curl_easy_getinfo, &curl_easy_strerror, &curl_slist_append,
               &curl_slist_free_all, &curl_version_info};
}

#endif

} // namespace

const Api& Get() {
    // Loaded once, by whichever thread comes first; a load that fails is tried again next time.
    static const Api api = [] {
        const Api loaded = Load();
        loaded.globalInit(CURL_GLOBAL_DEFAULT);
        return loaded;
    }();
    return api;
}

} // namespace CurlLibrary
