/*
 * Opens libcurl with dlopen on the first call and fills one static table of function pointers from
 * it. The whole load runs inside std::call_once, so concurrent first callers wait for its outcome,
 * and a failed load is not tried again in this process. Later calls return the same table or the
 * same stored error.
 */
#include "curl/library.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace verdanel::curl {

namespace {

// The soname of the ABI the headers describe.
constexpr const char* kSoname = "libcurl.so.4";

template <class F>
bool bind(void* handle, const char* name, F& target, std::string& missing) {
  void* sym = dlsym(handle, name);
  if (sym == nullptr) {
    missing = name;
    return false;
  }
  target = reinterpret_cast<F>(sym);
  return true;
}

}  // namespace

Result<const CurlLibrary*> loadCurl() {
  static std::once_flag once;
  static CurlLibrary lib{};
  static std::string failure;
  std::call_once(once, [] {
    // The handle is kept for the life of the process.
    void* h = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* why = dlerror();
      failure = std::string("load libcurl: ") + (why ? why : kSoname);
      return;
    }
    std::string missing;
    // The chain stops at the first symbol that is not found, so missing holds that one name and
    // the fields after it stay null.
    bool ok = bind(h, "curl_global_init", lib.globalInit, missing) &&
              bind(h, "curl_easy_init", lib.easyInit, missing) &&
              bind(h, "curl_easy_setopt", lib.easySetopt, missing) &&
              bind(h, "curl_easy_perform", lib.easyPerform, missing) &&
              bind(h, "curl_easy_cleanup", lib.easyCleanup, missing) &&
              bind(h, "curl_easy_strerror", lib.easyStrerror, missing) &&
              bind(h, "curl_slist_append", lib.slistAppend, missing) &&
              bind(h, "curl_slist_free_all", lib.slistFreeAll, missing) && bind(h, "curl_url", lib.url, missing) &&
              bind(h, "curl_url_cleanup", lib.urlCleanup, missing) && bind(h, "curl_url_set", lib.urlSet, missing) &&
              bind(h, "curl_url_get", lib.urlGet, missing) && bind(h, "curl_url_strerror", lib.urlStrerror, missing) &&
              bind(h, "curl_free", lib.free, missing);
    if (!ok) failure = "load libcurl: " + std::string(kSoname) + " has no " + missing;
  });
  // An empty text is the sign of success, so each failing path above has to leave a non-empty one.
  if (!failure.empty()) return Error::make(failure);
  return &lib;
}

}  // namespace verdanel::curl
