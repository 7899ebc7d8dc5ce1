// libcurl, loaded when it is first needed. Only the commands that send mail
// or build an activation link use it; linked directly, it and the dozen
// libraries it brings would add to the start-up of every command. Its
// functions are called only through this table: by the mailer's SMTP client
// and by curl::Url.
#pragma once

#include <curl/curl.h>

#include "core/error.hpp"

namespace verdanel::curl {

struct CurlLibrary {
  decltype(&::curl_global_init) globalInit;
  decltype(&::curl_easy_init) easyInit;
  decltype(&::curl_easy_setopt) easySetopt;
  decltype(&::curl_easy_perform) easyPerform;
  decltype(&::curl_easy_cleanup) easyCleanup;
  decltype(&::curl_easy_strerror) easyStrerror;
  decltype(&::curl_slist_append) slistAppend;
  decltype(&::curl_slist_free_all) slistFreeAll;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) urlCleanup;
  decltype(&::curl_url_set) urlSet;
  decltype(&::curl_url_get) urlGet;
  decltype(&::curl_url_strerror) urlStrerror;
  decltype(&::curl_free) free;
};

// The loaded library (the same one on every call), or why it could not be
// loaded.
Result<const CurlLibrary*> loadCurl();

}  // namespace verdanel::curl
